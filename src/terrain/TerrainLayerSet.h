// The texture layers of a terrain data asset with their weight maps (one
// RGBA image texture per four layers: channel c of map m weights layer
// 4m + c) and the base map, the layers blended once on the processor.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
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
  // need is topped up (reported for a loaded file). Marks the base map
  // dirty.
  void AfterLoad(int32_t mode);
  // A loaded set's sizes clamped into their range and its layer list cut to
  // its first kMaxTerrainLayers (the weight-map list to the maps of those),
  // each reported once.
  void RepairLoaded(const char* file, const char* asset, InstanceId context);
  ImageTexture* GetBaseMapTexture() const { return baseMapTexture_; }
  TerrainDataAsset* GetOwner() const { return owner_; }

  // Replaces the layers, making or destroying weight maps so that there is
  // one per four layers, then renders the base map.
  void SetLayers(const std::vector<TerrainLayerRecord>& records);
  // Sizes clamped into [16, 2048]; every weight map is resized and refilled;
  // the base map is rendered again.
  void SetWeightMapSize(int32_t size);
  void SetBaseMapSize(int32_t size);
  // The weight map texture k, or null.
  ImageTexture* GetWeightMap(size_t k) const;
  // Weights of the texel region of every layer, layer index fastest:
  // element (j x w + i) x L + l is layer l at texel (x + i, y + j). False
  // (nothing done) for a region outside the maps; maps that do not resolve
  // are reported and skipped.
  bool GetWeights(int32_t x, int32_t y, int32_t w, int32_t h, float* out) const;
  bool SetWeights(int32_t x, int32_t y, int32_t w, int32_t h, const float* weights);
  // Renders when dirty; whether it did.
  bool RenderBaseMapIfDirty();
  // Blends the layers into the base map (made or resized as needed). Each
  // channel of a texel saturates at 255 when the weights of a texel add up
  // to more than 255.
  void RenderBaseMap(bool refresh);
  // Writes the colour (each channel clamped to [0, 1]) into every texel and
  // applies the texture; reports a texture without pixels.
  void FillTexture(const ColorRGBA& color, ImageTexture& texture) const;

  // --- Fields ---
  std::vector<TerrainLayerRecord> layers;
  std::vector<ObjectRef> weightMaps;
  int32_t weightMapSize = kDefaultWeightMapSize;
  int32_t baseMapSize = kDefaultBaseMapSize;
  uint8_t baseMapDirty = 1;

 private:
  // A new weight map of the set's size, filled as map k of a list is.
  ImageTexture* MakeWeightMap(size_t k) const;
  void Report(const char* text) const;

  ImageTexture* baseMapTexture_ = nullptr;
  TerrainDataAsset* owner_;
};

}  // namespace orrery
