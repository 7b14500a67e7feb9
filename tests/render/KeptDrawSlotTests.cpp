// A renderer's one material slot is resolved once and kept by the render
// queues from frame to frame. Whatever changes what the slot resolves to
// (the slot itself, its subset, the material's shader or queue, the
// shader's text, the material's end) must reach the next frame's entries:
// a kept resolution never goes stale.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "CameraTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "render/camera/CameraComponent.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"

namespace orrery::render_test::kept_draw_slot_tests {
namespace {

constexpr const char* kPlainText = R"(shader "Test/Kept Plain" {
  alternative {
    pass { color (1, 1, 1, 1); }
  }
})";

constexpr const char* kGlassText = R"(shader "Test/Kept Glass" {
  alternative {
    meta { order = "translucent"; }
    pass { blend src_alpha one_minus_src_alpha; color (1, 1, 1, 0.5); }
  }
})";

struct Fixture;

struct ChangeCase {
  const char* name;
  // Changes something after the first frame kept the slot.
  std::function<void(Fixture&)> change;
  // What the next frame's entry must name; a null material: no entry.
  std::function<ObjectBase*(Fixture&)> material;
  std::function<ObjectBase*(Fixture&)> shader;
  int16_t queue;
  uint16_t subset;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

struct Fixture {
  TestRenderer* renderer = nullptr;
  ShaderAsset* plain = nullptr;
  ShaderAsset* glass = nullptr;
  MaterialAsset* warm = nullptr;
  MaterialAsset* cool = nullptr;
};

class KeptDrawSlots : public FrontCameraTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void SetUp() override {
    FrontCameraTest::SetUp();
    saved_ = GetRenderLoopServices();
    InstallRenderLoopMaterialServices();
    f_.plain = ProduceObjectOfClass<ShaderAsset>();
    ASSERT_TRUE(f_.plain->SetTextAndCompile(kPlainText));
    f_.glass = ProduceObjectOfClass<ShaderAsset>();
    ASSERT_TRUE(f_.glass->SetTextAndCompile(kGlassText));
    f_.warm = MaterialAsset::CreateForShader(f_.plain, 0);
    f_.cool = MaterialAsset::CreateForShader(f_.plain, 0);
    // Another renderer with the same material walks first, so the walk's
    // own reuse of a resolution is in play as well.
    neighbour_ = MakeRenderer("neighbour", {-3, 0, 20});
    f_.renderer = MakeRenderer("kept", {3, 0, 25});
    for (TestRenderer* renderer : {neighbour_, f_.renderer}) {
      renderer->SetMaterialCount(1);
      renderer->SetMaterialAt(0, ObjectRef(f_.warm->GetInstanceId()));
    }
  }
  void TearDown() override {
    for (MaterialAsset** material : {&f_.warm, &f_.cool}) {
      if (*material != nullptr) DestroyObjectAndFree(*material);
      *material = nullptr;
    }
    DestroyObjectAndFree(f_.glass);
    DestroyObjectAndFree(f_.plain);
    SetRenderLoopServices(saved_);
    FrontCameraTest::TearDown();
  }

  // One frame's entries of the kept renderer (null: none).
  const RenderQueueEntry* EntryOfKept(CameraRenderQueues& queues) {
    camera_->CullSelf();
    queues.BeginRender(true);
    queues.AddEntriesForNodes(camera_->GetCullResults());
    for (RenderQueueEntryList* list : {&queues.GetOpaqueEntries(), &queues.GetTransparentEntries()}) {
      for (const RenderQueueEntry& entry : *list) {
        if (entry.node != nullptr && entry.node->node == &f_.renderer->GetNode()) return &entry;
      }
    }
    return nullptr;
  }

  Fixture f_;
  TestRenderer* neighbour_ = nullptr;
  RenderLoopServices saved_;
};

TEST_P(KeptDrawSlots, TheNextFrameSeesTheChange) {
  CameraRenderQueues queues(*camera_);
  const RenderQueueEntry* first = EntryOfKept(queues);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->material, f_.warm);
  EXPECT_EQ(first->shader, f_.plain);
  EXPECT_EQ(first->queue, 2000);
  // The first frame kept the slot (so the next one reads the kept copy
  // unless the change is heard).
  ASSERT_NE(f_.renderer->GetNode().keptSlot.slotsVersion, 0u);

  GetParam().change(f_);
  const RenderQueueEntry* next = EntryOfKept(queues);
  ObjectBase* material = GetParam().material(f_);
  if (material == nullptr) {
    EXPECT_EQ(next, nullptr);
    return;
  }
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->material, material);
  EXPECT_EQ(next->shader, GetParam().shader(f_));
  EXPECT_EQ(next->queue, GetParam().queue);
  EXPECT_EQ(next->subsetIndex, GetParam().subset);
  EXPECT_EQ(next->materialIndex, 0);
  // In the list its queue gives it.
  const bool transparent = GetParam().queue > kLastOpaqueQueue;
  const RenderQueueEntryList& list = transparent ? queues.GetTransparentEntries() : queues.GetOpaqueEntries();
  EXPECT_TRUE(next >= list.Data() && next < list.Data() + list.Size());

  // And a third frame without changes gives the same.
  const RenderQueueEntry* third = EntryOfKept(queues);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->material, material);
  EXPECT_EQ(third->queue, GetParam().queue);
  EXPECT_EQ(third->subsetIndex, GetParam().subset);
}

ObjectBase* Warm(Fixture& f) { return f.warm; }
ObjectBase* Cool(Fixture& f) { return f.cool; }
ObjectBase* Plain(Fixture& f) { return f.plain; }
ObjectBase* Glass(Fixture& f) { return f.glass; }
ObjectBase* DefaultMaterialOrNone(Fixture&) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.defaultMaterial != nullptr ? services.defaultMaterial() : nullptr;
}
ObjectBase* ShaderOfDefault(Fixture& f) {
  ObjectBase* material = DefaultMaterialOrNone(f);
  const RenderLoopServices& services = GetRenderLoopServices();
  return material != nullptr && services.materialShader != nullptr ? services.materialShader(material) : nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeptDrawSlots,
    ::testing::Values(
        ChangeCase{"NothingChanges", [](Fixture&) {}, &Warm, &Plain, 2000, 0},
        ChangeCase{"AnotherMaterialInTheSlot",
                   [](Fixture& f) { f.renderer->SetMaterialAt(0, ObjectRef(f.cool->GetInstanceId())); }, &Cool,
                   &Plain, 2000, 0},
        ChangeCase{"AnotherSubset", [](Fixture& f) { f.renderer->SetSubsetIndex(0, 3); }, &Warm, &Plain, 2000, 3},
        ChangeCase{"TheMaterialsQueue", [](Fixture& f) { f.warm->SetRenderQueue(3100); }, &Warm, &Plain, 3100, 0},
        ChangeCase{"TheMaterialsShader", [](Fixture& f) { f.warm->SetShader(f.glass); }, &Warm, &Glass, 3000, 0},
        ChangeCase{"TheShadersText", [](Fixture& f) { ASSERT_TRUE(f.plain->SetTextAndCompile(kGlassText)); }, &Warm,
                   &Plain, 3000, 0},
        ChangeCase{"TheMaterialDestroyed",
                   [](Fixture& f) {
                     DestroyObjectAndFree(f.warm);
                     f.warm = nullptr;
                   },
                   &DefaultMaterialOrNone, &ShaderOfDefault, 2000, 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::kept_draw_slot_tests
