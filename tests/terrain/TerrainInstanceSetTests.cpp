// The placed-instance set's edits (removal in a circle, prototypes
// replaced, instances set on the ground, validation, the notifications) and
// the per-prototype run-time records made from a prefab: its mesh, two
// clones per material, the materials' colours and factors, and the size
// taken from the mesh's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/TerrainInstanceSet.h"

namespace orrery::terrain_test::terrain_instance_set_tests {
namespace {

using orrery::testing::ReportCapture;

// A 16-bit sample's rounding.
constexpr float kTolerance = 1.0f / kHeightSampleDivisor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds an instance with unit scales. Positions are fractions of the terrain's size, so with the
// fixture's 320-unit width x = 0.25 means 80 units from the origin. The height comes last and
// defaults to 0; note the argument order x, z, prototype, y.
TerrainInstanceRecord At(float x, float z, int32_t prototype = 0, float y = 0.0f) {
  TerrainInstanceRecord record;
  record.position = Vector3(x, y, z);
  record.scaleXZ = 1.0f;
  record.scaleY = 1.0f;
  record.prototypeIndex = prototype;
  return record;
}

// Reduces the heard changes to their flags in order of arrival, so one comparison with an expected
// vector checks the number of notifications, their kind and their order.
std::vector<int32_t> HeardFlags() {
  std::vector<int32_t> flags;
  for (const HeardChange& change : HeardChanges()) flags.push_back(change.flags);
  return flags;
}

// A 33 x 33 sample terrain with sloping ground, three prototypes and a listener that records the
// notifications. The tests edit the set through set_ and then read both the instances and what the
// listener heard.
class TerrainInstanceSetTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    terrain_ = Terrain(33);
    terrain_->SetName("Forest");
    Heightfield& field = terrain_->GetHeightfield();
    field.SetSize(Vector3(320.0f, 50.0f, 160.0f));
    // A ramp along x and a ramp along z: every sample a different height.
    std::vector<float> values(33 * 33);
    // The heights stay between 0 and (32 + 64) / 100 = 0.96, within the normalised range.
    // Weighting y twice makes swapped axes show: sample (8, 24) holds 0.56, while (24, 8) holds
    // 0.40.
    for (int32_t y = 0; y < 33; ++y)
      for (int32_t x = 0; x < 33; ++x) values[static_cast<size_t>(y) * 33 + x] = (x + 2.0f * y) / 100.0f;
    ASSERT_TRUE(field.SetHeights(0, 0, 33, 33, values.data(), false));
    set_ = &terrain_->GetInstanceSet();
    // Resizing the vector directly builds no run-time records. It just makes the indices 0 to 2
    // valid for the instances placed by the tests.
    set_->prototypes.resize(3);
    // The listener joins after the set-up edits and the list is emptied afterwards, so the counts
    // in a test cover that test's own edits alone.
    terrain_->AddUser(Listener());
    HeardChanges().clear();
  }
  // The normalised height written at sample (x, y): x along u, y along v
  // (the grid keeps it in 16 bits).
  static float SampleFraction(int32_t x, int32_t y) { return (x + 2.0f * y) / 100.0f; }

  TerrainDataAsset* terrain_ = nullptr;
  // Refers to the set inside terrain_, so it must not be used once that terrain is destroyed.
  TerrainInstanceSet* set_ = nullptr;
};

// --- Removal in a circle ---

TEST_F(TerrainInstanceSetTest, AnInstanceAtExactlyTheRadiusGoesAndOneAStepFurtherStays) {
  // 0.25 is a power of two, so its square 0.0625 is exact in float. The next float above it has a
  // square that still compares greater, which lets the test tell an inclusive limit from an
  // exclusive one.
  const float r = 0.25f;
  set_->instances = {At(r, 0.0f), At(std::nextafter(r, 1.0f), 0.0f), At(0.0f, r), At(0.0f, std::nextafter(r, 1.0f))};
  // The last argument -1 matches any prototype, and the return value is the number of instances
  // removed, here one on the x axis and one on the z axis.
  EXPECT_EQ(set_->RemoveInstancesInCircle(0.0f, 0.0f, r, -1), 2);
  ASSERT_EQ(set_->instances.size(), 2u);
  EXPECT_EQ(set_->instances[0].position.x, std::nextafter(r, 1.0f));
  EXPECT_EQ(set_->instances[1].position.z, std::nextafter(r, 1.0f));
  // Two instances went in one call, yet the listener hears a single change: the notification
  // belongs to the call, not to the instance.
  EXPECT_EQ(HeardFlags(), std::vector<int32_t>{kTerrainChangedInstances});
}

TEST_F(TerrainInstanceSetTest, RemovalTakesOnlyTheNamedPrototypeOrEveryOneWithMinusOne) {
  // Four instances share the centre of the circle and differ by prototype. The one at (0.9, 0.9)
  // has prototype 1 too but lies about 0.57 away, well outside the radius 0.1, so both conditions
  // are put to the test.
  set_->instances = {At(0.5f, 0.5f, 0), At(0.5f, 0.5f, 1), At(0.5f, 0.5f, 2), At(0.9f, 0.9f, 1), At(0.5f, 0.5f, 1)};
  EXPECT_EQ(set_->RemoveInstancesInCircle(0.5f, 0.5f, 0.1f, 1), 2);
  ASSERT_EQ(set_->instances.size(), 3u);
  // The kept ones keep their order.
  EXPECT_EQ(set_->instances[0].prototypeIndex, 0);
  EXPECT_EQ(set_->instances[1].prototypeIndex, 2);
  EXPECT_EQ(set_->instances[2].prototypeIndex, 1);
  // Of the three left, prototypes 0 and 2 still stand at the centre and go now; the far instance
  // of prototype 1 remains.
  EXPECT_EQ(set_->RemoveInstancesInCircle(0.5f, 0.5f, 0.1f, -1), 2);
  ASSERT_EQ(set_->instances.size(), 1u);
  EXPECT_EQ(set_->instances[0].position.x, 0.9f);
  EXPECT_EQ(HeardFlags(), (std::vector<int32_t>{kTerrainChangedInstances, kTerrainChangedInstances}));
}

TEST_F(TerrainInstanceSetTest, ARemovalThatTakesNothingSendsNoNotification) {
  // Both calls miss for different reasons. In the first the instance inside the circle has
  // prototype 2 while 1 is asked for; in the second any prototype would do, but nothing stands
  // near the corner.
  set_->instances = {At(0.9f, 0.9f, 0), At(0.5f, 0.5f, 2)};
  EXPECT_EQ(set_->RemoveInstancesInCircle(0.5f, 0.5f, 0.1f, 1), 0);
  EXPECT_EQ(set_->RemoveInstancesInCircle(0.0f, 0.0f, 0.1f, -1), 0);
  EXPECT_EQ(set_->instances.size(), 2u);
  EXPECT_TRUE(HeardChanges().empty());
}

// --- Prototypes and validation ---

TEST_F(TerrainInstanceSetTest, FewerPrototypesPointTooLargeIndicesAtTheLastAndNegativeOnesAtTheFirst) {
  set_->instances = {At(0.1f, 0.1f, 0), At(0.1f, 0.1f, 1), At(0.1f, 0.1f, 2), At(0.1f, 0.1f, 7),
                     At(0.1f, 0.1f, -5)};
  // With two prototypes the valid indices are 0 and 1, so 2 and 7 become 1, -5 becomes 0, and the
  // indices already in range stay as they are.
  set_->SetPrototypes(std::vector<TerrainInstancePrototype>(2));
  std::vector<int32_t> indices;
  for (const TerrainInstanceRecord& instance : set_->instances) indices.push_back(instance.prototypeIndex);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 1, 1, 0}));
  // Replacing the prototypes refreshes the run-time records: one notice.
  EXPECT_EQ(HeardFlags(), std::vector<int32_t>{kTerrainChangedPrototypes});
  // The default prototypes name no entity, but each still gets a record. That keeps the records
  // parallel to the prototypes, so one index serves both lists.
  EXPECT_EQ(set_->prototypeRuntime.size(), 2u);
  // An empty list has no index to clamp to. The instances are kept and marked with -1, which names
  // no prototype.
  set_->SetPrototypes({});
  for (const TerrainInstanceRecord& instance : set_->instances) EXPECT_EQ(instance.prototypeIndex, -1);
  EXPECT_TRUE(set_->prototypeRuntime.empty());
}

// One value put into a coordinate and the value expected there after validation.
struct ClampCase {
  const char* name;
  float in;
  float out;
};

class TerrainValidateTest : public TerrainInstanceSetTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(TerrainValidateTest, PositionsAreClampedIntoTheUnitRangeAndNaNBecomesZero) {
  const ClampCase& c = GetParam();
  // Each instance carries the tested value in a different coordinate, in the order x, z, y, and
  // 0.5 in the other two. A coordinate that was skipped or mixed up with another would therefore
  // show.
  set_->instances = {At(c.in, 0.5f, 0, 0.5f), At(0.5f, c.in, 0, 0.5f), At(0.5f, 0.5f, 0, c.in)};
  set_->ValidateAndNotify();
  // Exact comparison works because the expected values are representable in float and none is NaN,
  // which would compare unequal even to itself.
  EXPECT_EQ(set_->instances[0].position.x, c.out);
  EXPECT_EQ(set_->instances[1].position.z, c.out);
  EXPECT_EQ(set_->instances[2].position.y, c.out);
  EXPECT_EQ(set_->instances[0].position.z, 0.5f);
  // The notification also goes out in the cases Inside, Zero and One, where validation changes no
  // value.
  EXPECT_EQ(HeardFlags(), std::vector<int32_t>{kTerrainChangedInstances});
}

// The infinities are clamped like other values outside the range, to 1 and 0, while NaN has no
// order and needs its own result. The lambda's names become part of the test names, where
// GoogleTest allows letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TerrainValidateTest,
                         ::testing::Values(ClampCase{"Inside", 0.25f, 0.25f}, ClampCase{"Zero", 0.0f, 0.0f},
                                           ClampCase{"One", 1.0f, 1.0f}, ClampCase{"Below", -0.5f, 0.0f},
                                           ClampCase{"Above", 1.5f, 1.0f}, ClampCase{"NaN", kNaN, 0.0f},
                                           ClampCase{"PlusInfinity", kInf, 1.0f},
                                           ClampCase{"MinusInfinity", -kInf, 0.0f}),
                         [](const ::testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

TEST_F(TerrainInstanceSetTest, ScalesThatAreNotFiniteBecomeOne) {
  TerrainInstanceRecord bad = At(0.5f, 0.5f);
  bad.scaleXZ = kNaN;
  bad.scaleY = -kInf;
  TerrainInstanceRecord negative = At(0.5f, 0.5f);
  negative.scaleXZ = -2.0f;  // content's choice: kept
  set_->instances = {bad, negative};
  // The result counts repaired instances, not repaired fields: the first instance has two bad
  // scales and counts once, and the finite negative scale does not count.
  EXPECT_EQ(set_->ValidateInstances(), 1);
  EXPECT_EQ(set_->instances[0].scaleXZ, kRepairedInstanceScale);
  EXPECT_EQ(set_->instances[0].scaleY, kRepairedInstanceScale);
  EXPECT_EQ(set_->instances[1].scaleXZ, -2.0f);
}

// --- On the ground ---

TEST_F(TerrainInstanceSetTest, AddInstanceIgnoresTheGivenHeightAndStandsOnTheGround) {
  // Sample (8, 24) of the 33-sample grid lies at u = 8/32, v = 24/32.
  set_->AddInstance(At(0.25f, 0.75f, 1, 0.9f));
  // u = 0.25 and v = 0.75 fall exactly on sample (8, 24), so no interpolation is involved and the
  // height is (8 + 48) / 100 = 0.56. The 0.9 passed in is dropped. The stored height is a
  // fraction, not multiplied by the terrain's 50 units.
  ASSERT_EQ(set_->instances.size(), 1u);
  EXPECT_NEAR(set_->instances[0].position.y, SampleFraction(8, 24), kTolerance);
  EXPECT_EQ(set_->instances[0].position.x, 0.25f);
  EXPECT_EQ(set_->instances[0].position.z, 0.75f);
  // Halfway along a cell edge the ground is the mean of its two samples.
  set_->AddInstance(At(0.5f + 0.5f / 32.0f, 0.0f, 1, -3.0f));
  // x is 16.5 / 32 on row 0, between the samples 0.16 and 0.17, which gives 0.165. The given
  // height of -3 leaves no trace.
  EXPECT_NEAR(set_->instances[1].position.y, 0.5f * (SampleFraction(16, 0) + SampleFraction(17, 0)), kTolerance);
  EXPECT_EQ(HeardFlags(), (std::vector<int32_t>{kTerrainChangedInstances, kTerrainChangedInstances}));
}

TEST_F(TerrainInstanceSetTest, SnappingSetsEveryInstanceOnTheGroundWithOneNotification) {
  // The starting heights are all wrong or arbitrary. The corner (1, 1) must read the last sample,
  // 32 on both axes, without stepping past the grid; (0.5, 0.25) lands on sample (16, 8), which
  // holds 0.32.
  set_->instances = {At(0.0f, 0.0f, 0, 0.7f), At(1.0f, 1.0f, 0, 0.1f), At(0.5f, 0.25f, 0, 0.0f)};
  set_->SnapInstancesToHeightfield();
  EXPECT_NEAR(set_->instances[0].position.y, SampleFraction(0, 0), kTolerance);
  EXPECT_NEAR(set_->instances[1].position.y, SampleFraction(32, 32), kTolerance);
  EXPECT_NEAR(set_->instances[2].position.y, SampleFraction(16, 8), kTolerance);
  // Three instances moved and one change was heard, unlike AddInstance, which notifies on each
  // call.
  EXPECT_EQ(HeardFlags(), std::vector<int32_t>{kTerrainChangedInstances});
}

TEST_F(TerrainInstanceSetTest, HeightAtAWorldPositionHoldsOnTheBorderAndNotPastIt) {
  // With the size 320 x 160 this origin makes the terrain cover x from 100 to 420 and z from 50 to
  // 210. Both ends belong to it.
  const Vector3 origin(100.0f, -20.0f, 50.0f);
  const Heightfield& field = terrain_->GetHeightfield();
  struct Probe {
    float x, z;
    bool inside;
    float u, v;
  };
  // The smallest float above the far edge: even one step past the border must count as outside.
  const float past = std::nextafter(420.0f, 1000.0f);
  // The two mixed corners, (0, 1) and (1, 0), would give swapped heights if x and z were confused.
  // The NaN probe must be refused, although NaN makes both "less than" and "greater than" tests
  // false.
  const Probe probes[] = {{100.0f, 50.0f, true, 0.0f, 0.0f},  {420.0f, 210.0f, true, 1.0f, 1.0f},
                          {100.0f, 210.0f, true, 0.0f, 1.0f}, {420.0f, 50.0f, true, 1.0f, 0.0f},
                          {260.0f, 130.0f, true, 0.5f, 0.5f}, {past, 130.0f, false, 0.0f, 0.0f},
                          {std::nextafter(100.0f, 0.0f), 130.0f, false, 0.0f, 0.0f},
                          {kNaN, 130.0f, false, 0.0f, 0.0f}};
  for (const Probe& probe : probes) {
    // A marker value that no height on this terrain can have. It shows that a failed lookup leaves
    // the output argument untouched.
    float height = -12345.0f;
    // The probe's own y of 7 plays no part in the result. The height found is the ground's height
    // in world units plus the origin's y, hence the -20 in the comparison below.
    const bool found = TerrainHeightAtWorldPosition(terrain_, origin, Vector3(probe.x, 7.0f, probe.z), height);
    EXPECT_EQ(found, probe.inside) << probe.x << ", " << probe.z;
    if (probe.inside)
      EXPECT_NEAR(height, field.GetInterpolatedHeight(probe.u, probe.v) - 20.0f, 1e-4f);
    else
      EXPECT_EQ(height, -12345.0f);
  }
  float height = 0.0f;
  // A null pointer and an object other than the terrain, here the listener, are both answered with
  // false.
  EXPECT_FALSE(TerrainHeightAtWorldPosition(nullptr, origin, origin, height));
  EXPECT_FALSE(TerrainHeightAtWorldPosition(Listener(), origin, origin, height));
}

TEST_F(TerrainInstanceSetTest, ALoadedSetWithValuesThatAreNotFiniteIsRepairedWithOneReport) {
  // The record has NaN in x, positive infinity in z, negative infinity in y and NaN in one scale.
  // Its prototype index 9 is out of range as well, but that is not what gets repaired.
  TerrainInstanceRecord bad = At(kNaN, kInf, 9, -kInf);
  bad.scaleY = kNaN;
  set_->instances = {bad, At(0.5f, 0.5f, 9), bad};
  ReportCapture reports;
  set_->RepairLoaded("forest.assets", "Forest", 0);
  // Two bad instances lead to one report that carries their number. The healthy one in the middle
  // is not counted, despite its index 9.
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("forest.assets"), std::string::npos);
  EXPECT_NE(reports.Reports()[0].text.find("2 instances"), std::string::npos);
  EXPECT_EQ(set_->instances[0].position.x, 0.0f);
  EXPECT_EQ(set_->instances[0].position.y, 0.0f);
  // z held positive infinity and becomes 0 here, whereas ValidateAndNotify clamps the same value
  // to 1. On loading, a coordinate that is not finite is replaced, not clamped.
  EXPECT_EQ(set_->instances[0].position.z, 0.0f);
  EXPECT_EQ(set_->instances[0].scaleY, kRepairedInstanceScale);
  // Indices that name no prototype stay: the drawing leaves them out.
  EXPECT_EQ(set_->instances[1].prototypeIndex, 9);
}

// --- Prototype run-time records ---

std::string TreeShaderText(const char* name, bool properties, const char* atlasShader) {
  // Writes the source of a minimal shader. Without properties the tint and cut-off are left out,
  // so a material made from it has no such values to read and the record must fall back to its
  // defaults.
  std::string text = std::string("shader \"") + name + "\" {\n  params {\n";
  text += "    albedo \"Base\" texture 2d = \"white\";\n";
  if (properties) {
    text += "    tint \"Tint\" color = (1, 1, 1, 1);\n";
    text += "    cutoff \"Alpha cut-off\" range(0, 1) = 0.5;\n";
  }
  text += "  }\n";
  // This dependency names the shader that the atlas clone of a material is switched to. Passing
  // null leaves the line out and produces the failed lookup.
  if (atlasShader != nullptr) text += std::string("  depends_on \"atlas_render\" \"") + atlasShader + "\";\n";
  text += "  alternative {\n    meta { order = \"surfaces\"; }\n    pass { color (1, 1, 1, 1); }\n  }\n}\n";
  return text;
}

// Adds real shaders, materials, a mesh and a prefab entity to the instance set's fixture, so that
// SetPrototypes has something to build records and clones from.
class TerrainPrototypeRuntimeTest : public TerrainInstanceSetTest {
 protected:
  void SetUp() override {
    TerrainInstanceSetTest::SetUp();
    shaders_ = std::make_unique<TestShaders>();
    // The atlas shader goes in before the leaf shader, whose dependency line names it. The plain
    // shader has neither properties nor a dependency.
    atlasShader_ = shaders_->Add(TreeShaderText("Test/Tree Atlas", true, nullptr), "Test/Tree Atlas");
    leafShader_ = shaders_->Add(TreeShaderText("Test/Tree Leaves", true, "Test/Tree Atlas"), "Test/Tree Leaves");
    plainShader_ = shaders_->Add(TreeShaderText("Test/Plain", false, nullptr), "Test/Plain");
    leaves_ = MaterialAsset::CreateForShader(leafShader_, 0);
    leaves_->SetName("Leaves");
    // Four different channels, so that a swapped channel would be noticed when the colour is read
    // back from the record.
    const float tint[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    leaves_->SetColor(MakePropertyNameId("tint"), tint);
    // Differs from the shader's default of 0.5, so the factor 0.5 / 0.25 = 2 shows that the
    // material's own value was read.
    leaves_->SetFloat(MakePropertyNameId("cutoff"), 0.25f);
    plain_ = MaterialAsset::CreateForShader(plainShader_, 0);
    plain_->SetName("Bark");
    mesh_ = ProduceObjectOfClass<MeshAsset>();
    mesh_->Reset();
    mesh_->SetName("Tree mesh");
    // Off-centre bounds: x from -1 to 3, y from 0.5 to 6.5, z from -2.5 to 1.5.
    mesh_->SetLocalBounds(CenterExtentBox(Vector3(1.0f, 3.5f, -0.5f), Vector3(2.0f, 3.0f, 2.0f)));
    owned_.push_back(mesh_);
    // Comes last because Prefab refers to mesh_ and to the materials passed in.
    prefab_ = Prefab(true, true, {leaves_, plain_});
  }
  void TearDown() override {
    // Emptying the prototypes destroys the material clones first, while the source materials and
    // the shaders they use still exist. The sources follow, then the shaders, then the rest of the
    // fixture.
    set_->SetPrototypes({});
    DestroyObjectAndFree(leaves_);
    DestroyObjectAndFree(plain_);
    shaders_.reset();
    TerrainInstanceSetTest::TearDown();
  }
  // Makes an entity with or without a mesh holder and a renderer, so that a test can leave out one
  // part. The entity is listed in entities_; a test that destroys it itself must take it off that
  // list first.
  EntityObject* Prefab(bool holder, bool renderer, const std::vector<MaterialAsset*>& materials) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    if (holder) {
      auto* meshHolder = ProduceObjectOfClass<MeshHolderComponent>();
      entity->AddComponentEntry(meshHolder);
      meshHolder->SetMeshObject(mesh_);
    }
    if (renderer) {
      auto* meshRenderer = ProduceObjectOfClass<MeshRendererComponent>();
      entity->AddComponentEntry(meshRenderer);
      meshRenderer->SetMaterialCount(static_cast<int32_t>(materials.size()));
      // A null entry still takes a slot and writes the reference 0, which resolves to no object.
      // That is how a missing material is imitated.
      for (size_t i = 0; i < materials.size(); ++i)
        meshRenderer->SetMaterialAt(static_cast<int32_t>(i),
                                    ObjectRef(materials[i] != nullptr ? materials[i]->GetInstanceId() : 0));
    }
    entities_.push_back(entity);
    return entity;
  }
  // Replaces the whole prototype list with one entry. The record is built inside this call, so a
  // ReportCapture has to exist before it to catch the messages. A null entity becomes the
  // reference 0.
  void UsePrototype(EntityObject* entity, float extraFactor = 0.75f) {
    TerrainInstancePrototype prototype;
    prototype.prototype = ObjectRef(entity != nullptr ? entity->GetInstanceId() : 0);
    prototype.extraFactor = extraFactor;
    set_->SetPrototypes({prototype});
  }

  std::unique_ptr<TestShaders> shaders_;
  ShaderAsset* atlasShader_ = nullptr;
  ShaderAsset* leafShader_ = nullptr;
  ShaderAsset* plainShader_ = nullptr;
  // The fixture creates both source materials and frees them in TearDown. The clones made from
  // them belong to the instance set.
  MaterialAsset* leaves_ = nullptr;
  MaterialAsset* plain_ = nullptr;
  MeshAsset* mesh_ = nullptr;
  EntityObject* prefab_ = nullptr;
};

TEST_F(TerrainPrototypeRuntimeTest, ARecordTakesTheMeshTheMaterialsValuesAndTwoClonesEach) {
  ReportCapture reports;
  UsePrototype(prefab_);
  ASSERT_EQ(set_->prototypeRuntime.size(), 1u);
  // The reference points into the set's vector, so it holds only until the prototypes are set or
  // refreshed again.
  const TerrainInstancePrototypeRuntime& record = set_->prototypeRuntime[0];
  EXPECT_EQ(record.prototypeEntity, prefab_->GetInstanceId());
  EXPECT_EQ(record.mesh, mesh_->GetInstanceId());
  ASSERT_EQ(record.materialColors.size(), 2u);
  EXPECT_FLOAT_EQ(record.materialColors[0].r, 0.2f);
  EXPECT_FLOAT_EQ(record.materialColors[0].g, 0.4f);
  EXPECT_FLOAT_EQ(record.materialColors[0].b, 0.6f);
  EXPECT_FLOAT_EQ(record.materialColors[0].a, 0.8f);
  // The plain shader has no tint, and the colour falls back to white.
  EXPECT_EQ(record.materialColors[1].r, 1.0f);
  EXPECT_EQ(record.materialColors[1].a, 1.0f);
  ASSERT_EQ(record.materialFactors.size(), 2u);
  // The factor is 0.5 divided by the cut-off, here 2. A material without a cut-off gets the
  // neutral factor 1, as the next check shows.
  EXPECT_FLOAT_EQ(record.materialFactors[0], 0.5f / 0.25f);
  EXPECT_EQ(record.materialFactors[1], 1.0f);
  for (size_t i = 0; i < 2; ++i) {
    MaterialAsset* meshClone = record.GetMeshMaterial(i);
    MaterialAsset* atlasClone = record.GetAtlasMaterial(i);
    ASSERT_NE(meshClone, nullptr);
    ASSERT_NE(atlasClone, nullptr);
    // The two clones must be separate objects, and neither may be the source: switching the atlas
    // clone's shader would otherwise change the mesh material or the asset itself.
    EXPECT_NE(meshClone, atlasClone);
    EXPECT_NE(meshClone, i == 0 ? leaves_ : plain_);
    EXPECT_EQ(meshClone->GetObjectFlags(), kTreeMaterialObjectFlags);
    EXPECT_EQ(atlasClone->GetObjectFlags(), kTreeMaterialObjectFlags);
  }
  EXPECT_EQ(record.GetMeshMaterial(0)->GetShader(), leafShader_);
  EXPECT_EQ(record.GetAtlasMaterial(0)->GetShader(), atlasShader_);
  // The second material's shader lists no atlas shader: a warning, and the
  // clone keeps its shader.
  EXPECT_EQ(record.GetAtlasMaterial(1)->GetShader(), plainShader_);
  // Of the two materials just the second one lacks the dependency, so one warning is expected. It
  // names both the terrain and the material, which lets a reader find the asset.
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Reports()[0].flags, kReportWarning);
  EXPECT_NE(reports.Reports()[0].text.find("Forest"), std::string::npos);
  EXPECT_NE(reports.Reports()[0].text.find("Bark"), std::string::npos);
}

TEST_F(TerrainPrototypeRuntimeTest, AFailedAtlasLookupGoesOnWithTheNextMaterial) {
  // The order is reversed compared with the fixture's prefab: the material whose lookup fails now
  // comes first, so stopping there would leave the second one without its clones.
  EntityObject* prefab = Prefab(true, true, {plain_, leaves_});
  ReportCapture reports;
  UsePrototype(prefab);
  const TerrainInstancePrototypeRuntime& record = set_->prototypeRuntime[0];
  EXPECT_EQ(reports.Count(), 1u);
  ASSERT_NE(record.GetAtlasMaterial(1), nullptr);
  EXPECT_EQ(record.GetAtlasMaterial(1)->GetShader(), atlasShader_);
  EXPECT_FLOAT_EQ(record.materialFactors[1], 2.0f);
}

TEST_F(TerrainPrototypeRuntimeTest, TheSizeComesFromOffCentreMeshBounds) {
  UsePrototype(prefab_, 0.75f);
  const TerrainInstancePrototypeRuntime& record = set_->prototypeRuntime[0];
  // Bounds: x in [-1, 3], y in [0.5, 6.5], z in [-2.5, 1.5].
  EXPECT_EQ(record.boundsCenter, Vector3(1.0f, 3.5f, -0.5f));
  EXPECT_EQ(record.boundsExtent, Vector3(2.0f, 3.0f, 2.0f));
  // The height is the full extent, 2 x 3 = 6, while the top is the upper edge measured from the
  // pivot, 3.5 + 3 = 6.5. They differ because the box does not start at y = 0.
  EXPECT_FLOAT_EQ(record.height, 6.0f);
  EXPECT_FLOAT_EQ(record.top, 6.5f);
  // The largest of |min.x|, |max.x|, |min.z|, |max.z| is 3.
  EXPECT_FLOAT_EQ(record.billboardRadius, 3.0f * kBillboardRadiusFactor);
  EXPECT_FLOAT_EQ(record.radiusToHeight, 3.0f * kBillboardRadiusFactor / 6.0f);
  // Taken unchanged from the prototype's extraFactor, not from the mesh.
  EXPECT_EQ(record.swayFactor, 0.75f);
}

TEST_F(TerrainPrototypeRuntimeTest, AnEntityThatDoesNotResolveIsAnErrorAndLeavesADefaultRecord) {
  ReportCapture reports;
  UsePrototype(nullptr);
  ASSERT_EQ(reports.Count(), 1u);
  // An entity that cannot be found is an error, while a part missing from an entity that was found
  // is a warning, as the parameterised cases further down expect.
  EXPECT_EQ(reports.Reports()[0].flags, kReportError);
  EXPECT_NE(reports.Reports()[0].text.find("Forest"), std::string::npos);
  const TerrainInstancePrototypeRuntime& record = set_->prototypeRuntime[0];
  EXPECT_EQ(record.mesh, 0);
  EXPECT_TRUE(record.meshMaterials.empty());
  // The default sizes are 1, not 0. The sway factor stays 0 even though the prototype asked for
  // 0.75, so nothing of the prototype was applied.
  EXPECT_EQ(record.height, 1.0f);
  EXPECT_EQ(record.radiusToHeight, 1.0f);
  EXPECT_EQ(record.swayFactor, 0.0f);
}

// Which part of the prefab is missing, and whether the record still keeps the mesh when building
// stops.
struct MissingCase {
  const char* name;
  bool holder;
  bool renderer;
  bool missingMaterial;
  bool keepsMesh;
};

class TerrainPrototypeMissingTest : public TerrainPrototypeRuntimeTest,
                                    public ::testing::WithParamInterface<MissingCase> {};

TEST_P(TerrainPrototypeMissingTest, IsAWarningNamingTheAssetAndLeavesThePartialRecord) {
  const MissingCase& c = GetParam();
  std::vector<MaterialAsset*> materials = {leaves_};
  // The null follows a valid material, so the first one resolves and the second does not. Even so,
  // the lists of clones are expected to be empty.
  if (c.missingMaterial) materials.push_back(nullptr);
  EntityObject* prefab = Prefab(c.holder, c.renderer, materials);
  ReportCapture reports;
  UsePrototype(prefab);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Reports()[0].flags, kReportWarning);
  EXPECT_NE(reports.Reports()[0].text.find("Forest"), std::string::npos);
  const TerrainInstancePrototypeRuntime& record = set_->prototypeRuntime[0];
  // The entity did resolve, so its id is recorded in all the cases.
  EXPECT_EQ(record.prototypeEntity, prefab->GetInstanceId());
  EXPECT_EQ(record.mesh, c.keepsMesh ? mesh_->GetInstanceId() : 0);
  EXPECT_TRUE(record.meshMaterials.empty());
  EXPECT_TRUE(record.atlasMaterials.empty());
  // The height stays at its default of 1 and not the mesh's 6, even in the case that keeps the
  // mesh: the size is not taken when a material is missing.
  EXPECT_EQ(record.height, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerrainPrototypeMissingTest,
                         ::testing::Values(MissingCase{"NoMeshHolder", false, true, false, false},
                                           MissingCase{"NoRenderer", true, false, false, false},
                                           MissingCase{"AMaterialThatDoesNotResolve", true, true, true, true}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST_F(TerrainPrototypeRuntimeTest, AHundredRefreshesLeaveTheLiveObjectCountWhereItWas) {
  UsePrototype(prefab_);
  // The baseline is taken after the first build, so it already includes that build's clones. A
  // refresh that failed to destroy the old ones would raise the count each time.
  const size_t before = GetInstanceIdMapSize();
  const InstanceId firstClone = set_->prototypeRuntime[0].meshMaterials[0];
  // A refresh replaces the clones instead of reusing them, so the id noted above must no longer
  // resolve. One change from UsePrototype and a hundred from this loop add up to the 101 checked
  // below.
  for (int i = 0; i < 100; ++i) set_->RefreshPrototypeRuntime();
  EXPECT_EQ(GetInstanceIdMapSize(), before);
  EXPECT_EQ(FindLoadedObject(firstClone), nullptr);
  // Each refresh tells the users once (8).
  EXPECT_EQ(HeardChanges().size(), 101u);
  set_->SetPrototypes({});
  // Two materials with two clones each make the four objects that disappear.
  EXPECT_EQ(GetInstanceIdMapSize(), before - 4);
}

TEST_F(TerrainPrototypeRuntimeTest, APrefabDestroyedUnderItsRecordIsSkippedOnTheNextRefresh) {
  EntityObject* prefab = Prefab(true, true, {leaves_});
  UsePrototype(prefab);
  ASSERT_NE(set_->prototypeRuntime[0].mesh, 0);
  // This prefab was added last, so pop_back removes exactly its entry before the entity is
  // destroyed here.
  entities_.pop_back();
  DestroyEntity(prefab);
  ReportCapture reports;
  // The prototype still holds the id of the destroyed entity. The lookup now fails, which gives
  // one report and a record without the earlier mesh.
  set_->RefreshPrototypeRuntime();
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(set_->prototypeRuntime[0].mesh, 0);
}

TEST_F(TerrainPrototypeRuntimeTest, DestroyingTheTerrainDestroysTheClones) {
  TerrainDataAsset* other = MakeTerrain(33);
  // Counted after the second terrain exists, so the difference comes from its clones alone.
  const size_t before = GetInstanceIdMapSize();
  TerrainInstancePrototype prototype;
  prototype.prototype = ObjectRef(prefab_->GetInstanceId());
  // The same prefab twice: the records do not share clones, so there are 2 prototypes x 2
  // materials x 2 clones = 8.
  other->GetInstanceSet().SetPrototypes({prototype, prototype});
  EXPECT_EQ(GetInstanceIdMapSize(), before + 8);
  // The ids are copied out because the records go away together with the terrain. Looking up an id
  // stays valid after its object is gone, which following a pointer would not be.
  std::vector<InstanceId> clones;
  for (const TerrainInstancePrototypeRuntime& record : other->GetInstanceSet().prototypeRuntime) {
    clones.insert(clones.end(), record.meshMaterials.begin(), record.meshMaterials.end());
    clones.insert(clones.end(), record.atlasMaterials.begin(), record.atlasMaterials.end());
  }
  // Guards the last loop, which would pass without checking anything if the list were empty.
  ASSERT_EQ(clones.size(), 8u);
  DestroyObjectAndFree(other);
  for (InstanceId id : clones) EXPECT_EQ(FindLoadedObject(id), nullptr);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_instance_set_tests
