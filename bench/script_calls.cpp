// Calling a parameterless C# instance method on 10,000 objects: through the
// bridge's method call (ScriptMethodCall with a cached method record), the
// runtime's plain invoke, and a direct unmanaged entry (thunk) of the same
// method, all in one process with one runtime.
//
// Counters: ns_per_call, and for our path x_invoke and x_thunk: its time per
// call over the median of the plain invoke's and of the thunk's repetitions
// (the peers run first; 0 when they did not run), so that the median of
// x_invoke over repetitions is the ratio of the medians. Goals:
// x_invoke <= 1, x_thunk <= 1.5. Each runs five repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "PeerMedian.h"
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

bench::PeerFigures gInvokeNs;
bench::PeerFigures gThunkNs;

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
  const double ns = clock.NanosecondsPerCall(state.iterations());
  gInvokeNs.Add(ns, state.iterations());
  Report(state, ns);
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
  const double ns = clock.NanosecondsPerCall(state.iterations());
  gThunkNs.Add(ns, state.iterations());
  Report(state, ns);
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
  state.counters["x_invoke"] = gInvokeNs.RatioOf(ours);
  state.counters["x_thunk"] = gThunkNs.RatioOf(ours);
}

// The peers first, so that our path can be set against them. A fixed
// iteration count (about half a second a run) makes each call of a benchmark
// function one repetition: no trial runs enter the peers' medians.
constexpr int64_t kIterations = 300;
constexpr int kRepetitions = 5;
BENCHMARK(PlainInvoke)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);
BENCHMARK(DirectThunk)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);
BENCHMARK(OurMethodCall)->Unit(benchmark::kMicrosecond)->Iterations(kIterations);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
