// Wind sources and receivers: the source's class and stored form, its
// membership in the source list, the wind sampled at boxes (directional and
// spherical sources, the pulse, the cases that would divide by zero or
// normalise a zero vector), the receiver's per-renderer vector, and the
// sources as the particle force zones read them through their hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/DatalessCoreBehaviour.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/modules/ForceZoneModule.h"
#include "render/screen/CameraCullResults.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/properties/RendererPropertyBlockServices.h"
#include "terrain/WindReceiverComponent.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery::terrain_test::wind_tests {
namespace {

using test::StoredKind;
using orrery::testing::ReportCapture;

constexpr double kPi = 3.14159265358979323846;

// The pulse written out again from the wave's definition.
double ExpectedPulse(double rate, double amplitude, double px, double pz, double t) {
  // The phase grows by half a turn for each unit of rate * t and shifts by 0.1 for each unit of x
  // + z, so height plays no part. With rate 0.75, amplitude 0.5, x + z = 0 and t = 0.5, s is about
  // 1.178, the three cosines average about 0.690, and the result is about 1.345.
  const double s = rate * t * kPi + (px + pz) * 0.1;
  // The average of the cosines stays within -1 and 1, so the pulse stays between 1 - amplitude and
  // 1 + amplitude. When s is 0 it is exactly at the top, 1 + amplitude.
  return (std::cos(s) + std::cos(s * 0.63) + std::cos(s * 0.27)) / 3.0 * amplitude + 1.0;
}

class WindTest : public TerrainTest {
 protected:
  // By id: a test may have destroyed an entity it made, and its pointer
  // then names freed memory.
  void TearDown() override {
    // An id whose entity a test has already destroyed finds nothing and is passed over. Destroying
    // an entity also takes its source off the wind list, which is shared between tests;
    // NoSourceGivesNoWind needs that list to be empty.
    for (InstanceId id : sceneEntityIds_)
      if (ObjectBase* entity = FindLoadedObject(id)) DestroyObjectNow(entity);
    sceneEntityIds_.clear();
    TerrainTest::TearDown();
  }
  EntityObject* Entity(const Vector3& position) {
    EntityObject* entity = CreateNamedEntity("wind");
    // The id is noted as soon as the entity exists, so TearDown can remove it even if the test
    // stops early. Sources and receivers in these tests are added to entities made here.
    sceneEntityIds_.push_back(entity->GetInstanceId());
    Transform(entity)->SetLocalPosition(position);
    return entity;
  }
  static TransformComponent* Transform(EntityObject* entity) {
    return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
  }
  // Adds an enabled source to a new entity, so it is listed on return. The expectations below rest
  // on the values set here: the push is 2 times the pulse and the turbulence, read from w, is 0.5
  // times the pulse, before any fall-off. Changing a value here means changing those factors too.
  WindSourceBehaviour* Source(int32_t mode, const Vector3& position, float radius = 10.0f) {
    EntityObject* entity = Entity(position);
    auto* source = static_cast<WindSourceBehaviour*>(
        AddComponentOfClass(*entity, WindSourceBehaviour::kClassId, nullptr, nullptr));
    EXPECT_NE(source, nullptr);
    source->mode = mode;
    source->radius = radius;
    source->strength = 2.0f;
    source->turbulence = 0.5f;
    source->gustAmplitude = 0.5f;
    source->gustRate = 0.75f;
    return source;
  }
  // The source's pulse at the box's sample point.
  static double Pulse(const WindSourceBehaviour& source, const CenterExtentBox& box, double t) {
    // The phase depends on the box's centre and not on where the source stands, so the pulse has
    // to be worked out again for each box.
    return ExpectedPulse(source.gustRate, source.gustAmplitude, box.center.x, box.center.z, t);
  }

  std::vector<InstanceId> sceneEntityIds_;
};

// --- The class and its stored form ---

TEST_F(WindTest, TheSourceAndReceiverClassesAreRegisteredUnderTheirParents) {
  const ClassInfo* source = FindClassInfo(WindSourceBehaviour::kClassId);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->parent, nullptr);
  EXPECT_EQ(source->parent->classId, 8);
  EXPECT_FALSE(source->isPlaceholder);
  EXPECT_FALSE(source->isAbstract);
  const ClassInfo* receiver = FindClassInfo(WindReceiverComponent::kClassId);
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(receiver->parent, nullptr);
  EXPECT_EQ(receiver->parent->classId, 2);
  EXPECT_FALSE(receiver->isPlaceholder);
  auto* made = ProduceObjectOfClass<WindReceiverComponent>();
  // This is the same bit that the receiver test looks for in the entity's own event mask once a
  // receiver has been added.
  EXPECT_EQ(made->GetEventMask(), 16u);
  DestroyObjectAndFree(made);
}

TEST_F(WindTest, ANewSourceHasTheDefaults) {
  auto* source = ProduceObjectOfClass<WindSourceBehaviour>();
  source->Reset();
  EXPECT_EQ(source->mode, 0);
  EXPECT_EQ(source->strength, 1.0f);
  EXPECT_EQ(source->turbulence, 1.0f);
  EXPECT_EQ(source->gustAmplitude, 0.5f);
  EXPECT_EQ(source->radius, kDefaultWindRadius);
  EXPECT_EQ(source->gustRate, kDefaultWindGustRate);
  // The object was never added to an entity, so being enabled is not enough to put it on the list.
  EXPECT_FALSE(source->IsInWindList());
  DestroyObjectAndFree(source);
}

// Reads object 1 back from a stored file held in memory. The blocks point into `bytes` and are not
// copies, so the buffer must outlive the read; a temporary passed in the call does, since it lives
// to the end of the full expression. The result is null if the file does not open, the object
// cannot be read or it is of another class.
WindSourceBehaviour* ReadSource(const std::vector<uint8_t>& bytes, std::vector<ObjectBase*>& owned) {
  std::vector<const uint8_t*> blocks;
  // The last block may be shorter than the others; the total size passed to OpenFromMemory tells
  // where the data ends.
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
    blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("wind test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
    return nullptr;
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(1, 0, false, false, stored, converted, object)) return nullptr;
  // Handed over before the class is checked, so that an object of the wrong class still has an
  // owner when null is returned.
  owned.push_back(object);
  return IsKindOf(object, WindSourceBehaviour::kClassId) ? static_cast<WindSourceBehaviour*>(object) : nullptr;
}

// The five floats differ from one another, so two fields swapped in storage would show, and they
// are exact in binary, so the tests can compare them with EXPECT_EQ. The source has no entity,
// hence the callers put it in owned_ themselves.
WindSourceBehaviour* StoredSource() {
  auto* source = ProduceObjectOfClass<WindSourceBehaviour>();
  source->Reset();
  source->mode = 3;
  source->radius = 12.5f;
  source->strength = -2.0f;
  source->turbulence = 0.25f;
  source->gustAmplitude = 0.75f;
  source->gustRate = 1.5f;
  source->SetEnabled(false);
  return source;
}

// Copies the bytes because an offset into a byte vector need not suit a float pointer. Four bytes
// must remain at `offset`; the layout test asserts the total size before it calls this.
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(WindTest, TheStoredFormIsTheBehaviourThenModeAndFiveFloats) {
  WindSourceBehaviour* source = StoredSource();
  owned_.push_back(source);
  const std::vector<uint8_t> bytes = test::StoredObjectBytes(*source);
  // A behaviour with nothing of its own, disabled as the source is.
  auto* plain = ProduceObjectOfClass<DatalessCoreBehaviour>();
  plain->SetEnabled(false);
  const std::vector<uint8_t> base = test::StoredObjectBytes(*plain);
  DestroyObjectAndFree(plain);
  // The behaviour part ends with its enabled byte aligned to 4.
  ASSERT_EQ(base.size() % 4, 0u);
  // The source adds 24 bytes: 4 for the mode and 5 * 4 for the floats. From the end of the
  // behaviour part they run mode at 0, radius at 4, strength at 8, turbulence at 12, gustAmplitude
  // at 16 and gustRate at 20. Stored files depend on this order, so moving a field breaks them.
  ASSERT_EQ(bytes.size(), base.size() + 24);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(base.size())), base);
  // The enabled flag is the first of the last four bytes of the behaviour part, and the rest of
  // the four are alignment.
  EXPECT_EQ(bytes[base.size() - 4], 0);  // disabled
  int32_t mode;
  std::memcpy(&mode, bytes.data() + base.size(), 4);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(FloatAt(bytes, base.size() + 4), 12.5f);
  EXPECT_EQ(FloatAt(bytes, base.size() + 8), -2.0f);
  EXPECT_EQ(FloatAt(bytes, base.size() + 12), 0.25f);
  EXPECT_EQ(FloatAt(bytes, base.size() + 16), 0.75f);
  EXPECT_EQ(FloatAt(bytes, base.size() + 20), 1.5f);
}

class WindArchiveKindTest : public WindTest, public ::testing::WithParamInterface<StoredKind> {};

TEST_P(WindArchiveKindTest, ReadsBackEveryField) {
  WindSourceBehaviour* source = StoredSource();
  owned_.push_back(source);
  // Capturing starts before the file is written and read, so a complaint from any of the steps up
  // to AfterLoad fails the count below.
  ReportCapture reports;
  WindSourceBehaviour* read = ReadSource(test::WriteStoredObjectFile(*source, GetParam(), "notAWindField", 0), owned_);
  ASSERT_NE(read, nullptr);
  read->AfterLoad(3);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(read->mode, 3);
  EXPECT_EQ(read->radius, 12.5f);
  EXPECT_EQ(read->strength, -2.0f);
  EXPECT_EQ(read->turbulence, 0.25f);
  EXPECT_EQ(read->gustAmplitude, 0.75f);
  EXPECT_EQ(read->gustRate, 1.5f);
  EXPECT_FALSE(read->IsEnabled());
  // Comparing the stored bytes also covers the behaviour part, which the field checks above touch
  // only through the enabled flag.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*source));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindArchiveKindTest, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

// Three of the five floats are spoiled with infinity, NaN and minus infinity, yet AfterLoad must
// make one report for the object and not one for each field. Fields that were finite keep their
// stored values.
TEST_F(WindTest, StoredValuesThatAreNotFiniteAreSetToTheDefaultsWithOneReport) {
  WindSourceBehaviour* source = StoredSource();
  owned_.push_back(source);
  source->radius = std::numeric_limits<float>::infinity();
  source->gustRate = std::numeric_limits<float>::quiet_NaN();
  source->turbulence = -std::numeric_limits<float>::infinity();
  WindSourceBehaviour* read = ReadSource(test::WriteStoredObjectFile(*source, StoredKind::kNative, "x", 0), owned_);
  ASSERT_NE(read, nullptr);
  // Capturing begins after the read, so the count covers AfterLoad alone.
  ReportCapture reports;
  read->AfterLoad(3);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("gustRate"), std::string::npos);
  EXPECT_EQ(read->radius, kDefaultWindRadius);
  EXPECT_EQ(read->gustRate, kDefaultWindGustRate);
  EXPECT_EQ(read->turbulence, kDefaultWindTurbulence);
  // A negative strength is content's choice.
  EXPECT_EQ(read->strength, -2.0f);
  // A rate of NaN or infinity would turn the cosines into NaN, and that would spread to the sum
  // over all listed sources; the repaired rate gives a finite pulse.
  EXPECT_TRUE(std::isfinite(WindPulse(read->gustRate, read->gustAmplitude, Vector3(1, 2, 3), 4.0)));
}

TEST_F(WindTest, TheContentToolBuildsAndDumpsASource) {
  // The local id has to be 1, because ReadSource asks the file for object 1.
  const ContentJson description = ContentJson::parse(R"({"objects": [
    {"localId": 1, "class": "WindSourceBehaviour", "fields": {"enabled": 1, "mode": 1, "radius": 7.5,
      "strength": 3.0, "turbulence": 0.5, "gustAmplitude": 0.25, "gustRate": 2.0}}]})");
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  WindSourceBehaviour* read = ReadSource(bytes, owned_);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->mode, 1);
  EXPECT_EQ(read->radius, 7.5f);
  EXPECT_EQ(read->strength, 3.0f);
  EXPECT_EQ(read->gustRate, 2.0f);
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "wind.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  std::vector<uint8_t> again;
  ASSERT_TRUE(BuildObjectStoreBytes(dump, ContentBuildOverrides{}, again, error)) << error.CStr();
  // Building from the dump must give the same bytes as the first build, which shows that the dump
  // loses nothing the builder needs, including fields not compared above.
  EXPECT_EQ(again, bytes);
}

// --- The source list ---

TEST_F(WindTest, ASourceIsListedExactlyWhileEnabledOnAnActiveEntity) {
  // Later counts are measured against this one, so the test does not assume that the list starts
  // empty.
  const int32_t before = GetWindSourceCount();
  WindSourceBehaviour* source = Source(0, Vector3(0, 0, 0));
  EXPECT_TRUE(source->IsInWindList());
  EXPECT_EQ(GetWindSourceCount(), before + 1);
  source->SetEnabled(false);
  EXPECT_FALSE(source->IsInWindList());
  source->SetEnabled(true);
  EXPECT_TRUE(source->IsInWindList());
  EntityObject* entity = source->GetEntity();
  entity->RequestActivation(false);
  EXPECT_FALSE(source->IsInWindList());
  EXPECT_EQ(GetWindSourceCount(), before);
  entity->RequestActivation(true);
  EXPECT_TRUE(source->IsInWindList());
  WindSourceBehaviour* second = Source(1, Vector3(1, 0, 0));
  EXPECT_EQ(GetWindSourceCount(), before + 2);
  // Destroying the entity takes its source off the list at once. The entity's id stays in
  // sceneEntityIds_, where TearDown will find no object for it.
  DestroyObjectNow(entity);
  EXPECT_EQ(GetWindSourceCount(), before + 1);
  EXPECT_EQ(GetWindSourceListHead()->owner, second);
  DestroyObjectNow(second->GetEntity());
  EXPECT_EQ(GetWindSourceCount(), before);
}

// --- Sampling ---

TEST_F(WindTest, NoSourceGivesNoWind) {
  // A source left over from elsewhere would make the zeros below meaningless, so this is asserted
  // first.
  ASSERT_EQ(GetWindSourceCount(), 0);
  const Vector4 wind = SampleWind(CenterExtentBox(Vector3(1, 2, 3), Vector3(1, 1, 1)), 2.5);
  EXPECT_EQ(wind.x, 0.0f);
  EXPECT_EQ(wind.y, 0.0f);
  EXPECT_EQ(wind.z, 0.0f);
  EXPECT_EQ(wind.w, 0.0f);
}

TEST_F(WindTest, ADirectionalSourceBlowsAlongItsForwardAxisAndTwoDoubleIt) {
  // The source stands far from the box and has a radius of 10, which a directional source ignores:
  // neither its position nor its radius enters the result.
  WindSourceBehaviour* source = Source(0, Vector3(50, 0, 0));
  // Turned a quarter about y: forward is +x. A scale does not change the
  // direction.
  Transform(source->GetEntity())->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 0.5f * kPi));
  Transform(source->GetEntity())->SetLocalScale(Vector3(3, 3, 3));
  const CenterExtentBox box(Vector3(4, 1, -2), Vector3(1, 2, 1));
  for (double t : {0.0, 0.4, 1.7, 12.25}) {
    // The box's centre gives a phase of (4 - 2) * 0.1 = 0.2. At t = 0 the pulse is then about
    // 1.495, so x should be about 2.990 and w about 0.748.
    const double pulse = Pulse(*source, box, t);
    const Vector4 wind = SampleWind(box, t);
    EXPECT_NEAR(wind.x, 2.0 * pulse, 1e-5) << t;
    EXPECT_NEAR(wind.y, 0.0, 1e-5);
    EXPECT_NEAR(wind.z, 0.0, 1e-5);
    EXPECT_NEAR(wind.w, 0.5 * pulse, 1e-5);
  }
  WindSourceBehaviour* twin = Source(0, Vector3(-50, 0, 0));
  Transform(twin->GetEntity())->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 0.5f * kPi));
  // EvaluateWindSource gives the share of one source while SampleWind adds up the listed ones. The
  // twin has the same settings and rotation, and its different position does not matter, so the
  // sum is twice the single share.
  const Vector4 one = EvaluateWindSource(*source, box, 3.0);
  const Vector4 both = SampleWind(box, 3.0);
  EXPECT_NEAR(both.x, 2.0f * one.x, 1e-5);
  EXPECT_NEAR(both.w, 2.0f * one.w, 1e-5);
}

TEST_F(WindTest, WherePositionPhaseIsZeroThePulseIsTheForceZonesStrengthFactor) {
  ParticleWindSource particle{};
  // A strength of 1 leaves PulsedWindStrength with the bare pulse factor, which can be compared
  // with WindPulse directly. The two must agree so that particles and trees sway to the same
  // rhythm.
  particle.mainStrength = 1.0f;
  particle.pulseMagnitude = 0.8f;
  particle.pulseFrequency = 1.25f;
  for (double t : {0.0, 0.3, 1.0, 2.75, 40.5}) {
    // x + z = 0: no position phase.
    EXPECT_NEAR(WindPulse(1.25f, 0.8f, Vector3(3.0f, 9.0f, -3.0f), t), PulsedWindStrength(particle, t), 1e-5) << t;
    // Here x + z = 7 adds a phase of 0.7, which the particles' factor does not have, so the
    // written-out formula is the reference.
    EXPECT_NEAR(WindPulse(1.25f, 0.8f, Vector3(2.0f, 0.0f, 5.0f), t), ExpectedPulse(1.25, 0.8, 2.0, 5.0, t), 1e-5);
  }
}

// The fall-off is 1 - d * d / (radius * radius), with d the distance from the source to the
// nearest point of the box. At d = 4 and radius 4 it is exactly 0, so a box that just touches the
// sphere gets nothing, as does one at d = 9.
TEST_F(WindTest, ASphericalSourceReachesExactlyToItsRadiusAndFullyInsideTheBox) {
  WindSourceBehaviour* source = Source(1, Vector3(0, 0, 0), 4.0f);
  // Boxes along +x whose near face lies at distance d from the source.
  const auto box = [](float d) { return CenterExtentBox(Vector3(d + 1.0f, 0.0f, 0.0f), Vector3(1, 1, 1)); };
  const double t = 0.7;
  EXPECT_EQ(SampleWind(box(4.0f), t).w, 0.0f);
  EXPECT_EQ(SampleWind(box(4.0f), t).x, 0.0f);
  EXPECT_EQ(SampleWind(box(9.0f), t).w, 0.0f);
  // The nearest face is at distance 2 although the centre is at 3; measuring to the centre would
  // give 1 - 9 / 16 and not 0.75. The direction runs from the source to P, the box's centre raised
  // by half its y extent, which is why the wind also has a y part.
  const Vector4 near = SampleWind(box(2.0f), t);
  // A = 1 - 4 / 16; P = (3, 0.5, 0).
  const double a = 0.75 * Pulse(*source, box(2.0f), t);
  const double length = std::sqrt(9.0 + 0.25);
  EXPECT_NEAR(near.x, 2.0 * a * 3.0 / length, 1e-5);
  EXPECT_NEAR(near.y, 2.0 * a * 0.5 / length, 1e-5);
  EXPECT_NEAR(near.w, 0.5 * a, 1e-5);
  // The source inside the box: the full pulse.
  const CenterExtentBox around(Vector3(1.0f, 0.0f, 0.0f), Vector3(2, 2, 2));
  EXPECT_NEAR(SampleWind(around, t).w, 0.5 * Pulse(*source, around, t), 1e-5);
}

// One setup in which the direction has no length or the radius is unusable. `reaches` says whether
// turbulence still arrives in w; the push itself is expected to be zero in each case.
struct DegenerateCase {
  const char* name;
  int32_t mode;
  float radius;
  float scale;
  Vector3 boxCenter;
  bool reaches;
};

class WindDegenerateTest : public WindTest, public ::testing::WithParamInterface<DegenerateCase> {};

TEST_P(WindDegenerateTest, GivesDefinedWind) {
  const DegenerateCase& c = GetParam();
  WindSourceBehaviour* source = Source(c.mode, Vector3(0, 0, 0), c.radius);
  Transform(source->GetEntity())->SetLocalScale(Vector3(c.scale, c.scale, c.scale));
  // With no y extent the sample point is the box's centre itself. Otherwise it would be raised
  // above a source at the origin, and the direction would be +y and not the zero vector this test
  // wants.
  const CenterExtentBox box(c.boxCenter, Vector3(1, 0, 1));
  const Vector4 wind = SampleWind(box, 1.5);
  for (float value : {wind.x, wind.y, wind.z, wind.w}) EXPECT_TRUE(std::isfinite(value));
  EXPECT_EQ(wind.x, 0.0f);
  EXPECT_EQ(wind.y, 0.0f);
  EXPECT_EQ(wind.z, 0.0f);
  if (c.reaches)
    EXPECT_NEAR(wind.w, 0.5 * Pulse(*source, box, 1.5), 1e-5);
  else
    EXPECT_EQ(wind.w, 0.0f);
}

// With radius 0 the fall-off would be 0 / 0, since the source lies inside the box. With radius -3
// the square is 9, so the formula alone would give the full pulse; the expected result is nothing.
// In the other two cases the source does reach the box, but the vector to normalise is zero, so
// only w remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindDegenerateTest,
    ::testing::Values(DegenerateCase{"SphericalWithZeroRadius", 1, 0.0f, 1.0f, Vector3(0, 0, 0), false},
                      DegenerateCase{"SphericalWithNegativeRadius", 1, -3.0f, 1.0f, Vector3(0, 0, 0), false},
                      DegenerateCase{"SphericalAtTheSamplePoint", 1, 5.0f, 1.0f, Vector3(0, 0, 0), true},
                      DegenerateCase{"DirectionalWithZeroScale", 0, 5.0f, 0.0f, Vector3(7, 0, 2), true}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST_F(WindTest, ADisabledSourceOrOneOnAnInactiveEntityContributesNothing) {
  WindSourceBehaviour* disabled = Source(0, Vector3(0, 0, 0));
  disabled->SetEnabled(false);
  WindSourceBehaviour* inactive = Source(1, Vector3(0, 0, 0));
  inactive->GetEntity()->RequestActivation(false);
  // Both sources would reach this box if they were listed. The directional one would show in z and
  // w; the spherical one, with its sample point straight above it, would push along y, so w is
  // what reveals it.
  const Vector4 wind = SampleWind(CenterExtentBox(Vector3(0, 0, 0), Vector3(1, 1, 1)), 1.0);
  EXPECT_EQ(wind.z, 0.0f);
  EXPECT_EQ(wind.w, 0.0f);
}

TEST_F(WindTest, ThousandsOfSourcesOnlyLengthenTheSum) {
  for (int i = 0; i < 2000; ++i) Source(0, Vector3(0, 0, static_cast<float>(i)));
  const CenterExtentBox box(Vector3(0, 0, 0), Vector3(1, 1, 1));
  const Vector4 wind = SampleWind(box, 0.5);
  const double expected = 2000.0 * 2.0 * ExpectedPulse(0.75, 0.5, 0, 0, 0.5);
  // At t = 0.5 the pulse is about 1.345, so the sum is about 5380. The tolerance is relative
  // because adding 2000 floats gathers more rounding than the fixed 1e-5 used elsewhere.
  EXPECT_NEAR(wind.z, expected, expected * 1e-4);
}

// --- The receiver ---

class WindReceiverTest : public WindTest {
 protected:
  // The player's start-up installs the renderers' property blocks.
  void SetUp() override {
    WindTest::SetUp();
    InstallRendererPropertyBlockServices();
  }
  MeshRendererComponent* Tree(EntityObject* entity) {
    auto* renderer = static_cast<MeshRendererComponent*>(
        AddComponentOfClass(*entity, MeshRendererComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(renderer, nullptr);
    return renderer;
  }
  // Looks for the wind entry in the renderer's property block and copies its four floats. It
  // returns false, leaving `out` untouched, when there is no block or no entry of that name and
  // shape.
  static bool WindIn(MeshRendererComponent* renderer, float out[4]) {
    const PropertyValueBlock* block = renderer->GetNode().propertyOverrides;
    if (block == nullptr) return false;
    const int32_t id = PropertyNameId(kWindPropertyName).index;
    for (uint32_t i = 0; i < block->GetEntryCount(); ++i) {
      const PropertyValueEntry& entry = block->GetEntry(i);
      // The shape is checked along with the name because the copy below takes four floats, more
      // than a smaller entry would hold.
      if (entry.id != id || entry.columns != 4 || entry.rows != 1) continue;
      std::memcpy(out, block->GetValues(entry), sizeof(float) * 4);
      return true;
    }
    return false;
  }
};

TEST_F(WindReceiverTest, OnWillDrawTheRendererGetsTheWindAtItsBoundsAsItsOnlyProperty) {
  EntityObject* entity = Entity(Vector3(5, 0, 5));
  MeshRendererComponent* renderer = Tree(entity);
  auto* receiver = static_cast<WindReceiverComponent*>(
      AddComponentOfClass(*entity, WindReceiverComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(receiver, nullptr);
  EXPECT_NE(entity->GetEventMask() & 16u, 0u);
  PropertyValueBlock* block = renderer->GetOrCreatePropertyOverrides();
  ASSERT_NE(block, nullptr);
  // A foreign property is put in first, so the entry count of 1 further down shows that the
  // receiver replaces the block's contents and does not just add to them.
  block->AddFloat(PropertyNameId("other_value"), 3.0f);
  // No source: a zero vector.
  MessageArgument argument;
  entity->SendMessageToComponents(kRendererWillDrawMessage, &argument);
  // Starting from 9 shows that the zeros checked below were really copied from the block.
  float wind[4] = {9, 9, 9, 9};
  ASSERT_TRUE(WindIn(renderer, wind));
  EXPECT_EQ(wind[0], 0.0f);
  EXPECT_EQ(wind[3], 0.0f);
  EXPECT_EQ(block->GetEntryCount(), 1u);
  // A directional source along +z.
  Source(0, Vector3(0, 0, 0));
  block->AddFloat(PropertyNameId("other_value"), 3.0f);
  entity->SendMessageToComponents(kRendererWillDrawMessage, &argument);
  ASSERT_TRUE(WindIn(renderer, wind));
  // No time is passed here, and the comparison holds because the receiver samples at the same
  // moment and at the same bounds.
  const Vector4 expected = SampleWind(renderer->GetNode().GetWorldBounds());
  EXPECT_FLOAT_EQ(wind[2], expected.z);
  // Comparing with SampleWind alone would also pass if both were zero. With strength 2 and
  // amplitude 0.5 the push along z is at least 1.
  EXPECT_GT(wind[2], 0.0f);
  EXPECT_FLOAT_EQ(wind[3], expected.w);
  EXPECT_EQ(block->GetEntryCount(), 1u);
}

TEST_F(WindReceiverTest, AReceiverWithoutAMeshRendererDoesNothing) {
  EntityObject* entity = Entity(Vector3(0, 0, 0));
  auto* receiver = static_cast<WindReceiverComponent*>(
      AddComponentOfClass(*entity, WindReceiverComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(receiver, nullptr);
  Source(0, Vector3(0, 0, 0));
  // The update is tried both directly and through the will-draw message. There is no value to
  // compare; the test passes if both calls return.
  receiver->UpdateRendererWind();
  MessageArgument argument;
  entity->SendMessageToComponents(kRendererWillDrawMessage, &argument);
  SUCCEED();
}

// --- The particles' view ---

TEST_F(WindTest, TheParticleForceZonesReadTheSourcesThroughTheirHook) {
  WindSourceBehaviour* directional = Source(0, Vector3(1, 2, 3));
  Transform(directional->GetEntity())->SetLocalScale(Vector3(1, 1, 2));
  // Mode 7 is neither 0 nor 1, and the zones below must still see this source as spherical.
  WindSourceBehaviour* spherical = Source(7, Vector3(-4, 0, 0), 6.0f);
  EffectRuntimeState state;
  CollectForceZones(state);
  // Asserted before the samples are indexed. The samples come in the order in which the sources
  // were made.
  ASSERT_EQ(state.forceZoneCount, 2);
  const auto* samples = static_cast<const ForceZoneSample*>(state.forceZoneList);
  EXPECT_EQ(samples[0].mode, kWindDirectional);
  EXPECT_EQ(samples[0].position, Vector3(1, 2, 3));
  // The third column with its scale.
  EXPECT_NEAR(samples[0].direction.z, 2.0f, 1e-6f);
  EXPECT_EQ(samples[1].mode, kWindSpherical);
  EXPECT_EQ(samples[1].radius, 6.0f);
  EXPECT_EQ(samples[1].position, Vector3(-4, 0, 0));
  ParticleWindSource expected{};
  expected.mainStrength = spherical->strength;
  expected.pulseMagnitude = spherical->gustAmplitude;
  expected.pulseFrequency = spherical->gustRate;
  // The zone's strength is already pulsed for the particles' frame time, and it has no position
  // phase, although this source stands at x = -4.
  EXPECT_NEAR(samples[1].strength, PulsedWindStrength(expected, ParticleFrameTime()), 1e-5f);
  // CollectForceZones leaves its list in the state, so `samples` must not be used after this call.
  ReleaseForceZones(state);
}

}  // namespace
}  // namespace orrery::terrain_test::wind_tests
