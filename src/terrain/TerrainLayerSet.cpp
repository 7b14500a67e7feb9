/*
 * Keeps a terrain's weight textures in step with its layer list and blends the layers, on the
 * processor, into one base map texture. Layer l takes its weight from channel l % 4 of map l / 4,
 * so the order of the maps must follow the order of the layers. SetLayers and the two size setters
 * render the base map at once, while AfterLoad and SetWeights just raise baseMapDirty, which
 * RenderBaseMapIfDirty later turns into a render. RenderBaseMap sets up one fixed-point sampler
 * per layer, gathers the weights into one array, then walks the base map row by row.
 */
#include "terrain/TerrainLayerSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

namespace {

// A reference to an object of another class gives null too, so callers treat a wrong type exactly
// like a missing texture.
ImageTexture* ResolveImageTexture(const ObjectRef& reference) {
  ObjectBase* object = reference.Resolve();
  return IsKindOf(object, ImageTexture::kClassId) ? static_cast<ImageTexture*>(object) : nullptr;
}

// Map 0 of a list weights the first layer fully; the others weight nothing.
ColorRGBA FillOfMap(size_t k) { return k == 0 ? ColorRGBA(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f); }

// Repetitions of a layer along one axis: a size that gives no finite
// positive count repeats once; counts are kept where 16.16 steps can hold
// them.
float UsableTiles(float extent, float repeat) {
  // An extent of 500 with a repeat of 20 gives 25 repetitions. A repeat of 0 gives infinity or NaN
  // and a negative repeat a negative count; both end as 1.
  const float tiles = extent / repeat;
  if (!std::isfinite(tiles) || !(tiles > 0.0f)) return 1.0f;
  return std::min(tiles, 4096.0f);
}

// One layer's sampling state over its chosen mip level.
struct LayerSampler {
  std::vector<ColorRGBA32> pixels;
  int32_t width = 1;
  int32_t height = 1;
  // Positions and steps are 16.16 fixed point: the high half is the texel, the low half the
  // fraction.
  uint32_t stepX = 0, stepY = 0;
  // The side times 65536, less 1. A masked position is never above the mask, so its texel index
  // stays below the side.
  uint32_t maskX = 0, maskY = 0;
  // Columns restart from startX on each row, while y moves on in place from row to row, so a
  // sampler serves one pass over the base map.
  uint32_t startX = 0;
  uint32_t y = 0;
};

// Source texels to advance per base map texel, in 16.16. A 256 texel side repeated 4 times over a
// base map of 1024 gives 256 x 4 / 1024 = 1 texel, stored as 65536. The clamp keeps the cast to an
// unsigned integer defined.
uint32_t FixedStep(int32_t side, float tiles, int32_t baseSize) {
  const double step = static_cast<double>(side) * tiles / baseSize * 65536.0;
  return static_cast<uint32_t>(std::clamp(step, 0.0, 2147483647.0));
}

// The offset as a part of one repetition, in 16.16 texels: side 256, offset 5 and repeat 20 give
// 64 texels, stored as 4194304. A negative offset passes through int64_t and wraps modulo 2^32, so
// -1 texel becomes 0xFFFF0000, which the mask of a 256 texel side turns into texel 255. A repeat
// of 0 gives no finite value and counts as no offset.
uint32_t FixedOffset(int32_t side, float offset, float repeat) {
  const double value = 65536.0 * side * static_cast<double>(offset) / repeat;
  if (!std::isfinite(value)) return 0;
  // Only the bits below the wrap mask count.
  return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(value, 4294967296.0)));
}

}  // namespace

// Only the base map goes with the set; the weight maps, which the list holds as object references,
// are left alive.
TerrainLayerSet::~TerrainLayerSet() {
  if (baseMapTexture_ != nullptr) {
    if (FindLoadedObject(baseMapTexture_->GetInstanceId()) == baseMapTexture_) DestroyObjectAndFree(baseMapTexture_);
    baseMapTexture_ = nullptr;
  }
}

// Without an owner the message carries an empty name and the context id 0.
void TerrainLayerSet::Report(const char* text) const {
  const char* name = owner_ != nullptr ? owner_->GetName() : "";
  ReportErrorString(FormatString("Terrain data \"%s\": %s", name, text), 0, __FILE__, __LINE__, kReportError,
                    owner_ != nullptr ? owner_->GetInstanceId() : 0);
}

// Returns null when the object or its pixels cannot be made. Callers then store reference 0 in the
// list, which keeps the later maps at their index.
ImageTexture* TerrainLayerSet::MakeWeightMap(size_t k) const {
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) return nullptr;
  texture->Reset();
  texture->SetName(FormatString(kWeightMapNamePattern, static_cast<int>(k)).CStr());
  // weightMapSize is a public field, so the range is enforced here again and not left to the
  // setters.
  const int32_t size = std::clamp(weightMapSize, kMinLayerMapSize, kMaxLayerMapSize);
  if (!texture->InitTexture(size, size, kFormatARGB32, kInitMipMaps, 1)) {
    DestroyObjectAndFree(texture);
    return nullptr;
  }
  texture->SetObjectFlags(kTerrainTextureObjectFlags);
  texture->SetWrapMode(kWrapClamp);
  // The fill takes its size from the texture and needs its pixels, so it has to follow
  // InitTexture.
  FillTexture(FillOfMap(k), *texture);
  return texture;
}

void TerrainLayerSet::FillTexture(const ColorRGBA& color, ImageTexture& texture) const {
  const int32_t w = texture.GetDataWidth(), h = texture.GetDataHeight();
  if (texture.GetPixelData() == nullptr || IsCompressedTextureFormat(texture.GetFormat())) {
    Report(FormatString("the texture \"%s\" holds no pixels to fill", texture.GetName()).CStr());
    return;
  }
  // Each channel clamped to [0, 1] and made a byte, as the texture's own
  // pixel writes do.
  const ColorRGBA32 bytes = ToColorRGBA32(color);
  std::vector<ColorRGBA32> texels(static_cast<size_t>(w) * static_cast<size_t>(h), bytes);
  texture.SetPixels32(0, texels.data(), static_cast<int64_t>(texels.size()));
  texture.Apply(true, false);
}

// An index past the end of the list gives null, so callers may count maps from the layers even
// when the list is shorter.
ImageTexture* TerrainLayerSet::GetWeightMap(size_t k) const {
  return k < weightMaps.size() ? ResolveImageTexture(weightMaps[k]) : nullptr;
}

// Repairs the stored fields in place. A weight-map list that is too short passes through
// unchanged; AfterLoad tops it up.
void TerrainLayerSet::RepairLoaded(const char* file, const char* asset, InstanceId context) {
  const auto report = [&](const char* field, const char* what) {
    ReportErrorString(FormatString("%s: terrain data \"%s\": %s %s", file, asset, field, what), 0, __FILE__,
                      __LINE__, kReportError, context);
  };
  if (layers.size() > static_cast<size_t>(kMaxTerrainLayers)) {
    report(kLayerSetLayersField, FormatString("holds %zu layers, more than %d; the rest are dropped", layers.size(),
                                              kMaxTerrainLayers)
                                     .CStr());
    // The report above quotes the old count and the needed map count below is computed from the
    // new one, so the cut belongs between them.
    layers.resize(static_cast<size_t>(kMaxTerrainLayers));
    // The maps of the dropped layers go with them, so that the list holds
    // one map per four layers kept (the texture objects stay the file's).
    if (weightMaps.size() > GetNeededWeightMapCount()) weightMaps.resize(GetNeededWeightMapCount());
  }
  if (weightMapSize < kMinLayerMapSize || weightMapSize > kMaxLayerMapSize) {
    report(kLayerSetWeightMapSizeField, "lies outside 16..2048; it is clamped");
    weightMapSize = std::clamp(weightMapSize, kMinLayerMapSize, kMaxLayerMapSize);
  }
  if (baseMapSize < kMinLayerMapSize || baseMapSize > kMaxLayerMapSize) {
    report(kLayerSetBaseMapSizeField, "lies outside 16..2048; it is clamped");
    baseMapSize = std::clamp(baseMapSize, kMinLayerMapSize, kMaxLayerMapSize);
  }
}

void TerrainLayerSet::AfterLoad(int32_t mode) {
  const bool fromFile = (mode & 2) != 0;
  const size_t needed = GetNeededWeightMapCount();
  if (!fromFile) {
    // Entries beyond the needed count are left as they are. For a set from a file this loop is
    // skipped, so references that do not resolve stay in the list and the readers treat them as
    // missing maps.
    for (size_t k = 0; k < std::min(needed, weightMaps.size()); ++k) {
      if (ResolveImageTexture(weightMaps[k]) != nullptr) continue;
      ImageTexture* map = MakeWeightMap(k);
      weightMaps[k] = ObjectRef(map != nullptr ? map->GetInstanceId() : 0);
    }
  }
  if (weightMaps.size() < needed) {
    if (fromFile)
      Report(FormatString("%s holds fewer maps than its %zu layers need; new maps are made", kLayerSetWeightMapsField,
                          layers.size())
                 .CStr());
    // The list size is the index of the map being added, which decides its fill: only a map added
    // at index 0 gives the first layer full weight, later ones start at zero.
    while (weightMaps.size() < needed) {
      ImageTexture* map = MakeWeightMap(weightMaps.size());
      weightMaps.push_back(ObjectRef(map != nullptr ? map->GetInstanceId() : 0));
    }
  }
  baseMapDirty = 1;
}

void TerrainLayerSet::SetLayers(const std::vector<TerrainLayerRecord>& records) {
  // Counted from `records`, because `layers` still holds the old list here: 9 records need (9 + 3)
  // / 4 = 3 maps.
  const size_t needed = (records.size() + kLayersPerWeightMap - 1) / kLayersPerWeightMap;
  while (weightMaps.size() > needed) {
    // Surplus maps are taken from the back, so the maps that stay keep their index and the weights
    // painted into them.
    if (ImageTexture* surplus = ResolveImageTexture(weightMaps.back())) DestroyObjectAndFree(surplus);
    weightMaps.pop_back();
  }
  while (weightMaps.size() < needed) {
    ImageTexture* map = MakeWeightMap(weightMaps.size());
    weightMaps.push_back(ObjectRef(map != nullptr ? map->GetInstanceId() : 0));
  }
  // Assigned once the maps match the new count and before the render, which reads both lists.
  layers = records;
  RenderBaseMap(true);
}

// Painted weights are not carried over to the new size: each map gets its starting fill again, so
// afterwards the first layer covers the whole terrain.
void TerrainLayerSet::SetWeightMapSize(int32_t size) {
  weightMapSize = std::clamp(size, kMinLayerMapSize, kMaxLayerMapSize);
  for (size_t k = 0; k < weightMaps.size(); ++k) {
    ImageTexture* map = ResolveImageTexture(weightMaps[k]);
    if (map == nullptr) continue;
    map->Resize(weightMapSize, weightMapSize, kFormatARGB32, true);
    FillTexture(FillOfMap(k), *map);
  }
  RenderBaseMap(true);
}

void TerrainLayerSet::SetBaseMapSize(int32_t size) {
  baseMapSize = std::clamp(size, kMinLayerMapSize, kMaxLayerMapSize);
  // RenderBaseMap compares the texture with baseMapSize and resizes it, so nothing else is needed
  // here.
  RenderBaseMap(true);
}

bool TerrainLayerSet::RenderBaseMapIfDirty() {
  if (baseMapDirty == 0) return false;
  RenderBaseMap(true);
  return true;
}

bool TerrainLayerSet::GetWeights(int32_t x, int32_t y, int32_t w, int32_t h, float* out) const {
  const int32_t side = weightMapSize;
  // Comparing w with side - x instead of x + w with side keeps a huge w from overflowing. The sums
  // x + w further down are then at most the side.
  if (x < 0 || y < 0 || w < 0 || h < 0 || w > side - x || h > side - y) return false;
  const size_t layerCount = layers.size();
  // Zeroed first, so the layers of a skipped map read as weight 0 and not as whatever the caller's
  // buffer held.
  std::fill(out, out + static_cast<size_t>(w) * static_cast<size_t>(h) * layerCount, 0.0f);
  std::vector<ColorRGBA> texels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t k = 0; k * kLayersPerWeightMap < layerCount; ++k) {
    ImageTexture* map = GetWeightMap(k);
    if (map == nullptr || map->GetDataWidth() < x + w || map->GetDataHeight() < y + h ||
        !map->GetPixels(x, y, w, h, 0, texels.data(), 0)) {
      Report(FormatString("weight map %zu does not resolve to a readable image texture; its weights are skipped", k)
                 .CStr());
      continue;
    }
    for (size_t t = 0; t < texels.size(); ++t) {
      const float channels[4] = {texels[t].r, texels[t].g, texels[t].b, texels[t].a};
      // With 5 layers, channel 0 of map 1 at texel 2 goes to element 2 x 5 + 4 + 0 = 14. The
      // second condition drops the channels of the last map that have no layer.
      for (size_t c = 0; c < 4 && k * 4 + c < layerCount; ++c) out[t * layerCount + k * 4 + c] = channels[c];
    }
  }
  return true;
}

// Weights are passed on as given; nothing makes a texel's weights add up to 1. A map that cannot
// be written is skipped while the others are still updated, and the result is still true.
bool TerrainLayerSet::SetWeights(int32_t x, int32_t y, int32_t w, int32_t h, const float* weights) {
  const int32_t side = weightMapSize;
  if (x < 0 || y < 0 || w < 0 || h < 0 || w > side - x || h > side - y) return false;
  const size_t layerCount = layers.size();
  std::vector<ColorRGBA> texels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t k = 0; k * kLayersPerWeightMap < layerCount; ++k) {
    ImageTexture* map = GetWeightMap(k);
    if (map == nullptr || map->GetDataWidth() < x + w || map->GetDataHeight() < y + h) {
      Report(FormatString("weight map %zu does not resolve to an image texture of the weight-map size; it is skipped",
                          k)
                 .CStr());
      continue;
    }
    for (size_t t = 0; t < texels.size(); ++t) {
      // Channels without a layer are written as 0, so a layer added later in that place starts
      // without weight in this region.
      float channels[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (size_t c = 0; c < 4 && k * 4 + c < layerCount; ++c) channels[c] = weights[t * layerCount + k * 4 + c];
      texels[t] = ColorRGBA(channels[0], channels[1], channels[2], channels[3]);
    }
    if (!map->SetPixels(x, y, w, h, texels.data(), static_cast<int64_t>(texels.size()), 0, 0)) {
      Report(FormatString("weight map %zu holds no pixels to write; it is skipped", k).CStr());
      continue;
    }
    map->Apply(true, false);
  }
  // The render is left to RenderBaseMapIfDirty, so several edits in a row cost a single blend.
  baseMapDirty = 1;
  return true;
}

// The dirty flag is cleared at the very end. The early returns, taken when the texture cannot be
// made, leave it as it was, so a render asked for by the flag stays due.
void TerrainLayerSet::RenderBaseMap(bool refresh) {
  const int32_t baseSize = std::clamp(baseMapSize, kMinLayerMapSize, kMaxLayerMapSize);
  if (baseMapTexture_ != nullptr && FindLoadedObject(baseMapTexture_->GetInstanceId()) != baseMapTexture_)
    baseMapTexture_ = nullptr;
  bool made = false;
  if (baseMapTexture_ == nullptr) {
    baseMapTexture_ = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    if (baseMapTexture_ == nullptr) return;
    baseMapTexture_->Reset();
    baseMapTexture_->SetName(kBaseMapName);
    made = true;
  }
  ImageTexture& base = *baseMapTexture_;
  if (made || base.GetDataWidth() != baseSize || base.GetDataHeight() != baseSize ||
      base.GetFormat() != kFormatRGBA32 || !base.HasMipMaps() || base.GetPixelData() == nullptr) {
    if (made ? !base.InitTexture(baseSize, baseSize, kFormatRGBA32, kInitMipMaps, 1)
             : !base.Resize(baseSize, baseSize, kFormatRGBA32, true)) {
      Report("the base map could not be made");
      return;
    }
  }
  const size_t texelCount = static_cast<size_t>(baseSize) * static_cast<size_t>(baseSize);
  // Without layers the map stays opaque white. With layers each texel is overwritten below and
  // gets alpha 0.
  std::vector<ColorRGBA32> result(texelCount, ColorRGBA32(255, 255, 255, 255));
  const size_t layerCount = layers.size();
  if (layerCount > 0) {
    const Vector3 size = owner_ != nullptr ? owner_->GetHeightfield().GetSize() : Vector3(1.0f, 1.0f, 1.0f);
    std::vector<LayerSampler> samplers(layerCount);
    for (size_t l = 0; l < layerCount; ++l) {
      const TerrainLayerRecord& layer = layers[l];
      LayerSampler& s = samplers[l];
      const float tilesX = UsableTiles(size.x, layer.repeatSize.x);
      const float tilesZ = UsableTiles(size.z, layer.repeatSize.y);
      ImageTexture* texture = ResolveImageTexture(layer.layerTexture);
      bool read = false;
      if (texture != nullptr && texture->GetPixelData() != nullptr && texture->GetDataWidth() > 0 &&
          texture->GetDataHeight() > 0) {
        // Chooses the mip whose texels come close to the base map's. With a base map of 1024 and 8
        // repetitions, one repetition covers 128 x 128 texels; a 1024 x 1024 texture has 64 times
        // as many, and half of log2(64) is mip 3, which is 128 x 128. The half is there because
        // the quotient compares areas, not sides. A texture smaller than its repetition gives
        // quotient 0 and uses mip 0.
        const int32_t px = std::max(1, static_cast<int32_t>(static_cast<float>(baseSize) / tilesX));
        const int32_t pz = std::max(1, static_cast<int32_t>(static_cast<float>(baseSize) / tilesZ));
        const int64_t texels = static_cast<int64_t>(texture->GetDataWidth()) * texture->GetDataHeight();
        const int64_t quotient = texels / (static_cast<int64_t>(px) * pz);
        int32_t mip = quotient > 0 ? static_cast<int32_t>(0.5 * std::log2(static_cast<double>(quotient))) : 0;
        mip = std::clamp(mip, 0, std::max(texture->GetMipCount() - 1, 0));
        s.width = std::max(texture->GetDataWidth() >> mip, 1);
        s.height = std::max(texture->GetDataHeight() >> mip, 1);
        s.pixels.assign(static_cast<size_t>(s.width) * static_cast<size_t>(s.height), ColorRGBA32());
        read = texture->GetPixels32(mip, s.pixels.data());
        if (!read) {
          std::fill(s.pixels.begin(), s.pixels.end(), ColorRGBA32());
          Report(FormatString("the texture of layer %zu could not be read; it counts as black", l).CStr());
        }
      } else {
        Report(FormatString("the texture of layer %zu is no readable image texture; it counts as white", l).CStr());
      }
      if (texture == nullptr || texture->GetPixelData() == nullptr) {
        // With a side of 1 the mask is 65535, so the texel index is 0 at any position and the
        // layer adds plain white by its weight.
        s.width = s.height = 1;
        s.pixels.assign(1, ColorRGBA32(255, 255, 255, 255));
      }
      s.stepX = FixedStep(s.width, tilesX, baseSize);
      s.stepY = FixedStep(s.height, tilesZ, baseSize);
      s.maskX = static_cast<uint32_t>(static_cast<uint64_t>(s.width) * 65536u - 1u);
      s.maskY = static_cast<uint32_t>(static_cast<uint64_t>(s.height) * 65536u - 1u);
      const uint32_t ox = FixedOffset(s.width, layer.repeatOffset.x, layer.repeatSize.x);
      const uint32_t oy = FixedOffset(s.height, layer.repeatOffset.y, layer.repeatSize.y);
      // Half a step puts the sample in the middle of the base map texel. The offset is added along
      // x but subtracted along y; an unsigned result that wraps below zero is brought back into
      // range by the mask.
      s.startX = (s.stepX / 2 + ox) & s.maskX;
      s.y = (s.stepY / 2 - oy) & s.maskY;
    }
    // The weights of every layer: [row][column][layer].
    const int32_t weightSide = std::clamp(weightMapSize, kMinLayerMapSize, kMaxLayerMapSize);
    std::vector<uint8_t> weights(static_cast<size_t>(weightSide) * static_cast<size_t>(weightSide) * layerCount, 0);
    std::vector<ColorRGBA32> mapTexels(static_cast<size_t>(weightSide) * static_cast<size_t>(weightSide));
    for (size_t k = 0; k * kLayersPerWeightMap < layerCount; ++k) {
      ImageTexture* map = GetWeightMap(k);
      // The size must match exactly, not just be large enough, because the whole level is read
      // into a buffer of weightSide x weightSide texels.
      if (map == nullptr || map->GetDataWidth() != weightSide || map->GetDataHeight() != weightSide ||
          !map->GetPixels32(0, mapTexels.data())) {
        Report(FormatString("weight map %zu does not resolve to a readable image texture of the weight-map size; its "
                            "layers weigh nothing",
                            k)
                   .CStr());
        continue;
      }
      for (size_t t = 0; t < mapTexels.size(); ++t)
        for (size_t c = 0; c < 4 && k * 4 + c < layerCount; ++c) weights[t * layerCount + k * 4 + c] = mapTexels[t][static_cast<int>(c)];
    }
    // Picks the nearest lower weight texel without filtering: weight maps of 512 under a base map
    // of 1024 give a step of 32768, so row 5 reads weight row 2. The division rounds down, which
    // keeps the last row and column below weightSide.
    const uint32_t weightStep = static_cast<uint32_t>((static_cast<uint64_t>(weightSide) << 16) / baseSize);
    for (int32_t row = 0; row < baseSize; ++row) {
      const size_t weightRow = static_cast<size_t>((static_cast<uint64_t>(row) * weightStep) >> 16);
      std::vector<uint32_t> x(layerCount);
      for (size_t l = 0; l < layerCount; ++l) x[l] = samplers[l].startX;
      for (int32_t column = 0; column < baseSize; ++column) {
        const size_t weightColumn = static_cast<size_t>((static_cast<uint64_t>(column) * weightStep) >> 16);
        const uint8_t* w = &weights[(weightRow * static_cast<size_t>(weightSide) + weightColumn) * layerCount];
        uint32_t sum[3] = {0, 0, 0};
        for (size_t l = 0; l < layerCount; ++l) {
          LayerSampler& s = samplers[l];
          const ColorRGBA32& texel =
              s.pixels[static_cast<size_t>(s.y >> 16) * static_cast<size_t>(s.width) + (x[l] >> 16)];
          // The product is divided by 256, not 255: weight 255 on a channel of 200 adds 51000 >> 8
          // = 199.
          for (int c = 0; c < 3; ++c) sum[c] += (static_cast<uint32_t>(w[l]) * texel[c]) >> 8;
          x[l] = (x[l] + s.stepX) & s.maskX;
        }
        ColorRGBA32& out = result[static_cast<size_t>(row) * static_cast<size_t>(baseSize) + static_cast<size_t>(column)];
        out = ColorRGBA32(static_cast<uint8_t>(std::min(sum[0], 255u)), static_cast<uint8_t>(std::min(sum[1], 255u)),
                          static_cast<uint8_t>(std::min(sum[2], 255u)), 0);
      }
      for (LayerSampler& s : samplers) s.y = (s.y + s.stepY) & s.maskY;
    }
  }
  // The base map stands for its layer textures: it carries their stored
  // flag when any of them does.
  bool flagged = false;
  for (const TerrainLayerRecord& layer : layers) {
    const ImageTexture* texture = ResolveImageTexture(layer.layerTexture);
    if (texture != nullptr && texture->GetAuxiliaryFlag()) flagged = true;
  }
  base.SetAuxiliaryFlag(flagged);
  base.SetPixels32(0, result.data(), static_cast<int64_t>(texelCount));
  base.Apply(true, false);
  if (refresh && made) {
    base.SetObjectFlags(kTerrainTextureObjectFlags);
    base.SetWrapMode(kWrapClamp);
    base.AfterLoad(0);
  }
  baseMapDirty = 0;
}

}  // namespace orrery
