// Loading the player's built-in resources file whole: every object read by
// the object store in one batch, registered and woken (each shader parses
// its definition and assembles its variants' program texts, on the null
// device, which keeps every variant). Two forms of the same file: the
// shaders as the build writes them, with the program-text pieces their
// variants repeat declared once, and the same shaders with every variant's
// whole text in place (`orrery-content build --whole-program-texts`). The
// peer reads each file's bytes with one read call, the part of the work
// that no reader can avoid and that grows with the file. Without a device
// the five shaders that have no alternative for it log one line each per
// load, in both forms alike (run with 2>/dev/null | grep -v "^Shader").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/PlayerObjectStoreManager.h"

namespace orrery {
namespace {

const char* const kFiles[] = {ORRERY_BENCH_SHARED_BUILTIN, ORRERY_BENCH_WHOLE_BUILTIN};

int64_t FileBytes(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

void Label(benchmark::State& state, const char* path) {
  state.SetLabel(state.range(0) == 0 ? "shared texts" : "whole texts");
  const int64_t bytes = FileBytes(path);
  state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The peer: the file's bytes with one read call.
void BM_ReadFileBytes(benchmark::State& state) {
  const char* path = kFiles[state.range(0)];
  const int64_t bytes = FileBytes(path);
  if (bytes <= 0) {
    state.SkipWithError("the built-in resources file is missing");
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
  for (auto _ : state) {
    std::FILE* file = std::fopen(path, "rb");
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    benchmark::DoNotOptimize(got);
  }
  Label(state, path);
}
BENCHMARK(BM_ReadFileBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The object store's whole road over the file, as the player takes it when
// it needs every built-in object.
void BM_LoadBuiltinResources(benchmark::State& state) {
  EnsureContentObjectModel();
  const char* path = kFiles[state.range(0)];
  auto* store = new PlayerObjectStoreManager(0, 2);
  int64_t loaded = 0;
  for (auto _ : state) {
    if (store->LoadFileObjects(path, nullptr, nullptr, -1, true, nullptr) != 0) {
      state.SkipWithError("the built-in resources file does not load");
      break;
    }
    LoadedObjectQueue queue;
    store->MovePendingToQueue(queue);
    RegisterQueuedObjects(queue);
    AwakeQueuedObjects(queue);
    loaded += queue.TotalCount();

    state.PauseTiming();
    for (int group = LoadedObjectQueue::kGroupCount - 1; group >= 0; --group)
      for (const LoadedObjectEntry& entry : queue.Group(group)) DestroyObjectAndFree(entry.object);
    queue.Release();
    state.ResumeTiming();
  }
  delete store;
  benchmark::DoNotOptimize(loaded);
  Label(state, path);
}
BENCHMARK(BM_LoadBuiltinResources)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
