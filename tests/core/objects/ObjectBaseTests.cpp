/*
 * Tests the base object model: state kept on each object, script handles, the manager table,
 * component ownership and how it is archived, callback lists and colour rounding. Tests that need
 * objects call EnsureObjectModel first, build instances through ProduceObject or
 * ProduceObjectOfClass and destroy them by hand, since they are held as raw pointers. Several
 * tests change process-wide state, namely the script hooks, the file reference hooks and the
 * manager table. They reset it before ending, because later tests in the same process use the same
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/ColorConversion.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectCallbackList.h"
#include "core/objects/ObjectNotes.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ScriptBindingHooks.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/PageProviders.h"
#include "ObjectModelTestEnvironment.h"
#include "TestArchive.h"

namespace object_base_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// ---------------------------------------------------------------------------
// Object state

TEST(ObjectBase, ConstructionClearsStateAndKeepsTheLabel) {
  EnsureObjectModel();
  // The third request field is the label, which the object has to report back unchanged while its
  // other state starts at zero.
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0, 33});
  EXPECT_EQ(object->GetLabel(), 33);
  EXPECT_FALSE(object->IsPersistent());
  EXPECT_EQ(object->GetObjectFlags(), 0u);
  EXPECT_EQ(object->GetObjectMarks(), 0u);
  EXPECT_EQ(object->GetScriptObject(), nullptr);
  EXPECT_EQ(object->GetScriptHandle(), 0u);
  object->SetPersistent(true);
  EXPECT_TRUE(object->IsPersistent());
  object->SetPersistent(false);
  EXPECT_FALSE(object->IsPersistent());
  DestroyObjectAndFree(object);
}

TEST(ObjectBase, ObjectFlagsAndMarksAreSeparateFields) {
  EnsureObjectModel();
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  object->SetObjectFlags(0xFFFF5);  // only the low 4 bits are flags
  EXPECT_EQ(object->GetObjectFlags(), 0x5u);
  // Marks are written after the flags, so a setter that overwrote shared storage would show up as
  // a changed flag value below.
  object->SetObjectMarks(0x30);
  EXPECT_EQ(object->GetObjectMarks(), 0x30u);
  EXPECT_EQ(object->GetObjectFlags(), 0x5u);
  // 0x5 has bits 0 and 2 set. It lacks bit 1, so "all of 0x7" fails; "any of 0x6" passes through
  // bit 2, and 0x2 alone matches nothing.
  EXPECT_TRUE(object->HasAllObjectFlags(0x5));
  EXPECT_FALSE(object->HasAllObjectFlags(0x7));
  EXPECT_TRUE(object->HasAnyObjectFlags(0x6));
  EXPECT_FALSE(object->HasAnyObjectFlags(0x2));
  DestroyObjectAndFree(object);
}

TEST(ObjectBase, FactoriesBuildObjectsOfTheirClass) {
  EnsureObjectModel();
  // The bare ids 78 and 52 are manager classes, expected in slots 2 and 12 of the manager table,
  // so the factories are tried on managers as well as on entities and components.
  for (int32_t classId : {kContentObjectClassId, kEntityClassId, kComponentClassId, kTransformClassId, 78, 52}) {
    ObjectBase* object = ProduceObject(ProduceObjectRequest{classId, 0, 29});
    ASSERT_NE(object, nullptr) << classId;
    EXPECT_EQ(object->GetClassId(), classId);
    EXPECT_EQ(object->GetLabel(), 29);
    // Every class must come out on a 16-byte boundary, whatever its size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
    DestroyObjectAndFree(object);
  }
}

// ---------------------------------------------------------------------------
// Script binding

struct FakeScriptRuntime {
  // The hooks are plain function pointers with no context argument, so the static functions below
  // reach the running test's handles through this pointer. It is returned by reference so that
  // SetUp and TearDown can assign it. It is null outside a ScriptBindingTest, and the hook
  // functions use it without checking.
  static FakeScriptRuntime*& Current() {
    static FakeScriptRuntime* current = nullptr;
    return current;
  }
  // An entry outlives its target: collection nulls the target of a weak handle, but the entry
  // stays in the map until Free removes it.
  struct Handle {
    void* target;
    bool weak;
    bool pinned;
  };
  std::map<ScriptHandle, Handle> handles;
  std::vector<void*> clearedNativePointers;
  // Counting from a nonzero value keeps issued handles distinct from 0, which GetScriptHandle
  // returns when nothing is bound.
  ScriptHandle next = 10;

  static ScriptHandle NewStrong(void* object, bool pinned) {
    FakeScriptRuntime& runtime = *Current();
    runtime.handles[runtime.next] = Handle{object, false, pinned};
    return runtime.next++;
  }
  // The pinned argument is ignored, and a weak handle is recorded as unpinned.
  static ScriptHandle NewWeak(void* object, bool) {
    FakeScriptRuntime& runtime = *Current();
    runtime.handles[runtime.next] = Handle{object, true, false};
    return runtime.next++;
  }
  static void Free(ScriptHandle handle) { Current()->handles.erase(handle); }
  // Gives null both for a handle that was never issued or is already freed and for a weak one
  // whose target was collected.
  static void* Target(ScriptHandle handle) {
    auto it = Current()->handles.find(handle);
    return it != Current()->handles.end() ? it->second.target : nullptr;
  }
  static void ClearNative(void* object) { Current()->clearedNativePointers.push_back(object); }
  // The collector took every weakly held object.
  void Collect() {
    // Strong entries keep their targets. Weak entries lose only the target, so the code under test
    // still has to free the dead handle itself.
    for (auto& [handle, entry] : handles)
      if (entry.weak) entry.target = nullptr;
  }
};

// Routes the script hooks to a fake runtime for the length of one test and supplies one unbound
// object. TearDown doubles as a leak check: whatever a test leaves bound must be released when the
// object is destroyed.
class ScriptBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureObjectModel();
    FakeScriptRuntime::Current() = &runtime_;
    hooks_.newStrongHandle = &FakeScriptRuntime::NewStrong;
    hooks_.newWeakHandle = &FakeScriptRuntime::NewWeak;
    hooks_.freeHandle = &FakeScriptRuntime::Free;
    hooks_.getHandleTarget = &FakeScriptRuntime::Target;
    hooks_.clearNativePointer = &FakeScriptRuntime::ClearNative;
    // Read before the swap, so that TearDown can put the earlier hooks back.
    previous_ = GetScriptBindingHooks();
    SetScriptBindingHooks(&hooks_);
    object_ = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  }
  void TearDown() override {
    // Destroyed while the fake hooks are still installed, because a test may end with the object
    // bound and its handle has to be freed through them. Only after that can the handle map be
    // expected to be empty.
    DestroyObjectAndFree(object_);
    EXPECT_TRUE(runtime_.handles.empty());  // nothing leaked
    SetScriptBindingHooks(previous_);
    FakeScriptRuntime::Current() = nullptr;
  }

  FakeScriptRuntime runtime_;
  ScriptBindingHooks hooks_;
  const ScriptBindingHooks* previous_ = nullptr;
  ObjectBase* object_ = nullptr;
  // Only the address matters; it stands for a script-side object and its value is not read.
  int scriptObject_ = 0;
};

TEST_F(ScriptBindingTest, BindingHoldsAPinnedStrongHandleUntilReleased) {
  object_->SetScriptObject(&scriptObject_);
  ASSERT_EQ(runtime_.handles.size(), 1u);
  EXPECT_TRUE(runtime_.handles.begin()->second.pinned);
  EXPECT_EQ(object_->GetScriptObject(), &scriptObject_);
  // Unbinding has two effects that are checked separately: the handle is freed, and the script
  // object is told once that its native side is gone.
  object_->SetScriptObject(nullptr);
  EXPECT_TRUE(runtime_.handles.empty());
  EXPECT_EQ(runtime_.clearedNativePointers, std::vector<void*>{&scriptObject_});
  EXPECT_EQ(object_->GetScriptHandle(), 0u);
}

TEST_F(ScriptBindingTest, WeakReferenceBecomesStrongWhileTheTargetLives) {
  object_->SetScriptObject(&scriptObject_);
  object_->MakeScriptReferenceWeak();
  // A weak reference does not count as a binding here: the getter gives null although the target
  // is still alive. The single remaining handle shows that the strong one was freed when the weak
  // one was made.
  EXPECT_EQ(object_->GetScriptObject(), nullptr);
  ASSERT_EQ(runtime_.handles.size(), 1u);
  EXPECT_TRUE(runtime_.handles.begin()->second.weak);
  // The target is still reachable through the weak handle, so a strong handle can replace it. The
  // count stays at one, so the weak handle must not be left behind.
  EXPECT_TRUE(object_->MakeScriptReferenceStrong());
  EXPECT_EQ(object_->GetScriptObject(), &scriptObject_);
  ASSERT_EQ(runtime_.handles.size(), 1u);
  EXPECT_FALSE(runtime_.handles.begin()->second.weak);
}

TEST_F(ScriptBindingTest, StrongAfterCollectionFailsAndLeavesNoHandle) {
  object_->SetScriptObject(&scriptObject_);
  object_->MakeScriptReferenceWeak();
  runtime_.Collect();
  // The weak handle now leads to null, so there is nothing to bind again. The failed call must
  // also free that dead handle and reset the stored value to 0.
  EXPECT_FALSE(object_->MakeScriptReferenceStrong());
  EXPECT_EQ(object_->GetScriptHandle(), 0u);
  EXPECT_TRUE(runtime_.handles.empty());
}

TEST_F(ScriptBindingTest, DestroyingABoundObjectReleasesItsScriptObject) {
  // A second object is used so that its destruction can be checked inside the test; the fixture's
  // own object stays unbound and adds no handles.
  ObjectBase* other = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  other->SetScriptObject(&scriptObject_);
  DestroyObjectAndFree(other);
  EXPECT_TRUE(runtime_.handles.empty());
  EXPECT_EQ(runtime_.clearedNativePointers, std::vector<void*>{&scriptObject_});
}

TEST(ScriptBinding, WithoutTheRuntimeBindingIsRefused) {
  EnsureObjectModel();
  const ScriptBindingHooks* previous = GetScriptBindingHooks();
  // Null hooks stand for a program without a script runtime. Binding must then leave the object
  // unbound and raise exactly one report.
  SetScriptBindingHooks(nullptr);
  ReportCapture capture;
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  int scriptObject = 0;
  object->SetScriptObject(&scriptObject);
  EXPECT_EQ(object->GetScriptObject(), nullptr);
  EXPECT_EQ(capture.Count(), 1u);
  DestroyObjectAndFree(object);
  SetScriptBindingHooks(previous);
}

// ---------------------------------------------------------------------------
// Manager table

TEST(ManagerTable, StartsEmptyAndFillsExpectedClassesFromTheRegistry) {
  EnsureObjectModel();
  // A local table, apart from the one GetManagerTable returns, so Initialize is seen working from
  // a zeroed state.
  ManagerTable fresh{};
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    EXPECT_EQ(fresh.managers[slot], nullptr);
    EXPECT_EQ(fresh.expectedClassIds[slot], 0);
  }
  fresh.Initialize();
  // The position is the slot number: slot 0 expects class 129 and slot 10 expects class 55.
  // Managers are reached by slot, so changing the order changes which manager a caller gets.
  const int32_t expected[kManagerSlotCount] = {129, 13, 78, 11, 94, 116, 30, 5, 71, 98, 55, 141,
                                               52,  47, 147, 149, 155, 126, 29, 104, 127, 157, 196};
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) EXPECT_EQ(fresh.expectedClassIds[slot], expected[slot]) << slot;
}

TEST(ManagerTable, AllSlotsAreFilledAndReachedByIndexAndDestroyingClearsThem) {
  EnsureObjectModel();
  const ManagerTable& table = GetManagerTable();
  std::vector<ManagerBase*> managers;
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    const int32_t classId = table.expectedClassIds[slot];
    ASSERT_GE(classId, 0) << slot;
    auto* manager = static_cast<ManagerBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
    ASSERT_NE(manager, nullptr) << slot;
    EXPECT_TRUE(IsClassDerivedFrom(manager->GetClassId(), kManagerBaseClassId));
    // Global managers must fill exactly the slots below kGlobalManagerSlotCount; one found above
    // that limit, or another kind below it, fails the check.
    EXPECT_EQ(IsClassDerivedFrom(manager->GetClassId(), kGlobalManagerBaseClassId), slot < kGlobalManagerSlotCount);
    SetManagerByIndex(slot, manager);
    managers.push_back(manager);
  }
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    EXPECT_EQ(GetManagerByIndex(slot), managers[static_cast<size_t>(slot)]);
    EXPECT_EQ(GetManagerInterface(slot), managers[static_cast<size_t>(slot)]);
  }
  // The slots run from 0 to 22, so 23 is the first index past the end. Indices outside the range
  // give null.
  EXPECT_EQ(GetManagerByIndex(23), nullptr);
  EXPECT_EQ(GetManagerByIndex(-1), nullptr);
  // The exact-class lookup answers from the class recorded when the slot
  // was set: the right class gives the manager, any other class nothing. A
  // placeholder (the classes of subsystems this program lacks; the physics
  // world's among them) answers its class's id but is a bare manager, which
  // the lookup's callers would cast to the real class: it gives nothing.
  bool sawPlaceholder = false;
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) {
    const int32_t classId = managers[static_cast<size_t>(slot)]->GetClassId();
    const ClassInfo* info = FindClassInfo(classId);
    ASSERT_NE(info, nullptr) << slot;
    sawPlaceholder = sawPlaceholder || info->isPlaceholder != 0;
    EXPECT_EQ(GetManagerByIndexOfExactClass(slot, classId),
              info->isPlaceholder != 0 ? nullptr : managers[static_cast<size_t>(slot)])
        << slot;
    // Being derived from the asked class is not enough: each manager derives from the manager
    // base, yet asking for the base gives null.
    EXPECT_EQ(GetManagerByIndexOfExactClass(slot, kManagerBaseClassId), nullptr) << slot;
  }
  // Guards the loop above: without at least one placeholder, its null branch would pass without
  // having been tried.
  EXPECT_TRUE(sawPlaceholder);
  // Class 55 is the class slot 10 expects, and the slot is filled, but the class is a placeholder.
  EXPECT_EQ(GetManagerByIndexOfExactClass(10, 55), nullptr);
  EXPECT_NE(GetFrameTimeManager(), nullptr);
  EXPECT_EQ(GetManagerByIndexOfExactClass(23, managers[0]->GetClassId()), nullptr);
  // A manager of another class in the frame-time slot is not taken for the
  // frame-time manager.
  SetManagerByIndex(kManagerSlotFrameTime, managers[kManagerSlotTimers]);
  EXPECT_EQ(GetFrameTimeManager(), nullptr);
  // The timer manager now sits in two slots and must still be found through its own.
  EXPECT_EQ(GetTimerScheduler(), managers[kManagerSlotTimers]);
  SetManagerByIndex(kManagerSlotFrameTime, managers[kManagerSlotFrameTime]);
  EXPECT_EQ(GetFrameTimeManager(), managers[kManagerSlotFrameTime]);

  // One manager in two slots: destroying it clears both and no other.
  SetManagerByIndex(20, managers[7]);
  // managers[20] has just been displaced from slot 20, so destroying it must not disturb the
  // manager that took its place. Destroying managers[7] must then empty slots 7 and 20 and leave
  // slot 8 alone.
  DestroyObjectAndFree(managers[20]);
  DestroyObjectAndFree(managers[7]);
  EXPECT_EQ(GetManagerByIndex(7), nullptr);
  EXPECT_EQ(GetFrameTimeManager(), nullptr);
  EXPECT_EQ(GetManagerByIndex(20), nullptr);
  EXPECT_EQ(GetManagerByIndex(8), managers[8]);
  // Setting a slot to null only empties it. The manager itself still exists and is freed by the
  // loop below.
  SetManagerByIndex(8, nullptr);
  EXPECT_EQ(GetManagerByIndex(8), nullptr);
  // Slots 7 and 20 are skipped because their managers were freed above, and freeing them again
  // would touch dead memory.
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot)
    if (slot != 7 && slot != 20) DestroyObjectAndFree(managers[static_cast<size_t>(slot)]);
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) EXPECT_EQ(GetManagerByIndex(slot), nullptr);
}

// ---------------------------------------------------------------------------
// Components: names, attachment checks, stored owner

TEST(ComponentBase, NameComesFromTheOwnerOrTheClass) {
  EnsureObjectModel();
  auto* component = ProduceObjectOfClass<ComponentBase>();
  EXPECT_STREQ(component->GetName(), "ComponentBase");
  // A component has no name of its own: without an entity it reports its class name, and there is
  // nowhere to store a new one. Once attached, both calls go through to the entity.
  EXPECT_FALSE(component->SetName("x"));
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName("Lamp");
  entity->AddComponentEntry(component);
  EXPECT_STREQ(component->GetName(), "Lamp");
  EXPECT_TRUE(component->SetName("Torch"));
  EXPECT_STREQ(entity->GetName(), "Torch");
  DestroyEntityWithComponents(entity);
}

TEST(ComponentBase, CheckAttachmentRepairsOrNotesAMissingLink) {
  EnsureObjectModel();
  ReportCapture capture;
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* listedNowhere = ProduceObjectOfClass<ComponentBase>();
  // Sets only the component's side of the link. The entity's component list does not know about
  // it, which is the mismatch CheckAttachment must find and repair by adding the entry.
  listedNowhere->SetEntity(entity);
  listedNowhere->CheckAttachment();
  EXPECT_EQ(entity->GetComponentIndex(listedNowhere), 0);
  ASSERT_EQ(capture.Count(), 1u);
  // The report is filed under the entity, whose list was changed, not under the component.
  EXPECT_EQ(capture.Reports()[0].instanceId, entity->GetInstanceId());

  auto* ownerless = ProduceObjectOfClass<ComponentBase>();
  // With no owner there is nothing to repair, so the finding is kept as a note under the
  // component's instance id.
  ownerless->CheckAttachment();
  const LabeledString* note = FindObjectNote(ownerless->GetInstanceId());
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->Size(), 29u);
  // A behaviour without an entity is accepted, so the same check leaves no note for it.
  auto* behaviour = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{kRecordingBehaviourClassId, 0}));
  behaviour->CheckAttachment();
  EXPECT_EQ(FindObjectNote(behaviour->GetInstanceId()), nullptr);

  // Saved before the object is freed, since the id is needed afterwards to show that the note went
  // away with it.
  const InstanceId ownerlessId = ownerless->GetInstanceId();
  DestroyObjectAndFree(ownerless);
  EXPECT_EQ(FindObjectNote(ownerlessId), nullptr);
  DestroyObjectAndFree(behaviour);
  DestroyEntityWithComponents(entity);
}

TEST(ComponentBase, WritesItsOwnerAsTheHeldIdUnlessHierarchyLinksAreSkipped) {
  EnsureObjectModel();
  auto* component = ProduceObjectOfClass<ComponentBase>();
  component->OwnerReference().SetInstanceId(1234);  // not resolved yet
  TestWriter writer;
  component->Transfer(writer);
  std::vector<uint8_t> expected;
  // The owner takes two words: the id exactly as held, then a zero. The id 1234 is written without
  // being resolved to an object.
  AppendWord(expected, 1234);
  AppendWord(expected, 0);
  EXPECT_EQ(writer.Bytes(), expected);
  EXPECT_EQ(writer.MetaFlags(), std::vector<uint32_t>{kMetaOwnerEntityLink});

  TestWriter skipping(kArchiveSkipHierarchy);
  component->Transfer(skipping);
  EXPECT_TRUE(skipping.Bytes().empty());

  TestReader reader(expected, 0);
  auto* copy = ProduceObjectOfClass<ComponentBase>();
  copy->Transfer(reader);
  // Reading stores the id and looks nothing up, so an owner that is not loaded yet causes no
  // failure.
  EXPECT_FALSE(copy->OwnerReference().IsResolved());
  EXPECT_EQ(copy->OwnerReference().GetInstanceId(), 1234);
  DestroyObjectAndFree(component);
  DestroyObjectAndFree(copy);
}

// Gives the two output words different values: id 88 becomes file 3 and identifier 44.
FileReference TranslateForTest(InstanceId id) { return FileReference{3, id / 2}; }

TEST(ComponentBase, WritingWithTranslationStoresTheFileReference) {
  EnsureObjectModel();
  auto* component = ProduceObjectOfClass<ComponentBase>();
  component->OwnerReference().SetInstanceId(88);
  SetFileReferenceHooks(nullptr, &TranslateForTest);
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  // This flag makes the writer store translated file references in place of raw instance ids.
  BinaryObjectWriter writer(kArchiveFileReferences);
  ASSERT_TRUE(writer.Open(sink));
  component->TransferWrite(writer);
  ASSERT_TRUE(writer.Close());
  SetFileReferenceHooks(nullptr, nullptr);
  // Stops the test if the size is wrong, because the copy below reads exactly 8 bytes.
  ASSERT_EQ(bytes.Size(), 8u);
  int32_t words[2];
  std::memcpy(words, bytes.Data(), 8);
  EXPECT_EQ(words[0], 3);
  EXPECT_EQ(words[1], 44);
  DestroyObjectAndFree(component);
}

// Records each reference it is shown and maps it to 0, so a visit shows up twice: in the lists and
// as a cleared reference.
class ZeroingFunctor final : public ReferenceRemapFunctor {
 public:
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    seen.push_back(id);
    seenFlags.push_back(flags);
    return 0;
  }
  std::vector<InstanceId> seen;
  std::vector<uint32_t> seenFlags;
};

TEST(ComponentBase, RemapPassSkippingHierarchyLeavesTheOwnerAlone) {
  EnsureObjectModel();
  auto* component = ProduceObjectOfClass<ComponentBase>();
  component->OwnerReference().SetInstanceId(64);
  ZeroingFunctor functor;
  ReferenceRemapper skipping(kArchiveSkipHierarchy, true);
  skipping.SetFunctor(&functor);
  component->TransferRemap(skipping);
  EXPECT_TRUE(functor.seen.empty());
  EXPECT_EQ(component->OwnerReference().GetInstanceId(), 64);

  // The same functor serves both passes. The first recorded nothing, so the single id 64 seen
  // below comes from this pass alone.
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&functor);
  component->TransferRemap(remapper);
  EXPECT_EQ(functor.seen, std::vector<InstanceId>{64});
  // Masked because the flags may carry other bits beside the owner link.
  EXPECT_EQ(functor.seenFlags[0] & kMetaOwnerEntityLink, kMetaOwnerEntityLink);
  EXPECT_EQ(component->OwnerReference().GetInstanceId(), 0);
  DestroyObjectAndFree(component);
}

// ---------------------------------------------------------------------------
// Callback lists and colour helpers

std::vector<std::string> gCallbackCalls;
// Both callbacks log their letter, the int behind userData and the code, so user data 1 with code
// 5 gives "A1:5". The user data must point to a live int, while the object argument is ignored and
// may be null.
void CallbackA(void* userData, ObjectBase*, int32_t code) {
  gCallbackCalls.push_back("A" + std::to_string(*static_cast<int*>(userData)) + ":" + std::to_string(code));
}
void CallbackB(void* userData, ObjectBase*, int32_t code) {
  gCallbackCalls.push_back("B" + std::to_string(*static_cast<int*>(userData)) + ":" + std::to_string(code));
}

TEST(ObjectCallbackList, AddsInFrontInvokesFrontToBackAndRemovesTheFirstMatch) {
  int one = 1;
  int two = 2;
  ObjectCallbackNode* head = nullptr;
  // Add returns the new front node, so the result has to be stored or the addition is lost to the
  // caller.
  head = ObjectCallbackList::Add(head, &CallbackA, &one);
  head = ObjectCallbackList::Add(head, &CallbackB, &two);
  // The same function and user data may be added twice, and each entry is called.
  head = ObjectCallbackList::Add(head, &CallbackA, &one);
  gCallbackCalls.clear();
  ObjectCallbackList::Invoke(head, nullptr, 5);
  EXPECT_EQ(gCallbackCalls, (std::vector<std::string>{"A1:5", "B2:5", "A1:5"}));
  // Only the front A entry goes. The older A at the back stays, which leaves B2 and then A1.
  head = ObjectCallbackList::Remove(head, &CallbackA, &one);
  // A node matches only if both function and user data agree. CallbackB was added with &two, so
  // asking with &one changes nothing.
  head = ObjectCallbackList::Remove(head, &CallbackB, &one);  // no such node
  gCallbackCalls.clear();
  ObjectCallbackList::Invoke(head, nullptr, 6);
  EXPECT_EQ(gCallbackCalls, (std::vector<std::string>{"B2:6", "A1:6"}));
  ObjectCallbackList::Clear(head);
}

TEST(ColorConversion, UnitFloatsMapOntoBytes) {
  struct Case {
    float input;
    int32_t expected;
  };
  // Values outside 0 to 1 are clamped, and 0.5 gives 127.5, which rounds up to 128. NaN has to end
  // up as 0, although it compares false with every bound.
  const Case cases[] = {{-0.2f, 0}, {0.0f, 0}, {0.5f, 128}, {1.0f, 255}, {1.7f, 255}, {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(UnitFloatToByte(c.input), c.expected) << c.input;
  EXPECT_EQ(ColorRGBA32FromColorRGBA(ColorRGBA(1.0f, 0.5f, -1.0f, 2.0f)), ColorRGBA32(255, 128, 0, 255));
  EXPECT_EQ(RoundFloatToInt(2.5f), 3);
  EXPECT_EQ(RoundFloatToInt(2.49f), 2);
  EXPECT_EQ(RoundFloatToInt(-0.7f), 0);  // (x + 0.5) truncated toward zero
  // -1.7 + 0.5 is -1.2, which truncates to -1. Rounding to the nearest integer would give -2, so
  // this helper differs from std::round below zero.
  EXPECT_EQ(RoundFloatToInt(-1.7f), -1);
}

}  // namespace

}  // namespace object_base_tests
