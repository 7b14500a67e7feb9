// Emitters stored in older forms, read as a level load reads them (the
// content tool writes them under a stored layout of that version): version
// 1's rolloff law (volume over distance, held between two volumes) becomes
// a custom curve with keys at each doubling of the start distance, version
// 2's curves over world distance are scaled to the fraction of the max
// distance. Expected keys come from the law itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundEmitterComponent.h"
#include "content/ContentLayoutJson.h"
#include "core/archive/ObjectArchiveOperations.h"

namespace orrery::sound_emitter_older_form_tests {
namespace {

using nlohmann::json;
using physics_test::LevelDescription;
using physics_test::Num;

// The emitter's present layout, as the content tool writes layouts.
json PresentLayout() {
  // The emitter is built only to have its fields walked, and it is destroyed before the return
  // since nothing else owns it. Dumping to text and parsing again gives a plain json value that
  // the tests may edit.
  auto* emitter = ProduceObjectOfClass<SoundEmitterComponent>();
  FieldLayoutNode root;
  BuildObjectFieldLayout(*emitter, root, 0);
  DestroyObjectAndFree(emitter);
  return json::parse(FieldLayoutToJson(root).dump());
}

// The layout under another version, with only the named fields of the
// present one and the extra ones given.
json OlderLayout(int32_t version, const std::vector<std::string>& kept, const std::vector<std::string>& extraFloats) {
  // The kept fields come out in the present layout's order, not in the order of the list, and a
  // kept name the present layout lacks is skipped without a word. The extra floats follow after
  // them.
  json layout = PresentLayout();
  layout["version"] = version;
  json children = json::array();
  json floatField;
  for (const json& child : layout["children"]) {
    // The volume field's node serves as the pattern for the extra floats, so it is picked up
    // whether or not volume itself is kept.
    if (child["field"] == kEmitterVolumeField) floatField = child;
    if (std::find(kept.begin(), kept.end(), child["field"].get<std::string>()) != kept.end()) children.push_back(child);
  }
  for (const std::string& name : extraFloats) {
    // Only the name changes; the rest of the node stays as volume has it, which makes each extra
    // field a float.
    floatField["field"] = name;
    children.push_back(floatField);
  }
  layout["children"] = children;
  return {{"typeId", SoundEmitterComponent::kClassId}, {"layout", layout}};
}

json Key(float time, float value, float in, float out) {
  return {{"time", time}, {"value", value}, {"inSlope", in}, {"outSlope", out}};
}

class OlderEmitters : public sound_test::SoundLevel {
 protected:
  // The layout goes into the description beside the fields, so the fields are read back under that
  // layout's version. A caller that loads more than once destroys the level in between.
  SoundEmitterComponent* LoadEmitter(const json& layout, const json& fields) {
    LevelDescription level;
    level.Layout(layout);
    const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
    const int32_t id = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent", fields);
    Load(level, false);
    return Get<SoundEmitterComponent>(id);
  }
};

// The inputs of the law volume / ((r - 1) x factor + 1), whose result is then held between the two
// volumes. At r = 1 the denominator is 1 for any factor, so the law gives the plain volume there.
struct LawCase {
  const char* name;
  float volume;
  float minimumVolume;
  float maximumVolume;
  float factor;
  float maxDistance;
};

class OldRolloffLaw : public OlderEmitters, public ::testing::WithParamInterface<LawCase> {};

TEST_P(OldRolloffLaw, BecomesACustomCurveWithAKeyAtEachDoubling) {
  const LawCase& c = GetParam();
  const json layout = OlderLayout(1, {"owner", "enabled", "clip", "playOnActivation", "volume", "pitch", "loop", "minDistance", "maxDistance"},
                                  {kEmitterOldMinimumVolumeField, kEmitterOldMaximumVolumeField, kEmitterOldRolloffFactorField});
  // The stored minDistance of 0.25 plays no part in the expected keys: the law starts at distance
  // 1 whatever it is.
  SoundEmitterComponent* e = LoadEmitter(layout, {{"enabled", 1}, {"playOnActivation", 0}, {"volume", Num(c.volume)},
                                                  {"minDistance", 0.25}, {"maxDistance", Num(c.maxDistance)},
                                                  {kEmitterOldMinimumVolumeField, Num(c.minimumVolume)},
                                                  {kEmitterOldMaximumVolumeField, Num(c.maximumVolume)},
                                                  {kEmitterOldRolloffFactorField, Num(c.factor)}});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rolloffKind, SoundEmitterComponent::kRolloffCustom);
  // A denominator of zero or less falls back to the volume. PlainInverse meets this at r = 0,
  // where (0 - 1) x 1 + 1 = 0, and the negative factor at r = 2, where 1 x -3 + 1 = -2.
  auto law = [&](double r) {
    const double denominator = (r - 1.0) * c.factor + 1.0;
    double v = denominator > 0.0 ? c.volume / denominator : c.volume;
    return std::max(std::min(v, static_cast<double>(c.maximumVolume)), static_cast<double>(c.minimumVolume));
  };
  // Key distances: 0, the start distance 1 and its doublings below the max, the max.
  std::vector<double> distances = {0.0};
  // The comparison is strict, so a max that is itself a doubling is not listed twice: 8 gives 0,
  // 1, 2, 4, 8. With a max of 0.75 the loop adds nothing and only 0 and 0.75 are left.
  for (double r = 1.0; r < c.maxDistance; r *= 2.0) distances.push_back(r);
  distances.push_back(c.maxDistance);
  // The count has to match before the loop, which reads the curve's keys by the indices of this
  // list.
  ASSERT_EQ(e->rolloffCurve.KeyCount(), distances.size());
  for (size_t i = 0; i < distances.size(); ++i) {
    SCOPED_TRACE(distances[i]);
    const FloatCurveKey key = e->rolloffCurve.KeyAt(static_cast<uint32_t>(i));
    // The curve runs over the fraction of the max distance.
    EXPECT_FLOAT_EQ(key.time, static_cast<float>(distances[i] / c.maxDistance));
    EXPECT_NEAR(key.value, law(distances[i]), 1e-6);
    // The first and last keys have flat slopes. This also keeps the step out of use at distance 0,
    // where it would be zero and the differences 0 / 0.
    const bool inner = i != 0 && i + 1 != distances.size();
    const double r = distances[i];
    // The step grows with the distance. The in slope is the difference taken from below and the
    // out slope the one from above, so the two may differ at a key.
    const double step = r / SoundEmitterComponent::kOldRolloffSlopeDivisor;
    // Slopes over world distance, times the max distance over the fraction.
    const double in = inner ? (law(r) - law(r - step)) / step * c.maxDistance : 0.0;
    const double out = inner ? (law(r + step) - law(r)) / step * c.maxDistance : 0.0;
    // The tolerance grows with the slope, as the max distance multiplies it: a slope of 100 is
    // allowed an error of about 0.01.
    EXPECT_NEAR(key.inSlope, in, 1e-4 * (1.0 + std::fabs(in)));
    EXPECT_NEAR(key.outSlope, out, 1e-4 * (1.0 + std::fabs(out)));
    // The gain at that distance is the old law's (within the gain's range).
    EXPECT_NEAR(e->RolloffGain(static_cast<float>(r)), std::clamp(law(r), 0.0, 1.0), 1e-5);
  }
}

// The cases give 7, 9, 5, 5 and 2 keys in turn. The last has no inner key, so no slope but zero is
// expected there.
INSTANTIATE_TEST_SUITE_P(Laws, OldRolloffLaw,
                         ::testing::Values(LawCase{"HeldBetweenVolumes", 0.8f, 0.1f, 0.7f, 0.5f, 20.0f},
                                           LawCase{"PlainInverse", 1.0f, 0.0f, 1.0f, 1.0f, 100.0f},
                                           LawCase{"MaxAtADoubling", 0.6f, 0.0f, 1.0f, 2.0f, 8.0f},
                                           LawCase{"NegativeFactorKeepsTheVolume", 0.5f, 0.0f, 1.0f, -3.0f, 5.0f},
                                           LawCase{"MaxBelowTheStart", 0.9f, 0.2f, 1.0f, 1.0f, 0.75f}),
                         [](const auto& info) { return std::string(info.param.name); });

// None of these maxima can serve as the divisor of a fraction, so the curve falls back to a single
// key that holds the stored volume, 0.5.
TEST_F(OlderEmitters, AnUnusableMaxDistanceGivesOneKeyAndNoDoublings) {
  const json layout = OlderLayout(1, {"owner", "enabled", "volume", "maxDistance"},
                                  {kEmitterOldMinimumVolumeField, kEmitterOldMaximumVolumeField, kEmitterOldRolloffFactorField});
  for (float maxDistance : {std::numeric_limits<float>::infinity(), std::nanf(""), -4.0f}) {
    SCOPED_TRACE(maxDistance);
    SoundEmitterComponent* e = LoadEmitter(layout, {{"enabled", 1}, {"volume", 0.5}, {"maxDistance", Num(maxDistance)},
                                                    {kEmitterOldMaximumVolumeField, 1.0}, {kEmitterOldRolloffFactorField, 1.0}});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rolloffKind, SoundEmitterComponent::kRolloffCustom);
    EXPECT_EQ(e->rolloffCurve.KeyCount(), 1u);
    EXPECT_FLOAT_EQ(e->rolloffCurve.KeyAt(0).value, 0.5f);
    // Each pass loads into the same fixture, so the level of this one has to go first.
    DestroyLevel();
  }
}

TEST_F(OlderEmitters, VersionTwoCurvesAreScaledToTheFractionOfTheMaxDistance) {
  json layout = PresentLayout();
  // The fields are the present ones and only the version differs, so the number alone tells the
  // reader that key times are world distances.
  layout["version"] = 2;
  const json rolloff = {{"keys", json::array({Key(0.0f, 1.0f, 0.0f, -0.1f), Key(10.0f, 0.5f, -0.02f, -0.02f), Key(40.0f, 0.0f, -0.01f, 0.0f)})}};
  const json panLevel = {{"keys", json::array({Key(0.0f, 0.0f, 0.0f, 0.05f), Key(20.0f, 1.0f, 0.05f, 0.0f)})}};
  const json spread = {{"keys", json::array({Key(4.0f, 0.5f, 0.0f, 0.0f)})}};
  SoundEmitterComponent* e = LoadEmitter({{"typeId", SoundEmitterComponent::kClassId}, {"layout", layout}},
                                         {{"enabled", 1}, {"playOnActivation", 0}, {"maxDistance", 40.0}, {"rolloffKind", 2},
                                          {"rolloffCurve", rolloff}, {"panLevelCurve", panLevel}, {"spreadCurve", spread}});
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->rolloffCurve.KeyCount(), 3u);
  // Times are divided by the max distance of 40 and slopes multiplied by it: 10 / 40 = 0.25 and
  // -0.02 x 40 = -0.8. Values stay, since only the horizontal axis changes.
  const float times[3] = {0.0f, 0.25f, 1.0f};
  const float in[3] = {0.0f, -0.02f * 40.0f, -0.01f * 40.0f};
  const float out[3] = {-0.1f * 40.0f, -0.02f * 40.0f, 0.0f};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(e->rolloffCurve.KeyAt(i).time, times[i]);
    EXPECT_FLOAT_EQ(e->rolloffCurve.KeyAt(i).inSlope, in[i]);
    EXPECT_FLOAT_EQ(e->rolloffCurve.KeyAt(i).outSlope, out[i]);
  }
  // At 10 units the stored curve gave 0.5: so does the gain now.
  EXPECT_NEAR(e->RolloffGain(10.0f), 0.5f, 1e-6f);
  // The other two curves take the same scale: 20 / 40 = 0.5 here, and 4 / 40 = 0.1 for the spread,
  // whose single key is scaled as well.
  ASSERT_EQ(e->panLevelCurve.KeyCount(), 2u);
  EXPECT_FLOAT_EQ(e->panLevelCurve.KeyAt(1).time, 0.5f);
  EXPECT_FLOAT_EQ(e->panLevelCurve.KeyAt(1).inSlope, 0.05f * 40.0f);
  ASSERT_EQ(e->spreadCurve.KeyCount(), 1u);
  EXPECT_FLOAT_EQ(e->spreadCurve.KeyAt(0).time, 0.1f);
}

TEST_F(OlderEmitters, PresentDataIsNotScaled) {
  // No older layout is given here, so the key times already are fractions. Scaling them again
  // would move the middle key from 0.5 to 0.0125, and the gain at 20 of 40 units would no longer
  // be 0.25.
  const json rolloff = {{"keys", json::array({Key(0.0f, 1.0f, 0.0f, 0.0f), Key(0.5f, 0.25f, 0.0f, 0.0f), Key(1.0f, 0.0f, 0.0f, 0.0f)})}};
  LevelDescription level;
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t id = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                     {{"enabled", 1}, {"maxDistance", 40.0}, {"rolloffKind", 2}, {"rolloffCurve", rolloff}});
  Load(level);
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(id);
  ASSERT_NE(e, nullptr);
  EXPECT_FLOAT_EQ(e->rolloffCurve.KeyAt(1).time, 0.5f);
  EXPECT_NEAR(e->RolloffGain(20.0f), 0.25f, 1e-6f);
}

}  // namespace
}  // namespace orrery::sound_emitter_older_form_tests
