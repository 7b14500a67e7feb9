// The detail (grass and small mesh) member of a terrain data asset: its
// density patches and detail prototypes, and the placed instances and
// their prototypes that are stored inside it. Scripts read and write the
// densities by rectangles of samples; each prototype's geometry is copied
// out and its texture packed into one atlas; the detail renderer has one
// mesh per patch and mesh mode generated from the densities
// (DetailPatchMesh.cpp). Main thread only, but for the atlas build from
// the stored texture list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/transform/PoseFields.h"
#include "mesh/MeshTypes.h"
#include "terrain/TerrainInstanceSet.h"
#include "terrain/TerrainNames.h"

namespace orrery {

class ImageTexture;
class MeshAsset;
class TerrainDataAsset;

// The rule every rectangle operation shares: the patches a rectangle of
// samples touches, and for each the samples inside it and where they go
// in the caller's array. Built in 64-bit arithmetic, so that no script
// value overflows; a rectangle whose origin lies at or beyond the far edge
// visits nothing (the clamped ranges would otherwise address samples
// before the array).
struct DetailRectPatch {
  int32_t px, py;
  int32_t sx0, sy0, sx1, sy1;
  // Array element of the patch's sample (sx0, sy0); rows `width` apart.
  int64_t firstElement;
};
template <class Visit>
void VisitDetailRectangle(int32_t patchesPerSide, int32_t samplesPerPatch, int32_t x, int32_t y, int32_t width,
                          int32_t height, Visit&& visit);

// What the mesh generation reads of the world: the terrain's size, whose y
// is not used (heights come from the heightfield).
struct DetailMeshCounts {
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
};

// How many per-call temporaries of the grid, its mesh generation and the
// detail renderer lived on the stack and how many on the heap (under
// kLabelTempScratch) since the start: what the 2,000-byte rule chose.
struct DetailScratchCounts {
  int64_t onStack = 0;
  int64_t onHeap = 0;
};
DetailScratchCounts GetDetailScratchCounts();

struct DetailPatch {
  static constexpr const char* kStoredTypeName = kDetailPatchTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 32;

  CenterExtentBox bounds;
  // Run time only: a write changed a density of this patch.
  uint8_t dirty = 0;
  std::vector<uint8_t> layerIds;
  // S x S bytes per entry of layerIds (S = samples per patch).
  std::vector<uint8_t> densities;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    StoredBoxView box{&bounds};
    transfer.Transfer(box, kDetailPatchBoundsField);
    transfer.Transfer(layerIds, kDetailPatchLayerIdsField);
    transfer.Align();
    transfer.Transfer(densities, kDetailPatchDensitiesField);
    transfer.Align();
  }
};

struct DetailLayerPrototype {
  static constexpr const char* kStoredTypeName = kDetailLayerPrototypeTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 84;

  ObjectRef prototype;
  ObjectRef quadTexture;
  float minScaleXZ = 1.0f;
  float maxScaleXZ = kDefaultDetailMaxScale;
  float minScaleY = 1.0f;
  float maxScaleY = kDefaultDetailMaxScale;
  float noiseScale = kDefaultDetailNoiseScale;
  float extraFactor = 1.0f;
  ColorRGBA noiseHighColor =
      ColorRGBA(kDefaultDetailHighColor[0], kDefaultDetailHighColor[1], kDefaultDetailHighColor[2], 1.0f);
  ColorRGBA noiseLowColor =
      ColorRGBA(kDefaultDetailLowColor[0], kDefaultDetailLowColor[1], kDefaultDetailLowColor[2], 1.0f);
  float auxFactor = 1.0f;
  int32_t meshMode = kDefaultDetailMeshMode;
  int32_t usesEntityMesh = 0;
  // Run time only: the geometry the patch meshes copy.
  std::vector<Vector3> meshVertices;
  std::vector<Vector3> meshNormals;
  std::vector<Vector2> meshUvs;
  std::vector<ColorRGBA32> meshColors;
  std::vector<uint16_t> meshIndices;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kDetailPrototypeVersion);
    transfer.Transfer(prototype, kDetailPrototypeEntityField);
    transfer.Transfer(quadTexture, kDetailPrototypeQuadTextureField);
    transfer.Transfer(minScaleXZ, kDetailPrototypeMinScaleXZField);
    transfer.Transfer(maxScaleXZ, kDetailPrototypeMaxScaleXZField);
    transfer.Transfer(minScaleY, kDetailPrototypeMinScaleYField);
    transfer.Transfer(maxScaleY, kDetailPrototypeMaxScaleYField);
    transfer.Transfer(noiseScale, kDetailPrototypeNoiseScaleField);
    transfer.Transfer(extraFactor, kPrototypeExtraFactorField);
    StoredColorView high{&noiseHighColor};
    transfer.Transfer(high, kDetailPrototypeNoiseHighColorField);
    StoredColorView low{&noiseLowColor};
    transfer.Transfer(low, kDetailPrototypeNoiseLowColorField);
    transfer.Transfer(auxFactor, kDetailPrototypeAuxFactorField);
    transfer.Transfer(meshMode, kDetailPrototypeMeshModeField);
    transfer.Transfer(usesEntityMesh, kDetailPrototypeUsesEntityMeshField);
    if constexpr (TransferFunction::kIsNamedReading) {
      // Version 1 had no such field: the prototype's presence told.
      if (transfer.StoredVersionEquals(1)) usesEntityMesh = prototype.Resolve() != nullptr ? 1 : 0;
    }
  }
};

class TerrainDetailGrid {
 public:
  static constexpr const char* kStoredTypeName = kTerrainDetailGridTypeName;

  TerrainDetailGrid(TerrainDataAsset* owner, TerrainInstanceSet* instanceSet)
      : owner_(owner), instanceSet_(instanceSet) {}
  // Destroys the atlas texture.
  ~TerrainDetailGrid();
  TerrainDetailGrid(const TerrainDetailGrid&) = delete;
  TerrainDetailGrid& operator=(const TerrainDetailGrid&) = delete;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

  // Empties patches whose shape disagrees with the grid, and the whole grid
  // when its counts are out of range; one report per repair.
  void RepairLoaded(const char* file, const char* asset, InstanceId context);

  // --- Densities (script-facing) ---
  // patchesPerSide = detailResolution / samplesPerPatch clamped to
  // 0..kMaxDetailPatchesPerSide, samplesPerPatch clamped to its range, all
  // patches new and empty; no notification. A per-patch argument of 0 or
  // less gives no patches (one report); a grid of more than
  // kMaxDetailPatchCount patches is refused (one report, nothing changed).
  void SetResolution(int32_t detailResolution, int32_t samplesPerPatchArgument);
  int32_t GetResolution() const { return patchesPerSide * samplesPerPatch; }
  // `output` holds `outputCount` int32 values, at least width x height;
  // positions where the layer is absent are left as they are. False (one
  // report) without patches or with a short array.
  bool GetDetailLayer(int32_t x, int32_t y, int32_t width, int32_t height, int32_t layer, int32_t* output,
                      size_t outputCount) const;
  // Values clamped to 0..255; a layer whose densities all become 0 leaves
  // the patch. Notifies the users with kTerrainChangedDetail (the changed
  // patches' dirty flags set while they hear it), then clears the flags.
  // False (one report, nothing changed): a layer id not below the
  // prototype count or at or above kMaxDetailLayerId + 1 (compared
  // unsigned), no patches, a short array.
  bool SetDetailLayer(int32_t x, int32_t y, int32_t width, int32_t height, int32_t layer, const int32_t* values,
                      size_t valueCount);
  // The distinct layer ids below the prototype count present in the
  // patches the rectangle touches, ascending into `output` (when given; it
  // holds `outputCount` values and takes no more); returns their number.
  int32_t GetLayersInRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* output,
                            size_t outputCount) const;
  bool IsPatchEmpty(int32_t px, int32_t py) const;
  bool IsPatchDirty(int32_t px, int32_t py) const;
  int32_t ClearDirtyFlags();
  // The one script-facing integer operation the grid does not support:
  // reports and changes nothing.
  void ReportUnsupportedIntegerOperation(int32_t value) const;

  // --- Prototypes ---
  // Replaces the list, refreshes it and notifies with
  // kTerrainChangedPrototypes.
  void SetPrototypes(const std::vector<DetailLayerPrototype>& list);
  // Every prototype's geometry and the atlas made again.
  void RefreshPrototypes();
  void RefreshPrototypesIfDirty() {
    if (prototypesDirty != 0) RefreshPrototypes();
  }
  // What scripts' refresh does: the prototypes, then the instance set's
  // run-time records.
  void RefreshPrototypesForScript();
  // A new atlas packed from detailTextures when every entry resolves to an
  // image texture (the old atlas is destroyed); its rectangles into
  // atlasRects. The next RefreshPrototypes sets it up and maps the
  // prototypes through atlasRects.
  void BuildAtlasFromDetailTextures();

  // --- Patch meshes (DetailPatchMesh.cpp) ---
  // A new run-time mesh of the patch's prototypes of `mode`, or null when
  // it would be empty (the caller owns the mesh). densityScale is taken
  // into [0, 1] (NaN as 0).
  MeshAsset* GeneratePatchMesh(int32_t px, int32_t py, const Vector3& terrainSize, int32_t lightmapIndex,
                               int32_t mode, float densityScale);
  DetailMeshCounts EstimatePatchMesh(const DetailPatch& patch, int32_t mode, float densityScale) const;
  void FillPatchMesh(MeshAsset& mesh, int32_t px, int32_t py, const Vector3& terrainSize, int32_t lightmapIndex,
                     int32_t mode, float densityScale, const DetailMeshCounts& counts);

  // --- Fields ---
  uint8_t prototypesDirty = 1;
  std::vector<DetailPatch> patches;
  std::vector<DetailLayerPrototype> prototypes;
  int32_t patchesPerSide = 0;
  int32_t samplesPerPatch = kDefaultDetailSamplesPerPatch;
  std::vector<Vector3Field> auxiliaryVectors;
  ColorRGBA waveTint = ColorRGBA(kDefaultDetailTintRed, kDefaultDetailTintGreen, kDefaultDetailWaveValue, 0.0f);
  float waveSpeed = kDefaultDetailWaveValue;
  float waveScaleA = kDefaultDetailWaveValue;
  float waveScaleB = kDefaultDetailWaveValue;
  // The generation's xorshift state: the core's generator seeded with 0.
  RandomGeneratorState random = SeededRandomGeneratorState(0);
  std::vector<ObjectRef> detailTextures;
  // Run time only: every prototype's texture packed into one, and the
  // rectangles of detailTextures inside an atlas built from them.
  ImageTexture* atlasTexture = nullptr;
  std::vector<Rect> atlasRects;
  // Set by BuildAtlasFromDetailTextures until RefreshPrototypes sets the
  // atlas up.
  uint8_t atlasFromDetailTextures = 0;

  TerrainDataAsset* GetOwner() const { return owner_; }

 private:
  void Report(const char* text) const;
  // Geometry of one prototype; its texture (null when it failed).
  ImageTexture* BuildPrototypeMesh(DetailLayerPrototype& prototype) const;
  void DestroyAtlas();

  // Quad-mode prototypes of other than four vertices already reported
  // since the last refresh, by layer id.
  mutable std::vector<uint8_t> quadModeReported_;

  TerrainDataAsset* owner_;
  TerrainInstanceSet* instanceSet_;
};

template <class TransferFunction>
void TerrainDetailGrid::Transfer(TransferFunction& transfer) {
  transfer.Transfer(patches, kDetailPatchesField);
  transfer.Transfer(prototypes, kDetailPrototypesField);
  transfer.Transfer(patchesPerSide, kDetailPatchesPerSideField);
  transfer.Transfer(samplesPerPatch, kDetailSamplesPerPatchField);
  transfer.Transfer(auxiliaryVectors, kDetailAuxiliaryVectorsField);
  StoredColorView tint{&waveTint};
  transfer.Transfer(tint, kDetailWaveTintField);
  transfer.Transfer(waveSpeed, kDetailWaveSpeedField);
  transfer.Transfer(waveScaleA, kDetailWaveScaleAField);
  transfer.Transfer(waveScaleB, kDetailWaveScaleBField);
  transfer.Transfer(instanceSet_->instances, kDetailInstancesField);
  transfer.Transfer(instanceSet_->prototypes, kDetailInstancePrototypesField);
  transfer.Transfer(detailTextures, kDetailTexturesField);
}

template <class Visit>
void VisitDetailRectangle(int32_t patchesPerSide, int32_t samplesPerPatch, int32_t x, int32_t y, int32_t width,
                          int32_t height, Visit&& visit) {
  const int64_t n = patchesPerSide, s = samplesPerPatch;
  if (n <= 0 || s <= 0 || x >= n * s || y >= n * s) return;
  const auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const int64_t x1 = int64_t{x} + width, y1 = int64_t{y} + height;
  // Division truncates toward zero, as the patch range's rule says.
  const int64_t px0 = clamp(x / s, 0, n - 1), py0 = clamp(y / s, 0, n - 1);
  const int64_t px1 = clamp(x1 / s, 0, n - 1), py1 = clamp(y1 / s, 0, n - 1);
  for (int64_t py = py0; py <= py1; ++py) {
    for (int64_t px = px0; px <= px1; ++px) {
      const int64_t sx0 = clamp(x - px * s, 0, s - 1), sy0 = clamp(y - py * s, 0, s - 1);
      const int64_t sx1 = clamp(x1 - px * s, 0, s), sy1 = clamp(y1 - py * s, 0, s);
      if (sx1 <= sx0 || sy1 <= sy0) continue;
      DetailRectPatch patch{static_cast<int32_t>(px),  static_cast<int32_t>(py),  static_cast<int32_t>(sx0),
                            static_cast<int32_t>(sy0), static_cast<int32_t>(sx1), static_cast<int32_t>(sy1),
                            (py * s + sy0 - y) * width + (px * s + sx0 - x)};
      visit(patch);
    }
  }
}

}  // namespace orrery
