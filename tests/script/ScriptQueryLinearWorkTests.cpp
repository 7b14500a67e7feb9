// Collecting the components of a wide hierarchy grows in step with its
// children.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/AttachNew.h"
#include "content/ContentToolStartup.h"
#include "core/LinearGrowth.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "script/ScriptObjectQueries.h"

namespace orrery::script_query_linear_work_tests {
namespace {

// One query is timed on two hierarchies whose child counts differ by kGrowthFactor, and the ratio
// of the times is held under a bound. Both hierarchies are built before the timing starts, so the
// cost of creating and attaching objects stays out of the measured run.
TEST(ScriptQueryLinearWork, ComponentsOfAWideHierarchyAreCollectedInLinearTime) {
  EnsureContentObjectModel();
  struct Wide {
    EntityObject* root = nullptr;
    std::vector<EntityObject*> children;
  };
  std::vector<Wide> hierarchies;
  auto make = [&](int64_t n) {
    Wide h;
    h.root = ProduceObjectOfClass<EntityObject>();
    auto* rootTransform = testing::AttachNew<TransformComponent>(h.root);
    h.root->Activate();
    for (int64_t i = 0; i < n; ++i) {
      EntityObject* child = ProduceObjectOfClass<EntityObject>();
      testing::AttachNew<TransformComponent>(child)->SetParent(rootTransform, 0);
      child->Activate();
      h.children.push_back(child);
    }
    return h;
  };
  hierarchies.push_back(make(2000));
  hierarchies.push_back(make(2000 * testing::kGrowthFactor));
  std::vector<ObjectBase*> found;
  auto run = [&](int64_t n) {
    // Emptied on each run, so the count checked below belongs to the last run alone and not to the
    // sum of the repeats.
    found.clear();
    // The size 2000 picks the first hierarchy, a larger one the second.
    CollectComponentsOfClassInChildren(hierarchies[n > 2000 ? 1 : 0].root, true, TransformComponent::kClassId, found);
  };
  const double ratio = testing::GrowthRatio(2000, [](int64_t) {}, run);
  // The children of the larger hierarchy, plus one for the transform of the root itself.
  EXPECT_EQ(found.size(), 2000u * testing::kGrowthFactor + 1);
  EXPECT_LT(ratio, testing::kLinearGrowthBound) << testing::kGrowthFactor << "x the children took " << ratio << "x the time";
  for (Wide& h : hierarchies) DestroyObjectNow(h.root);
}

}  // namespace
}  // namespace orrery::script_query_linear_work_tests
