// Dynamic fonts against FreeType used directly, in this binary.
//   - FlatRender: the peer; the same glyphs rendered with FreeType (faces
//     opened once, the same transform, size and load flags per glyph) and
//     packed by a hand-written shelf packer into a 1024 x 1024 byte image,
//     each (code, size, style) once.
//   - EnsureGlyphs: FontAsset::EnsureGlyphs of a 2,000-character text in
//     three sizes and two styles (bold made synthetically from the embedded
//     regular face) on a fresh 1024 x 1024 atlas (the null device takes the
//     region updates); x_reference is the ratio to the peer's median (goal:
//     at most 1.3).
//   - MapLookup: the peer of the lookups; 1,000,000 finds in a
//     std::unordered_map keyed by (code, size, style) holding the same
//     records, each answer read and stamped as HasGlyph stamps it.
//   - HasAndFindGlyph: 1,000,000 HasGlyph/FindGlyph calls on the warm font,
//     half of them direct keys (codes below 256 at the font's own size) and
//     half sorted keys (other sizes and codes); goal at most 1.2.
// Figures are the thread's processor time per pass. Every case also reports
// the load average. Run with
// --benchmark_repetitions=5 (or more). The font is DejaVu Sans from
// Debian's fonts-dejavu-core.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gui/fonts/FontAsset.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"

namespace orrery {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kSizes[3] = {12, 18, 28};
constexpr uint32_t kStyles[2] = {0, 1};
constexpr int32_t kTextLength = 2000;
constexpr int32_t kAtlasSide = 1024;
constexpr int kLookups = 1000000;

// The machine is shared: figures are the benchmark thread's own processor
// time, which other processes' load does not stretch the way it stretches
// wall time.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

using bench::LoadAverage;

bench::PeerFigures& RenderPeer() {
  static bench::PeerFigures peer;
  return peer;
}
bench::PeerFigures& LookupPeer() {
  static bench::PeerFigures peer;
  return peer;
}

const std::vector<uint8_t>& FontBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(kFontPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Latin text with accents, Greek and Cyrillic, spaces and punctuation.
const std::vector<uint16_t>& Text() {
  static const std::vector<uint16_t> text = [] {
    std::vector<uint16_t> out;
    uint32_t state = 12345;
    while (out.size() < static_cast<size_t>(kTextLength)) {
      state = state * 1103515245u + 12345u;
      const uint32_t r = (state >> 16) & 0x7FFF;
      uint16_t c;
      switch (r % 10) {
        case 0: c = ' '; break;
        case 1: c = static_cast<uint16_t>(0xC0 + r % 64); break;
        case 2: c = static_cast<uint16_t>(0x391 + r % 25); break;
        case 3: c = static_cast<uint16_t>(0x410 + r % 64); break;
        case 4: c = static_cast<uint16_t>('0' + r % 10); break;
        default: c = static_cast<uint16_t>(33 + r % 94); break;
      }
      out.push_back(c);
    }
    return out;
  }();
  return text;
}

struct World {
  World() {
    EnsureContentObjectModel();
    if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
    GetGraphicsCapabilities().maxTextureSize = 4096;
    font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    font->Reset();
    font->SetName("bench");
    font->characterMode = kDynamicCharacterMode;
    font->fontSize = 16;
    font->fontData = FontBytes();
    atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    atlas->Reset();
    font->texture = ObjectRef(atlas->GetInstanceId());
    font->textureWidth = font->textureHeight = kAtlasSide;
    font->AfterLoad(1);
  }
  bool FreshAtlas() {
    font->textureWidth = font->textureHeight = kAtlasSide;
    return font->ResetGlyphTexture();
  }
  FontAsset* font = nullptr;
  ImageTexture* atlas = nullptr;
};

World& GetWorld() {
  static World* world = new World;
  return *world;
}

// --- Rendering ---

struct ShelfPacker {
  std::vector<uint8_t> image = std::vector<uint8_t>(static_cast<size_t>(kAtlasSide) * kAtlasSide);
  int32_t x = 0, y = 0, shelf = 0;
  bool Place(const FT_Bitmap& b) {
    const int32_t w = static_cast<int32_t>(b.width) + 1, h = static_cast<int32_t>(b.rows) + 1;
    if (x + w > kAtlasSide) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    if (y + h > kAtlasSide) return false;
    for (uint32_t row = 0; row < b.rows; ++row)
      std::memcpy(&image[static_cast<size_t>(y + static_cast<int32_t>(row)) * kAtlasSide + x], b.buffer + row * b.pitch,
                  b.width);
    x += w;
    shelf = std::max(shelf, h);
    return true;
  }
};

void ReportRender(benchmark::State& state, double seconds, bool peer) {
  const double ms = seconds * 1000.0 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["ms_per_pass"] = ms;
  if (peer) {
    RenderPeer().Add(ms, state.iterations());
  } else {
    state.counters["x_reference"] = RenderPeer().RatioOf(ms);
  }
  state.counters["load_average"] = LoadAverage();
}

void BM_FlatRender(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  FT_New_Memory_Face(library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &face);
  const std::vector<uint16_t>& text = Text();
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    ShelfPacker packer;
    std::unordered_set<uint64_t> done;
    for (int32_t size : kSizes) {
      for (uint32_t style : kStyles) {
        for (uint16_t c : text) {
          if (c < 32) continue;
          const uint64_t key = (uint64_t{c} << 32) | (uint64_t(size) << 8) | style;
          if (!done.insert(key).second) continue;
          FT_Matrix m{style & 1 ? 0x14000 : 0x10000, 0, 0, 0x10000};
          FT_Set_Transform(face, &m, nullptr);
          FT_Set_Char_Size(face, 0, size * 64, 72, 72);
          const FT_UInt index = FT_Get_Char_Index(face, c);
          if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) continue;
          if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
              FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            continue;
          }
          packer.Place(face->glyph->bitmap);
        }
      }
    }
    benchmark::DoNotOptimize(packer.image[static_cast<size_t>(kAtlasSide) * 5 + 7]);
    seconds += ThreadSeconds() - start;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  ReportRender(state, seconds, true);
}

void BM_EnsureGlyphs(benchmark::State& state) {
  World& world = GetWorld();
  const std::vector<uint16_t>& text = Text();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    world.FreshAtlas();
    state.ResumeTiming();
    const double start = ThreadSeconds();
    for (int32_t size : kSizes) {
      for (uint32_t style : kStyles) world.font->EnsureGlyphs(text.data(), kTextLength, size, style);
    }
    seconds += ThreadSeconds() - start;
  }
  state.counters["glyphs"] = static_cast<double>(world.font->glyphRecords.size());
  state.counters["rebuilds"] = static_cast<double>(world.font->rebuildCount);
  ReportRender(state, seconds, false);
}

// --- Lookups ---

struct LookupKey {
  uint16_t code;
  int32_t size;
  uint32_t style;
};

// Half direct keys (codes below 256 at the font's own size, style 0), half
// sorted keys (the other sizes and styles, and codes above 255).
const std::vector<LookupKey>& Keys() {
  static const std::vector<LookupKey> keys = [] {
    std::vector<LookupKey> out;
    const std::vector<uint16_t>& text = Text();
    uint32_t state = 777;
    for (size_t i = 0; i < 4096; ++i) {
      state = state * 1103515245u + 12345u;
      const uint16_t c = text[(state >> 8) % text.size()];
      if (i % 2 == 0) {
        out.push_back(LookupKey{static_cast<uint16_t>(c < 256 ? c : 'a' + c % 26), 0, 0});
      } else {
        out.push_back(LookupKey{c, kSizes[(state >> 4) % 3] == 16 ? 12 : kSizes[(state >> 4) % 3], kStyles[state & 1]});
      }
    }
    return out;
  }();
  return keys;
}

void WarmFont(World& world) {
  static bool warm = false;
  if (warm) return;
  warm = true;
  world.FreshAtlas();
  const std::vector<uint16_t>& text = Text();
  std::vector<uint16_t> low;
  for (uint16_t c = 'a'; c <= 'z'; ++c) low.push_back(c);
  world.font->EnsureGlyphs(low.data(), static_cast<int32_t>(low.size()), 0, 0);
  world.font->EnsureGlyphs(text.data(), kTextLength, 0, 0);
  for (int32_t size : kSizes)
    for (uint32_t style : kStyles) world.font->EnsureGlyphs(text.data(), kTextLength, size, style);
}

void ReportLookups(benchmark::State& state, double seconds, bool peer) {
  const double ms = seconds * 1000.0 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["ms_per_million"] = ms;
  if (peer) {
    LookupPeer().Add(ms, state.iterations());
  } else {
    state.counters["x_reference"] = LookupPeer().RatioOf(ms);
  }
  state.counters["load_average"] = LoadAverage();
}

struct MapKeyHash {
  size_t operator()(uint64_t k) const { return std::hash<uint64_t>()(k); }
};
uint64_t MapKey(uint32_t code, int32_t size, uint32_t style) {
  return (uint64_t{code} << 32) | (static_cast<uint64_t>(static_cast<uint32_t>(size)) << 4) | style;
}

void BM_MapLookup(benchmark::State& state) {
  World& world = GetWorld();
  WarmFont(world);
  std::unordered_map<uint64_t, GlyphRecord, MapKeyHash> map;
  for (const GlyphRecord& r : world.font->glyphRecords) map.emplace(MapKey(r.index, r.size, r.style), r);
  const std::vector<LookupKey>& keys = Keys();
  const uint32_t frame = CurrentFontFrame();
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    float sum = 0.0f;
    for (int i = 0; i < kLookups; ++i) {
      const LookupKey& k = keys[static_cast<size_t>(i) & 4095];
      auto found = map.find(MapKey(k.code, k.size, k.style));
      if (found == map.end()) continue;
      if (i & 1) {
        found->second.lastUsedFrame = frame;
        sum += 1.0f;
      } else {
        sum += found->second.quadRect.width + found->second.atlasRect.x + (found->second.rotated ? 1.0f : 0.0f);
      }
    }
    benchmark::DoNotOptimize(sum);
    seconds += ThreadSeconds() - start;
  }
  ReportLookups(state, seconds, true);
}

void BM_HasAndFindGlyph(benchmark::State& state) {
  World& world = GetWorld();
  WarmFont(world);
  FontAsset* font = world.font;
  const std::vector<LookupKey>& keys = Keys();
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    float sum = 0.0f;
    Rect quad, atlas;
    bool rotated = false;
    for (int i = 0; i < kLookups; ++i) {
      const LookupKey& k = keys[static_cast<size_t>(i) & 4095];
      if (i & 1) {
        sum += font->HasGlyph(k.code, k.size, k.style) ? 1.0f : 0.0f;
      } else {
        font->FindGlyph(k.code, k.size, k.style, quad, atlas, rotated);
        sum += quad.width + atlas.x + (rotated ? 1.0f : 0.0f);
      }
    }
    benchmark::DoNotOptimize(sum);
    seconds += ThreadSeconds() - start;
  }
  ReportLookups(state, seconds, false);
}

BENCHMARK(BM_FlatRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnsureGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasAndFindGlyph)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
