// The detail (grass and small mesh) member of a terrain data asset: its
// density patches and detail prototypes as they are stored, and the placed
// instances and their prototypes that are stored inside it. The grid's
// density edits, prototype refresh and texture atlas are built with the
// detail renderer; this holds what the asset stores and loads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/transform/PoseFields.h"
#include "mesh/MeshTypes.h"
#include "terrain/TerrainInstanceSet.h"
#include "terrain/TerrainNames.h"

namespace orrery {

class TerrainDataAsset;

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
  TerrainDetailGrid(const TerrainDetailGrid&) = delete;
  TerrainDetailGrid& operator=(const TerrainDetailGrid&) = delete;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

  // Empties patches whose shape disagrees with the grid, and the whole grid
  // when its counts are out of range; one report per repair.
  void RepairLoaded(const char* file, const char* asset, InstanceId context);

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
  uint32_t random[4] = {0, 1, 0x6C078966u, 0x714ACB3Fu};
  std::vector<ObjectRef> detailTextures;

  TerrainDataAsset* GetOwner() const { return owner_; }

 private:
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

}  // namespace orrery
