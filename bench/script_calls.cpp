// Calling a parameterless C# instance method on 10,000 objects: through the
// bridge's method call (ScriptMethodCall with a cached method record), the
// runtime's plain invoke, and a direct unmanaged entry (thunk) of the same
// method, all in one process with one runtime.
//
// Counters: ns_per_call, and for our path x_invoke and x_thunk: its time per
// call over the plain invoke's and the thunk's (the peers run first; 0 when
// they did not run). Goals: x_invoke <= 1, x_thunk <= 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ScriptBenchRuntime.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"

namespace orrery {
namespace {

constexpr int kObjects = 10000;

struct CallFixture {
  const ScriptMethodRecord* record = nullptr;
  std::vector<ScriptObject*> objects;
  std::vector<ScriptGcHandle> handles;

  CallFixture() {
    ScriptManager& manager = bench::StartBenchScripts();
    ScriptClass* targetClass = manager.GetClassCache().Find(bench::kBenchNamespace, "CallTarget");
    record = manager.GetMethodCache().FindInClass(targetClass, "Empty", kMethodFilterRejectStatic);
    for (int i = 0; i < kObjects; ++i) {
      ScriptObject* object = NewScriptObject(targetClass);
      ConstructScriptObject(object);
      // Pinned: the objects neither go nor move while the benchmark runs.
      handles.push_back(GetScriptRuntimeApi().ScriptApiGcHandleNew(object, 1));
      objects.push_back(object);
    }
  }
};

CallFixture& Fixture() {
  static CallFixture fixture;
  return fixture;
}

// Wall time of a loop over the objects, per call.
class CallClock {
 public:
  CallClock() : start_(std::chrono::steady_clock::now()) {}
  double NanosecondsPerCall(int64_t iterations) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const double calls = static_cast<double>(iterations) * kObjects;
    return calls > 0 ? static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / calls
                     : 0.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

double gInvokeNs = 0.0;
double gThunkNs = 0.0;

void Report(benchmark::State& state, double nanosecondsPerCall) {
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["ns_per_call"] = nanosecondsPerCall;
}

void PlainInvoke(benchmark::State& state) {
  CallFixture& fixture = Fixture();
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptMethod* method = fixture.record->method;
  CallClock clock;
  for (auto _ : state) {
    for (ScriptObject* object : fixture.objects) {
      ScriptObject* exception = nullptr;
      benchmark::DoNotOptimize(api.ScriptApiInvokeMethod(method, object, nullptr, &exception));
    }
  }
  gInvokeNs = clock.NanosecondsPerCall(state.iterations());
  Report(state, gInvokeNs);
}

void DirectThunk(benchmark::State& state) {
  CallFixture& fixture = Fixture();
  using Thunk = void (*)(ScriptObject* target, ScriptObject** exceptionSlot);
  const auto thunk = reinterpret_cast<Thunk>(GetScriptRuntimeApi().ScriptApiMethodGetNativeThunk(fixture.record->method));
  CallClock clock;
  for (auto _ : state) {
    for (ScriptObject* object : fixture.objects) {
      ScriptObject* exception = nullptr;
      thunk(object, &exception);
      benchmark::DoNotOptimize(exception);
    }
  }
  gThunkNs = clock.NanosecondsPerCall(state.iterations());
  Report(state, gThunkNs);
}

void OurMethodCall(benchmark::State& state) {
  CallFixture& fixture = Fixture();
  CallClock clock;
  for (auto _ : state) {
    for (ScriptObject* object : fixture.objects) {
      ScriptMethodCall call(fixture.record);
      call.target = object;
      benchmark::DoNotOptimize(call.Invoke());
    }
  }
  const double ours = clock.NanosecondsPerCall(state.iterations());
  Report(state, ours);
  state.counters["x_invoke"] = gInvokeNs > 0.0 ? ours / gInvokeNs : 0.0;
  state.counters["x_thunk"] = gThunkNs > 0.0 ? ours / gThunkNs : 0.0;
}

// The peers first, so that our path can be set against them.
BENCHMARK(PlainInvoke)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectThunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(OurMethodCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
