// The pose driver's set-up: joints bound to the transforms of its
// hierarchy by name, failures retried at every pass and reported once, the
// stored form, the registry lists, and teardown when its state graph or one
// of the graph's clips changes.
#include <gtest/gtest.h>

#include "animation/AnimationTestSupport.h"
#include "animation/driver/PoseDriverFixture.h"
#include "animation/driver/PoseDriverRegistry.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ObjectStoreFile.h"

namespace orrery::pose_driver_component_tests {
namespace {

using animation_test::ErrorCapture;
using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;

// Checks when a pose driver binds to its character's transforms, when it loses that set-up and how
// it gets it back. The tests build SharedAssets first and then, where a driver is needed, a
// Character that uses them, so the assets outlive the character at the end of the scope. A change
// to a clip or the graph tears the drivers down at once, and RunFrame gives them their next
// attempt. ErrorCapture counts reports over several attempts, since a lasting failure may be
// reported only once.
TEST(PoseDriverBinding, EveryJointBindsTheTransformOfItsNameAndTheRootIsTheDriversOwn) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  ASSERT_TRUE(c.driver->IsInitialised());
  const auto& bound = c.driver->GetBoundTransforms();
  const auto& joints = c.driver->GetBoundJoints();
  ASSERT_EQ(bound.size(), size_t{HumanTestRig::kCount});
  // The two lists run in parallel: entry i of one is the instance id of the transform bound to the
  // joint in entry i of the other.
  for (size_t i = 0; i < bound.size(); ++i) {
    EXPECT_EQ(bound[i], c.Joint(joints[i])->GetInstanceId()) << i;
  }
  EXPECT_EQ(joints[0], 0);
  EXPECT_TRUE(c.driver->IsBoundTransform(c.Joint(HumanTestRig::kHand2)));
}

TEST(PoseDriverBinding, ANameFoundTwiceBindsTheFirstInDepthFirstOrder) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  // The legs come before the spine in the hierarchy's order: a prop named
  // like the head, hung under the first foot, is met before the head.
  TransformComponent* prop = c.Make("Head", c.Joint(HumanTestRig::kFoot1));
  prop->GetEntity()->Activate();
  // One under the second hand comes after the head and changes nothing.
  TransformComponent* late = c.Make("Spine", c.Joint(HumanTestRig::kHand2));
  late->GetEntity()->Activate();
  // The hierarchy has changed since the character was made, so the driver has to bind again to see
  // the new transforms.
  c.driver->Initialise();
  ASSERT_TRUE(c.driver->IsInitialised());
  EXPECT_EQ(PoseDriverComponent::FindTransformByName(c.Joint(0), "Head"), prop);
  EXPECT_EQ(PoseDriverComponent::FindTransformByName(c.Joint(0), "Spine"), c.Joint(HumanTestRig::kSpine));
  EXPECT_EQ(PoseDriverComponent::FindTransformByName(c.Joint(0), "Nowhere"), nullptr);
  EXPECT_TRUE(c.driver->IsBoundTransform(prop));
  // A joint binds one transform only, so the prop takes the place of the real head.
  EXPECT_FALSE(c.driver->IsBoundTransform(c.Joint(HumanTestRig::kHead)));
  EXPECT_FALSE(c.driver->IsBoundTransform(late));
}

TEST(PoseDriverBinding, AMissingTransformLeavesItsJointUnboundAndTheDriverStillSetsUp) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  // Renaming the entity is enough to hide it, since joints are matched by name.
  c.Joint(HumanTestRig::kEye2)->GetEntity()->SetName("Glass eye");
  c.driver->Initialise();
  EXPECT_TRUE(c.driver->IsInitialised());
  // The unbound joint is left out of the list instead of holding an empty entry.
  EXPECT_EQ(c.driver->GetBoundTransforms().size(), size_t{HumanTestRig::kCount - 1});
  EXPECT_FALSE(c.driver->IsBoundTransform(c.Joint(HumanTestRig::kEye2)));
}

TEST(PoseDriverBinding, AJointWithoutANameFailsEveryPassButIsReportedOnceAndRecovers) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  ASSERT_TRUE(c.driver->IsInitialised());
  // The name table loses the chest's name.
  SkeletonNameTable names = assets.map->GetNameTable();
  // The names were copied beforehand, so the loop can put back all but one after the table is
  // emptied.
  assets.map->MutableNameTable().Clear();
  for (const auto& [hash, name] : names.Entries()) {
    if (name != "Chest") assets.map->MutableNameTable().Insert(hash, name);
  }
  ErrorCapture errors;
  // Drops the set-up made with the complete table; otherwise the driver would still be bound and
  // the frames below would not try again.
  c.driver->Teardown();
  const std::vector<PoseDriverComponent*> drivers{c.driver};
  // Five passes mean five failed attempts but a single report. Unlike a missing transform, a joint
  // without a name stops the whole set-up.
  for (int frame = 0; frame < 5; ++frame) {
    RunFrame(drivers, 1.0f / 30);
    EXPECT_FALSE(c.driver->IsInitialised()) << frame;
  }
  EXPECT_EQ(errors.Count(), 1u) << errors.All();
  EXPECT_TRUE(errors.Contains("has no name")) << errors.All();
  // Repairing the table is all that is needed: the next pass tries again by itself and reports
  // nothing more.
  assets.map->MutableNameTable().Insert(NameCrc32("Chest"), "Chest");
  RunFrame(drivers, 1.0f / 30);
  EXPECT_TRUE(c.driver->IsInitialised());
  EXPECT_EQ(errors.Count(), 1u) << errors.All();
}

TEST(PoseDriverBinding, WithoutAUsableMapOrGraphNothingIsSetUp) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  ErrorCapture errors;
  c.driver->SetSkeletonMap(nullptr);
  EXPECT_FALSE(c.driver->IsInitialised());
  // The setter sets the driver up at once, without a frame in between.
  c.driver->SetSkeletonMap(assets.map.get());
  EXPECT_TRUE(c.driver->IsInitialised());
  c.driver->SetStateGraph(nullptr);
  // A call by hand fails like any other attempt, and each of the two reasons is still counted once
  // below.
  EXPECT_FALSE(c.driver->Initialise());
  EXPECT_EQ(errors.CountContaining("no usable skeleton map"), 1u) << errors.All();
  EXPECT_EQ(errors.CountContaining("no usable state graph"), 1u) << errors.All();
}

TEST(PoseDriverBinding, AGraphClipThatIsNotAClipIsReportedAndItsSlotStaysEmpty) {
  SharedAssets assets;
  // The second clip reference names the skeleton map instead.
  assets.graph->Clips()[1] = ObjectRef(assets.map->GetInstanceId());
  ErrorCapture errors;
  // Runs the step that follows loading, which checks the references and links the clips.
  assets.graph->AfterLoad(0);
  EXPECT_EQ(errors.Count(), 1u) << errors.All();
  // The wrong reference is cleared but its slot stays, so there are still two links and the other
  // clip keeps its index.
  EXPECT_EQ(assets.graph->Clips()[1].instanceId, 0);
  ASSERT_EQ(assets.graph->GetClipLinkCount(), 2u);
  EXPECT_TRUE(assets.graph->GetClipLink(0)->IsLinked());
  EXPECT_FALSE(assets.graph->GetClipLink(1)->IsLinked());
  Character c(assets, Vector3(0, 0, 0));
  // An empty clip slot does not keep the driver from setting up.
  EXPECT_TRUE(c.driver->IsInitialised());
}

// ---------------------------------------------------------------------------
// Messages between the assets and the drivers

TEST(PoseDriverMessages, AChangedClipReachesTheDriversThroughTheirGraph) {
  SharedAssets assets;
  Character first(assets, Vector3(0, 0, 0));
  Character second(assets, Vector3(2, 0, 0));
  ASSERT_TRUE(first.driver->IsInitialised() && second.driver->IsInitialised());
  // Each driver is a user of the graph, while the graph alone is a user of the clip. A change
  // therefore travels from the clip to the graph and from there to both drivers.
  EXPECT_EQ(assets.graph->UserCount(), 2u);
  EXPECT_EQ(assets.clips[0]->UserCount(), 1u);
  assets.clips[0]->MarkChanged();
  EXPECT_FALSE(first.driver->IsInitialised());
  EXPECT_FALSE(second.driver->IsInitialised());
  // Teardown also removes the drivers from the graph's users; the frame below adds them again.
  EXPECT_EQ(assets.graph->UserCount(), 0u);
  RunFrame({first.driver, second.driver}, 1.0f / 30);
  EXPECT_TRUE(first.driver->IsInitialised());
  EXPECT_EQ(assets.graph->UserCount(), 2u);
}

TEST(PoseDriverMessages, AClipReferencedTwiceNotifiesTheGraphTwice) {
  SharedAssets assets;
  // The first clip now stands in two slots, and each slot holds a link of its own.
  assets.graph->Clips().push_back(ObjectRef(assets.clips[0]->GetInstanceId()));
  assets.graph->AfterLoad(0);
  EXPECT_EQ(assets.clips[0]->UserCount(), 2u);
  // Reading the graph again replaces its links rather than adding to them.
  assets.graph->AfterLoad(0);
  // Still 2, not 4: the links of the first load were released before the new ones were made.
  EXPECT_EQ(assets.clips[0]->UserCount(), 2u);
  EXPECT_EQ(assets.clips[1]->UserCount(), 1u);
}

TEST(PoseDriverMessages, ADestroyedClipTearsTheDriversDownAndUnlinksTheGraph) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  ASSERT_TRUE(c.driver->IsInitialised());
  KeyframeClipAsset* run = assets.clips[1];
  // The entry leaves the shared list before the clip is destroyed, so SharedAssets keeps no
  // pointer to it.
  assets.clips.pop_back();
  DestroyObjectAndFree(run);
  EXPECT_FALSE(c.driver->IsInitialised());
  EXPECT_FALSE(assets.graph->GetClipLink(1)->IsLinked());
  // The graph keeps the id; the driver sets up again without the clip.
  ErrorCapture errors;
  // Whatever this pass reports is captured but not checked; only the recovery matters here.
  RunFrame({c.driver}, 1.0f / 30);
  EXPECT_TRUE(c.driver->IsInitialised());
}

TEST(PoseDriverMessages, ADestroyedGraphLeavesItsDriversTornDown) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  ASSERT_TRUE(c.driver->IsInitialised());
  assets.graph.reset();
  EXPECT_FALSE(c.driver->IsInitialised());
  ErrorCapture errors;
  // Two passes without a graph, so that the count below shows the second failure stays silent.
  RunFrame({c.driver}, 1.0f / 30);
  RunFrame({c.driver}, 1.0f / 30);
  EXPECT_FALSE(c.driver->IsInitialised());
  EXPECT_EQ(errors.CountContaining("no usable state graph"), 1u) << errors.All();
}

// ---------------------------------------------------------------------------
// Registry and stored form

TEST(PoseDriverRegistryLists, FixedStepMovesADriverBetweenTheListsAtOnce) {
  SharedAssets assets;
  Character a(assets, Vector3(0, 0, 0));
  Character b(assets, Vector3(3, 0, 0));
  PoseDriverRegistry* registry = GetPoseDriverRegistry();
  ASSERT_NE(registry, nullptr);
  a.driver->AttachToManager();
  b.driver->AttachToManager();
  // Searches for the pointer itself, so it does not depend on the index the driver stores.
  const auto inFrame = [&](PoseDriverComponent* d) {
    return std::find(registry->FrameList().begin(), registry->FrameList().end(), d) != registry->FrameList().end();
  };
  const auto inFixed = [&](PoseDriverComponent* d) {
    return std::find(registry->FixedList().begin(), registry->FixedList().end(), d) != registry->FixedList().end();
  };
  EXPECT_TRUE(inFrame(a.driver) && inFrame(b.driver));
  a.driver->SetFixedStep(true);
  EXPECT_TRUE(inFixed(a.driver));
  EXPECT_FALSE(inFrame(a.driver));
  EXPECT_TRUE(inFrame(b.driver));
  // Taking one driver out can move the others, so the index stored in b must still lead to b.
  EXPECT_EQ(registry->FrameList()[static_cast<size_t>(b.driver->frameListIndex)], b.driver);
  a.driver->SetFixedStep(false);
  EXPECT_TRUE(inFrame(a.driver));
  EXPECT_FALSE(inFixed(a.driver));
  a.driver->DetachFromManager();
  b.driver->DetachFromManager();
  // -1 marks a driver that is in no frame list.
  EXPECT_EQ(a.driver->frameListIndex, -1);
  EXPECT_FALSE(inFrame(b.driver));
}

TEST(PoseDriverStoredForm, ReadsBackInEveryKind) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  // Set before writing, so the checks below compare with values chosen here.
  c.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  c.driver->SetApplyRootMotion(false);
  for (test::StoredKind kind : test::kAllStoredKinds) {
    SCOPED_TRACE(test::StoredKindName(kind));
    const std::vector<uint8_t> bytes = test::WriteStoredObjectFile(*c.driver, kind, "notADriverField", 0);
    // The blocks point into the byte vector, which has to live until the object has been read.
    std::vector<const uint8_t*> blocks;
    for (size_t o = 0; o < bytes.size(); o += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + o);
    ObjectStoreFile file;
    ASSERT_TRUE(file.OpenFromMemory("driver", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    ASSERT_TRUE(file.ReadObject(1, 0, false, false, stored, converted, object));
    // The cast checks the class, so an object of another kind fails the ASSERT below.
    auto* read = ObjectCast<PoseDriverComponent>(object);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetCullingMode(), PoseDriverComponent::kCullByRenderers);
    EXPECT_FALSE(read->GetApplyRootMotion());
    EXPECT_FALSE(read->GetFixedStep());
    // The object read belongs to the test and is freed before the next kind is tried.
    DestroyObjectAndFree(read);
  }
}

}  // namespace
}  // namespace orrery::pose_driver_component_tests
