// Text layout against hand-written peers, in this binary.
//   - FlatQuads: the peer of a build; the same glyph quads placed from the
//     same rectangles and advances into a vertex array by a flat loop with
//     greedy word wrap (no markup, no cache, no cursor table).
//   - BuildLayout: BuildTextLayout of a 1,000-character paragraph wrapped
//     at 300 pixels on a warm dynamic font (DejaVu Sans at 16, Debian's
//     fonts-dejavu-core); x_reference is the ratio to the peer's median
//     (goal: at most 1.5).
//   - MapOfLayouts: the peer of the cache; 200 distinct texts asked per
//     frame from a std::unordered_map keyed by the text and the settings
//     holding the same layouts.
//   - CachedLayouts: the same 200 requests per frame through
//     GetCachedTextLayout (a hash of the text and every setting picks the
//     candidates from a multimap, and only those are compared in full, down
//     to the text); goal at most 2. The texts share a length and the
//     settings, so only the text's hash tells them apart and each hit
//     compares its whole text once.
//   - ChangingMap: the peer of many changing labels; each frame 10,000
//     counting labels ask for their new text from a std::unordered_map
//     keyed by the text (building it when missing with BuildTextLayout),
//     and the layouts unused for more than five frames are dropped with
//     std::erase_if.
//   - ChangingLabels: the same frames through GetCachedTextLayout and
//     AgeTextLayoutCache (goal: at most 1.5); `age_us` is the ageing's
//     share of a frame.
// Figures are the thread's processor time per pass; every case reports the
// load average. Run with --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/FrameTimeManager.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/TextLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"

namespace orrery {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kParagraphLength = 1000;
constexpr float kWrapWidth = 300.0f;
constexpr int32_t kCachedTexts = 200;
constexpr int32_t kChangingLabels = 10000;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

using bench::LoadAverage;

bench::PeerFigures& BuildPeer() {
  static bench::PeerFigures peer;
  return peer;
}
bench::PeerFigures& CachePeer() {
  static bench::PeerFigures peer;
  return peer;
}
bench::PeerFigures& ChangingPeer() {
  static bench::PeerFigures peer;
  return peer;
}

// Words of 1-9 letters and punctuation, separated by single spaces.
const std::vector<uint16_t>& Paragraph() {
  static const std::vector<uint16_t> text = [] {
    std::vector<uint16_t> out;
    uint32_t state = 4242;
    while (out.size() < static_cast<size_t>(kParagraphLength)) {
      state = state * 1103515245u + 12345u;
      const int32_t letters = 1 + static_cast<int32_t>((state >> 16) % 9);
      for (int32_t i = 0; i < letters && out.size() < static_cast<size_t>(kParagraphLength); ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back(static_cast<uint16_t>('a' + (state >> 16) % 26));
      }
      if (out.size() < static_cast<size_t>(kParagraphLength)) out.push_back(' ');
    }
    return out;
  }();
  return text;
}

struct World {
  World() {
    EnsureContentObjectModel();
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
    GetGraphicsCapabilities().maxTextureSize = 4096;
    font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    font->Reset();
    font->SetName("bench");
    font->characterMode = kDynamicCharacterMode;
    font->fontSize = 16;
    // The built-in default font's metrics (DejaVu Sans at 16).
    font->ascent = 15.0f;
    font->lineSpacing = 19.0f;
    std::ifstream in(kFontPath, std::ios::binary);
    font->fontData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    font->fontNames = {LabeledString("DejaVu Sans")};
    auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    atlas->Reset();
    font->texture = ObjectRef(atlas->GetInstanceId());
    font->AfterLoad(1);
    const std::vector<uint16_t>& text = Paragraph();
    font->EnsureGlyphs(text.data(), static_cast<int32_t>(text.size()), 0, 0);
    // The frame count the cache ages by.
    time = ProduceObjectOfClass<FrameTimeManager>();
    time->Reset();
    SetManagerByIndex(kManagerSlotFrameTime, time);
  }
  FontAsset* font = nullptr;
  FrameTimeManager* time = nullptr;
};

World& GetWorld() {
  static World* world = new World;
  return *world;
}

void Report(benchmark::State& state, bench::PeerFigures& peerFigures, double seconds, bool peer) {
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_pass"] = us;
  if (peer) {
    peerFigures.Add(us, state.iterations());
  } else {
    state.counters["x_reference"] = peerFigures.RatioOf(us);
  }
  state.counters["load_average"] = LoadAverage();
}

// --- Building ---

struct FlatGlyph {
  Rect quad, uv;
  float advance;
};

void BM_FlatQuads(benchmark::State& state) {
  World& world = GetWorld();
  const std::vector<uint16_t>& text = Paragraph();
  // The glyphs' rectangles and advances, read once (the peer has no font).
  std::vector<FlatGlyph> glyphs(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    bool rotated = false;
    world.font->FindGlyph(text[i], 0, 0, glyphs[i].quad, glyphs[i].uv, rotated);
    glyphs[i].advance = world.font->GetCharacterAdvance(text[i], 0, 0);
  }
  const float lineHeight = world.font->GetLineSpacing(0);
  // The layout's own vertex storage (not cleared before it is written).
  TextVertexArray vertices;
  std::vector<uint16_t> indices;
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    vertices.clear();
    vertices.resize((text.size() + 1) * 4);
    indices.clear();
    float x = 0.0f, y = 0.0f;
    size_t wordStart = 0;
    float wordStartX = 0.0f;
    for (size_t i = 0; i < text.size(); ++i) {
      const FlatGlyph& g = glyphs[i];
      TextGlyphVertex* q = &vertices[i * 4];
      if (text[i] == ' ') {
        for (int k = 0; k < 4; ++k) q[k] = TextGlyphVertex{x, y, 0.0f, ColorRGBA32::White(), 0.0f, 0.0f};
        x += g.advance;
        wordStart = i + 1;
        wordStartX = x;
        continue;
      }
      const float l = x + g.quad.x, r = l + g.quad.width, t = y - g.quad.y, b = t - g.quad.height;
      q[0] = TextGlyphVertex{l, t, 0.0f, ColorRGBA32::White(), g.uv.x, g.uv.y + g.uv.height};
      q[1] = TextGlyphVertex{r, t, 0.0f, ColorRGBA32::White(), g.uv.x + g.uv.width, g.uv.y + g.uv.height};
      q[2] = TextGlyphVertex{r, b, 0.0f, ColorRGBA32::White(), g.uv.x + g.uv.width, g.uv.y};
      q[3] = TextGlyphVertex{l, b, 0.0f, ColorRGBA32::White(), g.uv.x, g.uv.y};
      const auto base = static_cast<uint16_t>(i * 4);
      const uint16_t six[6] = {static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                               static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3), base};
      indices.insert(indices.end(), six, six + 6);
      if (x + g.advance > kWrapWidth && wordStartX > 0.0f) {
        for (size_t j = wordStart * 4; j < (i + 1) * 4; ++j) {
          vertices[j].x -= wordStartX;
          vertices[j].y += lineHeight;
        }
        x -= wordStartX;
        y += lineHeight;
        wordStartX = 0.0f;
      }
      x += g.advance;
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    seconds += ThreadSeconds() - start;
  }
  Report(state, BuildPeer(), seconds, true);
}

void BM_BuildLayout(benchmark::State& state) {
  World& world = GetWorld();
  TextLayout layout;
  layout.wrapWidth = kWrapWidth;
  layout.font = world.font->GetInstanceId();
  layout.text = Paragraph();
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    BuildTextLayout(layout, *world.font);
    benchmark::DoNotOptimize(layout.vertices.data());
    seconds += ThreadSeconds() - start;
  }
  state.counters["lines"] = layout.rect.height / std::max(layout.lineHeight, 1.0f);
  Report(state, BuildPeer(), seconds, false);
}

// --- The cache ---

// 200 texts of 24 characters, differing in their last characters.
const std::vector<std::vector<uint16_t>>& CachedTexts() {
  static const std::vector<std::vector<uint16_t>> texts = [] {
    std::vector<std::vector<uint16_t>> out;
    for (int32_t i = 0; i < kCachedTexts; ++i) {
      std::string label = "Score of the player " + std::to_string(1000 + i);
      out.emplace_back(label.begin(), label.end());
    }
    return out;
  }();
  return texts;
}

struct MapKey {
  std::vector<uint16_t> text;
  float wrapWidth;
  uint32_t anchor;
  int32_t fontSize;
  bool operator==(const MapKey& o) const {
    return text == o.text && wrapWidth == o.wrapWidth && anchor == o.anchor && fontSize == o.fontSize;
  }
};
struct MapKeyHash {
  size_t operator()(const MapKey& k) const {
    size_t h = std::hash<float>()(k.wrapWidth) ^ (k.anchor * 0x9E3779B9u) ^ (static_cast<size_t>(k.fontSize) << 20);
    for (uint16_t c : k.text) h = h * 131 + c;
    return h;
  }
};

void BM_MapOfLayouts(benchmark::State& state) {
  World& world = GetWorld();
  const auto& texts = CachedTexts();
  std::unordered_map<MapKey, std::unique_ptr<TextLayout>, MapKeyHash> map;
  for (const auto& text : texts) {
    auto layout = std::make_unique<TextLayout>();
    layout->text = text;
    layout->font = world.font->GetInstanceId();
    BuildTextLayout(*layout, *world.font);
    map.emplace(MapKey{text, 0.0f, 0, 0}, std::move(layout));
  }
  double seconds = 0.0;
  MapKey key{{}, 0.0f, 0, 0};
  for (auto _ : state) {
    const double start = ThreadSeconds();
    float sum = 0.0f;
    for (const auto& text : texts) {
      key.text.assign(text.begin(), text.end());
      auto found = map.find(key);
      found->second->lastUsedFrame = 1;
      sum += found->second->rect.width;
    }
    benchmark::DoNotOptimize(sum);
    seconds += ThreadSeconds() - start;
  }
  Report(state, CachePeer(), seconds, true);
}

void BM_CachedLayouts(benchmark::State& state) {
  World& world = GetWorld();
  const auto& texts = CachedTexts();
  DestroyCachedTextLayouts();
  TextLayoutRequest request;
  request.font = world.font;
  for (const auto& text : texts) GetCachedTextLayout(text.data(), static_cast<int32_t>(text.size()), request);
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    float sum = 0.0f;
    for (const auto& text : texts) {
      sum += GetCachedTextLayout(text.data(), static_cast<int32_t>(text.size()), request)->rect.width;
    }
    benchmark::DoNotOptimize(sum);
    seconds += ThreadSeconds() - start;
  }
  state.counters["layouts"] = static_cast<double>(CachedTextLayoutCount());
  Report(state, CachePeer(), seconds, false);
}

// --- Many changing labels ---

// Label i of frame f: a counter as a score or clock label shows it.
void ChangingLabel(int32_t label, int32_t frame, std::vector<uint16_t>& out) {
  const std::string text = "Hits " + std::to_string(label) + ": " + std::to_string(frame * 7 + label);
  out.assign(text.begin(), text.end());
}

void BM_ChangingMap(benchmark::State& state) {
  World& world = GetWorld();
  struct Entry {
    std::unique_ptr<TextLayout> layout;
  };
  std::unordered_map<MapKey, Entry, MapKeyHash> map;
  MapKey key{{}, 0.0f, 0, 0};
  int32_t frame = 0;
  double seconds = 0.0, ageSeconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    ++frame;
    float sum = 0.0f;
    for (int32_t i = 0; i < kChangingLabels; ++i) {
      ChangingLabel(i, frame, key.text);
      auto found = map.find(key);
      if (found == map.end()) {
        auto layout = std::make_unique<TextLayout>();
        layout->text = key.text;
        layout->font = world.font->GetInstanceId();
        BuildTextLayout(*layout, *world.font);
        found = map.emplace(key, Entry{std::move(layout)}).first;
      }
      found->second.layout->lastUsedFrame = frame;
      sum += found->second.layout->rect.width;
    }
    const double ageStart = ThreadSeconds();
    std::erase_if(map, [frame](const auto& entry) {
      return frame - entry.second.layout->lastUsedFrame > kTextLayoutIdleFrames;
    });
    benchmark::DoNotOptimize(sum);
    const double end = ThreadSeconds();
    ageSeconds += end - ageStart;
    seconds += end - start;
  }
  state.counters["layouts"] = static_cast<double>(map.size());
  state.counters["age_us"] = ageSeconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  Report(state, ChangingPeer(), seconds, true);
}

void BM_ChangingLabels(benchmark::State& state) {
  World& world = GetWorld();
  DestroyCachedTextLayouts();
  TextLayoutRequest request;
  request.font = world.font;
  std::vector<uint16_t> text;
  double seconds = 0.0, ageSeconds = 0.0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    world.time->Update();
    const int32_t frame = world.time->GetFrameCount();
    float sum = 0.0f;
    for (int32_t i = 0; i < kChangingLabels; ++i) {
      ChangingLabel(i, frame, text);
      sum += GetCachedTextLayout(text.data(), static_cast<int32_t>(text.size()), request)->rect.width;
    }
    const double ageStart = ThreadSeconds();
    AgeTextLayoutCache();
    benchmark::DoNotOptimize(sum);
    const double end = ThreadSeconds();
    ageSeconds += end - ageStart;
    seconds += end - start;
  }
  state.counters["layouts"] = static_cast<double>(CachedTextLayoutCount());
  state.counters["age_us"] = ageSeconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  DestroyCachedTextLayouts();
  Report(state, ChangingPeer(), seconds, false);
}

BENCHMARK(BM_FlatQuads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapOfLayouts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedLayouts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangingMap)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ChangingLabels)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
