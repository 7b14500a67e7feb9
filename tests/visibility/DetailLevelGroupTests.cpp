/*
 * Checks how a detail-level group picks its level and how that choice reaches the drawn renderers.
 * The first tests feed hand-made culling parameters to the shared group manager, which computes a
 * level mask and a fade value for each group index. The culling tests go through a real camera
 * instead and read the scene entries and cull records that carry the group index, level mask and
 * fade. The remaining tests load groups from stored descriptions, good and bad, and recalculate a
 * group's bounds from its renderers. A mask is current only after ComputeMasks or a cull has run,
 * so parameters or camera position must be set before that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "StoredRenderLayouts.h"
#include "core/objects/ReportCapture.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "visibility/DetailLevelGroup.h"

namespace orrery::render_test::detail_level_group_tests {
namespace {

// A group at the origin (size 1) with levels at heights 0.6, 0.3 and 0.1,
// one renderer per level, on a 60-degree camera's culling parameters.
class DetailLevels : public RenderTest {
 protected:
  // The manager is shared by all tests of the process, so the distance bias and the first
  // selectable level are put to known values before each one.
  void SetUp() override {
    RenderTest::SetUp();
    manager_ = GetDetailLevelGroupManager();
    ASSERT_NE(manager_, nullptr);
    manager_->SetDistanceBias(1.0f);
    manager_->SetFirstSelectableLevel(0);
  }
  // The count is taken after the base class has torn down the test's objects. One record is left
  // even then: index 0 stands for "no group", which is why the first group made gets index 1.
  void TearDown() override {
    manager_->SetFirstSelectableLevel(0);
    RenderTest::TearDown();
    EXPECT_EQ(manager_->GetRecordCount(), 1) << "a group outlived its test";
  }

  // Builds a group with one level per height. `levels` may be shorter than `heights`, which leaves
  // the remaining levels without renderers; lists beyond the last height are ignored. The entity
  // is activated last, when the levels and the cross-fade width are already in place.
  DetailLevelGroup* MakeGroup(const char* name, const Vector3& position, std::vector<std::vector<RendererBase*>> levels,
                              std::vector<float> heights = {0.6f, 0.3f, 0.1f}, float crossFade = 0.0f) {
    EntityObject* entity = MakeEntity(name, position, false);
    auto* group = static_cast<DetailLevelGroup*>(ProduceObject(ProduceObjectRequest{DetailLevelGroup::kClassId, 0}));
    group->Reset();
    std::vector<DetailLevel> list(heights.size());
    for (size_t i = 0; i < heights.size(); ++i) {
      list[i].heightFraction = heights[i];
      if (i < levels.size()) {
        // A level refers to its renderers by instance id rather than by pointer.
        for (RendererBase* renderer : levels[i]) list[i].renderers.push_back(DetailLevelRenderer{ObjectRef(renderer->GetInstanceId())});
      }
    }
    group->SetLevels(list.data(), static_cast<int32_t>(list.size()));
    group->SetCrossFadeWidth(crossFade);
    entity->AttachComponent(group);
    entity->Activate();
    return group;
  }

  // The viewpoint lies on the negative z axis, so for a group at the origin `distance` is the true
  // distance. The field of view matters for the perspective case and orthoSize for the
  // orthographic one.
  CullingParameters ParamsAt(float distance, bool orthographic = false, float orthoSize = 5.0f) {
    CullingParameters params;
    params.lodPosition = Vector3(0, 0, -distance);
    params.lodFieldOfView = 60.0f;
    params.orthographic = orthographic ? 1 : 0;
    params.lodOrthographicSize = orthoSize;
    return params;
  }

  // Recomputes the masks on each call, so a change to the group or the manager since the last call
  // is taken into account.
  uint8_t MaskAt(DetailLevelGroup* group, float distance) {
    manager_->ComputeMasks(ParamsAt(distance));
    return manager_->GetMask(group->GetGroupIndex());
  }

  DetailLevelGroupManager* manager_ = nullptr;
};

// Bit i of the mask stands for level i, and a mask of 0 means that no level is shown.
struct ThresholdCase {
  const char* name;
  float distance;
  int32_t firstLevel;
  uint8_t mask;
};

class DetailLevelThresholds : public DetailLevels, public ::testing::WithParamInterface<ThresholdCase> {};

// Level distances 1/0.6, 1/0.3, 1/0.1 against the scaled distance
// 2 tan(30 degrees) x distance.
TEST_P(DetailLevelThresholds, TheProjectedHeightChoosesTheLevel) {
  // At distance 2 the scaled distance is 1.1547 x 2 = 2.31, which lies between 1 / 0.6 = 1.67 and
  // 1 / 0.3 = 3.33, so level 1 is chosen and the mask is 0b010.
  const ThresholdCase& c = GetParam();
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {});
  manager_->SetFirstSelectableLevel(c.firstLevel);
  EXPECT_EQ(MaskAt(group, c.distance), c.mask);
}

// JustInside and Beyond enclose the last switch: 8.6 scales to 9.93 and 8.7 to 10.05, on either
// side of 10. In the last case the distance alone would choose level 0, and the first selectable
// level raises it to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DetailLevelThresholds,
    ::testing::Values(ThresholdCase{"Close", 1.0f, 0, 0b001}, ThresholdCase{"Middle", 2.0f, 0, 0b010},
                      ThresholdCase{"Far", 5.0f, 0, 0b100},
                      ThresholdCase{"JustInside", 8.6f, 0, 0b100},  // 10 / 1.1547 = 8.66
                      ThresholdCase{"Beyond", 8.7f, 0, 0},
                      ThresholdCase{"FirstSelectableLevelOne", 1.0f, 1, 0b010}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST_F(DetailLevels, CrossfadesBlendTheCurrentAndTheNextLevel) {
  // Band = 1 / (0.6 - 0.1) - 1 / 0.6 = 1/3 in scaled distance.
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {}, {0.6f, 0.3f, 0.1f}, 0.1f);
  // ComputeMasks scales the distance by this factor, so dividing by it first makes the scaled
  // distance come out at exactly the value wanted.
  const float scale = 2.0f * std::tan(30.0f * kDegreesToRadians);
  const float scaled = 1.6f;  // 1/15 before the first switch at 5/3
  manager_->ComputeMasks(ParamsAt(scaled / scale));
  const int32_t index = group->GetGroupIndex();
  EXPECT_EQ(manager_->GetMask(index), 0b011);
  // How much of the band is left before the switch: (1.6667 - 1.6) / 0.3333 = 0.2. The current
  // level therefore has weight 0.2 and the next one 0.8.
  const float fade = (1.0f / 0.6f - scaled) / (1.0f / 3.0f);
  EXPECT_NEAR(manager_->GetFadeValue(index), fade, 1e-4f);
  EXPECT_NEAR(manager_->GetFade(index, 0b001), fade, 1e-4f);         // the current level fades out
  EXPECT_NEAR(manager_->GetFade(index, 0b010), 1.0f - fade, 1e-4f);  // the next one in
  // A renderer listed in both levels gets the two weights together, 0.2 + 0.8, and so does not
  // fade at all. A renderer with an empty mask is not faded either.
  EXPECT_EQ(manager_->GetFade(index, 0b011), 1.0f);                  // in both levels: whole
  EXPECT_EQ(manager_->GetFade(index, 0), 1.0f);
  // Outside the band a single level with fade 1.
  manager_->ComputeMasks(ParamsAt(1.0f / scale));
  // A scaled distance of 1 is 0.67 before the switch, twice the width of the band.
  EXPECT_EQ(manager_->GetMask(index), 0b001);
  EXPECT_EQ(manager_->GetFadeValue(index), 1.0f);
}

TEST_F(DetailLevels, WithoutACrossfadeWidthThereIsNeverATwoBitMask) {
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {});
  // The sweep crosses all three switches, at distances of about 1.44, 2.89 and 8.66, and goes on a
  // little past the last one.
  for (float distance = 0.1f; distance < 9.0f; distance += 0.05f) {
    const uint8_t mask = MaskAt(group, distance);
    // Clearing the lowest set bit leaves 0 for an empty mask or a single level. Two levels such as
    // 0b011 would leave 0b010.
    EXPECT_EQ(mask & (mask - 1), 0) << distance;
  }
}

TEST_F(DetailLevels, AForcedLevelWinsAndAMissingOneIsWarned) {
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {});
  // At distance 1 the height alone gives level 0, so a mask of 0b100 can come only from the forced
  // level. Forcing -1 returns to the choice by height.
  group->ForceLevel(2);
  EXPECT_EQ(MaskAt(group, 1.0f), 0b100);
  EXPECT_EQ(manager_->GetFadeValue(group->GetGroupIndex()), 1.0f);
  group->ForceLevel(-1);
  EXPECT_EQ(MaskAt(group, 1.0f), 0b001);
  // Capturing starts after the valid calls, so the one report counted belongs to level 3, which a
  // group with levels 0 to 2 does not have.
  orrery::testing::ReportCapture reports;
  group->ForceLevel(3);
  EXPECT_EQ(reports.Count(), 1u);
  // Compares just the warning bit, so other flags in the report do not matter.
  EXPECT_EQ(reports.Reports()[0].flags & kReportWarning, kReportWarning);
}

TEST_F(DetailLevels, AnOrthographicCameraSelectsBySizeAlone) {
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {});
  // The scale is twice the orthographic size, here 2, and takes the place of the scaled distance.
  // It lies between 1.67 and 3.33, hence level 1, and moving the viewpoint from 1 to 100 changes
  // nothing.
  manager_->ComputeMasks(ParamsAt(1.0f, true, 1.0f));  // scale 2: level 1
  EXPECT_EQ(manager_->GetMask(group->GetGroupIndex()), 0b010);
  manager_->ComputeMasks(ParamsAt(100.0f, true, 1.0f));
  EXPECT_EQ(manager_->GetMask(group->GetGroupIndex()), 0b010);
}

// Renderers on their own entities, listed by the group's levels, seen by a
// camera that looks at the group from the distance of each step.
class DetailLevelCulling : public DetailLevels {
 protected:
  void SetUp() override {
    DetailLevels::SetUp();
    SetRegistryScreenRect(Rect(0, 0, 512, 512));
    cameraEntity_ = MakeEntity("Eye", Vector3(0, 0, -1));
    camera_ = Attach<CameraComponent>(cameraEntity_);
    camera_->SetFieldOfView(60.0f);
    camera_->SetNearClip(0.1f);
    camera_->SetFarClip(100.0f);
    camera_->UseAutomaticAspect();
    high_ = MakeRenderer("High", Vector3());
    low_ = MakeRenderer("Low", Vector3());
    both_ = MakeRenderer("Both", Vector3());
  }
  // The registry's screen rectangle outlives the fixture, so it is put back for the tests that
  // follow.
  void TearDown() override {
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    DetailLevels::TearDown();
  }
  // Culls again on each call and returns the names in the order of the cull records. The tests
  // compare whole lists, so that order is part of what they expect.
  std::vector<std::string> Drawn() {
    camera_->CullSelf();
    std::vector<std::string> names;
    for (const VisibleNodeRecord& record : camera_->GetCullResults()) {
      names.push_back(record.node->GetOwnerComponent()->GetName());
    }
    return names;
  }
  void MoveCamera(float distance) { TransformOf(cameraEntity_)->SetLocalPosition(Vector3(0, 0, -distance)); }

  EntityObject* cameraEntity_ = nullptr;
  CameraComponent* camera_ = nullptr;
  TestRenderer* high_ = nullptr;
  TestRenderer* low_ = nullptr;
  TestRenderer* both_ = nullptr;
};

TEST_F(DetailLevelCulling, TheSceneDrawsOnlyTheRenderersOfTheCurrentLevel) {
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {{high_, both_}, {low_, both_}}, {0.6f, 0.3f});
  const SceneEntry& entry = GetRendererScene().GetEntry(both_->GetSceneIndex());
  EXPECT_EQ(entry.lodGroup, group->GetGroupIndex());
  // The renderer is listed in levels 0 and 1, so both bits are set and it stays visible across the
  // switch.
  EXPECT_EQ(entry.lodMask, 0b11u);
  // With two levels the switches lie at scaled distances 1.67 and 3.33. Camera distances 1, 2 and
  // 5 scale to 1.15, 2.31 and 5.77: level 0, level 1, and past the last level, where nothing is
  // drawn.
  MoveCamera(1.0f);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"High", "Both"}));
  MoveCamera(2.0f);
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"Low", "Both"}));
  MoveCamera(5.0f);
  EXPECT_TRUE(Drawn().empty());
  // Disabling the group hides every renderer it lists.
  MoveCamera(1.0f);
  // A disabled group keeps its renderers bound, so they stay hidden with it. Unregistering below
  // cuts that tie, and all three then count as renderers without a group.
  group->SetEnabled(false);
  EXPECT_TRUE(Drawn().empty());
  // Unbinding shows them again, without a level test.
  group->Unregister();
  EXPECT_EQ(Drawn().size(), 3u);
}

TEST_F(DetailLevelCulling, CullRecordsCarryTheFadeOfTheirLevel) {
  MakeGroup("Group", Vector3(), {{high_}, {low_}}, {0.6f, 0.3f}, 0.1f);
  const float scale = 2.0f * std::tan(30.0f * kDegreesToRadians);
  MoveCamera(1.6f / scale);
  camera_->CullSelf();
  // The same band as in the manager test, 1/3 wide, so multiplying by 3 divides by its width:
  // (1.6667 - 1.6) x 3 = 0.2. High is expected at 0.2, Low at 0.8 and the ungrouped Both at 1.
  const float fade = (1.0f / 0.6f - 1.6f) * 3.0f;
  ASSERT_EQ(camera_->GetCullResults().Size(), 3u);  // "Both" is in no group here
  for (const VisibleNodeRecord& record : camera_->GetCullResults()) {
    const std::string name = record.node->GetOwnerComponent()->GetName();
    const float expected = name == "High" ? fade : name == "Low" ? 1.0f - fade : 1.0f;
    EXPECT_NEAR(record.lodFade, expected, 1e-3f) << name;
  }
}

TEST_F(DetailLevelCulling, UnregisteringMovesTheLastGroupAndRewritesItsRenderersEntries) {
  std::vector<DetailLevelGroup*> groups;
  TestRenderer* renderers[3] = {high_, low_, both_};
  // Each group lists one renderer, so group i can be followed through the scene entry of
  // renderers[i]. The groups get indices 1, 2 and 3, after the reserved 0.
  for (int i = 0; i < 3; ++i) groups.push_back(MakeGroup(("Group" + std::to_string(i)).c_str(), Vector3(), {{renderers[i]}}));
  EXPECT_EQ(groups[0]->GetGroupIndex(), 1);
  EXPECT_EQ(groups[2]->GetGroupIndex(), 3);
  // Index 2 is freed and the last group moves from 3 into the gap, which keeps the records dense.
  // The entry of its renderer must follow to 2, or it would point past the end; the renderer of
  // the removed group falls back to 0. A group index must therefore not be kept across an
  // Unregister.
  groups[1]->Unregister();
  EXPECT_EQ(groups[2]->GetGroupIndex(), 2);
  EXPECT_EQ(GetRendererScene().GetEntry(both_->GetSceneIndex()).lodGroup, 2);
  EXPECT_EQ(GetRendererScene().GetEntry(low_->GetSceneIndex()).lodGroup, 0);
}

TEST_F(DetailLevelCulling, ARendererListedByTwoGroupsStaysWithTheFirst) {
  DetailLevelGroup* first = MakeGroup("First", Vector3(), {{high_}});
  // Capturing starts after the first group has bound the renderer, so the report counted comes
  // from the second one. It must name the renderer both groups want.
  orrery::testing::ReportCapture reports;
  DetailLevelGroup* second = MakeGroup("Second", Vector3(), {{high_}});
  EXPECT_EQ(reports.CountContaining("High"), 1u);
  EXPECT_EQ(high_->GetDetailLevelGroup(), static_cast<DetailLevelGroupLink*>(first));
  // The refused renderer is not counted as bound, although it still stands in the second group's
  // level list.
  EXPECT_EQ(second->GetBoundRendererCount(), 0);
}

// --- Stored form and bad input ---

const char* kGroupDescription = R"({"objects": [
  {"localId": 1, "class": "DetailLevelGroup", "fields": {
    "localAnchor": {"x": 1, "y": 2, "z": 3}, "size": 2.5, "crossFadeWidth": 0.05, "enabled": 0,
    "levels": [{"heightFraction": 0.5, "renderers": [{"renderer": {"localId": 7}}]},
               {"heightFraction": 0.2, "renderers": []}]}},
  {"localId": 7, "class": "DetailLevelGroup"}]})";

class DetailGroupStoredForm : public DetailLevels, public ::testing::WithParamInterface<StoredForm> {};

TEST_P(DetailGroupStoredForm, EveryStoredValueComesBack) {
  // The last argument picks the object by its localId, here the group that holds the values and
  // not the bare one with id 7.
  auto* group = static_cast<DetailLevelGroup*>(LoadStoredObject(kGroupDescription, GetParam(), 1));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetLocalReferencePoint(), Vector3(1, 2, 3));
  EXPECT_FLOAT_EQ(group->GetSize(), 2.5f);
  EXPECT_FLOAT_EQ(group->GetCrossFadeWidth(), 0.05f);
  EXPECT_FALSE(group->IsEnabled());
  ASSERT_EQ(group->GetLevelCount(), 2);
  EXPECT_FLOAT_EQ(group->GetLevel(0).heightFraction, 0.5f);
  // The link leads to another group and not to a renderer, so this checks that the entry was kept,
  // not that it can be drawn.
  EXPECT_EQ(group->GetLevel(0).renderers.size(), 1u);
  EXPECT_TRUE(group->GetLevel(1).renderers.empty());
}

INSTANTIATE_TEST_SUITE_P(AllForms, DetailGroupStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// `levels` is JSON text placed into the description as it stands, and `repaired` is a piece of the
// report expected for the bad value.
struct BadGroupCase {
  const char* name;
  std::string levels;
  float size;
  const char* repaired;
  int32_t levelCount;
};

class BadStoredGroup : public DetailLevels, public ::testing::WithParamInterface<BadGroupCase> {};

TEST_P(BadStoredGroup, IsReportedWithTheGroupAndRepaired) {
  const BadGroupCase& c = GetParam();
  // The description brings its own field layout, so the bad values are written in the stored form
  // as given.
  const std::string description = std::string(R"({"fieldLayouts": [)") + kGroupLayout +
                                  R"(], "objects": [{"localId": 1, "class": "DetailLevelGroup", "typeId": 205,
      "fields": {"owner": null, "localAnchor": {"x": 0, "y": 0, "z": 0}, "size": )" +
                                  std::to_string(c.size) + R"(, "crossFadeWidth": 0, "levels": )" + c.levels +
                                  R"(, "enabled": 1}}]})";
  for (const StoredForm& form : {kStoredForms[2], kStoredForms[3]}) {
    // A new capture for each form, so the count of one starts from zero for the next.
    orrery::testing::ReportCapture reports;
    auto* group = static_cast<DetailLevelGroup*>(LoadStoredObject(description, form, 1, nullptr, false));
    ASSERT_NE(group, nullptr) << form.name;
    EXPECT_EQ(reports.CountContaining(c.repaired), 1u) << form.name;
    EXPECT_EQ(group->GetLevelCount(), c.levelCount);
    // A second check after loading must find nothing left to repair, which shows that the stored
    // values themselves were corrected and not just reported.
    EXPECT_TRUE(group->ValidateLevels(false));
  }
}

// Writes a JSON array of `count` equal levels without renderers; a count of 0 gives "[]".
std::string Levels(int count, float height) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ", ";
    text += R"({"heightFraction": )" + std::to_string(height) + R"(, "renderers": []})";
  }
  return text + "]";
}

// A group may hold eight levels, as many as the uint8_t mask has bits, so ten are cut to eight.
// The other repairs correct the value and leave the number of levels as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, BadStoredGroup,
    ::testing::Values(BadGroupCase{"TenLevelsAreCutToEight", Levels(10, 0.5f), 1.0f, "level count", 8},
                      BadGroupCase{"NegativeThreshold", Levels(2, -0.5f), 1.0f, "thresholds", 2},
                      BadGroupCase{"ThresholdAboveOne", Levels(1, 3.0f), 1.0f, "thresholds", 1},
                      BadGroupCase{"NegativeSize", Levels(1, 0.5f), -4.0f, "size", 1}),
    [](const ::testing::TestParamInfo<BadGroupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::detail_level_group_tests

namespace orrery::render_test::detail_level_group_tests {
namespace {

// Renderers of half size 0.5 at x = 2 and x = 6 (so the union is 5 wide)
// under a group at x = 1 whose entity is scaled by 2: the reference point
// lands at local (1.5, 0, 0) and the size at 5 / 2.
TEST_F(DetailLevels, RecalculatedBoundsCoverEveryListedRendererInLocalSpace) {
  // Left covers x from 1.5 to 2.5 and Right from 5.5 to 6.5, so the union runs from 1.5 to 6.5
  // with its centre at 4. Seen from the group that is (4 - 1) / 2 = 1.5.
  TestRenderer* left = MakeRenderer("Left", Vector3(2, 0, 0));
  TestRenderer* right = MakeRenderer("Right", Vector3(6, 0, 0));
  DetailLevelGroup* group = MakeGroup("Group", Vector3(1, 0, 0), {{left}, {right}});
  auto* transform =
      static_cast<TransformComponent*>(group->GetEntity()->FindComponentExactClass(TransformComponent::kClassId));
  ASSERT_NE(transform, nullptr);
  // The scale is set after the group was made and before the recalculation, which has to work with
  // the transform as it is at that moment.
  transform->SetLocalScale(Vector3(2, 2, 2));
  group->RecalculateBounds();
  EXPECT_NEAR(group->GetLocalReferencePoint().x, 1.5f, 1e-5f);
  EXPECT_NEAR(group->GetLocalReferencePoint().y, 0.0f, 1e-5f);
  EXPECT_NEAR(group->GetSize(), 2.5f, 1e-5f);
}

TEST_F(DetailLevels, RecalculatingWithoutRenderersKeepsPointAndSize) {
  DetailLevelGroup* group = MakeGroup("Group", Vector3(), {});
  // Neither value is what an empty union around the origin would give, so a recalculation that
  // wrote one would show.
  group->SetLocalReferencePoint(Vector3(0.5f, 0, 0));
  group->SetSize(3.0f);
  group->RecalculateBounds();
  EXPECT_EQ(group->GetLocalReferencePoint().x, 0.5f);
  EXPECT_EQ(group->GetSize(), 3.0f);
}

}  // namespace
}  // namespace orrery::render_test::detail_level_group_tests
