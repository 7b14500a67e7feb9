// One frame of the immediate-mode GUI on the null device: a pointer press
// (its layout dispatch and its dispatch) and the repaint (layout dispatch
// and paint) over 50 callers issuing 20 buttons each, every button drawing
// its bordered background with the GUI's own material. The peer is a flat
// loop over arrays doing the same work by hand: id matching by hint per
// control and pass, the hit test of every button against the mouse, the
// capture bookkeeping of the press, and the hover test of the repaint.
// BM_GuiPassWithoutDevice runs the same frame with no device and a style
// with no background, so that nothing is drawn: the GUI core's own share,
// against the flat loop. BM_GuiPass draws every button's nine-slice
// background on the null device; its peer, BM_FlatLoopDrawing, is the flat
// loop that in its repaint draws the same 1,000 nine-slice quads through the
// same device calls with no GUI: the 16-vertex grid written by hand into a
// chunk of the device's dynamic buffer, the GUI material's pass applied and
// the chunk drawn, per quad (the texture set once, as a hand-written loop
// would). So BM_GuiPass's x_reference is the GUI's own cost over drawing.
//
// Why the frame without a device stays far from twice the flat loop
// (instructions, callgrind, so not moved by load): about 704,000 a frame
// against the flat loop's 82,000 (8.6 times; 4,000 control passes a frame).
// The repaint's DrawControl alone takes 289 a button although nothing is
// drawn (GuiStyle::Draw: the pixel snap 28, ChooseState 51, DrawBackground
// 74 of which setting the unchanged clip rectangle is 41); the id matching
// and press logic of every control in every pass take about 76 a pass, the
// clip stack of each caller and pass about 70,000 a frame, and about 90
// allocations a frame. Twice the flat loop leaves about 41 a control pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "GuiBenchShaders.h"
#include "PeerMedian.h"
#include "content/ContentTextFiles.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/screen/ScreenRectangles.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {
namespace {

constexpr int kCallers = 50;
constexpr int kButtons = 20;

using bench::LoadAverage;

bench::PeerFigures& Peer() {
  static bench::PeerFigures peer;
  return peer;
}

// The peer of the frame that draws.
bench::PeerFigures& DrawingPeer() {
  static bench::PeerFigures peer;
  return peer;
}

ImageTexture* NullDeviceBackground();

// Button b of caller c: a grid of 20 x 16 cells, 4 columns per caller row.
Rect ButtonRect(int c, int b) {
  return Rect(static_cast<float>((c % 10) * 100 + (b % 4) * 24), static_cast<float>((c / 10) * 120 + (b / 4) * 20),
              20.0f, 16.0f);
}

// The mouse lies over no button (a press on empty space goes to every
// caller, the most work a press can be).
const Vector2 kMouse(3.0f, 999.0f);

struct BenchCaller {
  int index = 0;
  GuiControlIdList ids;
  GuiStyle style;
  ControlContent content;
  int clicks = 0;

  static bool Call(void* object, int32_t) {
    auto* self = static_cast<BenchCaller*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    for (int b = 0; b < kButtons; ++b) {
      if (ButtonControl(g, ButtonRect(self->index, b), self->content, self->style)) ++self->clicks;
    }
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<BenchCaller*>(object)->ids; }
};

// The flat loop; `draw(rect)` runs for every button in the repaint.
template <class Draw>
double FlatFrames(benchmark::State& state, Draw&& draw) {
  struct Entry {
    int32_t hint, id;
    Rect rect;
  };
  std::vector<std::vector<Entry>> lists(kCallers);
  int32_t nextId = 1;
  for (int c = 0; c < kCallers; ++c) {
    for (int b = 0; b < kButtons; ++b) lists[c].push_back(Entry{kGuiButtonHint, nextId++, ButtonRect(c, b)});
  }
  int32_t capture = 0;
  int32_t hovered = 0;
  int32_t matched = 0;
  // One pass: every caller matches every hint from its cursor on.
  auto matchAll = [&](auto&& perControl) {
    for (int c = 0; c < kCallers; ++c) {
      size_t cursor = 0;
      for (int b = 0; b < kButtons; ++b) {
        const Rect r = ButtonRect(c, b);
        for (size_t i = cursor; i < lists[c].size(); ++i) {
          if (lists[c][i].hint != kGuiButtonHint) continue;
          cursor = i + 1;
          matched += lists[c][i].id;
          perControl(lists[c][i], r);
          break;
        }
      }
    }
  };
  double seconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    matchAll([](const Entry&, const Rect&) {});  // layout of the press
    bool used = false;
    matchAll([&](const Entry& entry, const Rect& r) {  // the press
      if (!used && r.Contains(kMouse.x, kMouse.y)) {
        capture = entry.id;
        used = true;
      }
    });
    matchAll([](const Entry&, const Rect&) {});  // layout of the repaint
    matchAll([&](const Entry& entry, const Rect& r) {  // the repaint
      if (r.Contains(kMouse.x, kMouse.y) && (capture == 0 || capture == entry.id)) hovered = entry.id;
      draw(r);
    });
    benchmark::DoNotOptimize(capture);
    benchmark::DoNotOptimize(hovered);
    benchmark::DoNotOptimize(matched);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_frame"] = us;
  state.counters["load_average"] = LoadAverage();
  return us;
}

void BM_FlatLoop(benchmark::State& state) {
  Peer().Add(FlatFrames(state, [](const Rect&) {}), state.iterations());
}

// The nearest whole pixel, halves upward (the screen drawing's rounding).
float WholePixel(float v) { return std::floor(v + 0.5f); }

constexpr uint16_t kNineSliceIndices[54] = {
    0, 4, 1, 1, 4, 5, 1, 5, 2,  2, 5, 6,  2, 6,  3,  3,  6,  7,  4,  8,  5,  5,  8,  9,
    5, 9, 6, 6, 9, 10, 6, 10, 7, 7, 10, 11, 8, 12, 9, 9, 12, 13, 9, 13, 10, 10, 13, 14, 10, 14, 11, 11, 14, 15};

void BM_FlatLoopDrawing(benchmark::State& state) {
  ImageTexture* background = NullDeviceBackground();
  MaterialAsset* material = GetGuiTextureMaterial();
  RenderDevice* device = GetRenderDevice();
  DynamicVertexBufferBase* buffer = device != nullptr ? device->GetDynamicVertexBuffer() : nullptr;
  if (material == nullptr || buffer == nullptr) {
    state.SkipWithError("no GUI material or dynamic buffer on the null device");
    return;
  }
  material->SetTexture(MakePropertyNameId(kGuiMainTextureProperty), background);
  const ColorRGBA32 color = ToDeviceVertexColor(ToColorRGBA32(ColorRGBA{1.0f, 1.0f, 1.0f, 1.0f}));
  // 2-pixel borders of an 8 x 8 texture, as the GUI's style gives them.
  constexpr float kBorder = 2.0f;
  constexpr float kBorderUv = kBorder / 8.0f;
  const int32_t passes = material->GetPassCount();
  int64_t drawn = 0;
  const double us = FlatFrames(state, [&](const Rect& r) {
    const float l = WholePixel(r.x), right = WholePixel(r.x + r.width);
    const float bottom = WholePixel(r.y + r.height), top = WholePixel(r.y);
    const float xs[4] = {l, l + kBorder, right - kBorder, right};
    const float us4[4] = {0.0f, kBorderUv, 1.0f - kBorderUv, 1.0f};
    const float ys[4] = {bottom, bottom - kBorder, top + kBorder, top};
    const float vs[4] = {0.0f, kBorderUv, 1.0f - kBorderUv, 1.0f};
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (!buffer->GetChunk(kScreenVertexChannels, kScreenGridVertices, kScreenGridIndices, kDynamicIndexedTriangles,
                          &vertices, &indices)) {
      return;
    }
    auto* out = static_cast<ScreenVertex*>(vertices);
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column)
        *out++ = ScreenVertex{xs[column], ys[row], 0.0f, color, us4[column], vs[row]};
    std::memcpy(indices, kNineSliceIndices, sizeof(kNineSliceIndices));
    buffer->ReleaseChunk(kScreenGridVertices, kScreenGridIndices);
    bool shown = false;
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (const VertexBatchLayout* layout = material->ApplyPass(pass, 0, false)) {
        buffer->DrawChunk(*layout);
        shown = true;
      }
    }
    if (shown) ++drawn;
  });
  state.counters["quads_per_frame"] = static_cast<double>(drawn) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  DrawingPeer().Add(us, state.iterations());
}

// The screen the repaint draws on.
class ScreenSizedDisplay : public DisplayManager {
 public:
  int32_t GetWidth() const override { return 1280; }
  int32_t GetHeight() const override { return 720; }
};

// The null device with the GUI's shaders and an 8 x 8 button background
// drawn with 2-pixel borders, made once for the process.
ImageTexture* NullDeviceBackground() {
  static ImageTexture* background = [] {
    EnsureContentObjectModel();
    SetRenderDevice(CreateNullRenderDevice());
    SetDisplayManagerFactory([]() -> DisplayManager* { return new ScreenSizedDisplay(); });
    CreateDisplayManager();
    if (GetShaderNameRegistry() == nullptr) {
      SetManagerByIndex(kManagerSlotShaderNames, ProduceObjectOfClass<ShaderNameRegistry>());
    }
    bench::LoadGuiShaders();
    auto* made = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    made->Reset();
    made->InitTexture(8, 8, kFormatRGBA32, 0, 1);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) made->SetPixel(0, x, y, ColorRGBA{0.3f, 0.3f, 0.35f, 1.0f});
    made->Apply(false, false);
    if (GetGuiTextureMaterial() == nullptr) std::abort();
    return made;
  }();
  return background;
}

void RunGuiPass(benchmark::State& state, ImageTexture* background, const bench::PeerFigures& peer) {
  CreateGuiSingletons();
  std::vector<BenchCaller> callers(kCallers);
  GuiInputState& input = *GetGuiInputState();
  for (int c = 0; c < kCallers; ++c) {
    callers[c].index = c;
    if (background != nullptr) {
      callers[c].style.looks[0].backgroundImage = ObjectRef(background->GetInstanceId());
      callers[c].style.ImageBorder() = EdgeInsets{2, 2, 2, 2};
    }
    input.AddBehaviour(GuiCallerSource{&callers[c], &BenchCaller::Call, &BenchCaller::Ids, true, nullptr});
  }
  GuiEvent press;
  press.kind = kGuiPointerDown;
  press.pointerPosition = kMouse;
  press.pressure = 1.0f;
  press.clickCount = 1;
  double seconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    input.PostEvent(press);
    input.ProcessQueuedEvents();
    input.Paint();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_frame"] = us;
  state.counters["x_reference"] = peer.RatioOf(us);
  state.counters["load_average"] = LoadAverage();
  DestroyGuiSingletons();
}

// With no device installed (the later cases of a round make the null
// device, and the rounds come back here).
void BM_GuiPassWithoutDevice(benchmark::State& state) {
  RenderDevice* device = GetRenderDevice();
  SetRenderDevice(nullptr);
  RunGuiPass(state, nullptr, Peer());
  SetRenderDevice(device);
}

void BM_GuiPass(benchmark::State& state) { RunGuiPass(state, NullDeviceBackground(), DrawingPeer()); }

BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiPassWithoutDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatLoopDrawing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
