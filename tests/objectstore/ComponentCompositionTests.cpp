// The composition rules, run-time creation and immediate destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/TimerScheduler.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ComponentRules.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "objectstore/SceneQueries.h"

namespace orrery::component_composition_tests {
namespace {

using scene_test::HolderComponent;
using scene_test::IsAlive;
using scene_test::MakeEntity;
using testing::ReportCapture;

// Checks which components may share an entity, how entities are made at run time and what
// immediate destruction takes with it or refuses. Tests build entities through the fixture, which
// remembers their ids for the clean-up, and add components by class name through the checked path,
// which either brings in required classes or refuses with a message. Removal follows the same
// requirements from the other side: what another component still needs has to stay. Outcomes are
// read from the entity's ordered component list, from the messages and from captured reports.
int32_t ClassId(const char* name) { return FindClassIdByCString(name); }

// Follows the entity's own order, so comparing with this list checks the order of the components
// as well as their presence.
std::vector<std::string> ComponentClassNames(EntityObject& entity) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < entity.GetComponentCount(); ++i)
    names.emplace_back(GetClassNameById(entity.GetComponentClassIdAt(i)).View());
  return names;
}

class ComponentComposition : public ::testing::Test {
 protected:
  void SetUp() override { scene_test::EnsureSceneTestSetup(); }
  // Goes by id, because many tests have destroyed their entities by then and a kept pointer would
  // dangle.
  void TearDown() override { scene_test::DestroyIfAlive(made_); }

  // The entity starts bare, without even a transform, which is why some tests add one before
  // parenting and others watch it arrive as a requirement.
  EntityObject* Entity(const char* name = "Thing") {
    EntityObject* entity = MakeEntity(name);
    made_.push_back(entity->GetInstanceId());
    return entity;
  }
  ComponentBase* Add(EntityObject* entity, const char* className, LabeledString* message = nullptr) {
    return AddComponentChecked(*entity, ClassId(className), nullptr, message);
  }

  std::vector<InstanceId> made_;
};

TEST_F(ComponentComposition, RequiredClassesCoverDerivedClassesSortedAndDistinct) {
  // 54 is the rigid body's class id. The hinge's list names only this direct requirement, not the
  // transform that the rigid body needs in turn.
  EXPECT_EQ(GetRequiredComponentClasses(ClassId("HingeJointComponent")), std::vector<int32_t>{54});
  EXPECT_EQ(GetRequiredComponentClasses(ClassId("MeshRendererComponent")), std::vector<int32_t>{kTransformClassId});
  // One id covers two concrete classes: a sound emitter or a sound receiver satisfies it, as a
  // later test shows. A requirement can therefore name a base class.
  EXPECT_EQ(GetRequiredComponentClasses(ClassId("LowPassFilterComponent")), std::vector<int32_t>{180});
  // A class that is no component has no requirements; asking is not an error.
  EXPECT_TRUE(GetRequiredComponentClasses(ClassId("MeshAsset")).empty());
  EXPECT_TRUE(AllowsMultiple(ClassId("HingeJointComponent")));
  EXPECT_TRUE(AllowsMultiple(ClassId("ScriptBehaviourComponent")));
  EXPECT_FALSE(AllowsMultiple(ClassId("LightComponent")));
  // The joint base answers no although the hinge joint answers yes, so the two must not be assumed
  // to agree.
  EXPECT_FALSE(AllowsMultiple(ClassId("JointBase")));
}

// Requirements are met before the component that needs them, and their own requirements before
// that: the hinge needs the rigid body, which needs the transform, so the transform ends up first.
TEST_F(ComponentComposition, HingeJointBringsTransformThenRigidBody) {
  EntityObject* entity = Entity();
  ComponentBase* hinge = Add(entity, "HingeJointComponent");
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(ComponentClassNames(*entity),
            (std::vector<std::string>{"TransformComponent", "RigidBodyComponent", "HingeJointComponent"}));
  EXPECT_EQ(hinge->GetEntity(), entity);
}

TEST_F(ComponentComposition, SecondHingeIsAcceptedAndSecondLightRefused) {
  EntityObject* entity = Entity("Lamp");
  ASSERT_NE(Add(entity, "HingeJointComponent"), nullptr);
  EXPECT_NE(Add(entity, "HingeJointComponent"), nullptr);
  ASSERT_NE(Add(entity, "LightComponent"), nullptr);
  LabeledString message;
  // The refusal has to name both the class and the entity, and the count below shows that the
  // first light is left as it was.
  EXPECT_EQ(Add(entity, "LightComponent", &message), nullptr);
  EXPECT_NE(message.Find("LightComponent"), LabeledString::npos);
  EXPECT_NE(message.Find("Lamp"), LabeledString::npos);
  EXPECT_EQ(entity->CountComponentsOfClass(ClassId("LightComponent")), 1);
}

TEST_F(ComponentComposition, FilterWithoutSoundComponentFailsNamingTheConcreteSoundClasses) {
  EntityObject* entity = Entity();
  ReportCapture reports;
  LabeledString message;
  // The requirement is a base class with two concrete choices. None is picked for the caller; the
  // message names both instead.
  EXPECT_EQ(Add(entity, "LowPassFilterComponent", &message), nullptr);
  EXPECT_NE(message.Find("SoundReceiverComponent"), LabeledString::npos) << message.CStr();
  EXPECT_NE(message.Find("SoundEmitterComponent"), LabeledString::npos) << message.CStr();
  EXPECT_EQ(entity->GetComponentCount(), 0);
  // This failure is reported even though a message was asked for, unlike the refusals in the next
  // test, which stay silent then.
  EXPECT_EQ(reports.CountContaining("SoundEmitterComponent"), 1u);
}

TEST_F(ComponentComposition, RefusalsAddNothingButTheRequirementsMet) {
  struct Case {
    const char* className;
    const char* expectedText;
  };
  // The abstract collider's required transform is added before the class
  // is refused, and stays.
  const Case cases[] = {
      {"MeshAsset", "not a component"},
      {"ColliderBase", "abstract"},
      {"TransformComponent", "only one"},
  };
  // One entity serves all rows, so their order matters. The asset adds nothing, the abstract
  // collider leaves a transform behind, and only because of that is the transform in the last row
  // refused as a second one.
  EntityObject* entity = Entity();
  for (const Case& test : cases) {
    ReportCapture reports;
    LabeledString message;
    EXPECT_EQ(Add(entity, test.className, &message), nullptr) << test.className;
    EXPECT_NE(message.Find(test.expectedText), LabeledString::npos) << message.CStr();
    // Given an out parameter, a refusal is not reported as well.
    EXPECT_EQ(reports.Count(), 0u) << test.className;
  }
  EXPECT_EQ(ComponentClassNames(*entity), std::vector<std::string>{"TransformComponent"});
}

TEST_F(ComponentComposition, EntityTiedToItsFileCannotChange) {
  EntityObject* entity = Entity();
  entity->SetObjectFlags(8);
  // The refusal needs both marks. Below, clearing the persistent mark alone is enough for the add
  // to succeed, with the object flags still set.
  entity->SetPersistent(true);
  LabeledString message;
  EXPECT_EQ(Add(entity, "TransformComponent", &message), nullptr);
  EXPECT_NE(message.Find("cannot be changed"), LabeledString::npos);
  entity->SetPersistent(false);
  EXPECT_NE(Add(entity, "TransformComponent", &message), nullptr);
}

TEST_F(ComponentComposition, TransformAndNeededRigidBodyCannotBeRemoved) {
  EntityObject* entity = Entity();
  ComponentBase* hinge = Add(entity, "HingeJointComponent");
  ASSERT_NE(hinge, nullptr);
  ComponentBase* transform = entity->FindComponentExactClass(kTransformClassId);
  ComponentBase* body = entity->FindComponentExactClass(54);
  LabeledString reason;
  EXPECT_FALSE(CanRemoveComponent(transform, &reason));
  EXPECT_NE(reason.Find("transform"), LabeledString::npos);
  EXPECT_FALSE(CanRemoveComponent(body, &reason));
  EXPECT_NE(reason.Find("HingeJointComponent"), LabeledString::npos) << reason.CStr();
  EXPECT_TRUE(CanRemoveComponent(hinge, &reason));
  // The text still held the rigid body's reason from the call before, so a positive answer must
  // clear it.
  EXPECT_TRUE(reason.Empty());

  // Destroying it is refused with that reason; once the joint is gone the
  // rigid body may go.
  ReportCapture reports;
  DestroyObjectNow(body);
  // The refusal shows only in its effects: the component is still there and one report was made.
  EXPECT_EQ(entity->FindComponentExactClass(54), body);
  EXPECT_EQ(reports.CountContaining("HingeJointComponent"), 1u);
  // The order is essential: with the hinge still in place the rigid body would be refused again.
  DestroyObjectNow(hinge);
  DestroyObjectNow(body);
  EXPECT_EQ(ComponentClassNames(*entity), std::vector<std::string>{"TransformComponent"});
  // The transform is refused as well.
  DestroyObjectNow(transform);
  EXPECT_EQ(entity->FindComponentExactClass(kTransformClassId), transform);
}

TEST_F(ComponentComposition, RemovingOneOfTwoSoundComponentsKeepsTheFilterSatisfied) {
  EntityObject* entity = Entity();
  ComponentBase* emitter = Add(entity, "SoundEmitterComponent");
  ASSERT_NE(emitter, nullptr);
  ComponentBase* receiver = Add(entity, "SoundReceiverComponent");
  ASSERT_NE(Add(entity, "LowPassFilterComponent"), nullptr);
  // The receiver alone still satisfies the filter, so the emitter may go. The reason is optional
  // and may be null.
  EXPECT_TRUE(CanRemoveComponent(emitter, nullptr));
  DestroyObjectNow(emitter);
  // Now the receiver is the filter's only sound component.
  LabeledString reason;
  EXPECT_FALSE(CanRemoveComponent(receiver, &reason));
  EXPECT_NE(reason.Find("LowPassFilterComponent"), LabeledString::npos);
}

TEST_F(ComponentComposition, AddByNameStripsThePrefixAndExplainsFailures) {
  EntityObject* entity = Entity();
  const std::string prefixed = std::string(kClassNamePrefix) + "LightComponent";
  // The full name with its prefix finds the same class as the bare one.
  EXPECT_NE(AddComponentByName(*entity, prefixed, nullptr), nullptr);
  LabeledString message;
  EXPECT_EQ(AddComponentByName(*entity, "NoSuchThing", &message), nullptr);
  EXPECT_NE(message.Find("NoSuchThing"), LabeledString::npos);
  LabeledString other;
  EXPECT_EQ(AddComponentByName(*entity, "MeshAsset", &other), nullptr);
  EXPECT_NE(other.Find("not a component"), LabeledString::npos);
  // An unknown name and a known class that is no component must be told apart by their texts.
  EXPECT_NE(message, other);
}

TEST_F(ComponentComposition, AddByClassNameWarnsAboutRefusals) {
  EntityObject* entity = Entity("Lamp");
  ReportCapture reports;
  EXPECT_NE(AddComponentByClassName(*entity, "LightComponent"), nullptr);
  EXPECT_EQ(reports.Count(), 0u);
  // Three different refusals follow: a second light, an unknown class and an empty name. Each
  // returns null and adds exactly one report, while the success before them added none.
  EXPECT_EQ(AddComponentByClassName(*entity, "LightComponent"), nullptr);
  EXPECT_EQ(AddComponentByClassName(*entity, "NoSuchThing"), nullptr);
  EXPECT_EQ(AddComponentByClassName(*entity, ""), nullptr);
  ASSERT_EQ(reports.Count(), 3u);
  for (const ReportCapture::Report& report : reports.Reports()) {
    // Tests only the warning bit, so a report may carry other flags besides.
    EXPECT_EQ(report.flags & kReportWarning, kReportWarning) << report.text;
    EXPECT_NE(report.text.find("Lamp"), std::string::npos) << report.text;
  }
}

TEST_F(ComponentComposition, NamedEntityHasATransformAndTheDefaultName) {
  EntityObject* named = CreateNamedEntity("Probe");
  // A null name is allowed and gives the default name, not an empty one.
  EntityObject* unnamed = CreateNamedEntity(nullptr);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(unnamed, nullptr);
  made_.push_back(named->GetInstanceId());
  made_.push_back(unnamed->GetInstanceId());
  EXPECT_STREQ(named->GetName(), "Probe");
  EXPECT_STREQ(unnamed->GetName(), kDefaultEntityName);
  EXPECT_EQ(std::string(kDefaultEntityName).size(), 15u);
  EXPECT_TRUE(named->IsActiveInHierarchy());
  // The transform is there without being asked for, unlike on the bare entities the fixture makes.
  EXPECT_EQ(ComponentClassNames(*named), std::vector<std::string>{"TransformComponent"});
}

TEST_F(ComponentComposition, ScriptBehaviourNeedsAScript) {
  EntityObject* entity = Entity();
  LabeledString message;
  // Add has no way to pass a script, so this class is refused even though nothing else on the
  // entity stands against it.
  EXPECT_EQ(Add(entity, "ScriptBehaviourComponent", &message), nullptr);
  EXPECT_NE(message.Find("without a script"), LabeledString::npos);
}

TEST_F(ComponentComposition, CreatedEntityIsActiveNamedAndGetsItsComponents) {
  ReportCapture reports;
  // A null pointer ends the list. The unknown name stands in the middle to show that it is skipped
  // with a report and that the names after it are still added.
  const char* const names[] = {"LightComponent", "NoSuchThing", "CameraComponent", nullptr};
  EntityObject* entity = CreateEntityWithComponents("Probe", names);
  ASSERT_NE(entity, nullptr);
  made_.push_back(entity->GetInstanceId());
  // Objects made at run time get negative instance ids.
  EXPECT_LT(entity->GetInstanceId(), 0);
  EXPECT_STREQ(entity->GetName(), "Probe");
  EXPECT_TRUE(entity->IsActiveInHierarchy());
  // The transform comes first although the list never names it.
  EXPECT_EQ(ComponentClassNames(*entity),
            (std::vector<std::string>{"TransformComponent", "LightComponent", "CameraComponent"}));
  EXPECT_EQ(reports.CountContaining("NoSuchThing"), 1u);

  EntityObject* hidden = CreateEntityWithFlags("Hidden", false, 3, nullptr);
  ASSERT_NE(hidden, nullptr);
  made_.push_back(hidden->GetInstanceId());
  EXPECT_FALSE(hidden->IsActiveInHierarchy());
  // The flags are stored just as given.
  EXPECT_EQ(hidden->GetObjectFlags(), 3u);
}

TEST_F(ComponentComposition, PrimitivesHaveMeshHolderColliderAndRenderer) {
  // Indexed by the primitive's kind; kinds 1 and 2 share the capsule collider.
  const char* const colliders[] = {"SphereColliderComponent", "CapsuleColliderComponent",
                                   "CapsuleColliderComponent", "BoxColliderComponent", "MeshColliderComponent"};
  for (int32_t kind = 0; kind < 5; ++kind) {
    EntityObject* entity = CreatePrimitiveEntity(kind);
    ASSERT_NE(entity, nullptr) << kind;
    made_.push_back(entity->GetInstanceId());
    EXPECT_EQ(ComponentClassNames(*entity),
              (std::vector<std::string>{"TransformComponent", "MeshHolderComponent", colliders[kind],
                                        "MeshRendererComponent"}))
        << kind;
  }
  // Valid kinds are 0 to 4. The values just outside either end give null instead of an entity.
  EXPECT_EQ(CreatePrimitiveEntity(5), nullptr);
  EXPECT_EQ(CreatePrimitiveEntity(-1), nullptr);
}

TEST_F(ComponentComposition, DestroyingAnEntityTakesItsSubtreeAndLeavesTheParent) {
  EntityObject* parent = Entity("Parent");
  EntityObject* child = Entity("Child");
  EntityObject* grandchild = Entity("Grandchild");
  // Parenting works on transforms, and the fixture's entities have none until one is added.
  for (EntityObject* entity : {parent, child, grandchild}) ASSERT_NE(Add(entity, "TransformComponent"), nullptr);
  auto transformOf = [](EntityObject* entity) {
    return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
  };
  ASSERT_TRUE(transformOf(child)->SetParent(transformOf(parent), 0));
  ASSERT_TRUE(transformOf(grandchild)->SetParent(transformOf(child), 0));
  auto* holder = static_cast<HolderComponent*>(Add(grandchild, "HolderComponent"));
  ASSERT_NE(holder, nullptr);
  // The ids are taken beforehand, since the pointers must not be used once the objects are gone.
  const InstanceId childId = child->GetInstanceId();
  const InstanceId grandchildId = grandchild->GetInstanceId();
  const InstanceId holderId = holder->GetInstanceId();

  DestroyObjectNow(child);
  EXPECT_FALSE(IsAlive(childId));
  EXPECT_FALSE(IsAlive(grandchildId));
  EXPECT_FALSE(IsAlive(holderId));
  EXPECT_TRUE(IsAlive(parent->GetInstanceId()));
  // The parent must also drop the child from its own list, or it would keep a link to a destroyed
  // transform.
  EXPECT_EQ(transformOf(parent)->GetChildCount(), 0);
}

// An entity's components go in their order; one destroyed later that looks a
// sibling up through the entity (a cloth its renderer, say) must find
// nothing rather than the freed sibling.
TEST_F(ComponentComposition, AComponentDestroyedWithItsEntityNeverFindsAnAlreadyDestroyedSibling) {
  EntityObject* entity = Entity("Owner");
  // The transform is added first, so it is destroyed before the holder, which is the order this
  // test needs.
  ASSERT_NE(Add(entity, "TransformComponent"), nullptr);
  ASSERT_NE(Add(entity, "HolderComponent"), nullptr);
  // The look-up works while the entity is whole, so the null seen later comes from the destruction
  // and not from a look-up that could never succeed.
  ASSERT_NE(entity->FindComponentOfClass(kTransformClassId), nullptr);
  std::vector<const ObjectBase*> seen;
  HolderComponent::transformsSeenWhenDestroyed = &seen;
  DestroyObjectNow(entity);
  // The pointer is static and shared by all holders. It is reset before the local vector goes
  // away, or a holder destroyed later would write into dead memory.
  HolderComponent::transformsSeenWhenDestroyed = nullptr;
  // Exactly one entry shows that the holder did look during its destruction; an empty list would
  // prove nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], nullptr);
}

TEST_F(ComponentComposition, ImmediateDestructionForbiddenIsRefused) {
  EntityObject* entity = Entity();
  ComponentBase* light = Add(entity, "LightComponent");
  ReportCapture reports;
  // The switch is global. It is turned off again before the checks, so the clean-up after the test
  // can destroy the entity.
  SetDestroyImmediateForbidden(true);
  DestroyObjectNow(entity);
  DestroyObjectNow(light);
  SetDestroyImmediateForbidden(false);
  EXPECT_TRUE(IsAlive(entity->GetInstanceId()));
  EXPECT_EQ(entity->FindComponentExactClass(ClassId("LightComponent")), light);
  // One report for the entity and one for the component: both kinds of target are refused.
  EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(ComponentComposition, DestroyedBehaviourIsDetachedAndLeavesTheList) {
  EntityObject* entity = Entity();
  auto* light = dynamic_cast<BehaviourBase*>(Add(entity, "LightComponent"));
  ASSERT_NE(light, nullptr);
  // Adding the light also registers it with its manager, so destroying it has to undo that as well
  // as the entity's link.
  EXPECT_TRUE(light->IsAddedToManager());
  const InstanceId id = light->GetInstanceId();
  DestroyObjectNow(light);
  EXPECT_FALSE(IsAlive(id));
  // The transform stays, although only the light's requirement brought it in.
  EXPECT_EQ(ComponentClassNames(*entity), std::vector<std::string>{"TransformComponent"});
}

TEST_F(ComponentComposition, OwnerlessComponentAndPlainAssetAreDestroyed) {
  // This component was never added to an entity, so its destruction has no owner's list or
  // requirements to consult.
  ComponentBase* loose = scene_test::MakeObject<HolderComponent>();
  auto* asset = scene_test::MakeObject<scene_test::TestAsset>();
  const InstanceId looseId = loose->GetInstanceId();
  const InstanceId assetId = asset->GetInstanceId();
  DestroyObjectNow(loose);
  DestroyObjectNow(asset);
  // A null object is accepted and ignored.
  DestroyObjectNow(nullptr);
  EXPECT_FALSE(IsAlive(looseId));
  EXPECT_FALSE(IsAlive(assetId));
}

TEST_F(ComponentComposition, BundleIsNotDestroyedAtOnce) {
  ObjectBase* bundle = ProduceObject(ProduceObjectRequest{ClassId("BundleAsset"), 0});
  ASSERT_NE(bundle, nullptr);
  made_.push_back(bundle->GetInstanceId());
  ReportCapture reports;
  DestroyObjectNow(bundle);
  // The bundle outlives the call, which leaves one report. Its id was recorded above so that the
  // fixture deals with it later.
  EXPECT_TRUE(IsAlive(bundle->GetInstanceId()));
  EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(ComponentComposition, DelayedDestructionReachesDestroyObjectNow) {
  EntityObject* entity = Entity();
  const InstanceId id = entity->GetInstanceId();
  // Takes the route through the callback-style wrapper; the result must match a direct call.
  CallDestroyObjectNow(entity, 0);
  EXPECT_FALSE(IsAlive(id));
}

TEST_F(ComponentComposition, MainCameraIsTheEnabledCameraOnAnEntityTaggedForIt) {
  EntityObject* untagged = Entity("Untagged");
  ASSERT_NE(Add(untagged, "CameraComponent"), nullptr);
  EntityObject* disabled = Entity("Disabled");
  disabled->SetTag(kMainCameraTag);
  auto* off = dynamic_cast<BehaviourBase*>(Add(disabled, "CameraComponent"));
  ASSERT_NE(off, nullptr);
  off->SetEnabled(false);
  // Neither candidate will do: one has an enabled camera but not the tag, the other the tag but a
  // disabled camera.
  EXPECT_EQ(FindMainCamera(), nullptr);
  EntityObject* main = Entity("Main");
  main->SetTag(kMainCameraTag);
  ComponentBase* camera = Add(main, "CameraComponent");
  EXPECT_EQ(FindMainCamera(), camera);
  // The search by tag pays no heed to cameras, so it returns the disabled entity, which was tagged
  // first, while the camera search passes over it.
  EXPECT_EQ(FindEntityWithTag(kMainCameraTag), disabled);
  std::vector<EntityObject*> tagged;
  FindEntitiesWithTag(kMainCameraTag, tagged);
  // Both tagged entities are found, the earlier one first.
  EXPECT_EQ(tagged, (std::vector<EntityObject*>{disabled, main}));
}

TEST_F(ComponentComposition, DescriptionsNameTheObjectAndItsClass) {
  EntityObject* entity = Entity("Crate");
  ComponentBase* light = Add(entity, "LightComponent");
  EXPECT_EQ(GetClassDisplayName(light), "LightComponent");
  // The description gives the entity's name, then the class with its prefix in brackets, while the
  // display name above leaves the prefix off.
  EXPECT_EQ(DescribeObject(light), LabeledString(std::string("Crate (") + kClassNamePrefix + "LightComponent)"));
  // A null object is described by the word "null", so messages can be put together without
  // checking first.
  EXPECT_EQ(DescribeObject(nullptr), "null");
}

}  // namespace
}  // namespace orrery::component_composition_tests
