// Scripts' navigation queries through the generated bindings: 10,000
// surface rays and 1,000 path plans made from C# (NavScriptQueries.cs) on
// the level's navigation data, against the data asset's own Raycast and
// CalculatePath called in a C++ loop with the same inputs (the peer: the
// same native work without the script loop, the entries' checks and the
// conversions). The floor is bench/nav_queries' 4 x 4-tile floor of unit
// cells with pillars and two dearer areas. Goal: at most 1.2x for each; the
// cost per call is reported. A set-up check makes sure both sides give the
// same number of hits and paths.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "ScriptBenchRuntime.h"
#include "bindings/frame/BindingFrame.h"
#include "NavBenchFloor.h"
#include "content/NavigationTileBuilder.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/runtime/NavigationQuery.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {
namespace {

// Together with kCellsPerTile this sets both the floor image and the range the random points are
// drawn from: 4 tiles of 16 cells give a side of 64 units.
constexpr int kTiles = 4;
constexpr int kCellsPerTile = 16;
constexpr int kRays = 10000;
constexpr int kPaths = 1000;

// True only where both coordinates leave 3 when divided by 6: (3, 9) is a pillar, (3, 4) is not.
bool IsPillar(int x, int z) { return x % 6 == 3 && z % 6 == 3; }

std::vector<uint8_t> FloorImage() {
  bench::NavBenchFloor floor;
  floor.tiles = kTiles;
  floor.cellsPerTile = kCellsPerTile;
  floor.isHole = &IsPillar;
  floor.dearerAreas = true;
  return bench::BuildNavBenchFloorImage(floor);
}

// The fixture keeps plain pointers to script objects, so a handle has to hold each array. The
// handle itself is dropped and not released here, which suits arrays used until the process ends.
// A null result is passed on for the constructor to catch.
ScriptArray* PinnedPoints(const std::vector<Vector3>& points) {
  ScriptArray* array = NewScriptValueArray("Orrery", "Vector3", points.data(), points.size(), sizeof(Vector3));
  if (array != nullptr) GetScriptRuntimeApi().ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(array), 1);
  return array;
}

struct Fixture {
  NavigationMeshDataAsset* asset = nullptr;
  std::vector<Vector3> rayStarts, rayEnds, pathStarts, pathEnds;
  ScriptArray* scriptRayStarts = nullptr;
  ScriptArray* scriptRayEnds = nullptr;
  ScriptArray* scriptPathStarts = nullptr;
  ScriptArray* scriptPathEnds = nullptr;
  ScriptObject* scriptPath = nullptr;
  ScriptMethod* rays = nullptr;
  ScriptMethod* paths = nullptr;
  // NativePaths writes every plan into this one object, as the script loop is handed the single
  // scriptPath, so neither side is given a fresh path per call.
  NavPath nativePath;
  int expectedHits = -1;
  int expectedPaths = -1;

  Fixture() {
    ScriptManager& manager = bench::StartBenchScripts();
    SetRuntimePlaying(true);
    auto* table = ProduceObjectOfClass<NavAreaTableManager>();
    table->Reset();
    SetManagerByIndex(kManagerSlotNavAreas, table);
    asset = ProduceObjectOfClass<NavigationMeshDataAsset>();
    asset->SetName("Floor");
    asset->SetMeshData(FloorImage());
    asset->RebuildRuntime();
    auto* settings = ProduceObjectOfClass<LevelNavigationMeshSettings>();
    settings->SetNavMeshData(asset);
    SetManagerByIndex(kManagerSlotNavMeshSettings, settings);
    // By now the asset holds its mesh data and both managers are in their slots.
    settings->AfterLoad(2);
    // The fixed seed repeats the same draws on every run with the same standard library, so
    // figures from separate runs can be compared.
    std::mt19937 rng(128);
    const float side = static_cast<float>(kTiles * kCellsPerTile);
    // Points lie between 0.05 and 63.95, just inside the outer border. Nothing here keeps one from
    // falling on a pillar.
    std::uniform_real_distribution<float> u(0.05f, side - 0.05f);
    for (int i = 0; i < kRays; ++i) {
      const Vector3 a(u(rng), 0.0f, u(rng));
      // Rays of up to 12 units, some stopped by a pillar or the floor's edge.
      std::uniform_real_distribution<float> d(-12.0f, 12.0f);
      rayStarts.push_back(a);
      // The two offsets are drawn separately: a start at (2, 5) with offsets -6 and 8 ends at (-4,
      // 13), 10 units away and outside the range of the starts.
      rayEnds.push_back(Vector3(a.x + d(rng), 0.0f, a.z + d(rng)));
    }
    for (int i = 0; i < kPaths; ++i) {
      pathStarts.push_back(Vector3(u(rng), 0.0f, u(rng)));
      pathEnds.push_back(Vector3(u(rng), 0.0f, u(rng)));
    }
    // The arrays are made only once the vectors are full, and from the same vectors the native
    // loops read, so both sides see equal inputs in equal order.
    scriptRayStarts = PinnedPoints(rayStarts);
    scriptRayEnds = PinnedPoints(rayEnds);
    scriptPathStarts = PinnedPoints(pathStarts);
    scriptPathEnds = PinnedPoints(pathEnds);
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "NavScriptQueries");
    rays = FindStatic(manager, calls, "Rays");
    paths = FindStatic(manager, calls, "Paths");
    ScriptMethod* newPath = FindStatic(manager, calls, "NewPath");
    if (newPath != nullptr) {
      ScriptObject* exception = nullptr;
      scriptPath = GetScriptRuntimeApi().ScriptApiInvokeMethod(newPath, nullptr, nullptr, &exception);
      // After an exception the returned pointer is not used; null makes the check below stop the
      // program.
      if (exception != nullptr) scriptPath = nullptr;
      if (scriptPath != nullptr) GetScriptRuntimeApi().ScriptApiGcHandleNew(scriptPath, 1);
    }
    // One check serves all the steps above, since each leaves null on failure. Leaving the process
    // here means the benchmark functions need no checks of their own.
    if (rays == nullptr || paths == nullptr || scriptPath == nullptr || scriptRayStarts == nullptr ||
        scriptRayEnds == nullptr || scriptPathStarts == nullptr || scriptPathEnds == nullptr) {
      std::fprintf(stderr, "The benchmark's script methods, path or arrays are missing\n");
      std::exit(1);
    }
    expectedHits = NativeRays();
    expectedPaths = NativePaths();
    // A failed script call returns -1 and so cannot match a native count. Zero is refused as well,
    // because two loops that find nothing would agree without testing anything.
    if (ScriptRays() != expectedHits || ScriptPaths() != expectedPaths || expectedPaths <= 0 || expectedHits <= 0) {
      std::fprintf(stderr, "The script and native loops disagree (hits %d, paths %d)\n", expectedHits, expectedPaths);
      std::exit(1);
    }
  }

  // Instance methods are rejected because the calls pass no object to run on. Gives null when the
  // class has no matching method.
  static ScriptMethod* FindStatic(ScriptManager& manager, ScriptClass* cls, const char* name) {
    const ScriptMethodRecord* record = manager.GetMethodCache().FindInClass(cls, name, kMethodFilterRejectInstance);
    return record != nullptr ? record->method : nullptr;
  }

  int NativeRays() const {
    const nav::NavQueryFilter filter(0xFFFFFFFFu);
    int hits = 0;
    NavHit hit;
    for (int i = 0; i < kRays; ++i)
      if (asset->Raycast(rayStarts[i], rayEnds[i], hit, filter)) ++hits;
    return hits;
  }
  int NativePaths() {
    const nav::NavQueryFilter filter(0xFFFFFFFFu);
    int found = 0;
    for (int i = 0; i < kPaths; ++i)
      if (asset->CalculatePath(pathStarts[i], pathEnds[i], filter, nativePath) > 0) ++found;
    return found;
  }
  // Runs a static script method that returns a boxed 32-bit integer and reads the number out at
  // once, so the box needs no handle. An exception or a null result becomes -1, a value no count
  // can take.
  static int Invoke(ScriptMethod* method, void** arguments) {
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return -1;
    return *static_cast<int32_t*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result));
  }
  // One invocation covers all 10,000 rays, so the cost of entering the script is spread over them.
  // The arguments must stay in the order the script method declares them.
  int ScriptRays() {
    void* arguments[] = {scriptRayStarts, scriptRayEnds};
    return Invoke(rays, arguments);
  }
  int ScriptPaths() {
    void* arguments[] = {scriptPathStarts, scriptPathEnds, scriptPath};
    return Invoke(paths, arguments);
  }
};

// Built on the first call and shared afterwards. Each benchmark fetches it before NsPerCall starts
// its clock, so the set-up and its trial loops are not timed.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Times whole loops and divides by the single queries in them: 20 iterations of 10,000 rays taking
// 40 ms in total give 200 ns per call. Comparing each loop's count with the expected one also
// keeps its result in use.
template <class Loop>
double NsPerCall(benchmark::State& state, int calls, int expected, Loop loop) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (loop() != expected) {
      state.SkipWithError("the loop's answers changed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double total = static_cast<double>(calls) * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / total;
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.counters["ns_per_call"] = ns;
  state.counters["load"] = bench::LoadAverage();
  return ns;
}

// Filled by the native benchmarks and read by the script ones for x_cpp, so a native run has to
// come before its script counterpart.
bench::PeerFigures gNativeRayNs;
bench::PeerFigures gNativePathNs;

void NativeRaycasts(benchmark::State& state) {
  Fixture& f = TheFixture();
  gNativeRayNs.Add(NsPerCall(state, kRays, f.expectedHits, [&] { return f.NativeRays(); }), state.iterations());
}

void ScriptRaycasts(benchmark::State& state) {
  Fixture& f = TheFixture();
  const double ns = NsPerCall(state, kRays, f.expectedHits, [&] { return f.ScriptRays(); });
  state.counters["x_cpp"] = gNativeRayNs.RatioOf(ns);
}

void NativePathPlans(benchmark::State& state) {
  Fixture& f = TheFixture();
  gNativePathNs.Add(NsPerCall(state, kPaths, f.expectedPaths, [&] { return f.NativePaths(); }), state.iterations());
}

void ScriptPathPlans(benchmark::State& state) {
  Fixture& f = TheFixture();
  const double ns = NsPerCall(state, kPaths, f.expectedPaths, [&] { return f.ScriptPaths(); });
  state.counters["x_cpp"] = gNativePathNs.RatioOf(ns);
}

// Fixed iterations, so that each call of a benchmark function is one
// repetition; kRepetitions is the number of interleaved rounds.
constexpr int64_t kIterations = 20;
// Seven rounds of 20 iterations come to 140 timed loops per benchmark, or 1.4 million rays for
// each side.
constexpr int kRepetitions = 7;
// Each native benchmark is registered ahead of the script one that divides by its figures; keep
// the pairs in this order.
BENCHMARK(NativeRaycasts)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(ScriptRaycasts)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(NativePathPlans)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(ScriptPathPlans)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
