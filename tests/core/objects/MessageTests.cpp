/*
 * Checks how messages get their numbers and how a number and a class ID together lead to a
 * handler. The first tests number identifiers of their own in a local table. LocalDispatchTest
 * adds a small class tree and follows a fixed order: register handlers, inherit them, build the
 * table, then query it. MessageDispatchTest uses the process-wide table instead and sends messages
 * through an entity to its components, which record what they receive in fields and in the shared
 * Events() list.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "ObjectModelTestEnvironment.h"

namespace message_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

using Unlisted = MessageIdentifier::Unlisted;

// The three return values differ so that the result of Invoke tells which handler ran. The
// arguments are ignored, which lets the tests pass a null object.
int32_t HandlerOne(ObjectBase*, int32_t, MessageArgument*) { return 1; }
int32_t HandlerTwo(ObjectBase*, int32_t, MessageArgument*) { return 2; }
int32_t HandlerThree(ObjectBase*, int32_t, MessageArgument*) { return 3; }
bool AcceptAll(ObjectBase*, int32_t) { return true; }

// ---------------------------------------------------------------------------
// Numbering (on lists of the test's own)

TEST(MessageIds, AreAssignedInNameOrder) {
  MessageIdentifier zeta(Unlisted{}, "Zeta", 0, 0);
  MessageIdentifier alpha(Unlisted{}, "Alpha", 0, 0);
  MessageHandlerTable table;
  table.AssignMessageIds({&zeta, &alpha});
  EXPECT_EQ(alpha.id, 0);
  EXPECT_EQ(zeta.id, 1);  // declared first, numbered second
  EXPECT_STREQ(table.GetMessageName(1), "Zeta");
  EXPECT_EQ(table.FindMessageId("Alpha"), 0);
  EXPECT_EQ(table.GetMessageDescriptor(0)->id, 0);
}

// The first byte of the accented name is 0xC3, 195 unsigned but -61 as a signed char, while 'z' is
// 122. A signed comparison would put the accented name first and swap the two IDs.
TEST(MessageIds, NameOrderComparesUnsignedBytes) {
  MessageIdentifier high(Unlisted{}, "\xC3\xA9t\xC3\xA9", 0, 0);
  MessageIdentifier low(Unlisted{}, "zeta", 0, 0);
  MessageHandlerTable table;
  table.AssignMessageIds({&high, &low});
  EXPECT_EQ(low.id, 0);
  EXPECT_EQ(high.id, 1);
}

TEST(MessageIds, TwinDeclarationsShareAnIdAndConflictsAreReported) {
  // One capture spans both halves of the test. The twins must leave it at zero, so the later count
  // of three comes from the Clash group alone.
  ReportCapture capture;
  MessageIdentifier first(Unlisted{}, "Twin", 0, 0, 5);
  MessageIdentifier second(Unlisted{}, "Twin", 0, 0, 5);
  MessageHandlerTable table;
  table.AssignMessageIds({&first, &second});
  EXPECT_EQ(first.id, second.id);
  EXPECT_EQ(capture.Count(), 0u);

  MessageIdentifier base(Unlisted{}, "Clash", 0, 0, 0);
  // Differs from base twice, in argument kind and in auxiliary word (9 against 0), and each
  // difference is reported separately. With the flag difference of the next declaration that makes
  // 2 + 1 = 3.
  MessageIdentifier otherKindAndWord(Unlisted{}, "Clash", 0, kMessageArgumentInt, 9);
  MessageIdentifier otherFlags(Unlisted{}, "Clash", kMessageFlagDefaultHandler, 0, 0);
  table.AssignMessageIds({&base, &otherKindAndWord, &otherFlags});
  EXPECT_EQ(capture.Count(), 3u);  // kind, auxiliary word, flags
  EXPECT_EQ(capture.CountContaining("Clash"), 3u);
  EXPECT_EQ(table.GetMessageArgumentKind(base.id), 0);  // the first declaration wins
  EXPECT_EQ(otherFlags.id, base.id);
}

TEST(MessageIds, PendingCallMessagesAreLeftToThePendingCallManager) {
  MessageIdentifier normal(Unlisted{}, "Normal", 0, 0);
  MessageIdentifier pending(Unlisted{}, "Pending", kMessageFlagPendingCall, 0);
  MessageHandlerTable table;
  table.AssignMessageIds({&normal, &pending});
  // A pending-call message keeps -1 and takes up no descriptor, so the count below is 1 although
  // two identifiers were passed in.
  EXPECT_EQ(pending.id, -1);
  EXPECT_EQ(table.GetDescriptorCount(), 1u);
  std::map<std::string_view, MessageIdentifier*> pendingMap;
  BuildMessageNameMap({&normal, &pending}, pendingMap, 1);
  ASSERT_EQ(pendingMap.size(), 1u);
  EXPECT_EQ(pendingMap.begin()->second, &pending);
}

// ---------------------------------------------------------------------------
// Inheritance and the dispatch bits (on a registry of the test's own)

class LocalDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first two values are the class ID and its parent's ID, with -1 for the root. The tree is
    // 0 > 18 > 2, then 2 has the children 10 and 12, and 11 sits below 10. Class 18 is above class
    // 2, so the size of an ID says nothing about depth.
    registry_.RegisterClassRecord({0, -1, "Root", 8, nullptr, true});
    registry_.RegisterClassRecord({18, 0, "Content", 8, nullptr, false});
    registry_.RegisterClassRecord({2, 18, "Component", 8, nullptr, false});
    registry_.RegisterClassRecord({10, 2, "Middle", 8, nullptr, false});
    registry_.RegisterClassRecord({11, 10, "Leaf", 8, nullptr, false});
    registry_.RegisterClassRecord({12, 2, "Scripted", 8, nullptr, false});
    registry_.BuildDerivationTables();
    // Must come before any registration: the tests pass a_.id and the others by value, so a
    // handler registered earlier would be filed under an unassigned ID.
    table_.AssignMessageIds({&a_, &b_, &open_, &typed_});
  }

  ClassRegistry registry_;
  MessageHandlerTable table_;
  MessageRegistrationTable registrations_;
  MessageIdentifier a_{Unlisted{}, "A", 0, 0};
  MessageIdentifier b_{Unlisted{}, "B", 0, 0};
  MessageIdentifier open_{Unlisted{}, "Open", kMessageFlagDefaultHandler, 0};
  MessageIdentifier typed_{Unlisted{}, "Typed", 0, kMessageArgumentInt};
};

TEST_F(LocalDispatchTest, HandlersInheritThroughTheClassTreeAndTheNearestWins) {
  registrations_.RegisterHandler(2, a_.id, &HandlerOne, 0, 13);
  registrations_.RegisterHandler(10, b_.id, &HandlerTwo, 0, 13);
  registrations_.RegisterHandler(11, a_.id, &HandlerThree, 0, 13);
  registrations_.SetDefaultHandler(2, &HandlerOne, &AcceptAll);
  // Build receives just the entries and no class registry, so inherited handlers have to be filled
  // in first. Without this step class 10 would have its own handler for B but none for A.
  registrations_.InheritHandlers(registry_);
  table_.Build(registrations_.Entries());

  EXPECT_TRUE(table_.ClassHandlesBit(10, a_.id));  // from class 2
  EXPECT_EQ(table_.Invoke(nullptr, 10, a_.id, nullptr), 1);
  EXPECT_EQ(table_.Invoke(nullptr, 11, a_.id, nullptr), 3);  // its own wins
  EXPECT_EQ(table_.Invoke(nullptr, 11, b_.id, nullptr), 2);  // from its parent
  // Inheritance runs downwards only: B is registered on class 10, and its parent, class 2, does
  // not gain it.
  EXPECT_FALSE(table_.ClassHandlesBit(2, b_.id));
  EXPECT_FALSE(table_.ClassHandlesBit(18, a_.id));           // above the handler's class
  EXPECT_TRUE(table_.ClassHandlesBit(12, open_.id));          // inherited default handler
  EXPECT_FALSE(table_.ClassHandlesBit(12, typed_.id));        // default handlers take only flagged messages
}

TEST_F(LocalDispatchTest, HandlerForAnotherArgumentKindIsReportedAndDropped) {
  ReportCapture capture;
  // Typed carries an int, so this bool handler is dropped when the table is built. No class above
  // 10 handles Typed either, which leaves its bit clear. Class 11 is below 10 but registers a
  // matching handler of its own and is not affected.
  registrations_.RegisterHandler(10, typed_.id, &HandlerOne, kMessageArgumentBool, 13);
  registrations_.RegisterHandler(11, typed_.id, &HandlerTwo, kMessageArgumentInt, 13);
  registrations_.RegisterHandler(12, typed_.id, &HandlerThree, 0, 13);  // 0 takes any kind
  registrations_.InheritHandlers(registry_);
  table_.Build(registrations_.Entries());
  EXPECT_FALSE(table_.ClassHandlesBit(10, typed_.id));
  EXPECT_TRUE(table_.ClassHandlesBit(11, typed_.id));
  EXPECT_TRUE(table_.ClassHandlesBit(12, typed_.id));
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find("Typed"), std::string::npos);
  EXPECT_NE(capture.Reports()[0].text.find("10"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The process-wide table, through entities

class MessageDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureObjectModel();
    // The event list outlives a single test, so it is emptied here; otherwise the exact
    // comparisons below would see earlier entries.
    Events().clear();
    entity_ = ProduceObjectOfClass<EntityObject>();
  }
  void TearDown() override { DestroyEntityWithComponents(entity_); }

  // Creates a component and adds it to the entity, which TearDown destroys along with its
  // components. The label is assigned only for types that have such a member, so ComponentBase
  // compiles too. It is set before the component is added, so that anything recorded during
  // attachment already carries the right name.
  template <class T>
  T* Attach(const char* label = nullptr) {
    T* component = ProduceObjectOfClass<T>();
    if constexpr (requires { component->label; }) {
      if (label != nullptr) component->label = label;
    }
    entity_->AddComponentEntry(component);
    return component;
  }

  EntityObject* entity_ = nullptr;
};

TEST_F(MessageDispatchTest, StartupNumberedTheTestMessagesByName) {
  // Just the relative order is checked, because the exact numbers depend on the other messages in
  // the process-wide table.
  EXPECT_LT(kTestAlphaMessage.id, kTestZetaMessage.id);
  EXPECT_EQ(kTestTwinMessage.id, kTestTwinAgainMessage.id);
  EXPECT_EQ(kTestPendingMessage.id, -1);
  EXPECT_STREQ(GetMessageHandlerTable().GetMessageName(kTestPingMessage.id), "TestPing");
  size_t conflicts = 0;
  size_t mismatches = 0;
  // These reports were raised during startup, before a ReportCapture in this test could see them,
  // so the stored list is searched by message name.
  for (const auto& report : StartupReports()) {
    conflicts += report.text.find("TestConflict") != std::string::npos ? 1 : 0;
    mismatches += report.text.find("TestMismatch") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(conflicts, 2u);  // argument kind; flags
  EXPECT_EQ(mismatches, 1u);
}

TEST_F(MessageDispatchTest, DerivedClassesReceiveInheritedHandlersAndTheirOwnWin) {
  auto* base = Attach<RecordingComponent>("base");
  auto* derived = Attach<DerivedComponent>("derived");
  auto* overriding = Attach<OverridingComponent>("overriding");
  // A component without handlers for these messages sits among the receivers; it must be passed
  // over without adding an event.
  auto* plain = Attach<ComponentBase>();
  entity_->SendMessageToComponents(kTestPingMessage, nullptr);
  EXPECT_EQ(base->pings, 1);
  EXPECT_EQ(derived->pings, 1);
  EXPECT_EQ(overriding->pings, 1);
  entity_->SendMessageToComponents(kTestOverriddenMessage, nullptr);
  EXPECT_EQ(base->overriddenByBase, 1);
  EXPECT_EQ(derived->overriddenByBase, 1);
  // The derived class's handler replaces the inherited one; the two are not chained.
  EXPECT_EQ(overriding->overriddenByBase, 0);
  EXPECT_EQ(overriding->overriddenByOwn, 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"Ping:base", "Ping:derived", "Ping:overriding"}));
  (void)plain;
}

TEST_F(MessageDispatchTest, ArgumentsReachTheHandlerWhenTheirKindMatches) {
  auto* component = Attach<RecordingComponent>();
  MessageArgument number = MessageArgument::Int(-77);
  entity_->SendMessageToComponents(kTestIntMessage, &number);
  EXPECT_EQ(component->lastInt, -77);
  EXPECT_EQ(DispatchMessageToObject(component, kTestIntMessage, &number), 1);
}

TEST_F(MessageDispatchTest, MismatchedArgumentIsReportedAndNotDelivered) {
  auto* component = Attach<RecordingComponent>();
  ReportCapture capture;
  MessageArgument flag = MessageArgument::Bool(true);
  entity_->SendMessageToComponents(kTestIntMessage, &flag);
  // A missing argument counts as a mismatch too, which makes the second of the two reports.
  entity_->SendMessageToComponents(kTestIntMessage, nullptr);
  EXPECT_EQ(component->lastInt, 0);
  EXPECT_EQ(capture.Count(), 2u);
  // Placed after the count, so a report from this direct dispatch cannot disturb it. The result is
  // 0 here, against 1 for the matching argument in the previous test.
  EXPECT_EQ(DispatchMessageToObject(component, kTestIntMessage, &flag), 0);
}

TEST_F(MessageDispatchTest, HandlerDeclaredForAnotherKindNeverReceivesTheMessage) {
  auto* component = Attach<MismatchComponent>();
  MessageArgument number = MessageArgument::Int(1);
  // The argument itself fits the message; it is the handler that was declared for another kind.
  // Its entry was dropped at startup, so the component does not count as handling the message.
  entity_->SendMessageToComponents(kTestMismatchMessage, &number);
  EXPECT_EQ(component->received, 0);
  EXPECT_FALSE(entity_->AnyComponentHandlesMessage(kTestMismatchMessage));
}

TEST_F(MessageDispatchTest, DefaultHandlerAnswersFlaggedMessagesAndAsksItsCallback) {
  auto* component = Attach<DefaultHandlerComponent>();
  entity_->SendMessageToComponents(kTestScriptMessage, nullptr);
  entity_->SendMessageToComponents(kTestPingMessage, nullptr);  // not flagged
  // Delivery does not depend on the callback: the message arrives while acceptsMessages is still
  // off. The query AnyComponentHandlesMessage does follow the callback's answer, as the next
  // checks show.
  EXPECT_EQ(component->received, 1);
  EXPECT_FALSE(entity_->AnyComponentHandlesMessage(kTestScriptMessage));
  component->acceptsMessages = true;
  EXPECT_TRUE(entity_->AnyComponentHandlesMessage(kTestScriptMessage));
  EXPECT_FALSE(entity_->AnyComponentHandlesMessage(kTestPingMessage));
}

TEST_F(MessageDispatchTest, ComponentsAttachedByAHandlerAreReachedInTheSamePass) {
  auto* spawner = Attach<RecordingComponent>("spawner");
  // Produced directly instead of through Attach, because the spawner's handler has to add it in
  // the middle of the pass.
  auto* spawned = ProduceObjectOfClass<RecordingComponent>();
  spawned->label = "spawned";
  spawner->spawnOnMessage = spawned;
  entity_->SendMessageToComponents(kTestSpawnMessage, nullptr);
  // The new component is loaded, both components hear of the addition, and then the running pass
  // reaches it. A pass that fixed its component count at the start would stop before the last
  // event.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Spawn:spawner", "AfterLoad:spawned:0", "Added:spawner:spawned",
                                                "Added:spawned:spawned", "Spawn:spawned"}));
}

TEST_F(MessageDispatchTest, RegistrationWithoutAnIdIsRefused) {
  ReportCapture capture;
  // Not passed to AssignMessageIds, so it has no ID to register under.
  MessageIdentifier unnumbered(Unlisted{}, "Unnumbered", 0, 0);
  RegisterMessageHandler(kRecordingComponentClassId, unnumbered, &HandlerOne, 0);
  EXPECT_EQ(capture.Count(), 1u);
}

}  // namespace

}  // namespace message_tests
