/*
 * Compares the registered classes with a table of ids and names written out in the test, so a
 * class that is dropped, renamed or renumbered fails here. Other tests cover the parent links, the
 * collecting of derived classes and the creation of objects by id. Most of them read the
 * process-wide registry and so call EnsureObjectModel first; the first one fills a class table of
 * its own. The last test uses one concrete asset class to check how a name is kept, stored with
 * padding and read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ProduceObject.h"
#include "ObjectModelTestEnvironment.h"
#include "TestArchive.h"

namespace class_list_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// One expected pair. The id is looked up by name and the name by id, so both directions have to
// agree with it.
struct ListedClass {
  int32_t id;
  const char* name;
};

// The class list: the built-in entries and the navigation module's six.
const ListedClass kListedClasses[] = {
    {1, "EntityObject"}, {2, "ComponentBase"}, {3, "LevelManagerBase"}, {4, "TransformComponent"},
    {5, "FrameTimeManager"}, {6, "GlobalManagerBase"}, {8, "BehaviourBase"}, {9, "ManagerBase"},
    {11, "SoundSystemManager"}, {12, "LegacyParticleAnimationComponent"}, {13, "InputAxisManager"},
    {15, "LegacyVolumeEmitterComponent"}, {17, "DatalessParticleComponent"}, {18, "ContentObjectBase"},
    {20, "CameraComponent"}, {21, "MaterialAsset"}, {23, "MeshRendererComponent"}, {25, "RendererBase"},
    {26, "EmitterParticleRenderer"}, {27, "TextureBase"}, {28, "ImageTexture"}, {29, "LevelVisibilityManager"},
    {30, "CameraRegistry"}, {33, "MeshHolderComponent"}, {41, "VisibilityAreaBox"}, {43, "MeshAsset"},
    {45, "SkyMaterialBehaviour"}, {47, "QualityLevelManager"}, {48, "ShaderAsset"}, {49, "TextDataAssetBase"},
    {52, "PendingCallManager"}, {54, "RigidBodyComponent"}, {55, "PhysicsWorld"}, {56, "ColliderBase"},
    {57, "JointBase"}, {59, "HingeJointComponent"}, {64, "MeshColliderComponent"}, {65, "BoxColliderComponent"},
    {71, "ClipPlayerRegistry"}, {72, "ShaderProgramSet"}, {74, "KeyframeClipAsset"},
    {75, "ContinuousForceBehaviour"}, {76, "EmitterParticleCollider"}, {78, "NameListManager"},
    {81, "SoundReceiverComponent"}, {82, "SoundEmitterComponent"}, {83, "SoundAsset"},
    {84, "RenderTargetTexture"}, {87, "MeshSurfaceEmitter"}, {88, "EmitterBase"}, {89, "CubeImageTexture"},
    {90, "SkeletonMapAsset"}, {91, "StateGraphAsset"}, {92, "ScreenElementLayer"}, {94, "ShaderNameRegistry"},
    {95, "PoseDriverComponent"}, {96, "TrailRendererComponent"}, {98, "TimerScheduler"},
    {102, "WorldTextComponent"}, {104, "LevelRenderEnvironment"}, {108, "LightComponent"},
    {109, "ProgramTextDataAsset"}, {111, "ClipPlayerComponent"}, {114, "ScriptBehaviourComponent"},
    {115, "ScriptAsset"}, {116, "ScriptManager"}, {117, "VolumeTexture"}, {119, "TextureProjector"},
    {120, "LineRendererComponent"}, {121, "FlareAsset"}, {122, "GlowSprite"}, {123, "ScreenFlare"},
    {124, "FlareLayerBehaviour"}, {125, "GlowLayerBehaviour"}, {126, "NavAreaTableManager"},
    {127, "LevelGlowManager"}, {128, "FontAsset"}, {129, "AppSettingsManager"}, {130, "NamedAssetBase"},
    {131, "ScreenImageElement"}, {132, "ScreenTextElement"}, {133, "ScreenElementBase"}, {134, "SurfaceMaterial"},
    {135, "SphereColliderComponent"}, {136, "CapsuleColliderComponent"}, {137, "SkinnedRendererComponent"},
    {138, "FixedJointComponent"}, {140, "RayColliderComponent"}, {141, "BuildListManager"}, {142, "BundleAsset"},
    {143, "CharacterMoverComponent"}, {144, "SwingTwistJointComponent"}, {145, "SpringJointComponent"},
    {146, "WheelColliderComponent"}, {147, "BundleManager"}, {148, "NetworkSyncComponent"},
    {149, "NetworkPeerManager"}, {150, "PreloadListAsset"}, {152, "VideoTexture"}, {153, "SixAxisJointComponent"},
    {154, "HeightfieldCollider"}, {155, "NetworkServiceManager"}, {156, "TerrainDataAsset"},
    {157, "LightmapSetManager"}, {158, "CaptureDeviceTexture"}, {160, "SimulatedClothComponent"},
    {161, "ClothRendererComponent"}, {163, "SkinnedClothComponent"}, {164, "ReverbFilterComponent"},
    {165, "HighPassFilterComponent"}, {166, "ChorusFilterComponent"}, {167, "SoundZoneComponent"},
    {168, "EchoFilterComponent"}, {169, "LowPassFilterComponent"}, {170, "DistortionFilterComponent"},
    {180, "SoundComponentBase"}, {181, "SoundFilterBase"}, {182, "WindSourceBehaviour"},
    {183, "ClothComponentBase"}, {184, "GeneratorPackageAsset"}, {185, "GeneratedMaterial"},
    {186, "GeneratedTexture"}, {191, "NavLinkComponent"}, {192, "VisibilityVolumeBox"},
    {193, "WindReceiverComponent"}, {194, "NavigationMeshDataAsset"}, {195, "NavAgentComponent"},
    {196, "LevelNavigationMeshSettings"}, {197, "ProbeSet"}, {198, "ParticleEffectComponent"},
    {199, "ParticleRenderComponent"}, {205, "DetailLevelGroup"}, {207, "AnimationSourceBase"},
    {208, "NavObstacleComponent"}, {220, "DatalessCoreBehaviour"}};

TEST(ClassList, BuiltInEntriesSkipTheHolesOfTheIdRange) {
  ClassInitTable table;
  // Only the built-in entries go into this table, not those of the navigation module. That is why
  // id 126 counts as a hole here although it is a row in the list above.
  AddBuiltInClassEntries(table);
  EXPECT_EQ(table.CountNonEmptyEntries(), kBuiltInClassEntryCount);
  // The table is indexed by id, so its size is the highest id plus one, 220 + 1, and says nothing
  // about how many entries are filled.
  EXPECT_EQ(table.Size(), 221u);
  for (uint32_t hole : {0u, 7u, 10u, 14u, 126u, 200u, 219u}) EXPECT_TRUE(table.GetEntry(hole).IsEmpty()) << hole;
  for (uint32_t id : {1u, 4u, 78u, 130u, 220u}) EXPECT_NE(table.GetEntry(id).registration, nullptr) << id;
}

TEST(ClassList, EveryListedClassIsRegisteredUnderItsName) {
  EnsureObjectModel();
  // Guards the list itself: a row lost in an edit would otherwise just be skipped by the loop
  // below.
  EXPECT_EQ(sizeof(kListedClasses) / sizeof(kListedClasses[0]), 135u);
  EXPECT_EQ(GetClassRegistry().GetClassCount(), kClassCount);
  for (const ListedClass& listed : kListedClasses) {
    EXPECT_EQ(GetClassNameById(listed.id), listed.name) << listed.id;
    EXPECT_EQ(FindClassIdByCString(listed.name), listed.id) << listed.name;
  }
  EXPECT_EQ(GetClassNameById(0), "ObjectBase");  // reached through the parents
  // The root reports itself as its parent by id, while its record has a null parent pointer. A
  // loop that climbs by id must therefore stop at 0 rather than wait for a negative value.
  EXPECT_EQ(GetParentClassId(0), 0);
  EXPECT_EQ(FindClassInfo(0)->parent, nullptr);
}

TEST(ClassList, DerivationIsReflexiveAndRootedForEveryClass) {
  EnsureObjectModel();
  // Goes through the registry rather than the list above, so classes that are registered without a
  // row there are checked too.
  for (const auto& [id, info] : GetClassRegistry().Classes()) {
    EXPECT_TRUE(IsClassDerivedFrom(id, id)) << id;
    EXPECT_TRUE(IsClassDerivedFrom(id, 0)) << id;
  }
  struct Case {
    int32_t derived, base;
    bool expected;
  };
  // Each row is derived id, base id and expected answer. {20, 8} and {20, 2} follow one chain over
  // two bases, since 8 is itself a component class. {129, 6} is true and {129, 3} false, so a
  // manager under the global base is not a level manager, and {1, 2} shows that an entity is not a
  // component.
  const Case cases[] = {{20, 8, true},   {20, 2, true},    {164, 181, true}, {81, 180, true}, {160, 183, true},
                        {185, 21, true}, {89, 27, true},   {74, 207, true},  {115, 49, true}, {29, 3, true},
                        {129, 6, true},  {129, 3, false},  {157, 6, false},  {1, 2, false},   {130, 18, true},
                        {195, 8, true},  {196, 9, true},   {4, 8, false},    {21, 2, false}};
  for (const Case& c : cases) EXPECT_EQ(IsClassDerivedFrom(c.derived, c.base), c.expected) << c.derived << "<" << c.base;
}

TEST(ClassList, CollectsConcreteComponentsWithTheComponentBaseItself) {
  EnsureObjectModel();
  std::vector<int32_t> concrete;
  // The last argument leaves out abstract classes. The base asked for is part of the result when
  // it is concrete, and as ids ascend it comes first here.
  CollectDerivedClassIds(kComponentClassId, concrete, true);
  ASSERT_FALSE(concrete.empty());
  EXPECT_EQ(concrete.front(), kComponentClassId);
  EXPECT_TRUE(std::is_sorted(concrete.begin(), concrete.end()));
  // These all derive from the component base but are abstract, so they must be missing even though
  // their concrete children are collected.
  for (int32_t abstractId : {8, 25, 56, 57, 88, 133, 180, 181, 183})
    EXPECT_EQ(std::find(concrete.begin(), concrete.end(), abstractId), concrete.end()) << abstractId;
  std::vector<int32_t> all;
  CollectDerivedClassIds(0, all, false);
  // Starting from the root and keeping abstract classes gives every registered class, so the size
  // must match the number of registered records and not the larger id range.
  EXPECT_EQ(all.size(), GetClassRegistry().GetRegisteredClassCount());
  EXPECT_EQ(GetHighestComponentClassId(), 220);
}

TEST(ClassList, PlaceholdersCreateObjectsOfTheirClassUnlessAbstract) {
  EnsureObjectModel();
  // An object has to report the id it was requested with, even where several classes might share
  // one placeholder type.
  for (int32_t id : {20, 43, 55, 157, 195}) {
    ObjectBase* object = ProduceObject(ProduceObjectRequest{id, 0});
    ASSERT_NE(object, nullptr) << id;
    EXPECT_EQ(object->GetClassId(), id);
    DestroyObjectAndFree(object);
  }
  // These are abstract, and producing one yields null instead of an object, so callers that pass
  // an arbitrary id have to check the result.
  for (int32_t id : {25, 27, 130, 207}) EXPECT_EQ(ProduceObject(ProduceObjectRequest{id, 0}), nullptr) << id;
}

TEST(NamedAssetBase, KeepsItsNameAndStoresItPadded) {
  EnsureObjectModel();
  // NamedAssetBase is abstract and cannot be produced, so a concrete asset class, 43, is used
  // through the base type.
  auto* asset = static_cast<NamedAssetBase*>(ProduceObject(ProduceObjectRequest{43, 0}));
  EXPECT_TRUE(asset->SetName("Rock"));
  // SetName returns whether the name changed, so setting the same name again gives false.
  EXPECT_FALSE(asset->SetName("Rock"));
  EXPECT_STREQ(asset->GetName(), "Rock");
  TestWriter writer;
  asset->Transfer(writer);
  std::vector<uint8_t> expected;
  // The stored form is a length word followed by the characters. "Rock" gives 4 + 4 = 8 bytes,
  // already a multiple of four, so no padding follows.
  AppendWord(expected, 4);
  for (char c : std::string("Rock")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(writer.Bytes(), expected);
  // Seven letters make the padding visible, and the changed name gives the read below something to
  // replace.
  asset->SetName("Boulder");
  TestWriter longer;
  asset->Transfer(longer);
  EXPECT_EQ(longer.Bytes().size(), 12u);  // 4 + 7 bytes, padded to 12
  // Reads the bytes of the first writer, so the name must go back from "Boulder" to "Rock".
  TestReader reader(writer.Bytes(), 0);
  asset->Transfer(reader);
  EXPECT_STREQ(asset->GetName(), "Rock");
  DestroyObjectAndFree(asset);
}

}  // namespace

}  // namespace class_list_tests
