// The behaviour without data of its own in stored content: the content tool
// builds and dumps it, and a level holding it loads it as a behaviour that
// follows its stored switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectStoreWorldSupport.h"
#include "content/ContentDumper.h"
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "core/objects/DatalessCoreBehaviour.h"
#include "core/objects/EntityObject.h"
#include "core/objects/LoadedObjectQueue.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectDestruction.h"

namespace orrery::stored_dataless_behaviour_tests {
namespace {

using store_test::BuildStoreBytes;
using store_test::StoreFixture;

// Two entities, each with its transform and one such behaviour: the first
// switched on, the second stored switched off.
const char* const kLevel = R"({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Signpost", "activeSelf": 1,
      "components": [{"classId": 4, "component": {"localId": 2}}, {"classId": 220, "component": {"localId": 3}}]}},
  {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1}}},
  {"localId": 3, "class": "DatalessCoreBehaviour", "fields": {"owner": {"localId": 1}, "enabled": 1}},
  {"localId": 4, "class": "EntityObject", "fields": {"name": "Switched off", "activeSelf": 1,
      "components": [{"classId": 4, "component": {"localId": 5}}, {"classId": 220, "component": {"localId": 6}}]}},
  {"localId": 5, "class": "TransformComponent", "fields": {"owner": {"localId": 4}}},
  {"localId": 6, "class": "DatalessCoreBehaviour", "fields": {"owner": {"localId": 4}, "enabled": 0}}]})";

TEST(StoredDatalessBehaviour, ContentToolBuildsAndDumpsItAsTheBehaviourSwitch) {
  store_test::EnsureStoreTestClasses();
  const std::vector<uint8_t> bytes = BuildStoreBytes(kLevel);
  ASSERT_FALSE(bytes.empty());
  std::string text;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  const ContentJson& on = dump["objects"][2];
  const ContentJson& off = dump["objects"][5];
  EXPECT_EQ(on["class"], "DatalessCoreBehaviour");
  EXPECT_EQ(on["fields"]["enabled"], 1);
  EXPECT_EQ(on["fields"]["owner"]["localId"], 1);
  EXPECT_EQ(off["fields"]["enabled"], 0);
  EXPECT_EQ(on["fields"].size(), 2u);  // the owner and the switch, nothing else
  // The dump is a description that builds the same bytes.
  EXPECT_EQ(BuildStoreBytes(text), bytes);
}

class StoredDatalessBehaviourLevel : public StoreFixture {};

TEST_F(StoredDatalessBehaviourLevel, LoadsAndFollowsItsStoredSwitch) {
  folder_.WriteDescribed("level.assets", kLevel);
  ASSERT_EQ(store_->LoadFileObjects("level.assets", nullptr, nullptr, -1, true, nullptr), 0);
  LoadedObjectQueue queue;
  store_->MovePendingToQueue(queue);
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();

  auto* on = dynamic_cast<DatalessCoreBehaviour*>(FindObjectByIdLocked(IdOf("level.assets", 3)));
  auto* off = dynamic_cast<DatalessCoreBehaviour*>(FindObjectByIdLocked(IdOf("level.assets", 6)));
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(on->GetClassId(), 220);
  ASSERT_NE(on->GetEntity(), nullptr);
  EXPECT_STREQ(on->GetEntity()->GetName(), "Signpost");
  EXPECT_TRUE(on->IsEnabled());
  EXPECT_TRUE(on->IsAddedToManager());
  EXPECT_FALSE(off->IsEnabled());
  EXPECT_FALSE(off->IsAddedToManager());
  // Switched on later, it joins like any behaviour.
  off->SetEnabled(true);
  EXPECT_TRUE(off->IsAddedToManager());

  EntityObject* first = on->GetEntity();
  EntityObject* second = off->GetEntity();
  DestroyObjectNow(first, true);
  DestroyObjectNow(second, true);
}

}  // namespace
}  // namespace orrery::stored_dataless_behaviour_tests
