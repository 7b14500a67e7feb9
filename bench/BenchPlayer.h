// The windowless player of the frame benchmarks, started the way its
// windowless start-up does it (services, object store, core runtime, the
// null device, the global managers, the hidden helper window, playing),
// without content files: the global managers are the default ones and the
// benchmarks make their entities in code. The frame-rate limiter is off (no
// vertical sync, no target rate), so frames measure work, not waiting.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "PeerMedian.h"
#include "app/ApplicationMain.h"
#include "app/levels/BackgroundLoader.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/FrameTick.h"
#include "app/levels/LevelLoadState.h"
#include "app/PauseState.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/ShellSettings.h"
#include "app/window/HelperWindow.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/ProcessHelpers.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameTimeManager.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/GlobalTransform.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::bench {

inline HelperWindowRecord*& BenchHelperWindow() {
  static HelperWindowRecord* window = nullptr;
  return window;
}

// `beforeContent` runs once the start-up services are installed, before the
// classes are registered (benchmark classes, the script runtime). Relative
// paths are taken from `dataFolder`.
inline bool StartWindowlessPlayer(const LabeledString& dataFolder, void (*beforeContent)()) {
  InstallStartupServices();
  if (beforeContent != nullptr) beforeContent();

  // Content start-up: the store, the core runtime, the early managers (there
  // is no global-managers file: every manager is a default one).
  if (CreatePlayerObjectStore(GetExecutableFolder()) == nullptr) return false;
  SetBaseFolder(dataFolder.View());
  CoreRuntimeInit();
  (void)PreloadEarlyManagers(kGlobalManagersFileName);

  // Windowless: the null device and the hidden helper window.
  ForceRendererKind(kRendererNull);
  BenchHelperWindow() = CreateHelperWindow(GetProductName().CStr());
  if (PlatformDisplayManager* display = GetPlatformDisplayManager(); display != nullptr && BenchHelperWindow() != nullptr)
    display->SetWindow(BenchHelperWindow()->window);

  // Engine start-up.
  if (!GraphicsStartup(0)) return false;
  const LabeledString error = LoadGlobalManagers(kGlobalManagersFileName);
  if (!error.Empty()) std::fprintf(stderr, "global managers: %s\n", error.CStr());
  CreateGlobalTransform();

  // No frame-rate limit: no vertical sync and no target rate.
  if (QualityLevelManager* levels = GetQualityLevels()) levels->SetVSyncCount(0);
  SetTargetFrameRate(-1);

  // Playing, as after the first content load (which has no file here).
  SetRuntimePlaying(true);
  ClearKeptAcrossLevelLoads();
  SetCurrentLevelIndex(0);
  {
    LoadedObjectQueue empty;
    RebindManagerTable(empty);
    empty.Release();
  }
  if (FrameTimeManager* time = GetFrameTimeManager()) time->ResetTime();
  BroadcastPauseAndFocusState();
  return GetFrameTimeManager() != nullptr && GetUpdateRegistry() != nullptr;
}

inline void StopWindowlessPlayer() {
  DestroyBackgroundLoader();
  EngineCleanup();
  DestroyObjectStore();
  SetRuntimePlaying(false);
  if (BenchHelperWindow() != nullptr) DestroyHelperWindow(BenchHelperWindow());
  DestroyRenderDevice();
}

// Wall time since construction, per frame.
class FrameClock {
 public:
  FrameClock() : start_(std::chrono::steady_clock::now()) {}
  double NanosecondsPerFrame(int64_t frames) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return frames > 0 ? static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                            static_cast<double>(frames)
                      : 0.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The frame benchmarks' counters: frames/s, per_frame, `perItemName` (time
// per item per frame, printed as ns) for `items` items a frame and, when
// `ratioName` is given, the time per frame over the peer's
// (`peerNanosecondsPerFrame`, 0 when the peer did not run).
inline void ReportFrames(benchmark::State& state, int64_t items, const char* perItemName, double nanosecondsPerFrame,
                         const char* ratioName = nullptr, double peerNanosecondsPerFrame = 0.0) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["per_frame"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Inverted iteration-invariant rate: time per item.
  state.counters[perItemName] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (ratioName != nullptr)
    state.counters[ratioName] = peerNanosecondsPerFrame > 0.0 ? nanosecondsPerFrame / peerNanosecondsPerFrame : 0.0;
}

// The same with the ratio to a peer's median.
inline void ReportFrames(benchmark::State& state, int64_t items, const char* perItemName, double nanosecondsPerFrame,
                         const char* ratioName, const PeerFigures& peer) {
  ReportFrames(state, items, perItemName, nanosecondsPerFrame);
  state.counters[ratioName] = peer.RatioOf(nanosecondsPerFrame);
}

// Frame ticks measured while the state runs (after one tick that only
// starts the frame clock); nanoseconds per frame, or a negative value (the
// state skipped with an error) when the frame counter did not follow the
// ticks or `ran` says the behaviours did not run.
template <class RanCheck>
double MeasureFrameTicks(benchmark::State& state, RanCheck ran) {
  FrameTick(true);
  const int32_t framesBefore = GetFrameCounter();
  FrameClock clock;
  for (auto _ : state) FrameTick(true);
  const double nanoseconds = clock.NanosecondsPerFrame(state.iterations());
  if (GetFrameCounter() - framesBefore != state.iterations() || !ran()) {
    state.SkipWithError("the frames did not run the behaviours");
    return -1.0;
  }
  return nanoseconds;
}

// Frame ticks with every behaviour of the list switched off: what a frame
// costs besides them.
template <class BehaviourList>
void MeasureFrameTicksWithout(benchmark::State& state, BehaviourList& behaviours) {
  for (auto* behaviour : behaviours) behaviour->SetEnabled(false);
  FrameTick(true);
  for (auto _ : state) FrameTick(true);
  state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  for (auto* behaviour : behaviours) behaviour->SetEnabled(true);
}

// The frame benchmarks' main: runs them in interleaved rounds
// (RunInterleaved), then `stop` ends the player.
inline int RunFrameBenchmarks(int argc, char** argv, void (*stop)()) {
  const int status = RunInterleaved(argc, argv);
  stop();
  return status;
}

}  // namespace orrery::bench
