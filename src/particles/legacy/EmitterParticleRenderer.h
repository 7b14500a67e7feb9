// The older family's quad renderer (class 26): draws the particles of the
// emitter on its entity as camera-space quads, built on the CPU at every
// draw into the device's dynamic buffer and drawn with an identity view.
// Six shapes: camera-facing squares (optionally sorted back to front),
// quads stretched along the particle's motion forward or back, and squares
// lying in fixed axes. A texture sheet plays over each particle's life.
//
// The quad writer and the depth sort are free functions so that the
// shapes can be checked without a device.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectTransfer.h"
#include "particles/ParticleNames.h"
#include "particles/legacy/LegacyEmitter.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;
class CameraComponent;

enum EmitterRenderMode : int32_t {
  kEmitterBillboard = 0,
  kEmitterStretched = 1,
  kEmitterSortedBillboard = 2,
  kEmitterStretchedTail = 3,
  kEmitterHorizontalBillboard = 4,
  kEmitterVerticalBillboard = 5,
};

// A quad corner: camera-space position, normal, colour bytes, texture
// coordinate (channel mask 15), 36 bytes.
struct EmitterQuadVertex {
  Vector3 position;
  Vector3 normal;
  uint8_t color[4];
  float u;
  float v;
};
static_assert(sizeof(EmitterQuadVertex) == 36, "a quad corner is 36 bytes");

// A frame's texture rectangle.
struct UvRect {
  float u = 0.0f;
  float v = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
};
static_assert(sizeof(UvRect) == 16, "a texture rectangle is four floats");

struct EmitterUvAnimation {
  int32_t tileColumns = 1;
  int32_t tileRows = 1;
  float cycles = 1.0f;
};

// --- Our constants ---
inline constexpr uint32_t kEmitterQuadChannels = 15;
inline constexpr int32_t kEmitterRendererVersion = 2;
inline constexpr float kEmitterDefaultLengthScale = 2.0f;
inline constexpr float kEmitterDefaultMaxParticleSize = 0.25f;
// Every side of the bounds is pushed out by the largest render size times
// this: a turned square reaches sqrt(1/2) of its size from its centre.
inline constexpr float kEmitterBoundsPadding = 0.75f;
// The axis modes limit the size at a depth this share of the size nearer
// to the camera than the particle's centre.
inline constexpr float kEmitterAxisDepthFactor = 0.5f;
// Squared lengths at or below this count as no motion.
inline constexpr float kEmitterTinyThreshold = 1e-8f;
// A texture sheet of more tiles than this is refused: the table would be
// sized by outside input.
inline constexpr int32_t kMaxEmitterUvTiles = 4096;
// Quads handed to the device in one mapping.
inline constexpr uint32_t kEmitterQuadsPerChunk = 5333;

// What the quad writer reads, computed once per draw.
struct EmitterQuadSetup {
  Matrix4x4 toCamera = Matrix4x4::Identity();  // particle space to camera space
  Vector3 cameraVelocity = Vector3::Zero();    // in particle space
  // The drawn size is at most z x sizeDepthScale + sizeOffset, and never
  // below 0.
  float sizeDepthScale = 0.0f;
  float sizeOffset = 0.0f;
  Vector3 right = Vector3(1.0f, 0.0f, 0.0f);  // axis modes, particle space
  Vector3 up = Vector3(0.0f, 0.0f, 1.0f);
  int32_t mode = kEmitterBillboard;
  float lengthScale = kEmitterDefaultLengthScale;
  float velocityScale = 0.0f;
  float cameraVelocityScale = 0.0f;
  const UvRect* rects = nullptr;
  uint32_t rectCount = 0;
  uint32_t frameCount = 0;  // frames a particle's life plays
  bool colorsAsBgra = false;
};

// The size-limit terms: orthographic a = W x m, b = 0; perspective a = 0,
// b = -W x m / near (0 for a near distance not above 0).
void SetEmitterSizeLimit(bool orthographic, float viewWidthAtNear, float nearDistance, float maxParticleSize,
                         EmitterQuadSetup& setup);
// The world width the camera's viewport spans at its near plane.
float ViewportWorldWidthAtNear(const CameraComponent& camera);
// The frame a particle shows: e = clamp(energy / startEnergy, 0, 1) (NaN
// gives 0), trunc((1 - e) x frameCount) mod rectCount; 0 without frames.
uint32_t EmitterFrameOf(float energy, float startEnergy, uint32_t frameCount, uint32_t rectCount);
// Writes four corners per particle.
void WriteEmitterQuads(const EmitterQuadSetup& setup, const LegacyParticle* particles, uint32_t count,
                       EmitterQuadVertex* out);
// Writes the quads into the device's dynamic buffer and draws them with an
// identity view (in pieces of kEmitterQuadsPerChunk); the quads drawn.
uint32_t DrawEmitterQuads(const EmitterQuadSetup& setup, const LegacyParticle* particles, uint32_t count,
                          const PassChannelSet* channels, PropertyValueBlock* overrides);
// Sorts the particles by increasing camera-space depth (z without the
// translation) under `toCamera`, equal depths keeping their order; NaN
// depths sort as 0.
void SortParticlesByDepth(const Matrix4x4& toCamera, LegacyParticleArray& particles);
// The texture rectangles of a sheet of columns x rows (values below 1 are
// 1); empty for one tile or for more than kMaxEmitterUvTiles.
bool BuildSheetRects(int32_t columns, int32_t rows, std::vector<UvRect>& out);

class EmitterParticleRenderer final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(EmitterParticleRenderer, RendererBase, 26)
  ORRERY_DECLARE_TRANSFER(EmitterParticleRenderer)
 public:
  EmitterParticleRenderer(AllocationLabel label, ObjectCreationMode mode);
  ~EmitterParticleRenderer() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  bool CheckConsistency() const override;
  // Repairs what the consistency check refuses.
  void MakeConsistent();

  // Asks for a refresh before the next frame is drawn.
  void QueueUpdate() { SetPendingSceneAdd(true); }
  void RefreshVisibility();
  void PreRenderUpdate() override { RefreshVisibility(); }
  void UpdateLocalBounds() override {}
  void UpdateTransformAndBounds() override { UpdateBounds(); }
  void UpdateBounds();
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;
  // Builds the draw's terms for the current camera; false without an
  // emitter with particles or a camera.
  bool MakeQuadSetup(EmitterBase& emitter, CameraComponent& camera, const float viewMatrix[16],
                     EmitterQuadSetup& setup);

  void SetTileColumns(int32_t n);
  void SetTileRows(int32_t n);
  void SetAnimationCycles(float cycles);
  void SetUvRects(const UvRect* rects, int64_t count);
  void BuildUvRects();
  const std::vector<UvRect>& GetUvRects() const { return uvRects_; }
  EmitterBase* FindEmitter() const;

  int32_t renderMode = kEmitterBillboard;
  float lengthScale = kEmitterDefaultLengthScale;
  float velocityScale = 0.0f;
  float maxParticleSize = kEmitterDefaultMaxParticleSize;
  float cameraVelocityScale = 0.0f;
  EmitterUvAnimation uvAnimation;

 private:
  void ExtendBoundsForStretch(const EmitterBase& emitter, MinMaxBox& box) const;

  std::vector<UvRect> uvRects_;
  bool tilesReported_ = false;
};

bool GetEmitterRendererClassEntry(int32_t classId, ClassInitEntry& entry);

struct StoredEmitterUvAnimation {
  static constexpr const char* kStoredTypeName = kEmitterUvAnimationTypeName;
  EmitterUvAnimation* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->tileColumns, kEmitterTileColumnsField, 0x800);
    transfer.Transfer(value->tileRows, kEmitterTileRowsField, 0x800);
    transfer.Transfer(value->cycles, kEmitterCyclesField, 0x800);
  }
};

template <class TransferFunction>
void EmitterParticleRenderer::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kEmitterRendererVersion);
  transfer.Transfer(cameraVelocityScale, kEmitterCameraVelocityScaleField, 0);
  transfer.Transfer(renderMode, kEmitterRenderModeField, 0x800);
  transfer.Transfer(lengthScale, kEmitterLengthScaleField, 0x800);
  transfer.Transfer(velocityScale, kEmitterVelocityScaleField, 0);
  transfer.Transfer(maxParticleSize, kEmitterMaxParticleSizeField, 0);
  StoredEmitterUvAnimation sheet{&uvAnimation};
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionEquals(kEmitterRendererVersion))
      transfer.Transfer(sheet, kEmitterUvAnimationField, 0);
    else
      transfer.Transfer(uvAnimation.tileColumns, kEmitterOldTileColumnsField, 0x800);
  } else {
    transfer.Transfer(sheet, kEmitterUvAnimationField, 0);
  }
  if constexpr (TransferFunction::kIsReading) MakeConsistent();
}

}  // namespace orrery
