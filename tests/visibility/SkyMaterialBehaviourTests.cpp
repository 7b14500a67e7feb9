// The sky behaviour (class 45): its stored form in every archive kind, and
// which sky a camera's entity gives: the first enabled behaviour that holds
// a material, else the level's sky material.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "core/objects/ProduceObject.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/SkyMaterialBehaviour.h"

namespace orrery::sky_material_behaviour_tests {
namespace {

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

// Entity 1 lists behaviour 2 among its components, and the behaviour points back to 1 as owner and
// on to material 3. It is stored switched off, so the test can read that state back.
const char* kSkyDescription = R"({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Eye", "activeSelf": 1,
    "components": [{"classId": 45, "component": {"localId": 2}}]}},
  {"localId": 2, "class": "SkyMaterialBehaviour", "fields": {"enabled": 0, "owner": {"localId": 1},
    "material": {"localId": 3}}},
  {"localId": 3, "class": "MaterialAsset", "fields": {"name": "Stored sky"}}]})";

class StoredSkyBehaviour : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  // Frees what LoadStoredObject made in the test body before the base fixture is taken down.
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(StoredSkyBehaviour, IsReadInEveryArchiveKind) {
  // The last argument is the localId to return, so 2 picks the behaviour and not its entity or
  // material. The cast itself checks nothing, hence the null and class id assertions before the
  // class's own members are used.
  auto* sky = static_cast<SkyMaterialBehaviour*>(LoadStoredObject(kSkyDescription, GetParam(), 2));
  ASSERT_NE(sky, nullptr);
  ASSERT_EQ(sky->GetClassId(), 45);
  EXPECT_FALSE(sky->IsEnabled());
  // Only the behaviour is read here, outside any loaded file, so its
  // material reference cannot resolve (the player's sky scene test reads a
  // level whose behaviour's material is drawn).
  EXPECT_EQ(sky->GetMaterial(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllForms, StoredSkyBehaviour, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// Which sky an entity's behaviours give, in a table: each case lists the
// behaviours in component order as (enabled, what it holds).
enum class Holds { kNothing, kFirstMaterial, kSecondMaterial, kNotAMaterial };
struct Behaviour {
  bool enabled;
  Holds holds;
};
struct SkyCase {
  const char* name;
  std::vector<Behaviour> behaviours;
  Holds expected;  // kNothing: the level's sky
};

// In the last case the first behaviour is switched off and the second holds nothing, so the third
// wins with the second material. The fourth would also qualify but comes too late, which separates
// "first match" from "last match".
const SkyCase kSkyCases[] = {
    {"NoBehaviourGivesTheLevelsSky", {}, Holds::kNothing},
    {"AnEnabledBehaviourGivesItsMaterial", {{true, Holds::kFirstMaterial}}, Holds::kFirstMaterial},
    {"ASwitchedOffBehaviourGivesTheLevelsSky", {{false, Holds::kFirstMaterial}}, Holds::kNothing},
    {"ABehaviourWithoutMaterialGivesTheLevelsSky", {{true, Holds::kNothing}}, Holds::kNothing},
    {"AReferenceToAnotherClassCountsAsNone", {{true, Holds::kNotAMaterial}}, Holds::kNothing},
    {"TheFirstEnabledOneWithAMaterialWins",
     {{false, Holds::kFirstMaterial}, {true, Holds::kNothing}, {true, Holds::kSecondMaterial},
      {true, Holds::kFirstMaterial}},
     Holds::kSecondMaterial},
};

class CameraSky : public render_test::RenderTest, public ::testing::WithParamInterface<SkyCase> {
 protected:
  // Four separate objects are made because the test compares pointers. The level's sky is set for
  // each case, so falling back to it can be told apart from finding nothing.
  void SetUp() override {
    render_test::RenderTest::SetUp();
    InitializeShaderPropertyGlobals();
    first_ = ProduceObject(ProduceObjectRequest{21, 0});
    second_ = ProduceObject(ProduceObjectRequest{21, 0});
    level_ = ProduceObject(ProduceObjectRequest{21, 0});
    notMaterial_ = ProduceObject(ProduceObjectRequest{205, 0});
    GetLevelRenderEnvironment().SetSkyboxMaterial(level_);
  }
  // The environment outlives the fixture, so it must let go of level_ before that object is
  // destroyed.
  void TearDown() override {
    GetLevelRenderEnvironment().SetSkyboxMaterial(nullptr);
    render_test::RenderTest::TearDown();
    for (ObjectBase* object : {first_, second_, level_, notMaterial_}) DestroyObjectAndFree(object);
  }
  // Holds::kNothing lands in the default branch and gives null, which is right for what a
  // behaviour holds. As an expected result it means the level's sky instead, so the test handles
  // that case before calling here.
  ObjectBase* Object(Holds holds) const {
    switch (holds) {
      case Holds::kFirstMaterial: return first_;
      case Holds::kSecondMaterial: return second_;
      case Holds::kNotAMaterial: return notMaterial_;
      default: return nullptr;
    }
  }

  ObjectBase* first_ = nullptr;
  ObjectBase* second_ = nullptr;
  ObjectBase* level_ = nullptr;
  ObjectBase* notMaterial_ = nullptr;
};

TEST_P(CameraSky, TheEntitysBehavioursPickTheSky) {
  EntityObject* eye = MakeEntity("Eye");
  for (const Behaviour& behaviour : GetParam().behaviours) {
    // Attaching in table order makes the table's order the component order, on which the choice of
    // the first match depends.
    auto* sky = Attach<SkyMaterialBehaviour>(eye);
    ASSERT_NE(sky, nullptr);
    // The object of class 205 goes through this setter like the real materials, so the case shows
    // that a reference of the wrong class does not stop the fallback.
    sky->SetMaterial(Object(behaviour.holds));
    sky->SetEnabled(behaviour.enabled);
  }
  ObjectBase* expected = GetParam().expected == Holds::kNothing ? level_ : Object(GetParam().expected);
  EXPECT_EQ(FindCameraSkyMaterial(eye), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CameraSky, ::testing::ValuesIn(kSkyCases),
                         [](const ::testing::TestParamInfo<SkyCase>& info) { return std::string(info.param.name); });

// A plain TEST has no fixture, so it runs the shared setup itself. It also clears the level's sky,
// which is global state, before asking with a null entity.
TEST(CameraSkyWithoutLevelSky, NoEntityAndNoLevelSkyGiveNone) {
  render_test::EnsureRenderTestSetup();
  GetLevelRenderEnvironment().SetSkyboxMaterial(nullptr);
  EXPECT_EQ(FindCameraSkyMaterial(nullptr), nullptr);
}

}  // namespace
}  // namespace orrery::sky_material_behaviour_tests
