// One frame of the immediate-mode GUI on the null device: a pointer press
// (its layout dispatch and its dispatch) and the repaint (layout dispatch
// and paint) over 50 callers issuing 20 buttons each, every button drawing
// its bordered background with the GUI's own material. The peer is a flat
// loop over arrays doing the same work by hand: id matching by hint per
// control and pass, the hit test of every button against the mouse, the
// capture bookkeeping of the press, and the hover test of the repaint.
// BM_GuiPassWithoutDevice runs the same frame with no device and a style
// with no background, so that nothing is drawn: the GUI core's own share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "gui/GuiDrawing.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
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

void BM_FlatLoop(benchmark::State& state) {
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
    });
    benchmark::DoNotOptimize(capture);
    benchmark::DoNotOptimize(hovered);
    benchmark::DoNotOptimize(matched);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_frame"] = us;
  state.counters["load_average"] = LoadAverage();
  Peer().Add(us, state.iterations());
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

void RunGuiPass(benchmark::State& state, ImageTexture* background) {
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
  state.counters["x_reference"] = Peer().RatioOf(us);
  state.counters["load_average"] = LoadAverage();
  DestroyGuiSingletons();
}

// Registered before the null device is made: no device exists yet.
void BM_GuiPassWithoutDevice(benchmark::State& state) { RunGuiPass(state, nullptr); }

void BM_GuiPass(benchmark::State& state) { RunGuiPass(state, NullDeviceBackground()); }

BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiPassWithoutDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
