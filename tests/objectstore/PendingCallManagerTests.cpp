// The pending-call manager: calls recorded per kind and object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectStoreHooks.h"
#include "objectstore/PendingCallManager.h"

namespace orrery::pending_call_manager_tests {
namespace {

// A second kind, to show kinds are kept apart and numbered by name.
MessageIdentifier kAardvarkCall("AardvarkCall", kMessageFlagPendingCall, kMessageArgumentNone);

// The log is a function-local static that outlasts each test, so SetUp empties it to keep one
// test's entries out of the next.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Logs "<argument>:<instance id>". The argument must point to a zero-terminated string, and a null
// object is written as id 0, which gives "none:0" below.
void RecordCall(ObjectBase* object, void* argument) {
  Calls().push_back(std::string(static_cast<const char*>(argument)) + ":" +
                    std::to_string(object != nullptr ? object->GetInstanceId() : 0));
}

// The manager under test is made outside its slot and mostly called directly. Only the tests that
// go through the core hooks change the slot, to this manager or to null.
class PendingCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_test::EnsureSceneTestSetup();
    Calls().clear();
    saved_ = GetManagerByIndex(kManagerSlotPendingCalls);
    manager_ = ProduceObjectOfClass<PendingCallManager>();
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // The slot is put back before the manager is destroyed, so it never points at a freed object.
    SetManagerByIndex(kManagerSlotPendingCalls, saved_);
    DestroyObjectAndFree(manager_);
  }

  ManagerBase* saved_ = nullptr;
  PendingCallManager* manager_ = nullptr;
};

TEST_F(PendingCalls, KindsAreThePendingMessagesInNameOrder) {
  ASSERT_GE(manager_->GetKindCount(), 2);
  EXPECT_EQ(manager_->GetKindMessage(kAardvarkCall.id), &kAardvarkCall);
  EXPECT_EQ(manager_->GetKindMessage(kComponentDestroyedCall.id), &kComponentDestroyedCall);
  EXPECT_LT(kAardvarkCall.id, kComponentDestroyedCall.id);
  // Both sides compare as strings, so the order is by characters and not by pointer address. The
  // strict comparison also rules out two kinds with the same name.
  for (int32_t kind = 1; kind < manager_->GetKindCount(); ++kind)
    EXPECT_LT(std::string(manager_->GetKindMessage(kind - 1)->name), manager_->GetKindMessage(kind)->name);
  // Kinds run from 0 to the count minus one, so the count itself is the first index without a
  // message.
  EXPECT_EQ(manager_->GetKindMessage(manager_->GetKindCount()), nullptr);
}

TEST_F(PendingCalls, InvokeRunsTheFirstCallOfTheObjectAndKeepsIt) {
  auto* object = scene_test::MakeObject<scene_test::TestAsset>();
  // Arguments travel as void*, which a string literal does not convert to, hence the writable
  // arrays. They are static, so they outlive the recorded calls.
  static char first[] = "first";
  static char second[] = "second";
  static char other[] = "other";
  manager_->Register(kAardvarkCall.id, first, &RecordCall, object);
  manager_->Register(kAardvarkCall.id, second, &RecordCall, object);
  manager_->Register(kComponentDestroyedCall.id, other, &RecordCall, object);
  // Running a call does not use it up: two invocations log "first" twice, the second call is not
  // reached, and the count stays at 2.
  manager_->Invoke(kAardvarkCall.id, object);
  manager_->Invoke(kAardvarkCall.id, object);
  const std::string id = std::to_string(object->GetInstanceId());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"first:" + id, "first:" + id}));
  EXPECT_EQ(manager_->GetCallCount(kAardvarkCall.id), 2u);

  // With the first call removed, the second becomes the earliest one for this object. Removing the
  // same argument again finds nothing and returns false.
  EXPECT_TRUE(manager_->RemoveByArgument(kAardvarkCall.id, first));
  EXPECT_FALSE(manager_->RemoveByArgument(kAardvarkCall.id, first));
  manager_->Invoke(kAardvarkCall.id, object);
  EXPECT_EQ(Calls().back(), "second:" + id);
  EXPECT_EQ(manager_->GetCallCount(kComponentDestroyedCall.id), 1u);
  DestroyObjectAndFree(object);
}

TEST_F(PendingCalls, NullObjectAndUnknownKindsAreHandled) {
  static char none[] = "none";
  manager_->Register(kAardvarkCall.id, none, &RecordCall, nullptr);
  manager_->Invoke(kAardvarkCall.id, nullptr);
  EXPECT_EQ(Calls(), std::vector<std::string>{"none:0"});
  // The kind count is one past the last kind and -1 lies below the first. Neither may record or
  // run anything, so the log keeps its single entry from above.
  manager_->Register(manager_->GetKindCount(), none, &RecordCall, nullptr);
  manager_->Register(-1, none, &RecordCall, nullptr);
  manager_->Invoke(-1, nullptr);
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(PendingCalls, ComponentDestructorRunsItsCallOnceThroughTheCoreHooks) {
  // The core hooks find the manager through its slot, so it has to be there before the call is
  // registered.
  SetManagerByIndex(kManagerSlotPendingCalls, manager_);
  EXPECT_EQ(GetPendingCallManager(), manager_);
  auto* component = scene_test::MakeObject<scene_test::HolderComponent>();
  static char gone[] = "gone";
  ASSERT_TRUE(RegisterPendingCall(kPendingCallKeyComponent, &RecordCall, gone, component));
  // The id is read now because the component is freed by the next statement.
  const std::string id = std::to_string(component->GetInstanceId());
  DestroyObjectAndFree(component);
  EXPECT_EQ(Calls(), std::vector<std::string>{"gone:" + id});
  // Unlike a direct Invoke, which keeps the call, destroying the component also takes its call out
  // of the manager.
  EXPECT_EQ(manager_->GetCallCount(kComponentDestroyedCall.id), 0u);
}

TEST_F(PendingCalls, WithoutAManagerInItsSlotNothingIsRecorded) {
  // The fixture's manager still exists, but the hooks go by the slot alone, so the destructor
  // below finds no call to run.
  SetManagerByIndex(kManagerSlotPendingCalls, nullptr);
  EXPECT_EQ(GetPendingCallManager(), nullptr);
  auto* component = scene_test::MakeObject<scene_test::HolderComponent>();
  static char gone[] = "gone";
  RegisterPendingCall(kPendingCallKeyComponent, &RecordCall, gone, component);
  DestroyObjectAndFree(component);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace orrery::pending_call_manager_tests
