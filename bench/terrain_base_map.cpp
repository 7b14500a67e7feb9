// The layer set's base-map render against a flat loop doing the same work
// over plain arrays: eight layers of 256 x 256 textures (each read at the
// mip level the render picks), two 512 x 512 weight maps, a 1024 x 1024
// base map blended in 16.16 fixed point with saturating sums, then its mip
// chain made by 2 x 2 averages.
//
//   build/bench/terrain_base_map --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The ratio (x_loop) is median(ours) / median(peer) over interleaved
// repetitions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {
namespace {

using bench::LoadAverage;

// Eight layers fill two weight maps, since each map holds four layers in its four colour channels.
constexpr int32_t kLayers = 8;
// Must stay a power of two: the loop wraps texture coordinates with a bit mask, and each mip side
// is this value shifted right.
constexpr int32_t kTextureSide = 256;
constexpr int32_t kWeightSide = 512;
constexpr int32_t kBaseSide = 1024;
// The terrain's x and z extent. The heightfield's size and the loop's tile counts both come from
// it, so the two renders tile alike.
constexpr float kTerrainSide = 512.0f;

// One layer as the loop reads it: the chosen mip level's pixels and the
// fixed-point steps.
struct LoopLayer {
  std::vector<ColorRGBA32> pixels;
  int32_t width = 1, height = 1;
  // All six are 16.16 fixed point: the high half is the texel, the low half the fraction. A mask
  // is the side in that format minus one, so an AND with it wraps the coordinate.
  uint32_t stepX = 0, stepY = 0, maskX = 0, maskY = 0, startX = 0, startY = 0;
};

// Builds the terrain once and keeps plain copies of everything the loop reads, so both renders
// start from the same texels, weights, repeats and offsets.
struct Workload {
  TerrainDataAsset* terrain = nullptr;
  std::vector<ImageTexture*> textures;
  // The loop's inputs: each weight map's texels and each layer's mip chain.
  std::vector<std::vector<ColorRGBA32>> mapTexels;
  std::vector<std::vector<std::vector<ColorRGBA32>>> layerMips;
  std::vector<Vector2> repeats, offsets;
  Workload() {
    // Comes before the first ProduceObjectOfClass call, because the terrain and textures below are
    // objects of that model.
    EnsureContentObjectModel();
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    terrain->GetHeightfield().SetResolution(129);
    terrain->GetHeightfield().SetSize(Vector3(kTerrainSide, 50.0f, kTerrainSide));
    terrain->AfterLoad(4);
    // The fixed seed gives the same textures and weights on each run, so timings and the differing
    // texel count can be compared between runs.
    std::mt19937 random(11);
    std::vector<TerrainLayerRecord> layers(kLayers);
    for (int32_t l = 0; l < kLayers; ++l) {
      auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
      texture->Reset();
      texture->InitTexture(kTextureSide, kTextureSide, kFormatRGBA32, kInitMipMaps, 1);
      std::vector<ColorRGBA32> pixels(static_cast<size_t>(kTextureSide) * kTextureSide);
      for (ColorRGBA32& p : pixels)
        p = ColorRGBA32(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 255);
      texture->SetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size()));
      texture->Apply(true, false);
      textures.push_back(texture);
      layers[l].layerTexture = ObjectRef(texture->GetInstanceId());
      // Repeat sizes grow with the layer, from 16 x 24 to 128 x 80, so the layers are read at
      // different mip levels and steps.
      layers[l].repeatSize = Vector2(16.0f * static_cast<float>(l + 1), 24.0f + 8.0f * static_cast<float>(l));
      layers[l].repeatOffset = Vector2(0.25f * static_cast<float>(l), -0.5f * static_cast<float>(l));
      repeats.push_back(layers[l].repeatSize);
      offsets.push_back(layers[l].repeatOffset);
      std::vector<std::vector<ColorRGBA32>> mips;
      // Levels are read back from the texture instead of being averaged here, so the loop samples
      // exactly the texels the texture holds.
      for (int32_t level = 0; level < texture->GetMipCount(); ++level) {
        const int32_t side = std::max(kTextureSide >> level, 1);
        mips.emplace_back(static_cast<size_t>(side) * side);
        texture->GetPixels32(level, mips.back().data());
      }
      layerMips.push_back(std::move(mips));
    }
    TerrainLayerSet& set = terrain->GetLayerSet();
    set.SetWeightMapSize(kWeightSide);
    set.SetBaseMapSize(kBaseSide);
    set.SetLayers(layers);
    // Weights summing to about one per texel.
    std::vector<float> weights(static_cast<size_t>(kWeightSide) * kWeightSide * kLayers);
    for (size_t t = 0; t < static_cast<size_t>(kWeightSide) * kWeightSide; ++t) {
      float sum = 0.0f;
      // The inner assignment stores the raw weight and adds it to the sum in one step. The next
      // loop divides by that sum, with at least 1 as divisor in case all eight draws are zero.
      for (int32_t l = 0; l < kLayers; ++l) sum += weights[t * kLayers + l] = static_cast<float>(random() % 1000);
      for (int32_t l = 0; l < kLayers; ++l) weights[t * kLayers + l] /= std::max(sum, 1.0f);
    }
    set.SetWeights(0, 0, kWeightSide, kWeightSide, weights.data());
    // The maps are copied after SetWeights, so the loop works from the stored 8-bit weights and
    // not from the floats above.
    for (size_t k = 0; k < set.weightMaps.size(); ++k) {
      mapTexels.emplace_back(static_cast<size_t>(kWeightSide) * kWeightSide);
      set.GetWeightMap(k)->GetPixels32(0, mapTexels.back().data());
    }
  }
};

// The static is built on the first call, which both benchmarks make before their timed loops, so
// set-up is not measured.
Workload& GetWorkload() {
  static Workload work;
  return work;
}

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

// The same blend over plain arrays: the mip level each layer is read at, the
// weights gathered [row][column][layer], the 16.16 walk with saturating
// sums, then the mip chain.
uint32_t LoopRender(const Workload& work, std::vector<ColorRGBA32>& base, std::vector<ColorRGBA32>& mips) {
  std::vector<LoopLayer> layers(kLayers);
  for (int32_t l = 0; l < kLayers; ++l) {
    LoopLayer& s = layers[static_cast<size_t>(l)];
    const float tilesX = kTerrainSide / work.repeats[static_cast<size_t>(l)].x;
    const float tilesZ = kTerrainSide / work.repeats[static_cast<size_t>(l)].y;
    // Base-map texels covered by one tile, at least 1 so that the division below has no zero
    // divisor. Layer 1 repeats every 32 units: 512 / 32 = 16 tiles, and 1024 / 16 = 64 texels per
    // tile.
    const int32_t px = std::max(1, static_cast<int32_t>(kBaseSide / tilesX));
    const int32_t pz = std::max(1, static_cast<int32_t>(kBaseSide / tilesZ));
    const int64_t quotient = int64_t{kTextureSide} * kTextureSide / (int64_t{px} * pz);
    // The quotient compares areas, so half its log2 is the level per side. Layer 1 gives 65536 /
    // (64 * 64) = 16, hence level 2 with a side of 64. A tile larger than the texture gives 0 and
    // skips the logarithm.
    int32_t mip = quotient > 0 ? static_cast<int32_t>(0.5 * std::log2(static_cast<double>(quotient))) : 0;
    mip = std::clamp(mip, 0, static_cast<int32_t>(work.layerMips[static_cast<size_t>(l)].size()) - 1);
    s.width = s.height = std::max(kTextureSide >> mip, 1);
    s.pixels = work.layerMips[static_cast<size_t>(l)][static_cast<size_t>(mip)];
    // Texels advanced per base-map texel. For layer 1 that is 64 * 16 / 1024 = 1 texel, stored as
    // 65536.
    s.stepX = static_cast<uint32_t>(static_cast<double>(s.width) * tilesX / kBaseSide * 65536.0);
    s.stepY = static_cast<uint32_t>(static_cast<double>(s.height) * tilesZ / kBaseSide * 65536.0);
    s.maskX = static_cast<uint32_t>(s.width) * 65536u - 1u;
    s.maskY = static_cast<uint32_t>(s.height) * 65536u - 1u;
    const Vector2 repeat = work.repeats[static_cast<size_t>(l)], offset = work.offsets[static_cast<size_t>(l)];
    // The cast goes through int64_t because an offset may be negative, and converting a negative
    // double straight to an unsigned type is undefined. The unsigned wrap is then folded into
    // range by the mask.
    const auto ox = static_cast<uint32_t>(static_cast<int64_t>(65536.0 * s.width * offset.x / repeat.x));
    const auto oy = static_cast<uint32_t>(static_cast<int64_t>(65536.0 * s.height * offset.y / repeat.y));
    // Half a step puts the first sample at the centre of its base-map texel. The offset is added
    // in x but subtracted in y: layer 1, offset (0.25, -0.5), starts at 65536 and 98304, or texel
    // 1.0 and 1.5.
    s.startX = (s.stepX / 2 + ox) & s.maskX;
    s.startY = (s.stepY / 2 - oy) & s.maskY;
  }
  std::vector<uint8_t> weights(static_cast<size_t>(kWeightSide) * kWeightSide * kLayers);
  for (size_t k = 0; k < work.mapTexels.size(); ++k) {
    const std::vector<ColorRGBA32>& texels = work.mapTexels[k];
    for (size_t t = 0; t < texels.size(); ++t)
      for (size_t c = 0; c < 4; ++c) weights[t * kLayers + k * 4 + c] = texels[t][static_cast<int>(c)];
  }
  // Works out as 32768, half a weight texel per base-map texel, so each weight covers a 2 x 2
  // block with no filtering between weights.
  const uint32_t weightStep = (uint32_t{kWeightSide} << 16) / kBaseSide;
  uint32_t x[kLayers];
  for (int32_t row = 0; row < kBaseSide; ++row) {
    const size_t weightRow = (static_cast<uint64_t>(row) * weightStep) >> 16;
    for (int32_t l = 0; l < kLayers; ++l) x[l] = layers[static_cast<size_t>(l)].startX;
    for (int32_t column = 0; column < kBaseSide; ++column) {
      const size_t weightColumn = (static_cast<uint64_t>(column) * weightStep) >> 16;
      const uint8_t* w = &weights[(weightRow * kWeightSide + weightColumn) * kLayers];
      uint32_t sum[3] = {0, 0, 0};
      for (int32_t l = 0; l < kLayers; ++l) {
        const LoopLayer& s = layers[static_cast<size_t>(l)];
        const ColorRGBA32& texel = s.pixels[static_cast<size_t>(s.startY >> 16) * s.width + (x[l] >> 16)];
        // Shifting by 8 divides by 256, not 255, so a full weight on a full channel adds 254. Sums
        // stay 32-bit and are clamped to 255 only when stored.
        for (int c = 0; c < 3; ++c) sum[c] += (uint32_t{w[l]} * texel[c]) >> 8;
        x[l] = (x[l] + s.stepX) & s.maskX;
      }
      base[static_cast<size_t>(row) * kBaseSide + column] =
          ColorRGBA32(static_cast<uint8_t>(std::min(sum[0], 255u)), static_cast<uint8_t>(std::min(sum[1], 255u)),
                      static_cast<uint8_t>(std::min(sum[2], 255u)), 0);
    }
    // Rows advance startY in this call's own layer copies, while x restarts from startX on each
    // row.
    for (LoopLayer& s : layers) s.startY = (s.startY + s.stepY) & s.maskY;
  }
  // The mip chain: each level the 2 x 2 average of the one above.
  const ColorRGBA32* above = base.data();
  // Offset of the current level in the packed chain: 0 for side 512, 262144 for side 256, then
  // 327680 for side 128.
  size_t at = 0;
  for (int32_t side = kBaseSide / 2; side >= 1; side /= 2) {
    ColorRGBA32* level = mips.data() + at;
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t xx = 0; xx < side; ++xx) {
        const ColorRGBA32* a = above + (static_cast<size_t>(2 * y) * (2 * side) + 2 * xx);
        const ColorRGBA32* b = a + 2 * side;
        ColorRGBA32 out;
        // Adding 2 before dividing by 4 rounds to nearest: 1, 2, 2 and 2 sum to 7 and give 2
        // rather than 1.
        for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((a[0][c] + a[1][c] + b[0][c] + b[1][c] + 2) / 4);
        level[static_cast<size_t>(y) * side + xx] = out;
      }
    }
    above = level;
    at += static_cast<size_t>(side) * side;
  }
  // Returning a value built from both outputs gives the caller something to pass to DoNotOptimize.
  return base[12345].r + mips[7].g;
}

bench::PeerFigures gRenderLoop;

void BM_BaseMapLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  std::vector<ColorRGBA32> base(static_cast<size_t>(kBaseSide) * kBaseSide);
  // Half the base size is enough: the levels from 512 down to 1 take 349,525 texels of the 524,288
  // here.
  std::vector<ColorRGBA32> mips(base.size() / 2);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t sample = LoopRender(work, base, mips);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sample);
  }
  gRenderLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_BaseMapLoop)->Unit(benchmark::kMillisecond);

void BM_RenderBaseMap(benchmark::State& state) {
  Workload& work = GetWorkload();
  TerrainLayerSet& set = work.terrain->GetLayerSet();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    set.RenderBaseMap(true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(set.GetBaseMapTexture()->GetPixelData()[12345]);
  }
  state.counters["x_loop"] = gRenderLoop.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
  // The loop does the same work: its texels are ours (0 differ).
  std::vector<ColorRGBA32> loopBase(static_cast<size_t>(kBaseSide) * kBaseSide), loopMips(loopBase.size() / 2);
  // This extra render runs after the timed loop, so the check adds nothing to the reported time.
  LoopRender(work, loopBase, loopMips);
  std::vector<ColorRGBA32> ours(loopBase.size());
  set.GetBaseMapTexture()->GetPixels32(0, ours.data());
  double differing = 0;
  for (size_t t = 0; t < ours.size(); ++t) differing += ours[t] == loopBase[t] ? 0 : 1;
  state.counters["differing_texels"] = differing;
}
BENCHMARK(BM_RenderBaseMap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
