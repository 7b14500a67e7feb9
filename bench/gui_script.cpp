// One frame of the immediate-mode GUI on the null device, 100 buttons and
// 100 labels drawn by one GUI caller: a pointer press on empty space (its
// layout call and its dispatch, which reaches every control) and the
// repaint (its layout call and the paint), that is four calls of the
// caller per frame. Ours: the caller runs a C# method that draws through
// the engine library and the generated binding entries. The peer, in the
// same process: the same controls driven from C++ through the native calls
// (ButtonControl, LabelControl) with the same style and texts.
//
// Counters: us_per_frame; for the script side x_native, its time over the
// median of the native side's repetitions (the rounds alternate them), and
// ns_per_binding_call, the difference of the two per control call (800 a
// frame). Goal: x_native <= 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "PeerMedian.h"
#include "ScriptBenchRuntime.h"
#include "app/wiring/GuiServices.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {
namespace {

constexpr int kControls = 100;
constexpr int kCallsPerFrame = 4;
using bench::LoadAverage;

bench::PeerFigures& Peer() {
  static bench::PeerFigures peer;
  return peer;
}

Rect ButtonRect(int b) {
  return Rect(static_cast<float>((b % 10) * 48), static_cast<float>((b / 10) * 20), 20.0f, 16.0f);
}

struct NativeCaller {
  GuiControlIdList ids;
  GuiStyle style;
  ControlContent go, label;
  int clicks = 0;
  NativeCaller() {
    go.text = u"Go";
    label.text = u"Label";
  }
  static bool Call(void* object, int32_t) {
    auto* self = static_cast<NativeCaller*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    for (int b = 0; b < kControls; ++b) {
      const Rect r = ButtonRect(b);
      if (ButtonControl(g, r, self->go, self->style)) ++self->clicks;
      LabelControl(g, Rect(r.x + 22.0f, r.y, 24.0f, 16.0f), self->label, self->style);
    }
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<NativeCaller*>(object)->ids; }
};

struct ScriptCaller {
  GuiControlIdList ids;
  ScriptMethod* draw = nullptr;
  bool failed = false;
  static bool Call(void* object, int32_t) {
    auto* self = static_cast<ScriptCaller*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    ScriptObject* exception = nullptr;
    GetScriptRuntimeApi().ScriptApiInvokeMethod(self->draw, nullptr, nullptr, &exception);
    if (exception != nullptr) self->failed = true;
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<ScriptCaller*>(object)->ids; }
};

GuiEvent Press() {
  GuiEvent press;
  press.kind = kGuiPointerDown;
  press.pointerPosition = Vector2(3.0f, 999.0f);  // over no control
  press.pressure = 1.0f;
  press.clickCount = 1;
  return press;
}

double RunFrames(benchmark::State& state) {
  GuiInputState& input = *GetGuiInputState();
  const GuiEvent press = Press();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    input.PostEvent(press);
    input.ProcessQueuedEvents();
    input.Paint();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_NativeCalls(benchmark::State& state) {
  bench::StartBenchScripts();
  CreateGuiSingletons();
  NativeCaller caller;
  GetGuiInputState()->AddBehaviour(GuiCallerSource{&caller, &NativeCaller::Call, &NativeCaller::Ids, true, nullptr});
  const double us = RunFrames(state);
  DestroyGuiSingletons();
  state.counters["us_per_frame"] = us;
  state.counters["load_average"] = LoadAverage();
  Peer().Add(us, state.iterations());
}

void BM_ScriptCalls(benchmark::State& state) {
  ScriptManager& manager = bench::StartBenchScripts();
  CreateGuiSingletons();
  InstallGuiServices();
  ScriptCaller caller;
  ScriptClass* cls = manager.GetClassCache().Find(bench::kBenchNamespace, "GuiScript");
  const ScriptMethodRecord* record =
      cls != nullptr ? manager.GetMethodCache().FindInClass(cls, "Draw", kMethodFilterRejectInstance) : nullptr;
  if (record == nullptr) {
    state.SkipWithError("ScriptBench.GuiScript.Draw is missing");
    DestroyGuiSingletons();
    return;
  }
  caller.draw = record->method;
  GetGuiInputState()->AddBehaviour(GuiCallerSource{&caller, &ScriptCaller::Call, &ScriptCaller::Ids, true, nullptr});
  const double us = RunFrames(state);
  DestroyGuiSingletons();
  if (caller.failed) state.SkipWithError("the script's GUI method threw");
  state.counters["us_per_frame"] = us;
  state.counters["x_native"] = Peer().RatioOf(us);
  bench::SetLateCounter(state, "ns_per_binding_call", [us] {
    const double peerUs = Peer().Median();
    return peerUs > 0.0 ? (us - peerUs) * 1000.0 / (2.0 * kControls * kCallsPerFrame) : 0.0;
  });
  state.counters["load_average"] = LoadAverage();
}

BENCHMARK(BM_NativeCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
