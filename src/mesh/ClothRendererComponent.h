// ClothRendererComponent (class 161): draws the cloth on its entity (a
// component of the cloth family, reached through ClothRenderSource). The
// cloth's vertices are in world space already, so the renderer draws with
// the identity world matrix. It rebuilds one interleaved device buffer from
// the cloth's arrays whenever the cloth delivered new vertices, a draw
// needs channels that were not uploaded, or the device lost the buffer;
// keeps world bounds around the cloth's simulated positions; and, unless
// told otherwise, tells the cloth when nothing shows it so that it can stop
// simulating meanwhile.
//
// Channels: position, normal and colour always (colours the cloth lacks
// are white); uv0, uv1 and tangents only when the cloth holds one per
// vertex; asked-for channels it lacks are left out and remembered in the
// missing mask. The buffer is written from the counts the cloth's arrays
// were checked against, never from a larger count.
//
// Stored form: the renderer's fields, then pauseWhenInvisible (one byte).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectTransfer.h"
#include "render/CullingGeometry.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;
class ClothRenderSource;
class GpuVertexBuffer;

inline constexpr const char* kClothRendererPauseWhenInvisibleField = "pauseWhenInvisible";
// The node kind of cloth renderers.
inline constexpr uint8_t kRenderNodeClothRenderer = 5;

class ClothRendererComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(ClothRendererComponent, RendererBase, 161)
  ORRERY_DECLARE_TRANSFER(ClothRendererComponent)
 public:
  ClothRendererComponent(AllocationLabel label, ObjectCreationMode mode);
  ~ClothRendererComponent() override;

  void AfterLoad(int32_t mode) override;
  void Reset() override;
  void UpdateLocalBounds() override {}
  void UpdateTransformAndBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;

  // Fills the buffer from the cloth with the requested channels it has.
  void BuildVertexBuffer(ClothRenderSource& cloth, uint32_t requested, uint32_t& missing);
  // World bounds around the cloth's simulated positions.
  void RecomputeBounds(ClothRenderSource& cloth);

  void SetPauseWhenInvisible(bool on) { pauseWhenInvisible_ = on ? 1 : 0; }
  bool GetPauseWhenInvisible() const { return pauseWhenInvisible_ != 0; }
  bool HasReportedHidden() const { return reportedHidden_ != 0; }
  uint32_t GetUploadedChannelMask() const { return uploadedChannelMask_; }
  uint32_t GetMissingChannelMask() const { return missingChannelMask_; }
  const CenterExtentBox& GetClothBounds() const { return clothBounds_; }
  GpuVertexBuffer* GetVertexBuffer() const { return vertexBuffer_; }
  // Builds of the buffer so far (tests read it).
  uint32_t GetBuildCount() const { return buildCount_; }

 private:
  static void OnVisibility(void* argument, RendererBase* renderer, int32_t event);
  ClothRenderSource* FindCloth();
  void EnsureVertexBuffer();
  void TakeOver(ClothRenderSource& cloth);

  GpuVertexBuffer* vertexBuffer_ = nullptr;
  uint32_t uploadedChannelMask_ = 0;
  uint32_t missingChannelMask_ = 0;
  CenterExtentBox clothBounds_;
  uint8_t pauseWhenInvisible_ = 1;
  uint8_t reportedHidden_ = 0;
  uint8_t boundsDirty_ = 1;
  uint32_t buildCount_ = 0;
  // Vertex and index counts uploaded.
  uint32_t uploadedVertexCount_ = 0;
  uint32_t uploadedIndexCount_ = 0;
  std::vector<uint8_t> scratch_;
};

bool GetClothRendererClassEntry(int32_t classId, ClassInitEntry& entry);

template <class TransferFunction>
void ClothRendererComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(pauseWhenInvisible_, kClothRendererPauseWhenInvisibleField);
  transfer.Align();
}

}  // namespace orrery
