// The particle renderer: its class and defaults, its stored form in every
// read kind with the after-load check, the mesh index lists, scene
// membership and visibility, the bounds the effect hands it, and drawing
// through the single and the batched entries on a device that records its
// chunk traffic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ParticleEffectTestSupport.h"
#include "ParticleSimulationSupport.h"
#include "ParticleTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/PathUtilities.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/content/BuiltinResources.h"
#include "particles/ParticleBounds.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleMeshDrawing.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery::particle_render_component_tests {
namespace {

using particle_test::AttachNewComponent;
using particle_test::DestroyEffectEntity;
using particle_test::EnsureParticleObjectModel;
using particle_test::kAllReadKinds;
using particle_test::MakeEffectEntity;
using particle_test::ReadKind;
using particle_test::ReadKindName;

// The component-change call is made by hand after attaching, because that is where the renderer
// looks for an effect on its entity and joins the scene. The effect must already be attached.
ParticleRenderComponent* AddRenderer(ParticleEffectComponent* effect) {
  auto* renderer = AttachNewComponent<ParticleRenderComponent>(effect->GetEntity());
  renderer->OnEntityComponentsChanged();
  return renderer;
}

// The result is used without a null check, so the entity must have a transform.
TransformComponent* TransformOf(ComponentBase* component) {
  return static_cast<TransformComponent*>(component->GetEntity()->FindComponentExactClass(kTransformClassId));
}

void DestroyEntity(EntityObject* entity) { particle_test::DestroyEntityWithComponents(entity); }

// n particles at the given positions pattern: x = first + i, y and z fixed.
void FillParticles(ParticleEffectComponent* effect, uint32_t n, const Vector3& origin = Vector3(0, 0, -10),
                   ColorRGBA32 color = ColorRGBA32(200, 100, 50, 255)) {
  ParticleBuffer& buffer = effect->particles;
  // A failed assertion leaves this helper only, so the calling test would carry on with the buffer
  // it has.
  ASSERT_TRUE(buffer.Resize(n));
  for (uint32_t i = 0; i < n; ++i) {
    // The offset repeats after seven particles: particle 6 lies 6 units from the origin in x, and
    // particle 7 is back on it.
    buffer.position[i] = origin + Vector3(static_cast<float>(i % 7), 0.0f, 0.0f);
    buffer.velocity[i] = Vector3::Zero();
    buffer.animatedVelocity[i] = Vector3::Zero();
    buffer.rotation[i] = 0.0f;
    buffer.size[i] = 2.0f;
    buffer.color[i] = color;
    buffer.randomSeed[i] = 100u + i;
    buffer.lifetime[i] = 1.0f;
    buffer.startLifetime[i] = 2.0f;
  }
}

// --- The class ---

TEST(ParticleRenderer, IsClass199UnderTheRendererBaseWithAFactoryAndItsDefaults) {
  EnsureParticleObjectModel();
  ObjectBase* object = ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0});
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetClassId(), 199);
  EXPECT_TRUE(IsObjectOfClass(object, RendererBase::kClassId));
  auto* renderer = static_cast<ParticleRenderComponent*>(object);
  // Two fields are moved off their defaults first, so that the checks after Reset can tell a real
  // reset from a freshly produced object.
  renderer->renderMode = 3;
  renderer->normalBend = 0.2f;
  renderer->Reset();
  EXPECT_EQ(renderer->renderMode, kRenderBillboard);
  EXPECT_EQ(renderer->sortMode, kSortNone);
  EXPECT_EQ(renderer->maxScreenSize, kDefaultMaxScreenSize);
  EXPECT_EQ(renderer->lengthStretch, kDefaultLengthStretch);
  EXPECT_EQ(renderer->cameraSpeedStretch, 0.0f);
  EXPECT_EQ(renderer->speedStretch, 0.0f);
  EXPECT_EQ(renderer->sortBias, 0.0f);
  EXPECT_EQ(renderer->normalBend, 1.0f);
  EXPECT_EQ(renderer->GetNode().kind, kRenderNodeParticleRenderer);
  for (const ObjectRef& mesh : renderer->meshes) EXPECT_TRUE(mesh.IsNull());
  // Without an effect on its entity it never joins the scene.
  EXPECT_FALSE(renderer->IsShown());
  DestroyObjectAndFree(object);
}

// --- Stored form ---

ParticleRenderComponent* ReadBackRenderer(ParticleRenderComponent& stored, ReadKind kind) {
  // Returns a newly produced renderer that the caller must destroy. The after-load tests expect
  // corrected values from it, so each read path has to include the after-load check and not just
  // the field transfer.
  auto* target = static_cast<ParticleRenderComponent*>(
      ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
  const char* typeName = ParticleRenderComponent::GetTypeNameStatic();
  switch (kind) {
    case ReadKind::kNative:
      particle_test::ReadRecord<BinaryObjectReader>(particle_test::WriteRecord(stored), *target);
      break;
    // The record is written with its bytes swapped, and the reader has to be told so through the
    // archive flag as well as through its type.
    case ReadKind::kSwapped:
      particle_test::ReadRecord<SwappedBinaryObjectReader>(particle_test::SwappedRecordBytes(stored, typeName),
                                                           *target, kArchiveSwapped);
      break;
    // Fields are matched through the stored type description, so the type name is passed along
    // with the ordinary record bytes.
    case ReadKind::kNamed:
      particle_test::ReadNamedRecord(stored, typeName, particle_test::WriteRecord(stored), *target);
      break;
  }
  return target;
}

class RendererStoredForm : public ::testing::TestWithParam<ReadKind> {};

// Distinct values are used for the fields, so two fields exchanged in the transfer show up as well
// as one that is missed.
TEST_P(RendererStoredForm, EveryFieldReadsBack) {
  EnsureParticleObjectModel();
  auto* stored = static_cast<ParticleRenderComponent*>(
      ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
  stored->renderMode = kRenderVertical;
  stored->sortMode = kSortOldestFirst;
  stored->maxScreenSize = 0.375f;
  stored->cameraSpeedStretch = 0.25f;
  stored->speedStretch = 1.5f;
  stored->lengthStretch = 3.25f;
  stored->sortBias = -2.0f;
  stored->normalBend = 0.625f;
  stored->meshes[0] = ObjectRef(0);
  ParticleRenderComponent* read = ReadBackRenderer(*stored, GetParam());
  EXPECT_EQ(read->renderMode, kRenderVertical);
  EXPECT_EQ(read->sortMode, kSortOldestFirst);
  EXPECT_EQ(read->maxScreenSize, 0.375f);
  EXPECT_EQ(read->cameraSpeedStretch, 0.25f);
  EXPECT_EQ(read->speedStretch, 1.5f);
  EXPECT_EQ(read->lengthStretch, 3.25f);
  EXPECT_EQ(read->sortBias, -2.0f);
  EXPECT_EQ(read->normalBend, 0.625f);
  // The render node keeps its own copy of the mode, which the load has to bring up to date. The
  // field alone being right would not be enough for batching.
  EXPECT_EQ(read->GetNode().particleRenderMode, kRenderVertical);
  // The render queue reads the bias through the node.
  EXPECT_EQ(read->GetNode().GetSortBias(), -2.0f);
  // The remap walk visits the references without harm.
  ReferenceRemapper remapper(0, true);
  read->Transfer(remapper);
  DestroyObjectAndFree(read);
  DestroyObjectAndFree(stored);
}

INSTANTIATE_TEST_SUITE_P(ReadKinds, RendererStoredForm, ::testing::ValuesIn(kAllReadKinds),
                         [](const auto& info) { return std::string(ReadKindName(info.param)); });

// Values as stored and as expected after loading. The node's mode is listed apart from the stored
// mode because the two differ for modes that cannot be batched.
struct AfterLoadCase {
  const char* name;
  float maxScreenSize, normalBend;
  int32_t renderMode;
  float wantScreenSize, wantBend;
  int32_t wantNodeMode;
};

class RendererAfterLoad : public ::testing::TestWithParam<AfterLoadCase> {};

TEST_P(RendererAfterLoad, ClampsWhatDrawingCannotTake) {
  EnsureParticleObjectModel();
  const AfterLoadCase& c = GetParam();
  // Every case goes through all the read kinds, since a check left out of one of them would let
  // bad values reach drawing from that format alone.
  for (ReadKind kind : kAllReadKinds) {
    auto* stored = static_cast<ParticleRenderComponent*>(
        ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
    stored->maxScreenSize = c.maxScreenSize;
    stored->normalBend = c.normalBend;
    stored->renderMode = c.renderMode;
    ParticleRenderComponent* read = ReadBackRenderer(*stored, kind);
    EXPECT_EQ(read->maxScreenSize, c.wantScreenSize) << ReadKindName(kind);
    EXPECT_EQ(read->normalBend, c.wantBend) << ReadKindName(kind);
    EXPECT_EQ(read->GetNode().particleRenderMode, c.wantNodeMode) << ReadKindName(kind);
    DestroyObjectAndFree(read);
    DestroyObjectAndFree(stored);
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The bend is held to 0 through 1 and a NaN bend becomes 1; a negative or NaN screen size becomes
// 0. NaN needs its own cases because it compares false with everything, so a plain range test can
// let it through. Modes 0 to 3 reach the node unchanged, while 4 and 9 mark it unbatchable.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererAfterLoad,
    ::testing::Values(AfterLoadCase{"BendAboveOne", 0.5f, 1.5f, 0, 0.5f, 1.0f, 0},
                      AfterLoadCase{"BendBelowZero", 0.5f, -0.25f, 1, 0.5f, 0.0f, 1},
                      AfterLoadCase{"BendNaN", 0.5f, kNaN, 2, 0.5f, 1.0f, 2},
                      AfterLoadCase{"BendInside", 0.5f, 0.4f, 3, 0.5f, 0.4f, 3},
                      AfterLoadCase{"ScreenSizeNegative", -1.0f, 1.0f, 0, 0.0f, 1.0f, 0},
                      AfterLoadCase{"ScreenSizeNaN", kNaN, 1.0f, 0, 0.0f, 1.0f, 0},
                      AfterLoadCase{"ScreenSizeZero", 0.0f, 1.0f, 0, 0.0f, 1.0f, 0},
                      AfterLoadCase{"MeshModeIsNotBatched", 0.5f, 1.0f, 4, 0.5f, 1.0f, kParticleModeUnbatchable},
                      AfterLoadCase{"UnknownModeIsNotBatched", 0.5f, 1.0f, 9, 0.5f, 1.0f,
                                    kParticleModeUnbatchable}),
    [](const auto& info) { return std::string(info.param.name); });

// The content tool builds a level holding a renderer from its description
// and dumps it back with the after-load check applied.
TEST(RendererInContent, TheToolBuildsAndDumpsTheRendererCheckedAfterLoad) {
  EnsureContentObjectModel();
  // The screen size of -1 and the bend of 1.5 lie outside what the after-load check accepts. The
  // remaining renderer values are valid and must come through unchanged. The entity also lists a
  // transform and an effect, the other components a drawn effect has.
  const std::string level = R"({"objects": [
    {"localId": 1, "class": "EntityObject", "fields": {"name": "Drawn", "activeSelf": 1, "components": [
      {"classId": 4, "component": {"localId": 2}}, {"classId": 198, "component": {"localId": 3}},
      {"classId": 199, "component": {"localId": 4}}]}},
    {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1}, "children": []}},
    {"localId": 3, "class": "ParticleEffectComponent", "fields": {"owner": {"localId": 1}}},
    {"localId": 4, "class": "ParticleRenderComponent", "fields": {"owner": {"localId": 1},
      "renderMode": 1, "sortMode": 2, "maxScreenSize": -1.0, "normalBend": 1.5, "speedStretch": 0.75,
      "lengthStretch": 3.0, "cameraSpeedStretch": 0.5, "sortBias": 4.0}}]})";
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(level, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level", text, error)) << error.CStr();
  const nlohmann::json dump = nlohmann::json::parse(text);
  // Counted so that a dump without any renderer fails the test instead of skipping the checks in
  // the loop.
  int found = 0;
  for (const nlohmann::json& object : dump["objects"]) {
    if (object["class"] != "ParticleRenderComponent") continue;
    ++found;
    const nlohmann::json& f = object["fields"];
    EXPECT_EQ(f["renderMode"], 1);
    EXPECT_EQ(f["sortMode"], 2);
    // The stored -1 comes out as 0 and the bend of 1.5 as 1, so the check ran somewhere between
    // the description and the dump.
    EXPECT_EQ(f["maxScreenSize"], 0.0);
    EXPECT_EQ(f["normalBend"], 1.0);
    EXPECT_EQ(f["speedStretch"], 0.75);
    EXPECT_EQ(f["lengthStretch"], 3.0);
    EXPECT_EQ(f["cameraSpeedStretch"], 0.5);
    EXPECT_EQ(f["sortBias"], 4.0);
  }
  EXPECT_EQ(found, 1);
}

// --- Mesh index lists ---

struct IndexListCase {
  // A mesh's indices and topology with the triangle list expected from them. The usable flag is
  // separate from the list because a mesh of lines still resolves and merely has no triangles,
  // while one with two submeshes does not resolve at all.
  const char* name;
  std::vector<uint16_t> indices;
  MeshTopology topology;
  int subMeshes;
  std::vector<uint16_t> want;
  bool usable;
};

class MeshIndexLists : public ::testing::TestWithParam<IndexListCase> {};

TEST_P(MeshIndexLists, AreTriangleListsOfTheOneSubMesh) {
  EnsureParticleObjectModel();
  const IndexListCase& c = GetParam();
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  // Five vertices, because the strip case uses index 4 and the setter refuses indices past the
  // vertices.
  const std::vector<Vector3> positions = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0),
                                          Vector3(2, 1, 0)};
  mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
  mesh->SetSubMeshCount(static_cast<uint32_t>(c.subMeshes));
  // Each submesh gets the same indices, so in the case with two submeshes it is their number alone
  // that makes the mesh unusable.
  for (int s = 0; s < c.subMeshes; ++s)
    ASSERT_TRUE(mesh->SetIndices(c.indices.data(), static_cast<uint32_t>(c.indices.size()), static_cast<uint32_t>(s),
                                 c.topology, MeshAsset::kIndices16Bit));
  auto* renderer = static_cast<ParticleRenderComponent*>(
      ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
  renderer->meshes[0] = ObjectRef(mesh->GetInstanceId());
  // Resolves the references in the mesh slots and fills the list that belongs to each slot. No
  // scene or device is needed for it.
  renderer->BuildMeshIndexLists();
  EXPECT_EQ(renderer->resolvedMeshes[0] != nullptr, c.usable);
  const GrowableArray<uint16_t>& list = renderer->meshIndexLists[0];
  EXPECT_EQ(std::vector<uint16_t>(list.begin(), list.end()), c.want);
  // The renderer goes first, because it still holds a resolved pointer to the mesh.
  DestroyObjectAndFree(renderer);
  DestroyObjectAndFree(mesh);
}

// In the strip case the triangles left out still count for the winding: (2, 3, 4) is the fourth
// triangle of the strip and therefore odd, although it is the second one kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshIndexLists,
    ::testing::Values(
        IndexListCase{"ListCopied", {0, 1, 2, 0, 2, 3}, kMeshTriangles, 1, {0, 1, 2, 0, 2, 3}, true},
        // Odd strip triangles swap their first two corners, so (2, 3, 4)
        // gives (3, 2, 4); the degenerate ones (1, 2, 2) and (2, 2, 3) are
        // left out.
        IndexListCase{"StripConverted", {0, 1, 2, 2, 3, 4}, kMeshTriangleStrip, 1, {0, 1, 2, 3, 2, 4}, true},
        IndexListCase{"LinesGiveNoIndices", {0, 1, 1, 2}, kMeshLines, 1, {}, true},
        IndexListCase{"TwoSubMeshesAreUnusable", {0, 1, 2}, kMeshTriangles, 2, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A triangle naming a vertex the mesh does not have is reported once, when
// the lists are built, naming the mesh; drawing leaves it out.
TEST(MeshIndexLists, TrianglesPastTheVerticesAreReportedOnceWhenTheListsAreBuilt) {
  EnsureParticleObjectModel();
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  mesh->SetName("Chipped");
  const std::vector<Vector3> positions = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)};
  mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
  // Three triangles over four vertices, all valid at first so that the setter accepts them.
  // Position 5 is the last corner of the second triangle and position 6 the first corner of the
  // third, so the two writes below damage one triangle each.
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3, 3, 1, 2};
  ASSERT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                               MeshAsset::kIndices16Bit));
  // The index bytes damaged as a hostile stored mesh would hold them (the
  // setter refuses such indices): the second and third triangles name
  // vertices 9 and 7.
  auto* stored = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(mesh->GetIndexBuffer().data()));
  const uint16_t nine = 9, seven = 7;
  std::memcpy(stored + 5, &nine, sizeof nine);
  std::memcpy(stored + 6, &seven, sizeof seven);
  auto* renderer = static_cast<ParticleRenderComponent*>(
      ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
  renderer->meshes[0] = ObjectRef(mesh->GetInstanceId());
  {
    // The capture lives in its own block around the build alone, so the reports it counts come
    // from building the lists and not from the setup or the draw source.
    particle_test::ReportCapture reports;
    renderer->BuildMeshIndexLists();
    // Both bad triangles share one report that carries their number. The total is checked too, so
    // a further report per triangle would fail the test.
    EXPECT_EQ(reports.CountContaining("mesh 'Chipped' has 2 triangles naming vertices it does not have"), 1u);
    EXPECT_EQ(reports.All().size(), 1u);
  }
  MeshDrawSource source;
  const GrowableArray<uint16_t>& list = renderer->meshIndexLists[0];
  // The draw source is made from the list as built, bad triangles included. It still succeeds and
  // sorts them out itself: of nine indices, the three of the first triangle remain usable.
  ASSERT_TRUE(MakeMeshDrawSource(mesh, list.Data(), static_cast<int32_t>(list.Size()), source));
  EXPECT_EQ(source.usableIndexCount, 3);
  EXPECT_EQ(source.refusedTriangles, 2);
  DestroyObjectAndFree(renderer);
  DestroyObjectAndFree(mesh);
}

TEST(MeshIndexLists, ASlotNamingAnotherClassOrNothingIsEmpty) {
  EnsureParticleObjectModel();
  ParticleEffectComponent* effect = MakeEffectEntity("Slots");
  ParticleRenderComponent* renderer = AddRenderer(effect);
  // The effect is no mesh: the checked resolution refuses it.
  renderer->meshes[0] = ObjectRef(effect->GetInstanceId());
  // An id that no object carries, so this slot fails on the lookup, where the one before it fails
  // on the class.
  renderer->meshes[1] = ObjectRef(987654321);
  renderer->BuildMeshIndexLists();
  for (MeshAsset* mesh : renderer->resolvedMeshes) EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(renderer->meshIndexLists[0].Size(), 0u);
  DestroyEffectEntity(effect);
}

// --- Scene membership, visibility, bounds ---

TEST(ParticleRendererScene, ARendererJoinsOnlyWhileItsEntityHasAnEffect) {
  EnsureParticleObjectModel();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName("Lonely");
  AttachNewComponent<TransformComponent>(entity);
  auto* renderer = AttachNewComponent<ParticleRenderComponent>(entity);
  // Without an effect the renderer stays out of the scene even after the component-change call,
  // and FindEffect returns null.
  renderer->OnEntityComponentsChanged();
  EXPECT_FALSE(renderer->IsShown());
  EXPECT_EQ(renderer->FindEffect(), nullptr);
  auto* effect = AttachNewComponent<ParticleEffectComponent>(entity);
  // Attaching the effect does not tell the renderer by itself in this setup, so the call is
  // repeated to make it look again.
  renderer->OnEntityComponentsChanged();
  EXPECT_TRUE(renderer->IsShown());
  EXPECT_EQ(renderer->FindEffect(), effect);
  DestroyEntity(entity);
}

#ifdef ORRERY_BUILTIN_RESOURCES_FILE
// Through the scene's add-component operation, as the editor and scripts add
// an effect.
TEST(ParticleRendererScene, ANewEffectGetsARendererWithTheBuiltInParticleMaterial) {
  EnsureParticleObjectModel();
  // Remembers whether the object store was made here, so the end of the test removes its own store
  // and leaves one from elsewhere alone.
  bool createdStore = false;
  if (GetObjectStoreManager() == nullptr) {
    createdStore = true;
    ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
  }
  // The built-in resources must exist before the effect is added, since the new renderer takes its
  // material from them.
  GetBuiltinResources().Build();
  // The hooks are put in place before the component is added, because the add operation below goes
  // through the scene's component handling.
  InstallSceneComponentHooks();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName("Fresh");
  AttachNewComponent<TransformComponent>(entity);
  LabeledString error;
  auto* effect = static_cast<ParticleEffectComponent*>(
      AddComponentByClass(*entity, ParticleEffectComponent::kClassId, nullptr, &error));
  ASSERT_NE(effect, nullptr) << error.CStr();
  // The test asked for an effect alone, so a renderer found here was added along with it.
  auto* renderer = static_cast<ParticleRenderComponent*>(
      entity->FindComponentExactClass(ParticleRenderComponent::kClassId));
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(renderer->IsShown());
  ASSERT_EQ(renderer->GetMaterialCount(), 1);
  ObjectBase* material = ObjectRef(renderer->GetMaterialId(0)).Resolve();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetClassId(), MaterialAsset::kClassId);
  EXPECT_STREQ(material->GetName(), kDefaultParticleMaterialName);
  // A second reset adds no second renderer.
  effect->AfterReset();
  // Counted over the whole component list, because a lookup by class would return one renderer and
  // hide a second.
  int renderers = 0;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
    renderers += entity->GetComponentAt(i)->GetClassId() == ParticleRenderComponent::kClassId;
  EXPECT_EQ(renderers, 1);
  DestroyEntity(entity);
  // The built-in objects are destroyed one by one through their ids, and an id that no longer
  // resolves is passed over. The table is cleared after the loop, since the loop reads its
  // entries.
  for (const BuiltinResourceEntry& entry : GetBuiltinResources().Entries())
    if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
  GetBuiltinResources().Clear();
  if (createdStore) DestroyObjectStore();
}
#endif

class ParticleRendererVisibility : public particle_test::SimulationFixture {
 protected:
  void TearDown() override {
    // The play state is global, so it is turned off again for the tests that follow, before the
    // base fixture takes its own state down.
    SetRuntimePlaying(false);
    SimulationFixture::TearDown();
  }
};

// Parking depends on the closed form, by which an effect's particles can be rebuilt for a given
// time. An effect that qualifies may drop its particles while unseen and get them back on return.
// The second half shows that a stretched renderer takes this ability away.
TEST_F(ParticleRendererVisibility, LeavingTheViewParksAClosedFormEffectAndComingBackUnparksIt) {
  SetRuntimePlaying(true);
  ParticleEffectComponent* effect = NewEffect("Seen");
  effect->settings.loop = true;
  effect->settings.cycleLength = 1.0f;
  effect->emission.rate.SetFactor(30.0f);
  effect->startValues.startLifetime.SetFactor(0.8f);
  // The flag is filled from the real test once the settings are final, and the broken mark is
  // cleared, so the effect starts out able to park.
  effect->state.closedFormCapable = effect->PassesClosedFormTest();
  effect->state.closedFormBroken = false;
  ParticleRenderComponent* renderer = AddRenderer(effect);
  effect->Play(false);
  for (int frame = 0; frame < 10; ++frame) Frame();
  // There must be particles before the effect leaves the view, or the count of zero after parking
  // would prove nothing.
  ASSERT_GT(effect->GetParticleCount(), 0);
  renderer->GetNode().NotifyBecameInvisible();
  EXPECT_TRUE(effect->state.parked);
  EXPECT_EQ(effect->GetParticleCount(), 0);
  // Two seconds pass while the effect is parked and no frame is run. The particles counted after
  // the return are therefore rebuilt by the visibility call itself.
  particle_test::TestClock::Now() += 2.0;
  renderer->GetNode().NotifyBecameVisible();
  EXPECT_FALSE(effect->state.parked);
  EXPECT_GT(effect->GetParticleCount(), 0);
  // A stretched renderer rules the closed form, and so parking, out.
  renderer->SetRenderMode(kRenderStretched);
  EXPECT_FALSE(IsClosedFormUsable(*effect));
  // The same notice as before, but the effect now has to stay unparked, because its particles
  // could not be rebuilt.
  renderer->GetNode().NotifyBecameInvisible();
  EXPECT_FALSE(effect->state.parked);
}

// The extent is half the size of the box: a span from -1 to 3 has its centre at 1 and an extent of
// 2.
void ExpectBox(const CenterExtentBox& box, const Vector3& center, const Vector3& extent) {
  EXPECT_NEAR(box.center.x, center.x, 1e-4f);
  EXPECT_NEAR(box.center.y, center.y, 1e-4f);
  EXPECT_NEAR(box.center.z, center.z, 1e-4f);
  EXPECT_NEAR(box.extent.x, extent.x, 1e-4f);
  EXPECT_NEAR(box.extent.y, extent.y, 1e-4f);
  EXPECT_NEAR(box.extent.z, extent.z, 1e-4f);
}

// ApplyResults hands the effect's bounds to the renderer, and the effect's space decides how.
// Local bounds are taken as they are. World bounds are first moved into the renderer's frame,
// since the renderer applies its own transform again to get its world box.
TEST(ParticleRendererBounds, TheResultPassSetsTheLocalBoxAndMovesAWorldSpaceBoxIntoTheRenderersFrame) {
  EnsureParticleObjectModel();
  ParticleEffectComponent* effect = MakeEffectEntity("Bounded");
  ParticleRenderComponent* renderer = AddRenderer(effect);
  // The shift of 10 in x tells the two spaces apart: without it, local and world boxes would agree
  // and a missing conversion would go unseen.
  TransformOf(effect)->SetLocalPosition(Vector3(10, 0, 0));
  effect->settings.localSpace = true;
  effect->state.bounds = MinMaxBox(Vector3(-1, 0, 2), Vector3(3, 4, 6));
  effect->ApplyResults(false);
  ExpectBox(renderer->GetLocalBounds(), Vector3(1, 2, 4), Vector3(2, 2, 2));
  // New bounds have to mark the renderer for a scene update, otherwise the scene would keep
  // culling with the old box.
  EXPECT_TRUE(renderer->IsPendingSceneAdd());
  // World space: a box around x = 11 lies around x = 1 in the renderer's frame.
  effect->settings.localSpace = false;
  effect->state.bounds = MinMaxBox(Vector3(10, -1, -1), Vector3(12, 1, 1));
  effect->ApplyResults(false);
  ExpectBox(renderer->GetLocalBounds(), Vector3(1, 0, 0), Vector3(1, 1, 1));
  // Going back through the transform returns the original world box, with its centre at 11.
  ExpectBox(renderer->GetWorldBounds(), Vector3(11, 0, 0), Vector3(1, 1, 1));
  DestroyEffectEntity(effect);
}

// With a stretched renderer the effect's particle bounds reach back to each
// moving particle's tail: a particle at the origin of size 1 moving at
// (2, 0, 0) under length 2 and speed 0.5 is drawn back to x = -3; a resting
// one adds no tail. Other modes use the positions alone.
TEST(ParticleRendererBounds, AStretchedRendererMakesTheBoundsReachTheTails) {
  EnsureParticleObjectModel();
  ParticleEffectComponent* effect = MakeEffectEntity("Streaks");
  ParticleRenderComponent* renderer = AddRenderer(effect);
  // Set by hand so that the render mode is the single thing that can rule the closed form out in
  // the loop below.
  effect->state.closedFormCapable = true;
  effect->state.closedFormBroken = false;
  FillParticles(effect, 2, Vector3(0, 0, 0));
  ParticleBuffer& b = effect->particles;
  b.size[0] = b.size[1] = 1.0f;
  // The resting particle at y = 4 marks the top of the box. As it has no tail, whatever lies above
  // 4 is the widening for particle size.
  b.position[1] = Vector3(0, 4, 0);
  b.velocity[0] = Vector3(2, 0, 0);
  // The tail is size times length stretch plus speed times speed stretch: 1 x 2 + 2 x 0.5 = 3,
  // laid against the direction of motion.
  renderer->lengthStretch = 2.0f;
  renderer->speedStretch = 0.5f;
  for (int32_t mode : {static_cast<int32_t>(kRenderBillboard), static_cast<int32_t>(kRenderStretched)}) {
    renderer->SetRenderMode(mode);
    EXPECT_EQ(IsClosedFormUsable(*effect), mode != kRenderStretched);
    // Bounds derived from the settings go together with the closed form, so stretched mode needs
    // them computed from the particles.
    EXPECT_EQ(UsesSettingsBounds(*effect), mode != kRenderStretched);
    if (mode != kRenderStretched) continue;
    ComputeBounds(*effect, b, effect->state);
    const float widen = effect->state.bounds.max.y - 4.0f;  // the size widening
    // The widening applies on top of the tail, so the box starts that much before -3. On the other
    // side it ends at the widened particle itself, because the tail points backwards.
    EXPECT_NEAR(effect->state.bounds.min.x, -3.0f - widen, 1e-5f);
    EXPECT_NEAR(effect->state.bounds.max.x, widen, 1e-5f);
    EXPECT_NEAR(effect->state.bounds.min.y, -widen, 1e-5f);
  }
  DestroyEffectEntity(effect);
}

// A parent effect with a renderer, a child effect without one (drawn,
// counted and bounded by the parent's renderer) and a child with its own.
class ParticleHierarchy : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureParticleObjectModel();
    parent_ = MakeEffectEntity("Parent");
    renderer_ = AddRenderer(parent_);
    bare_ = MakeEffectEntity("Bare");
    owned_ = MakeEffectEntity("Owned");
    ownRenderer_ = AddRenderer(owned_);
    // The effects are linked through their transforms. The bare child is set 5 up, so its box can
    // be told apart from the parent's.
    TransformOf(bare_)->SetParent(TransformOf(parent_), 0);
    TransformOf(owned_)->SetParent(TransformOf(parent_), 0);
    TransformOf(bare_)->SetLocalPosition(Vector3(0, 5, 0));
  }
  void TearDown() override {
    // The children go before the parent, and each transform is detached before its entity is
    // destroyed, so no transform keeps a link to one that is gone.
    for (ParticleEffectComponent* effect : {bare_, owned_, parent_}) {
      TransformOf(effect)->SetParent(nullptr, 0);
      DestroyEffectEntity(effect);
    }
  }
  ParticleEffectComponent* parent_ = nullptr;
  ParticleEffectComponent* bare_ = nullptr;
  ParticleEffectComponent* owned_ = nullptr;
  ParticleRenderComponent* renderer_ = nullptr;
  ParticleRenderComponent* ownRenderer_ = nullptr;
};

TEST_F(ParticleHierarchy, AChildWithoutItsOwnRendererIsCountedAndBoundedByTheParentsRenderer) {
  FillParticles(parent_, 3);
  FillParticles(bare_, 4);
  FillParticles(owned_, 5);
  // The parent's 3 and the bare child's 4. The other child's 5 belong to its own renderer, and
  // counting them here would draw them twice.
  EXPECT_EQ(CountHierarchyParticles(*parent_, true), 7u);
  EXPECT_EQ(CountHierarchyParticles(*owned_, true), 5u);
  // All three effects hold their bounds in their own frames, so merging them has to go through the
  // transforms between child and parent.
  parent_->settings.localSpace = true;
  bare_->settings.localSpace = true;
  owned_->settings.localSpace = true;
  parent_->state.bounds = MinMaxBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  bare_->state.bounds = MinMaxBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  // Far larger than the other boxes, so including it by mistake would change every value checked
  // below.
  owned_->state.bounds = MinMaxBox(Vector3(-50, -50, -50), Vector3(50, 50, 50));
  MinMaxBox box;
  UpdateBoundsFromHierarchy(*parent_, *renderer_, box);
  // The bare child's box sits 5 up in the parent's frame; the owned one is not
  // there.
  EXPECT_NEAR(box.min.y, -1.0f, 1e-5f);
  // The bare child's box spans -1 to 1 in its own frame and 4 to 6 in the parent's, so the union
  // with the parent's box runs from -1 to 6.
  EXPECT_NEAR(box.max.y, 6.0f, 1e-5f);
  EXPECT_NEAR(box.max.x, 1.0f, 1e-5f);
}

// --- Drawing ---

class MergeCountingDevice final : public testing::RecordingRenderDevice {
 public:
  // Keeps each merge report instead of discarding it, so the tests can tell a group drawn together
  // from renderers drawn one at a time.
  void AddMergeStatistics(int32_t primitives, int32_t vertices, int32_t mergedObjects) override {
    merges.push_back({primitives, vertices, mergedObjects});
  }
  struct Merge {
    int32_t primitives, vertices, objects;
  };
  std::vector<Merge> merges;
};

class ParticleRendererDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureParticleObjectModel();
    // The current device is global. It is remembered here, and TearDown puts it back before the
    // fixture's own device goes away.
    saved_ = GetRenderDevice();
    SetRenderDevice(&device_);
    float view[16];
    testing::RecordingRenderDevice::SetIdentity(view);
    // Element 14 is the z translation, so a point at world z = -10 has view z = -13. The tests
    // also read it back after drawing to see that the view matrix was restored.
    view[14] = -3.0f;
    device_.SetViewMatrix(view);
    // The flag lets the pass merge renderers, and the draw context supplies the vertex layout the
    // particles are written for.
    channels_.flags = kPassAllowsBatching;
    channels_.drawContext = &layout_;
  }
  void TearDown() override {
    // The effects are destroyed while the fixture's device is still current, and the former device
    // comes back afterwards.
    for (ParticleEffectComponent* effect : effects_) DestroyEffectEntity(effect);
    SetRenderDevice(saved_);
  }
  // Makes an effect in world space, so the filled positions are used without the entity's
  // transform, and attaches a renderer to it. The effect is remembered for TearDown, so a test
  // does not destroy it itself.
  ParticleRenderComponent* Renderer(const char* name, uint32_t particles) {
    ParticleEffectComponent* effect = MakeEffectEntity(name);
    effects_.push_back(effect);
    effect->settings.localSpace = false;
    FillParticles(effect, particles);
    return AddRenderer(effect);
  }
  DrawBatchEntry EntryOf(ParticleRenderComponent* renderer) {
    // The rest of the entry stays zero. Drawing a batch directly needs the node alone to get back
    // to the renderer.
    DrawBatchEntry entry{};
    entry.renderer = &renderer->GetNode();
    return entry;
  }

  RenderDevice* saved_ = nullptr;
  MergeCountingDevice device_;
  VertexBatchLayout layout_;
  PassChannelSet channels_;
  std::vector<ParticleEffectComponent*> effects_;
};

TEST_F(ParticleRendererDrawing, ARendererOfFiveThousandThreeHundredThirtyFourDrawsAloneInTwoChunks) {
  ParticleRenderComponent* renderer = Renderer("Big", 5334);
  renderer->GetNode().Render(0, &channels_);
  // One chunk holds 5333 particles, so the last of 5334 needs a second chunk. The recorded vertex
  // count is that of the latest request, which is why it is 4, the corners of one particle.
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 2);
  EXPECT_EQ(device_.dynamicBuffer.draws, 2);
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, 4);
  // Splitting one renderer over several chunks is not a merge, so no merge statistics may be
  // reported.
  EXPECT_TRUE(device_.merges.empty());
  EXPECT_EQ(device_.GetViewMatrix()[14], -3.0f);
}

TEST_F(ParticleRendererDrawing, ThreeThousandThreeThousandAndTenDrawTheFirstAloneAndTheOthersTogether) {
  // A and B together come to 6000 particles, more than one chunk takes, so A is drawn before B
  // opens a new group. C still fits with B, which makes 3010.
  const DrawBatchEntry entries[] = {EntryOf(Renderer("A", 3000)), EntryOf(Renderer("B", 3000)),
                                    EntryOf(Renderer("C", 10))};
  ParticleRenderComponent::DrawBatch(entries, 3, &channels_);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 2);
  EXPECT_EQ(device_.dynamicBuffer.draws, 2);
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, 4 * 3010);
  // A was alone in its chunk and reports nothing. The one report covers B and C, with two
  // triangles and four vertices for each of their particles.
  ASSERT_EQ(device_.merges.size(), 1u);
  EXPECT_EQ(device_.merges[0].primitives, 2 * 3010);
  EXPECT_EQ(device_.merges[0].vertices, 4 * 3010);
  EXPECT_EQ(device_.merges[0].objects, 2);
  EXPECT_EQ(device_.GetViewMatrix()[14], -3.0f);
  // The ten particles of C follow B's in the shared chunk: C's first corner is
  // the top-left of a size-2 billboard at (0, 0, -10) under the view.
  ParticleVertex corner;
  // Skips the four corners of each of B's 3000 particles to reach the first vertex of C.
  std::memcpy(&corner, device_.dynamicBuffer.vertices.data() + 4 * 3000 * sizeof(ParticleVertex), sizeof(corner));
  EXPECT_FLOAT_EQ(corner.position.x, -1.0f);
  EXPECT_FLOAT_EQ(corner.position.y, 1.0f);
  EXPECT_FLOAT_EQ(corner.position.z, -13.0f);
}

TEST_F(ParticleRendererDrawing, TheBatchedEntryThroughTheRenderQueuesBatcher) {
  // The batcher reaches the particle code through an installed hook, so this must come before the
  // flush.
  InstallParticleRenderHooks();
  ParticleRenderComponent* a = Renderer("A", 20);
  ParticleRenderComponent* b = Renderer("B", 30);
  VisibleNodeRecord record;
  DrawBatcher batcher;
  batcher.Add(&a->GetNode(), 0, &channels_, &record, 0);
  batcher.Add(&b->GetNode(), 0, &channels_, &record, 0);
  // Adding collects the nodes and the flush draws what is pending. Both renderers share their
  // channels and record, so they end up in one draw.
  batcher.Flush();
  EXPECT_EQ(device_.dynamicBuffer.draws, 1);
  ASSERT_EQ(device_.merges.size(), 1u);
  EXPECT_EQ(device_.merges[0].objects, 2);
  // The hook is global, so it is cleared again and later tests start without it.
  SetParticleBatchDrawHook(nullptr);
}

TEST_F(ParticleRendererDrawing, AFailingMappingDrawsNothingOfTheGroup) {
  const DrawBatchEntry entries[] = {EntryOf(Renderer("A", 30)), EntryOf(Renderer("B", 40))};
  // Makes the device refuse the mapped vertex memory. The chunk is still requested once, but
  // nothing was written, so neither a draw nor a merge may follow, and the view matrix must be
  // restored on this path too.
  device_.dynamicBuffer.failMap = true;
  ParticleRenderComponent::DrawBatch(entries, 2, &channels_);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 1);
  EXPECT_EQ(device_.dynamicBuffer.draws, 0);
  EXPECT_TRUE(device_.merges.empty());
  EXPECT_EQ(device_.GetViewMatrix()[14], -3.0f);
}

// Covers an effect without particles and a renderer without an effect, placed ahead of a normal
// one. The group must go on past them and draw the third entry.
TEST_F(ParticleRendererDrawing, EntriesWithoutAnEffectOrParticlesAreSkipped) {
  ParticleRenderComponent* empty = Renderer("Empty", 0);
  auto* entity = ProduceObjectOfClass<EntityObject>();
  AttachNewComponent<TransformComponent>(entity);
  auto* lonely = AttachNewComponent<ParticleRenderComponent>(entity);
  const DrawBatchEntry entries[] = {EntryOf(empty), EntryOf(lonely), EntryOf(Renderer("Some", 5))};
  ParticleRenderComponent::DrawBatch(entries, 3, &channels_);
  EXPECT_EQ(device_.dynamicBuffer.draws, 1);
  // Five particles with four corners each, so the skipped entries added nothing to the request.
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, 20);
  // The single entry has to cope with a missing effect as well: the draw count stays at 1.
  lonely->GetNode().Render(0, &channels_);
  EXPECT_EQ(device_.dynamicBuffer.draws, 1);
  // This entity has no effect and is therefore not in the fixture's list, so the test destroys it.
  DestroyEntity(entity);
}

TEST_F(ParticleRendererDrawing, AnUnknownModeDrawsNothing) {
  ParticleRenderComponent* renderer = Renderer("Odd", 10);
  renderer->renderMode = 7;
  // Writing the field directly does not reach the render node, so the check is run by hand to pass
  // the unknown mode on, as a load would.
  renderer->ValidateSettings();
  renderer->GetNode().Render(0, &channels_);
  // Not even a chunk is requested, so the mode is refused before any vertex memory is taken.
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 0);
}

TEST_F(ParticleRendererDrawing, AChildsLocalSpaceParticlesAreCarriedIntoWorldSpaceAndDrawnByTheParent) {
  ParticleRenderComponent* renderer = Renderer("Parent", 1);
  // Has no renderer of its own, which is what makes the parent's renderer draw it.
  ParticleEffectComponent* child = MakeEffectEntity("Child");
  TransformOf(child)->SetParent(TransformOf(renderer), 0);
  TransformOf(child)->SetLocalPosition(Vector3(4, 0, 0));
  // The child is in local space and the parent in world space, so each effect's particles need
  // their own conversion although they share one draw.
  child->settings.localSpace = true;
  FillParticles(child, 1, Vector3(0, 0, -10));
  renderer->GetNode().Render(0, &channels_);
  EXPECT_EQ(device_.dynamicBuffer.draws, 1);
  // Four corners for the parent's particle and four for the child's.
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, 8);
  // The child's particle (0, 0, -10) in its frame is (4, 0, -10) in the
  // world, (4, 0, -13) in view space: its top-left corner is (3, 1, -13).
  ParticleVertex corners[8];
  std::memcpy(corners, device_.dynamicBuffer.vertices.data(), sizeof(corners));
  // All eight corners are searched, so the test does not depend on which of the two effects is
  // written first.
  bool found = false;
  for (const ParticleVertex& v : corners)
    found |= std::fabs(v.position.x - 3.0f) < 1e-5f && std::fabs(v.position.y - 1.0f) < 1e-5f &&
             std::fabs(v.position.z + 13.0f) < 1e-5f;
  EXPECT_TRUE(found);
  // Detached and destroyed here, because the child is not in the fixture's list and the parent is
  // destroyed later in TearDown.
  TransformOf(child)->SetParent(nullptr, 0);
  DestroyEffectEntity(child);
}

// Under the current orthographic camera a particle's size is limited to the
// screen-size fraction of the viewport's width: on an 800 x 400 screen with
// a half height of 5 that width is 20 units, so a limit of 0.25 draws
// particles of size 8 at 5 and those of size 2 at 2, at every depth.
TEST_F(ParticleRendererDrawing, AnOrthographicCamerasSizeLimitIsTheSameAtEveryDepth) {
  // The aspect of 2 that the camera works out for itself comes from this rectangle, and the half
  // height of 5 then gives a width of 2 x 5 x 2 = 20.
  SetRegistryScreenRect(Rect(0, 0, 800, 400));
  auto* eye = ProduceObjectOfClass<EntityObject>();
  AttachNewComponent<TransformComponent>(eye);
  auto* camera = AttachNewComponent<CameraComponent>(eye);
  camera->SetOrthographic(true);
  camera->SetOrthoHalfHeight(5.0f);
  camera->SetNearClip(0.5f);
  camera->UseAutomaticAspect();
  GetCameraRegistry().SetCurrentCamera(camera);
  // Checked first, since the expected sizes further down rest on this width.
  ASSERT_NEAR(camera->GetViewportWorldWidthAtNear(), 20.0f, 1e-3f);
  ParticleRenderComponent* renderer = Renderer("Limited", 3);
  ParticleBuffer& b = renderer->FindEffect()->particles;
  const float sizes[] = {8.0f, 2.0f, 8.0f};
  // Three depths from near to far. The sizes of 8 at -3 and -40 must come out the same, which a
  // limit that grew with distance would not give.
  const float depths[] = {-3.0f, -6.0f, -40.0f};
  for (uint32_t i = 0; i < 3; ++i) {
    b.size[i] = sizes[i];
    b.position[i] = Vector3(0, 0, depths[i]);
  }
  // A quarter of 20 units is 5, so a size of 8 is cut to 5 while a size of 2 stays below the
  // limit.
  renderer->maxScreenSize = 0.25f;
  renderer->GetNode().Render(0, &channels_);
  // The camera is taken out of the registry straight after drawing, ahead of the assertion below
  // that could end the test early.
  GetCameraRegistry().SetCurrentCamera(nullptr);
  ASSERT_EQ(device_.dynamicBuffer.requestedVertices, 12);
  const float want[] = {5.0f, 2.0f, 5.0f};
  for (uint32_t i = 0; i < 3; ++i) {
    ParticleVertex corners[4];
    // Each particle takes four consecutive vertices, so particle i starts at vertex 4 x i.
    std::memcpy(corners, device_.dynamicBuffer.vertices.data() + 4 * i * sizeof(ParticleVertex), sizeof(corners));
    // Top-left to top-right is the drawn size.
    EXPECT_NEAR(corners[1].position.x - corners[0].position.x, want[i], 1e-4f) << i;
  }
  DestroyEntity(eye);
  // The screen rectangle is global and goes back to its default for the other tests.
  SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
}

// The null device takes the same path: the corners are written into its
// dynamic buffer and nothing reaches a screen.
TEST(ParticleRendererNullDevice, DrawsThroughTheSameEntries) {
  EnsureParticleObjectModel();
  RenderDevice* saved = GetRenderDevice();
  RenderDevice* device = CreateNullRenderDevice();
  ASSERT_NE(device, nullptr);
  SetRenderDevice(device);
  ParticleEffectComponent* effect = MakeEffectEntity("Null");
  effect->settings.localSpace = false;
  // More than the 5333 particles that fit one chunk, so the null device also goes through the
  // splitting of a renderer over chunks.
  FillParticles(effect, 6000);
  ParticleRenderComponent* renderer = AddRenderer(effect);
  VertexBatchLayout layout;
  PassChannelSet channels{kPassAllowsBatching, &layout};
  // The return value is the number of particles drawn, summed over the chunks.
  EXPECT_EQ(renderer->DrawEffect(*effect, &channels, nullptr, 6000), 6000u);
  // The same renderer is listed twice. Its 6000 particles exceed one chunk each time, so the
  // batched entry has to deal with oversized members too.
  const DrawBatchEntry entries[] = {DrawBatchEntry{{}, &renderer->GetNode(), 0, 0},
                                    DrawBatchEntry{{}, &renderer->GetNode(), 0, 0}};
  ParticleRenderComponent::DrawBatch(entries, 2, &channels);
  DestroyEffectEntity(effect);
  // The former device is made current before this one is destroyed, so the global pointer does not
  // refer to a destroyed device.
  SetRenderDevice(saved);
  device->Destroy(true);
}

}  // namespace
}  // namespace orrery::particle_render_component_tests

namespace orrery::particle_render_component_tests {
namespace {

// Mesh copies turn about the axis the cone gave each particle at birth,
// (-d) x forward for its direction d: the stream exists before the first
// particles are emitted and drawing keeps it.
class MeshModeRotationAxes : public particle_test::SimulationFixture {};

// Nothing in this setup turns the particles after birth, so their current velocity still has the
// direction the cone gave them, and the expected axis can be worked out from it at the end.
TEST_F(MeshModeRotationAxes, ACopyKeepsTheAxisItsShapeGaveItAcrossFramesAndDraws) {
  ParticleEffectComponent* effect = NewEffect("Copies");
  effect->settings.localSpace = false;
  effect->shape.enabled = true;
  effect->shape.kind = kShapeCone;
  effect->shape.angle = 40.0f;
  effect->shape.radius = 1.0f;
  effect->emission.rate.SetFactor(200.0f);
  effect->startValues.startLifetime.SetFactor(5.0f);
  ParticleRenderComponent* renderer = AddRenderer(effect);
  // Set before Play, because the axis stream has to exist when the first particles are emitted for
  // them to receive an axis from the shape.
  renderer->SetRenderMode(kRenderMeshInstance);
  effect->Play(false);
  RenderDevice* saved = GetRenderDevice();
  RenderDevice* device = CreateNullRenderDevice();
  ASSERT_NE(device, nullptr);
  SetRenderDevice(device);
  VertexBatchLayout layout;
  PassChannelSet channels{kPassAllowsBatching, &layout};
  for (int frame = 0; frame < 6; ++frame) {
    Frame();
    // Pending updates are finished before drawing, since the renderer reads the same particle
    // arrays that the update writes.
    SyncParticleUpdates();
    renderer->GetNode().Render(0, &channels);
  }
  SetRenderDevice(saved);
  device->Destroy(true);
  const ParticleBuffer& buffer = effect->particles;
  ASSERT_TRUE(buffer.hasRotationAxis);
  // Ensures that there are enough particles for the loop below to mean something.
  ASSERT_GT(buffer.Count(), 10u);
  uint32_t turned = 0;
  for (uint32_t i = 0; i < buffer.Count(); ++i) {
    const Vector3 v = buffer.velocity[i];
    // (-v) x (0, 0, 1) = (-v.y, v.x, 0), normalised.
    const double length = std::hypot(static_cast<double>(v.x), static_cast<double>(v.y));
    // A particle moving almost straight along the cone's axis has a cross product near zero, and
    // dividing by its length would give no meaningful direction to compare with.
    if (length < 1e-3) continue;
    const Vector3 axis = buffer.rotationAxis[i];
    // For a velocity of (3, 4, 5) the length is 5 and the axis is (-0.8, 0.6, 0). The z part of
    // the velocity plays no role.
    EXPECT_NEAR(axis.x, -v.y / length, 1e-5) << i;
    EXPECT_NEAR(axis.y, v.x / length, 1e-5) << i;
    EXPECT_NEAR(axis.z, 0.0, 1e-5) << i;
    ++turned;
  }
  // Skipped particles must stay a minority, otherwise the test could pass with hardly any axis
  // compared.
  EXPECT_GT(turned, buffer.Count() / 2);
}

}  // namespace
}  // namespace orrery::particle_render_component_tests
