// Loading and integrating a level of 100,000 entities with a transform each
// (200,000 stored objects): the object store reads the file in one batch
// with a contiguous id block, the objects move to a loaded-object queue, are
// registered together and woken group by group. The peer reads the same
// file's bytes with one read call and constructs the same number of objects
// through their class factories (each registered under a run-time id).
// Tearing the objects down again is outside the timed part of both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/math/Vector3.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"

namespace orrery {
namespace {

constexpr int32_t kEntityCount = 100000;
constexpr int32_t kObjectCount = 2 * kEntityCount;

struct LevelFile {
  std::string path = "/tmp/orrery_bench_objectstore_level.assets";
  uint64_t bytes = 0;
};

// While the level is written, the one entity and the one transform that
// stand for every pair are stored under the local ids of the pair being
// written.
InstanceId gEntityId = 0;
InstanceId gTransformId = 0;
int32_t gPair = 0;

FileReference LocalIdOfPair(InstanceId id) {
  if (id == gEntityId) return FileReference{0, 2 * gPair + 1};
  if (id == gTransformId) return FileReference{0, 2 * gPair + 2};
  return FileReference{};
}

template <class Object>
std::vector<uint8_t> Bytes(Object& object) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(kArchiveFileReferences);
  writer.Open(sink);
  object.TransferWrite(writer);
  writer.Close();
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

const LevelFile& Level() {
  static const LevelFile level = [] {
    EnsureContentObjectModel();
    LevelFile made;
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = ProduceObjectOfClass<TransformComponent>();
    entity->AddComponentEntry(transform);
    entity->Activate();
    gEntityId = entity->GetInstanceId();
    gTransformId = transform->GetInstanceId();
    FieldLayoutNode entityLayout;
    FieldLayoutNode transformLayout;
    BuildObjectFieldLayout(*entity, entityLayout, kArchiveFileReferences | kArchiveCompareLayout);
    BuildObjectFieldLayout(*transform, transformLayout, kArchiveFileReferences | kArchiveCompareLayout);
    ObjectStoreFileWriter writer;
    writer.SetLayout(kEntityClassId, entityLayout);
    writer.SetLayout(kTransformClassId, transformLayout);
    ResolveFileReferenceFunction previousResolve = nullptr;
    GetFileReferenceFunction previousGet = nullptr;
    GetFileReferenceHooks(previousResolve, previousGet);
    SetFileReferenceHooks(previousResolve, &LocalIdOfPair);
    for (gPair = 0; gPair < kEntityCount; ++gPair) {
      entity->SetName("Entity " + std::to_string(gPair));
      transform->SetLocalPositionNoNotify(Vector3(static_cast<float>(gPair % 100), 0.0f, static_cast<float>(gPair / 100)));
      writer.AddObject(ObjectStoreWriteEntry{2 * gPair + 1, kEntityClassId, kEntityClassId, false, Bytes(*entity)});
      writer.AddObject(
          ObjectStoreWriteEntry{2 * gPair + 2, kTransformClassId, kTransformClassId, false, Bytes(*transform)});
    }
    SetFileReferenceHooks(previousResolve, previousGet);
    DestroyObjectAndFree(transform);
    DestroyObjectAndFree(entity);
    std::vector<uint8_t> bytes;
    LabeledString error;
    if (!writer.Write({}, bytes, error) || !WriteContentFile(made.path.c_str(), bytes.data(), bytes.size(), error))
      std::fprintf(stderr, "cannot write %s: %s\n", made.path.c_str(), error.CStr());
    made.bytes = bytes.size();
    return made;
  }();
  return level;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(kObjectCount), benchmark::Counter::kIsIterationInvariantRate);
}

// The peer: the file's bytes with one read call, then as many objects made
// through their class factories and registered.
void BM_ReadBytesAndConstructObjects(benchmark::State& state) {
  const LevelFile& level = Level();
  std::vector<uint8_t> buffer(level.bytes);
  std::vector<ObjectBase*> made;
  made.reserve(kObjectCount);
  for (auto _ : state) {
    std::FILE* file = std::fopen(level.path.c_str(), "rb");
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    benchmark::DoNotOptimize(got);
    for (int32_t i = 0; i < kEntityCount; ++i) {
      made.push_back(ProduceObjectOfClass<EntityObject>());
      made.push_back(ProduceObjectOfClass<TransformComponent>());
    }
    benchmark::DoNotOptimize(made.data());

    state.PauseTiming();
    for (ObjectBase* object : made) DestroyObjectAndFree(object);
    made.clear();
    state.ResumeTiming();
  }
  Report(state);
}
BENCHMARK(BM_ReadBytesAndConstructObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The object store's whole road: one batch with a contiguous id block, the
// queue, registration, the after-load calls group by group.
void BM_LoadAndIntegrateLevel(benchmark::State& state) {
  const LevelFile& level = Level();
  // One store for the whole run, as in the player, which keeps it from
  // start-up to shutdown.
  auto* store = new PlayerObjectStoreManager(0, 2);
  int64_t woken = 0;
  for (auto _ : state) {
    if (store->LoadFileObjects(level.path.c_str(), nullptr, nullptr, -1, true, nullptr) != 0) {
      state.SkipWithError("the level does not load");
      break;
    }
    LoadedObjectQueue queue;
    store->MovePendingToQueue(queue);
    RegisterQueuedObjects(queue);
    AwakeQueuedObjects(queue);
    woken += queue.TotalCount();

    state.PauseTiming();
    for (int group = LoadedObjectQueue::kGroupCount - 1; group >= 0; --group)
      for (const LoadedObjectEntry& entry : queue.Group(group)) DestroyObjectAndFree(entry.object);
    queue.Release();
    state.ResumeTiming();
  }
  delete store;
  benchmark::DoNotOptimize(woken);
  Report(state);
}
BENCHMARK(BM_LoadAndIntegrateLevel)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
