// Visibility areas in culling: when the level's visibility data is bound to
// the renderer scene, the scene's rebuild links the data's areas to their
// visibility area boxes, and the data's query (here a stand-in that keeps
// each of its objects in one area and shows it while the area is open)
// reads the areas' open bits. Closing a box culls the renderers of its
// area for every camera that uses the data; a box on an inactive entity
// keeps its area open; a camera without occlusion culling sees them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "render/RendererScene.h"
#include "render/camera/VisibilityAreaBox.h"
#include "render/screen/CameraCullResults.h"

namespace orrery::render_test::visibility_area_cull_tests {
namespace {

// The level's data: its objects are the scene's first entries, each in an
// area; the areas belong to the given objects.
class AreaData : public BakedVisibilityProvider {
 public:
  std::vector<int32_t> objectAreas;
  std::vector<InstanceId> areaObjects;
  int32_t rebuilds = 0;

  int32_t GetObjectCount() const override { return static_cast<int32_t>(objectAreas.size()); }
  int32_t RunQuery(const CullingParameters&, int32_t* visible) override {
    int32_t count = 0;
    for (size_t i = 0; i < objectAreas.size(); ++i) {
      if (GetRendererScene().IsAreaOpen(objectAreas[i])) visible[count++] = static_cast<int32_t>(i);
    }
    return count;
  }
  bool IsBoxVisible(const Vector3&, const Vector3&) override { return true; }
  void EndQuery() override {}
  void Rebuild() override { ++rebuilds; }
  int32_t GetAreaObjects(const InstanceId** out) const override {
    *out = areaObjects.data();
    return static_cast<int32_t>(areaObjects.size());
  }
};

class AreaCulling : public FrontCameraTest {
 protected:
  void TearDown() override {
    GetRendererScene().SetBakedVisibilityProvider(nullptr);
    FrontCameraTest::TearDown();
  }
  std::vector<std::string> Culled() {
    GetRendererScene().BeginCamera();
    camera_->CullSelf();
    std::vector<std::string> names;
    for (const VisibleNodeRecord& record : camera_->GetCullResults()) {
      auto* component = record.node->GetOwnerComponent();
      names.push_back(component != nullptr ? component->GetName() : "transient");
    }
    GetRendererScene().EndCamera();
    return names;
  }
  VisibilityAreaBox* Box(const char* name, bool active = true) {
    return Attach<VisibilityAreaBox>(MakeEntity(name, Vector3(), active));
  }
};

TEST_F(AreaCulling, ClosingAnAreasBoxCullsTheRenderersInIt) {
  // Three rooms' renderers in the data (areas 0, 1, 1), one more outside it.
  MakeRenderer("hall", {0, 0, 10});
  MakeRenderer("cellar lamp", {1, 0, 12});
  MakeRenderer("cellar crate", {-1, 0, 12});
  MakeRenderer("outside", {0, 1, 15});
  VisibilityAreaBox* hall = Box("Hall box");
  VisibilityAreaBox* cellar = Box("Cellar box");
  cellar->SetOpen(false);
  AreaData data;
  data.objectAreas = {0, 1, 1};
  data.areaObjects = {hall->GetInstanceId(), cellar->GetInstanceId()};
  GetRendererScene().SetBakedVisibilityProvider(&data);

  // The first camera of the frame rebuilds: the cellar's box was closed
  // before the data was linked, so its renderers are culled at once.
  EXPECT_EQ(Culled(), (std::vector<std::string>{"hall", "outside"}));
  EXPECT_EQ(data.rebuilds, 1);
  EXPECT_EQ(cellar->GetAreaIndex(), 1);
  EXPECT_EQ(GetRendererScene().GetAreaCount(), 2);

  cellar->SetOpen(true);
  hall->SetOpen(false);
  EXPECT_EQ(Culled(), (std::vector<std::string>{"cellar lamp", "cellar crate", "outside"}));

  // A box whose entity goes inactive opens its area.
  hall->GetEntity()->Deactivate(0);
  EXPECT_EQ(Culled().size(), 4u);

  // A camera that does not use the data sees every renderer.
  cellar->SetOpen(false);
  camera_->SetOcclusionCulling(false);
  EXPECT_EQ(Culled().size(), 4u);
  camera_->SetOcclusionCulling(true);
  EXPECT_EQ(Culled(), (std::vector<std::string>{"hall", "outside"}));

  // Unbinding the data forgets the areas: every renderer is seen again and
  // the boxes' changes no longer reach the scene.
  GetRendererScene().SetBakedVisibilityProvider(nullptr);
  EXPECT_EQ(GetRendererScene().GetAreaCount(), -1);
  EXPECT_EQ(Culled().size(), 4u);
}

TEST_F(AreaCulling, AreasWithoutABoxStayOpenAndABoxOnAnInactiveEntityKeepsItsAreaOpen) {
  MakeRenderer("attic", {0, 0, 10});
  MakeRenderer("porch", {1, 0, 10});
  VisibilityAreaBox* attic = Box("Attic box", false);
  attic->SetOpen(false);
  AreaData data;
  data.objectAreas = {0, 1};
  // Area 1 has no box (a null entry).
  data.areaObjects = {attic->GetInstanceId(), 0};
  GetRendererScene().SetBakedVisibilityProvider(&data);
  EXPECT_EQ(Culled(), (std::vector<std::string>{"attic", "porch"}));
  attic->GetEntity()->Activate();
  attic->SetOpen(false);
  EXPECT_EQ(Culled(), (std::vector<std::string>{"porch"}));
}

}  // namespace
}  // namespace orrery::render_test::visibility_area_cull_tests
