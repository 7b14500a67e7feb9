// One frame of the windowless player on the null graphics device with
// 10,000 entities, each with a transform and one C# behaviour whose
// per-frame method (OnFrame) is empty, against a direct loop calling the
// same 10,000 methods through their unmanaged entries (thunks). Between the
// two, the behaviours' own per-frame call (the component's frame role,
// without the frame and the registry) shows what the component adds to the
// thunk.
//
// The player is started as in bench/app_frame (BenchPlayer.h) and the
// script runtime from the benchmark data folder (Runtime/, Scripts/ with the
// engine library and BenchScripts.dll) before the classes are registered, as
// the player's start-up does it. The script manager is the default one; the
// benchmark lists the assemblies and loads them.
//
// Counters: frames/s, per_frame, per_behaviour (time per behaviour per
// frame) and, for the component loop and the frame, x_thunk: time per frame
// over the direct thunk loop's median (the rounds alternate them; 0 when it
// did not run).
// Goal: the frame's x_thunk <= 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "app/FrameTick.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "BenchPlayer.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptNames.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {
namespace {

constexpr int32_t kBehaviourCount = 10000;
constexpr const char* kBenchAssemblyName = "BenchScripts.dll";

struct Player {
  bool started = false;
  std::vector<ScriptBehaviourComponent*> behaviours;
};

Player gPlayer;

// The script runtime, started from the benchmark data folder before the
// classes are registered.
void StartScriptRuntime() {
  const ScriptRuntimePaths paths = MakeScriptRuntimePaths(LabeledString(ORRERY_BENCH_SCRIPT_DATA));
  if (!RuntimeLibraryLoader(paths.searchFolders, paths.configurationPath, paths.libraryPath, nullptr, 0))
    std::fprintf(stderr, "The script runtime did not start: %s\n", GetLoaderErrors().CStr());
}

// The default script manager lists the engine library and the benchmark's
// assembly and loads them.
bool LoadBenchAssemblies() {
  ScriptManager* manager = GetScriptManager();
  if (manager == nullptr) return false;
  manager->MutableAssemblyNames().clear();
  manager->MutableAssemblyNames().emplace_back(kEngineAssemblyFileName);
  manager->MutableAssemblyNames().emplace_back("");
  manager->MutableAssemblyNames().emplace_back(kBenchAssemblyName);
  return manager->ReloadAssemblies(manager->SelectPresentAssemblies()) == kScriptReloadAllLoaded;
}

// The script asset of the empty behaviour, made at run time.
ScriptAsset* MakeBehaviourAsset() {
  auto* asset = ProduceObjectOfClass<ScriptAsset>();
  asset->SetNames("EmptyFrameBehaviour", "ScriptBench", kBenchAssemblyName);
  GetScriptManager()->AddScriptAsset(asset);
  asset->AfterLoad(kAfterLoadCreatedAtRuntime);
  return asset;
}

// The entities, made the way code makes them at run time: the entity, its
// transform and its behaviour (bound to the asset) through the object
// model, then activation.
void MakeEntities(ScriptAsset* asset) {
  gPlayer.behaviours.reserve(kBehaviourCount);
  for (int32_t i = 0; i < kBehaviourCount; ++i) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    entity->AttachComponent(transform);
    auto* behaviour = ProduceObjectOfClass<ScriptBehaviourComponent>();
    behaviour->Reset();
    entity->AttachComponent(behaviour);
    behaviour->SetScriptAsset(asset->GetInstanceId(), nullptr);
    entity->Activate();
    gPlayer.behaviours.push_back(behaviour);
  }
}

// Started once, on first use; false (and the benchmark skipped) when the
// start-up failed or a behaviour is not bound to its per-frame method.
bool EnsurePlayer(benchmark::State& state) {
  static const bool started = [] {
    if (!bench::StartWindowlessPlayer(LabeledString(ORRERY_BENCH_SCRIPT_DATA), &StartScriptRuntime)) return false;
    gPlayer.started = true;
    if (!LoadBenchAssemblies()) return false;
    MakeEntities(MakeBehaviourAsset());
    for (ScriptBehaviourComponent* behaviour : gPlayer.behaviours) {
      if (behaviour->GetBoundScriptObject() == nullptr ||
          behaviour->GetRoleMethod(ScriptBehaviourComponent::kRoleFrame) == nullptr)
        return false;
    }
    return GetUpdateRegistry()->CountNodes() == kBehaviourCount;
  }();
  if (!started) state.SkipWithError("the player or its behaviours did not start");
  return started;
}

void StopPlayer() {
  if (!gPlayer.started) return;
  bench::StopWindowlessPlayer();
  ShutdownScriptRuntime();
}

// ---------------------------------------------------------------------------
// Benchmarks

// The peer's time per frame, for the ratio of the others.
bench::PeerFigures gThunkFrames;

// The peer: the 10,000 per-frame methods called through their thunks.
void BM_DirectThunkLoop(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  using Thunk = void (*)(ScriptObject* target, ScriptObject** exceptionSlot);
  struct Target {
    Thunk thunk;
    ScriptObject* object;
  };
  std::vector<Target> targets;
  targets.reserve(gPlayer.behaviours.size());
  for (ScriptBehaviourComponent* behaviour : gPlayer.behaviours) {
    const ScriptMethodRecord* record = behaviour->GetRoleMethod(ScriptBehaviourComponent::kRoleFrame);
    targets.push_back({reinterpret_cast<Thunk>(GetScriptRuntimeApi().ScriptApiMethodGetNativeThunk(record->method)),
                       behaviour->GetBoundScriptObject()});
  }
  bench::FrameClock clock;
  for (auto _ : state) {
    for (const Target& target : targets) {
      ScriptObject* exception = nullptr;
      target.thunk(target.object, &exception);
      benchmark::DoNotOptimize(exception);
    }
  }
  const double nanoseconds = clock.NanosecondsPerFrame(state.iterations());
  gThunkFrames.Add(nanoseconds, state.iterations());
  bench::ReportFrames(state, kBehaviourCount, "per_behaviour", nanoseconds);
}
BENCHMARK(BM_DirectThunkLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The components' frame role called directly in one loop: the component's
// checks and the bridge's call without the frame and the registry.
void BM_BehaviourLoop(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  bench::FrameClock clock;
  for (auto _ : state) {
    for (ScriptBehaviourComponent* behaviour : gPlayer.behaviours) behaviour->TickFrame();
    benchmark::ClobberMemory();
  }
  bench::ReportFrames(state, kBehaviourCount, "per_behaviour", clock.NanosecondsPerFrame(state.iterations()),
                      "x_thunk", gThunkFrames);
}
BENCHMARK(BM_BehaviourLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The player's frame: every per-frame step of the windowless player, the
// behaviours included.
void BM_FrameTick(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  const double nanoseconds =
      bench::MeasureFrameTicks(state, [] { return gPlayer.behaviours.front()->WasStartCalled(); });
  if (nanoseconds < 0.0) return;
  bench::ReportFrames(state, kBehaviourCount, "per_behaviour", nanoseconds, "x_thunk", gThunkFrames);
}
BENCHMARK(BM_FrameTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The frame with every behaviour switched off: what a frame costs besides
// the behaviours.
void BM_FrameTickWithoutBehaviours(benchmark::State& state) {
  if (EnsurePlayer(state)) bench::MeasureFrameTicksWithout(state, gPlayer.behaviours);
}
BENCHMARK(BM_FrameTickWithoutBehaviours)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) { return orrery::bench::RunFrameBenchmarks(argc, argv, &orrery::StopPlayer); }
