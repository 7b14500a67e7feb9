// Visibility area boxes: the state a box wants for its area reaches the
// renderer scene's bit for that area once the scene has linked the box,
// and whenever it changes; a box on an inactive entity keeps its area
// open; area indices the level's data does not have change nothing; the
// stored form comes back in every archive kind.
#include <gtest/gtest.h>

#include <string>

#include "RenderTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "render/RendererScene.h"
#include "render/camera/VisibilityAreaBox.h"

namespace orrery::render_test::visibility_area_box_tests {
namespace {

using orrery::testing::ReportCapture;

class VisibilityAreas : public RenderTest {
 protected:
  void TearDown() override {
    GetRendererScene().SetAreaCount(-1);
    RenderTest::TearDown();
  }
  VisibilityAreaBox* Box(const char* name, bool active = true) {
    EntityObject* entity = MakeEntity(name, Vector3(), active);
    return Attach<VisibilityAreaBox>(entity);
  }
};

TEST_F(VisibilityAreas, AFreshBoxIsOpenWithAUnitSizeAndNoArea) {
  VisibilityAreaBox* box = Box("Room");
  EXPECT_TRUE(box->IsOpen());
  EXPECT_EQ(box->GetSize(), Vector3(1, 1, 1));
  EXPECT_EQ(box->GetCenter(), Vector3(0, 0, 0));
  EXPECT_EQ(box->GetAreaIndex(), -1);
}

TEST_F(VisibilityAreas, ClosingBeforeTheSceneLinksTheBoxIsAppliedWhenItDoes) {
  VisibilityAreaBox* hall = Box("Hall");
  VisibilityAreaBox* cellar = Box("Cellar");
  cellar->SetOpen(false);
  EXPECT_EQ(GetRendererScene().GetAreaCount(), -1);
  // Area 0 belongs to no box, area 1 to the cellar, area 2 to the hall.
  const InstanceId areas[] = {0, cellar->GetInstanceId(), hall->GetInstanceId()};
  LinkVisibilityAreaBoxes(areas, 3);
  RendererScene& scene = GetRendererScene();
  EXPECT_EQ(scene.GetAreaCount(), 3);
  EXPECT_TRUE(scene.IsAreaOpen(0));
  EXPECT_FALSE(scene.IsAreaOpen(1));
  EXPECT_TRUE(scene.IsAreaOpen(2));
  EXPECT_EQ(cellar->GetAreaIndex(), 1);
  EXPECT_EQ(hall->GetAreaIndex(), 2);

  hall->SetOpen(false);
  cellar->SetOpen(true);
  EXPECT_FALSE(scene.IsAreaOpen(2));
  EXPECT_TRUE(scene.IsAreaOpen(1));
}

TEST_F(VisibilityAreas, ABoxOnAnInactiveEntityKeepsItsAreaOpen) {
  VisibilityAreaBox* attic = Box("Attic", false);
  attic->SetOpen(false);
  const InstanceId areas[] = {attic->GetInstanceId()};
  LinkVisibilityAreaBoxes(areas, 1);
  EXPECT_TRUE(GetRendererScene().IsAreaOpen(0));
  EXPECT_FALSE(attic->IsOpen());
  // Activated, its wanted state applies on the next change.
  attic->GetEntity()->Activate();
  attic->SetOpen(false);
  EXPECT_FALSE(GetRendererScene().IsAreaOpen(0));
  // Deactivated, its area opens again.
  attic->GetEntity()->Deactivate(0);
  EXPECT_TRUE(GetRendererScene().IsAreaOpen(0));
}

TEST_F(VisibilityAreas, AnAreaTheLevelDoesNotHaveIsReportedAndChangesNothing) {
  VisibilityAreaBox* box = Box("Tower");
  const InstanceId areas[] = {box->GetInstanceId(), 0};
  LinkVisibilityAreaBoxes(areas, 2);
  ReportCapture reports;
  GetRendererScene().SetAreaOpen(2, false);
  GetRendererScene().SetAreaOpen(-1, false);
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_TRUE(GetRendererScene().IsAreaOpen(0));
  EXPECT_TRUE(GetRendererScene().IsAreaOpen(1));
}

TEST_F(VisibilityAreas, WithoutVisibilityDataNothingHappens) {
  ReportCapture reports;
  GetRendererScene().SetAreaOpen(5, false);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_TRUE(GetRendererScene().IsAreaOpen(5));
}

const char* kBoxDescription = R"({"objects": [
  {"localId": 1, "class": "VisibilityAreaBox", "fields": {
    "open": 0, "center": {"x": 1.5, "y": -2.0, "z": 4.0}, "size": {"x": 3.0, "y": 2.5, "z": 8.0}}}]})";

class VisibilityAreaStoredForm : public RenderTest, public ::testing::WithParamInterface<StoredForm> {};

TEST_P(VisibilityAreaStoredForm, EveryStoredFieldComesBack) {
  auto* box = static_cast<VisibilityAreaBox*>(LoadStoredObject(kBoxDescription, GetParam(), 1));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetClassId(), VisibilityAreaBox::kClassId);
  EXPECT_FALSE(box->IsOpen());
  EXPECT_EQ(box->GetCenter(), Vector3(1.5f, -2.0f, 4.0f));
  EXPECT_EQ(box->GetSize(), Vector3(3.0f, 2.5f, 8.0f));
  EXPECT_EQ(box->GetAreaIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(AllForms, VisibilityAreaStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::visibility_area_box_tests
