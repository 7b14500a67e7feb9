// One wrapper per native object, bound under the instance-id lock; a
// destroyed object's wrapper answers as destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptThreads.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::script_binding_runtime_tests {
namespace {

using test::ScriptTestRuntime;

// Checks the pairing of native objects and script wrappers from both sides, by native address and
// by instance id, against a running script runtime. A test starts the runtime through
// ScriptTestRuntime::Manager(), makes objects with NewObject, has them bound, and frees them
// itself with DestroyObjectAndFree. Wrappers that are read after their objects are gone are held
// through GC handles, which the test frees at its end. Some tests add threads of their own, to
// race for a binding, to drop a wrapper from the stack, or to keep the collector at work.
const ScriptRuntimeApi& Api() { return GetScriptRuntimeApi(); }

ObjectBase* NewObject(int32_t classId) { return ProduceObject(ProduceObjectRequest{classId}); }

// The script answers with a boxed bool, read here as one byte. A null result counts as not alive,
// so null is not unboxed.
bool ScriptSaysAlive(ScriptObject* wrapper) {
  ScriptObject* result = test::CallTestStatic("CallTargets", "IsAlive", {wrapper});
  return result != nullptr && *static_cast<uint8_t*>(Api().ScriptApiObjectUnbox(result)) != 0;
}

// The first call makes the wrapper. Lookup by object, by id and by id from any thread must then
// all lead to that same wrapper, and the wrapper must lead back to the object.
TEST(ScriptBinding, OneWrapperPerObjectOfItsNativeClass) {
  ScriptTestRuntime::Manager();
  ObjectBase* transform = NewObject(TransformComponent::kClassId);
  ScriptObject* wrapper = GetOrCreateScriptObject(transform);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(GetOrCreateScriptObject(transform), wrapper);
  EXPECT_EQ(GetOrCreateScriptObjectForId(transform->GetInstanceId()), wrapper);
  EXPECT_EQ(GetOrCreateScriptObjectForIdFromAnyThread(transform->GetInstanceId(), true), wrapper);
  // NewObject hands out an ObjectBase pointer, so the wrapper's class has to come from the
  // object's own class and not from the pointer's type.
  EXPECT_STREQ(Api().ScriptApiClassGetName(Api().ScriptApiObjectGetClass(wrapper)), "TransformComponent");
  EXPECT_EQ(GetScriptObjectInstanceId(wrapper), transform->GetInstanceId());
  EXPECT_EQ(ReadWrapperNativeObject(wrapper), transform);
  EXPECT_EQ(GetNativeObjectOfWrapper(wrapper), transform);
  // Nothing maps to nothing in each direction: a null object and id 0 have no wrapper, and a null
  // wrapper has id 0.
  EXPECT_EQ(GetOrCreateScriptObject(nullptr), nullptr);
  EXPECT_EQ(GetOrCreateScriptObjectForId(0), nullptr);
  EXPECT_EQ(GetScriptObjectInstanceId(nullptr), 0);
  DestroyObjectAndFree(transform);
}

// Both wrappers start unbound. BindScriptObject returns the wrapper the object ends up with, so a
// caller must go on with the result and not with the wrapper it passed in.
TEST(ScriptBinding, ABoundWrapperIsKeptAndAnotherOneIsRefused) {
  ScriptTestRuntime::Manager();
  ObjectBase* transform = NewObject(TransformComponent::kClassId);
  ScriptObject* first = NewScriptObjectForClassId(TransformComponent::kClassId);
  ScriptObject* second = NewScriptObjectForClassId(TransformComponent::kClassId);
  EXPECT_EQ(BindScriptObject(first, transform), first);
  EXPECT_EQ(BindScriptObject(second, transform), first);
  // The refused wrapper is left untouched, with id 0 and no address, so it can't pass for the
  // transform.
  EXPECT_EQ(GetScriptObjectInstanceId(second), 0);
  EXPECT_EQ(ReadWrapperNativeObject(second), nullptr);
  DestroyObjectAndFree(transform);
}

// Equality is checked twice on the same pair: the wrappers differ while both objects live, and are
// equal once both count as none.
TEST(ScriptBinding, ADestroyedObjectsWrapperEqualsNone) {
  ScriptTestRuntime::Manager();
  ObjectBase* a = NewObject(TransformComponent::kClassId);
  ObjectBase* b = NewObject(TransformComponent::kClassId);
  ScriptObject* wrapperA = GetOrCreateScriptObject(a);
  ScriptObject* wrapperB = GetOrCreateScriptObject(b);
  // The wrappers are used after their objects are freed, so the test keeps them alive itself.
  const ScriptGcHandle keepA = Api().ScriptApiGcHandleNew(wrapperA, 1);
  const ScriptGcHandle keepB = Api().ScriptApiGcHandleNew(wrapperB, 1);
  EXPECT_TRUE(ScriptSaysAlive(wrapperA));
  EXPECT_FALSE(ScriptObjectsEqual(wrapperA, wrapperB));
  EXPECT_FALSE(ScriptObjectsEqual(wrapperA, nullptr));
  // Copied while the object still exists, because the comparison below comes after it has been
  // freed.
  const InstanceId idA = a->GetInstanceId();
  DestroyObjectAndFree(a);
  DestroyObjectAndFree(b);
  // The wrappers keep their ids but no native address.
  EXPECT_EQ(GetScriptObjectInstanceId(wrapperA), idA);
  EXPECT_EQ(ReadWrapperNativeObject(wrapperA), nullptr);
  EXPECT_FALSE(ScriptSaysAlive(wrapperA));
  EXPECT_TRUE(ScriptObjectsEqual(wrapperA, nullptr));
  // The two still carry different ids. They are equal only because each one equals none.
  EXPECT_TRUE(ScriptObjectsEqual(wrapperA, wrapperB));
  EXPECT_TRUE(ScriptObjectsEqual(nullptr, nullptr));
  // The script sees the same through its equality operator.
  ScriptObject* same = test::CallTestStatic("CallTargets", "SameObject", {wrapperA, wrapperB});
  EXPECT_NE(*static_cast<uint8_t*>(Api().ScriptApiObjectUnbox(same)), 0);
  Api().ScriptApiGcHandleFree(keepA);
  Api().ScriptApiGcHandleFree(keepB);
}

// Resolving by id matters in both directions: the stale wrapper must match its own object and must
// not match another one.
TEST(ScriptBinding, AWrapperWithoutAddressFollowsItsInstanceId) {
  ScriptTestRuntime::Manager();
  ObjectBase* transform = NewObject(TransformComponent::kClassId);
  ScriptObject* bound = GetOrCreateScriptObject(transform);
  // A wrapper of the same object whose address is gone (the object was
  // unloaded and loaded again) still resolves by id.
  ScriptObject* stale = NewScriptObjectForClassId(TransformComponent::kClassId);
  // Written directly because BindScriptObject would refuse a second wrapper for a transform that
  // is already bound.
  WriteWrapperBinding(stale, transform->GetInstanceId(), nullptr);
  EXPECT_TRUE(ScriptObjectsEqual(stale, bound));
  EXPECT_EQ(GetNativeObjectOfWrapper(stale), transform);
  ObjectBase* other = NewObject(TransformComponent::kClassId);
  // Both objects are alive here and their ids differ, so a missing address alone doesn't make
  // wrappers equal.
  EXPECT_FALSE(ScriptObjectsEqual(stale, GetOrCreateScriptObject(other)));
  DestroyObjectAndFree(transform);
  DestroyObjectAndFree(other);
}

// The same script method is called before and after the destruction, so the only thing that
// changes is the state of the component behind the wrapper.
TEST(ScriptBinding, NativeFunctionsRaiseForADestroyedObject) {
  ScriptTestRuntime::Manager();
  auto* entity = static_cast<EntityObject*>(NewObject(EntityObject::kClassId));
  auto* transform = static_cast<TransformComponent*>(NewObject(TransformComponent::kClassId));
  // The script's answer is built from the entity's id, so the component needs an entity before the
  // first call.
  entity->AttachComponent(transform);
  ScriptObject* wrapper = GetOrCreateScriptObject(transform);
  const ScriptGcHandle keep = Api().ScriptApiGcHandleNew(wrapper, 1);
  const std::string expected = "entity " + std::to_string(entity->GetInstanceId());
  EXPECT_EQ(test::TextOf(test::CallTestStatic("CallTargets", "EntityOfComponent", {wrapper})), expected);
  DestroyObjectAndFree(entity);
  DestroyObjectAndFree(transform);
  // The script method returns the exception's name as text, so the raise is seen here as an
  // ordinary result.
  EXPECT_EQ(test::TextOf(test::CallTestStatic("CallTargets", "EntityOfComponent", {wrapper})),
            "NullReferenceException");
  Api().ScriptApiGcHandleFree(keep);
}

// Both threads ask for a wrapper of the same 200 objects in the same order, so their first
// requests for an object fall close together.
TEST(ScriptBinding, RacingThreadsBindOneWrapper) {
  ScriptTestRuntime::Manager();
  constexpr int kObjects = 200;
  std::vector<ObjectBase*> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(NewObject(TransformComponent::kClassId));
  // Each side writes only its own vectors, and the main thread reads them after both joins, so
  // they need no lock.
  std::vector<ScriptObject*> seen[2] = {std::vector<ScriptObject*>(kObjects), std::vector<ScriptObject*>(kObjects)};
  // Whether the wrapper a thread was given already named its object there:
  // the binding is complete before the wrapper can be found.
  std::vector<char> named[2] = {std::vector<char>(kObjects), std::vector<char>(kObjects)};
  // Holds each thread back until the other has arrived. Without it the first could bind all
  // objects before the second begins.
  std::atomic<int> ready{0};
  auto race = [&](int side) {
    // Declared first so that it outlives every script call the thread makes.
    ScriptThreadScope scope;
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kObjects; ++i) {
      const size_t index = static_cast<size_t>(i);
      ScriptObject* wrapper = GetOrCreateScriptObject(objects[index]);
      seen[side][index] = wrapper;
      named[side][index] = GetNativeObjectOfWrapper(wrapper) == objects[index] &&
                           GetScriptObjectInstanceId(wrapper) == objects[index]->GetInstanceId();
    }
  };
  std::thread first(race, 0);
  std::thread second(race, 1);
  first.join();
  second.join();
  for (int i = 0; i < kObjects; ++i) {
    const size_t index = static_cast<size_t>(i);
    // Two null results would compare equal below, so null is ruled out first.
    ASSERT_NE(seen[0][index], nullptr);
    EXPECT_EQ(seen[0][index], seen[1][index]);
    // The object itself must also hold the wrapper that both threads were given.
    EXPECT_EQ(objects[index]->GetScriptObject(), seen[0][index]);
    EXPECT_TRUE(named[0][index] && named[1][index]) << "object " << i;
  }
  for (ObjectBase* object : objects) DestroyObjectAndFree(object);
}

// A null object keeps its place in the array: two entries go in, and the length is 2 with the
// wrapper first and null second.
TEST(ScriptBinding, ArraysOfWrappersKeepNoneAsNone) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ObjectBase* transform = NewObject(TransformComponent::kClassId);
  ScriptArray* array = NewScriptObjectArray({transform, nullptr}, manager.GetEngineClass(kEngineComponentClass));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(Api().ScriptApiArrayLength(array), 2u);
  // The array holds references, so an element is one pointer wide and elements[1] is the entry
  // right after the first.
  auto** elements = reinterpret_cast<ScriptObject**>(Api().ScriptApiArrayElementAddress(array, sizeof(void*), 0));
  // The test asks for no wrapper itself, so making the array has to bind one.
  EXPECT_EQ(elements[0], transform->GetScriptObject());
  EXPECT_EQ(elements[1], nullptr);
  DestroyObjectAndFree(transform);
}

TEST(ScriptBinding, ARecordSlotKeepsItsWrapperWhileScriptsDo) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ScriptClass* recordClass = manager.GetEngineClass(kEngineNativeRecordClass);
  ASSERT_NE(recordClass, nullptr);
  // A slot starts at 0, and the first request stores a handle in it.
  ScriptGcHandle slot = 0;
  EXPECT_EQ(GetOrCreateScriptObjectInSlot(nullptr, recordClass), nullptr);
  ScriptObject* first = GetOrCreateScriptObjectInSlot(&slot, recordClass);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetOrCreateScriptObjectInSlot(&slot, recordClass), first);
  // The wrapper stores the address of the slot and not a copy of the handle, so a slot must stay
  // in place while its wrapper is in use.
  EXPECT_EQ(ReadScriptField<ScriptGcHandle*>(first, GetScriptObjectLayout().nativeRecordSlotOffset), &slot);
  // A wrapper that scripts no longer hold is collected, and the next request
  // replaces its stale handle. The wrapper is made on a thread of its own so
  // that no stack of a live thread still points at it.
  ScriptGcHandle other = 0;
  std::thread maker([&] {
    ScriptThreadScope scope;
    GetOrCreateScriptObjectInSlot(&other, recordClass);
  });
  maker.join();
  // Collects up to three times and stops as soon as the handle has lost its target.
  for (int i = 0; i < 3 && GetScriptGcHandleTarget(other) != nullptr; ++i)
    Api().ScriptApiGcCollect(Api().ScriptApiGcMaxGeneration());
  // The remake below proves nothing unless the old wrapper is really gone, so the test ends here
  // otherwise.
  ASSERT_EQ(GetScriptGcHandleTarget(other), nullptr);
  ScriptObject* remade = GetOrCreateScriptObjectInSlot(&other, recordClass);
  ASSERT_NE(remade, nullptr);
  EXPECT_EQ(GetScriptGcHandleTarget(other), remade);
  // Both slots are locals of this test, so it frees the handles left in them.
  FreeScriptGcHandle(other);
  FreeScriptGcHandle(slot);
}

// Native code makes wrappers (for the arguments of messages, for the
// results of native functions) through a runtime call that the runtime does
// not wrap in its unsafe state. Another attached thread makes objects and
// asks for collections without pause meanwhile, so that the collector's
// lock is held whenever the main thread reaches for it.
TEST(ScriptBinding, WrappersAreMadeFromNativeCodeWhileAnotherThreadKeepsTheCollectorBusy) {
  ScriptTestRuntime::Manager();
  std::atomic<bool> stop{false};
  std::atomic<int> collections{0};
  std::thread busy([&] {
    // The thread is started by native code and has to attach before its first runtime call.
    ASSERT_TRUE(EnsureThreadAttachedToScripts());
    ScriptClass* objectClass = Api().ScriptApiGetRootObjectClass();
    while (!stop.load()) {
      // The results are dropped, so each pass leaves garbage for the collection that follows.
      for (int i = 0; i < 64; ++i) Api().ScriptApiObjectNew(Api().ScriptApiGetRootDomain(), objectClass);
      Api().ScriptApiGcCollect(0);
      ++collections;
    }
  });
  while (collections.load() < 2) std::this_thread::yield();
  // The wait above lets two passes finish first, so the collector is already busy. 40 rounds of
  // 500 objects bind 20000 wrappers, and 50000 unbound ones per round add two million more.
  constexpr int kRounds = 40;
  constexpr int kObjects = 500;
  // A wrong binding leaves it one short and a failed unbound wrapper takes one off, so failures
  // can't cancel out and the total is 20000 only if none occurred.
  int made = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ObjectBase*> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(NewObject(TransformComponent::kClassId));
    for (ObjectBase* object : objects) {
      ScriptObject* wrapper = GetOrCreateScriptObject(object);
      if (wrapper != nullptr && GetNativeObjectOfWrapper(wrapper) == object) ++made;
    }
    for (ObjectBase* object : objects) DestroyObjectAndFree(object);
    // Wrappers nobody binds, as many as a busy frame makes.
    for (int i = 0; i < 100 * kObjects; ++i)
      if (NewScriptObjectForClassId(TransformComponent::kClassId) == nullptr) --made;
  }
  // Has to come before the join, since the busy thread loops until it sees the flag.
  stop = true;
  busy.join();
  EXPECT_EQ(made, kRounds * kObjects);
  EXPECT_GT(collections.load(), 2);
}

}  // namespace
}  // namespace orrery::script_binding_runtime_tests
