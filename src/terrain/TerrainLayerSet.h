// The texture layers of a terrain data asset with their weight maps (one
// RGBA image texture per four layers: channel c of map m weights layer
// 4m + c) and the base map, the layers blended once on the processor.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "terrain/TerrainNames.h"
#include "terrain/TerrainRecords.h"

namespace orrery {

class ImageTexture;
class TerrainDataAsset;

class TerrainLayerSet {
 public:
  static constexpr const char* kStoredTypeName = kTerrainLayerSetTypeName;

  explicit TerrainLayerSet(TerrainDataAsset* owner) : owner_(owner) {}
  ~TerrainLayerSet();
  TerrainLayerSet(const TerrainLayerSet&) = delete;
  TerrainLayerSet& operator=(const TerrainLayerSet&) = delete;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(layers, kLayerSetLayersField);
    transfer.Transfer(weightMaps, kLayerSetWeightMapsField);
    transfer.Transfer(weightMapSize, kLayerSetWeightMapSizeField);
    transfer.Transfer(baseMapSize, kLayerSetBaseMapSizeField);
  }

  // Weight maps needed for the layers: ceiling(layer count / 4).
  size_t GetNeededWeightMapCount() const {
    return (layers.size() + kLayersPerWeightMap - 1) / kLayersPerWeightMap;
  }

  // Unless the set was loaded from a file (mode bit 1), weight maps that do
  // not resolve are made anew; in every mode a list shorter than the layers
  // need is topped up. Marks the base map dirty.
  void AfterLoad(int32_t mode);
  ImageTexture* GetBaseMapTexture() const { return baseMapTexture_; }
  TerrainDataAsset* GetOwner() const { return owner_; }

  // --- Fields ---
  std::vector<TerrainLayerRecord> layers;
  std::vector<ObjectRef> weightMaps;
  int32_t weightMapSize = kDefaultWeightMapSize;
  int32_t baseMapSize = kDefaultBaseMapSize;
  uint8_t baseMapDirty = 1;

 private:
  ImageTexture* baseMapTexture_ = nullptr;
  TerrainDataAsset* owner_;
};

}  // namespace orrery
