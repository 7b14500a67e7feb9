// The object model's two hot paths against peers in the same binary:
//  - resolving instance ids (ResolveHandle: on the main thread one unlocked
//    probe of the dense id map) against a std::unordered_map<int, void*>
//    lookup of the same ids in the same order, for a small and a large
//    object population (the id map holds only the population measured); a
//    second peer hashes the ids as the id map does;
//  - sending one message to every component of 10k entities with 4
//    components each, against a plain loop of virtual calls on the same
//    components.
// Each benchmark reports lookups or deliveries per second (items_per_second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdMap.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/NameLists.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"

namespace orrery {
namespace {

constexpr int32_t kCounterClassId = 210;  // a hole of the class list
constexpr size_t kLookupsPerIteration = 1000000;
constexpr int kEntityCount = 10000;
constexpr int kComponentsPerEntity = 4;

MessageIdentifier kCountMessage("BenchCount", 0, kMessageArgumentNone);

// A component that counts the messages it receives (through the message
// table) and the calls it receives (through a virtual call, the peer).
class CounterComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(CounterComponent, ComponentBase, kCounterClassId)
 public:
  CounterComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  virtual void Count() { ++count; }
  int64_t count = 0;
};

void CounterComponent::RegisterClass() { RegisterConcreteClass<CounterComponent>(); }

int32_t HandleCount(ObjectBase* receiver, int32_t, MessageArgument*) {
  ++static_cast<CounterComponent*>(receiver)->count;
  return 1;
}

void RegisterCounterHandlers() { RegisterMessageHandler(kCounterClassId, kCountMessage, &HandleCount, 0); }

// The core runtime's start-up, as far as the object model goes.
void EnsureObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  SetMainThreadId(GetCurrentThreadId());
  RegisterAllClasses();
  GetClassInitTable().Add(kCounterClassId, &CounterComponent::RegisterClass, &RegisterCounterHandlers, nullptr,
                          nullptr);
  BuildObjectModelTables();
  RunClassInitHooks();
  BuildMessageDispatchTable();
}

struct Population {
  std::vector<ObjectBase*> objects;
  std::vector<InstanceId> lookups;  // random ids of the population
  std::unordered_map<int, void*> peer;
  // The same peer with the id map's hash, which spreads sequential ids.
  std::unordered_map<int, void*, JenkinsIdHash> hashedPeer;

  explicit Population(size_t count) {
    EnsureObjectModel();
    objects.reserve(count);
    peer.reserve(count);
    hashedPeer.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
      objects.push_back(object);
      peer.emplace(object->GetInstanceId(), object);
      hashedPeer.emplace(object->GetInstanceId(), object);
    }
    std::mt19937 random(20240601);
    std::uniform_int_distribution<size_t> pick(0, count - 1);
    lookups.resize(kLookupsPerIteration);
    for (InstanceId& id : lookups) id = objects[pick(random)]->GetInstanceId();
  }
  ~Population() {
    for (ObjectBase* object : objects) DestroyObjectAndFree(object);
  }
};

// One population lives at a time, so that the id map holds the population
// being measured and nothing else, as the peers' maps do, whatever order the
// cases run in (the "buckets" counter shows the table it was measured with).
Population& PopulationOf(size_t count) {
  static Population* current = nullptr;
  if (current == nullptr || current->objects.size() != count) {
    delete current;
    current = new Population(count);
  }
  return *current;
}

void BM_ResolveHandle(benchmark::State& state) {
  Population& population = PopulationOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (InstanceId id : population.lookups) sum += reinterpret_cast<uintptr_t>(ResolveHandle(id));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLookupsPerIteration));
  state.counters["buckets"] = static_cast<double>(GetInstanceIdMapBucketCount());
}
BENCHMARK(BM_ResolveHandle)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookup(benchmark::State& state) {
  Population& population = PopulationOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (InstanceId id : population.lookups) {
      auto it = population.peer.find(id);
      sum += reinterpret_cast<uintptr_t>(it != population.peer.end() ? it->second : nullptr);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLookupsPerIteration));
  state.counters["buckets"] = static_cast<double>(population.peer.bucket_count());
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapHashedLookup(benchmark::State& state) {
  Population& population = PopulationOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (InstanceId id : population.lookups) {
      auto it = population.hashedPeer.find(id);
      sum += reinterpret_cast<uintptr_t>(it != population.hashedPeer.end() ? it->second : nullptr);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLookupsPerIteration));
}
BENCHMARK(BM_UnorderedMapHashedLookup)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

struct Scene {
  std::vector<EntityObject*> entities;
  std::vector<CounterComponent*> components;

  Scene() {
    EnsureObjectModel();
    for (int e = 0; e < kEntityCount; ++e) {
      auto* entity = ProduceObjectOfClass<EntityObject>();
      for (int c = 0; c < kComponentsPerEntity; ++c) {
        auto* component = ProduceObjectOfClass<CounterComponent>();
        entity->AddComponentEntry(component);
        components.push_back(component);
      }
      entities.push_back(entity);
    }
  }
};

Scene& GetScene() {
  static Scene* scene = new Scene();
  return *scene;
}

void BM_SendMessageToEntities(benchmark::State& state) {
  Scene& scene = GetScene();
  for (auto _ : state) {
    for (EntityObject* entity : scene.entities) entity->SendMessageToComponents(kCountMessage, nullptr);
  }
  benchmark::DoNotOptimize(scene.components.front()->count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntityCount * kComponentsPerEntity);
}
BENCHMARK(BM_SendMessageToEntities)->Unit(benchmark::kMicrosecond);

// A message no component handles: one bit test per component.
MessageIdentifier kIgnoredMessage("BenchIgnored", 0, kMessageArgumentNone);

void BM_SendUnhandledMessageToEntities(benchmark::State& state) {
  Scene& scene = GetScene();
  for (auto _ : state) {
    for (EntityObject* entity : scene.entities) entity->SendMessageToComponents(kIgnoredMessage, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntityCount * kComponentsPerEntity);
}
BENCHMARK(BM_SendUnhandledMessageToEntities)->Unit(benchmark::kMicrosecond);

// The peer: the same components called through a virtual function, entity
// by entity, with the pointers already at hand.
void BM_VirtualCallPeer(benchmark::State& state) {
  Scene& scene = GetScene();
  for (auto _ : state) {
    for (EntityObject* entity : scene.entities) {
      for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
        static_cast<CounterComponent*>(entity->GetComponentEntries()[static_cast<size_t>(i)].component.Peek())->Count();
    }
  }
  benchmark::DoNotOptimize(scene.components.front()->count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntityCount * kComponentsPerEntity);
}
BENCHMARK(BM_VirtualCallPeer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
