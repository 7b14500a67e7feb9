// Sound filters in stored levels: each kind's values after load (clamped to
// their ranges), what reaches the engine's effect unit, the reverb's
// presets, the low-pass curve over the emitter's distance, and the filters
// heard in the written mix: on an emitter's entity they act on that
// emitter, on the receiver's entity on the whole mix; a disabled one stays
// in place and passes sound through.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundFilterComponents.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundZoneComponent.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "content/ContentToolStartup.h"
#include "core/log/Log.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"

namespace orrery::sound_filter_tests {
namespace {

using physics_test::LevelDescription;
using physics_test::Num;
using physics_test::Ref;
using sound_test::Hex;
using sound_test::SoundLevel;

constexpr double kPi = 3.14159265358979323846;
// Clip lengths and measuring windows in the mix tests are counted in blocks of this many frames,
// and the number of updates is chosen to cover them.
constexpr uint32_t kBlock = 1024;

// Reads one value back from the engine's unit. A failed read is reported without ending the test,
// since a function that returns a value cannot use ASSERT; the odd starting value is then likely
// to fail the caller's comparison too.
float UnitParameter(DspNode* unit, int32_t index) {
  float value = -12345.0f;
  char text[32] = {};
  EXPECT_EQ(unit->GetParameter(index, &value, text, sizeof(text)), kAudioOk) << index;
  return value;
}

// Adds a mono 16-bit clip whose bytes stand in the level itself as hex text, and returns its id
// for an emitter to refer to. With threeD off the emitter's distance does not enter the level that
// is heard.
int32_t ClipOf(LevelDescription& level, const std::vector<int16_t>& samples, bool threeD) {
  const int32_t id = level.next();
  level.Other({{"localId", id},
               {"class", "SoundAsset"},
               {"fields",
                {{"name", "Tone"},
                 {"soundType", kClipTypeWave},
                 {"threeD", threeD ? 1 : 0},
                 {"loadType", 0},
                 {"audioBytes", Hex(testing::Wave16(samples, 1))}}}});
  return id;
}

// The tone starts at phase zero and assumes 48000 frames a second. The amplitude is a fraction of
// full scale and must not pass 1, or the rounded value would not fit 16 bits: 0.5 gives peaks near
// 16384.
std::vector<int16_t> Sine(size_t frames, double frequency, double amplitude) {
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i)
    samples[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * kPi * frequency * i / 48000.0)));
  return samples;
}

int32_t EmitterOf(LevelDescription& level, int32_t transform, int32_t clip, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json fields = {{"clip", Ref(clip)}, {"enabled", 1}, {"minDistance", 1.0}, {"maxDistance", 100.0}};
  // A field given in extra replaces the default of the same name, as when the curve test sets
  // maxDistance to 120 in place of 100.
  for (auto& [key, value] : extra.items()) fields[key] = value;
  return level.Component(transform, SoundEmitterComponent::kClassId, "SoundEmitterComponent", fields);
}

int32_t ReceiverOf(LevelDescription& level, int32_t transform) {
  return level.Component(transform, SoundReceiverComponent::kClassId, "SoundReceiverComponent", {{"enabled", 1}});
}

// Root mean square of one speaker of an interleaved stereo mix over the frames from first up to,
// not including, last. The range must not be empty, and the mix must hold last x 2 samples; the
// callers check its size beforehand.
double Rms(const std::vector<float>& mixed, size_t first, size_t last, int speaker) {
  double sum = 0.0;
  for (size_t f = first; f < last; ++f) sum += static_cast<double>(mixed[f * 2 + speaker]) * mixed[f * 2 + speaker];
  return std::sqrt(sum / static_cast<double>(last - first));
}

// ---------------------------------------------------------------- stored values

struct StoredCase {
  const char* name;
  const char* className;
  int32_t classId;
  nlohmann::json fields;
  // Turns the loaded object into the one number to compare, so that a single test body serves
  // filters of different classes and both whole and fractional fields.
  std::function<double(ObjectBase*)> read;
  double expected;
  bool repaired;  // a report names the field
  // Searched for in the reports even when no repair is expected; the count must then be zero.
  const char* field;
};

class FilterStoredValues : public SoundLevel, public ::testing::WithParamInterface<StoredCase> {};

// Wraps a pointer to a member as a reader of that field. The cast is to a reference, so an object
// of another class throws instead of being read as if it were a T.
template <class T, class F>
std::function<double(ObjectBase*)> Field(F T::*member) {
  return [member](ObjectBase* object) { return static_cast<double>(dynamic_cast<T&>(*object).*member); };
}

// Loads one filter with a single value under test and checks both halves of the repair: the value
// the field ends up with, and the number of reports that name it.
TEST_P(FilterStoredValues, AreKeptInTheirRangesWithOneReport) {
  const StoredCase& c = GetParam();
  // The hook is a plain function with no place for a context pointer, so the texts are kept in a
  // static. It sits inside a function because a local class cannot have static data members.
  struct Catcher {
    static std::vector<std::string>& Texts() {
      static std::vector<std::string> texts;
      return texts;
    }
    static void Listen(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
      Texts().push_back(text.CStr());
    }
  };
  // The static outlives one case of the suite, so the texts of the case before have to be dropped.
  Catcher::Texts().clear();
  LevelDescription level;
  const int32_t holder = level.Entity("Holder", Vector3(0.0f, 0.0f, 0.0f));
  nlohmann::json fields = c.fields;
  fields["enabled"] = 1;
  const int32_t filter = level.Component(holder, c.classId, c.className, fields);
  // The listener is in place only around the load, so the reports counted below come from reading
  // and repairing the stored values.
  SetReportListenerHook(&Catcher::Listen);
  Load(level, false);
  SetReportListenerHook(nullptr);
  ObjectBase* object = Get<ObjectBase>(filter);
  ASSERT_NE(object, nullptr);
  EXPECT_FLOAT_EQ(c.read(object), c.expected);
  int reports = 0;
  // A text counts once however often it names the field, and reports about anything else are
  // ignored.
  for (const std::string& t : Catcher::Texts()) reports += t.find(c.field) != std::string::npos ? 1 : 0;
  EXPECT_EQ(reports, c.repaired ? 1 : 0) << ::testing::PrintToString(Catcher::Texts());
}

// A value outside its range moves to the nearer bound, so a delay of 5 becomes 10 and one of 6000
// becomes 5000. A NaN has no nearer bound and takes the default. The reflections delay of 7 shows
// a field that is kept as stored, with no report.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterStoredValues,
    ::testing::Values(
        StoredCase{"EchoDelayFiveIsTen", "EchoFilterComponent", 168, {{"delay", 5}}, Field(&EchoFilterComponent::delay),
                   10.0, true, "delay"},
        StoredCase{"EchoDelaySixThousandIsFiveThousand", "EchoFilterComponent", 168, {{"delay", 6000}},
                   Field(&EchoFilterComponent::delay), 5000.0, true, "delay"},
        StoredCase{"EchoDelayInRangeStays", "EchoFilterComponent", 168, {{"delay", 750}},
                   Field(&EchoFilterComponent::delay), 750.0, false, "delay"},
        StoredCase{"EchoNaNDecayIsTheDefault", "EchoFilterComponent", 168, {{"decayRatio", Num(std::nanf(""))}},
                   Field(&EchoFilterComponent::decayRatio), 0.5, true, "decayRatio"},
        StoredCase{"HighPassResonanceHalfIsOne", "HighPassFilterComponent", 165, {{"resonance", 0.5}},
                   Field(&HighPassFilterComponent::resonance), 1.0, true, "resonance"},
        StoredCase{"HighPassCutoffAboveTheTop", "HighPassFilterComponent", 165, {{"cutoffFrequency", 90000.0}},
                   Field(&HighPassFilterComponent::cutoffFrequency), 22000.0, true, "cutoffFrequency"},
        StoredCase{"LowPassCutoffBelowTheFloor", "LowPassFilterComponent", 169, {{"cutoffFrequency", 1.0}},
                   Field(&LowPassFilterComponent::cutoffFrequency), 10.0, true, "cutoffFrequency"},
        StoredCase{"LowPassResonanceAboveTheTop", "LowPassFilterComponent", 169, {{"resonance", 40.0}},
                   Field(&LowPassFilterComponent::resonance), 10.0, true, "resonance"},
        StoredCase{"DistortionAboveOne", "DistortionFilterComponent", 170, {{"distortionLevel", 1.5}},
                   Field(&DistortionFilterComponent::distortionLevel), 1.0, true, "distortionLevel"},
        StoredCase{"ChorusNegativeFeedback", "ChorusFilterComponent", 166, {{"feedback", -0.25}},
                   Field(&ChorusFilterComponent::feedback), 0.0, true, "feedback"},
        StoredCase{"ChorusRateAboveTheTop", "ChorusFilterComponent", 166, {{"modulationRate", 50.0}},
                   Field(&ChorusFilterComponent::modulationRate), 20.0, true, "modulationRate"},
        StoredCase{"ReverbDecayAboveTheTop", "ReverbFilterComponent", 164, {{"decayTime", 50.0}},
                   Field(&ReverbFilterComponent::decayTime), 20.0, true, "decayTime"},
        StoredCase{"ReverbSpareLevelBelowTheFloor", "ReverbFilterComponent", 164,
                   {{"spareLevel", -20000.0}, {"room", -100.0}}, Field(&ReverbFilterComponent::spareLevel), -10000.0,
                   true, "spareLevel"},
        StoredCase{"ReverbLevelAboveTheTop", "ReverbFilterComponent", 164, {{"reverbLevel", 2500.0}},
                   Field(&ReverbFilterComponent::reverbLevel), 2000.0, true, "reverbLevel"},
        StoredCase{"ReverbReflectionsDelayIsNotBounded", "ReverbFilterComponent", 164,
                   {{"reflectionsDelay", 7.0}, {"spareLevel", 0.0}}, Field(&ReverbFilterComponent::reflectionsDelay),
                   7.0, false, "reflectionsDelay"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the units

// A filter on an entity with an emitter: its unit is made on play and gets
// its fields by index.
class FilterUnits : public SoundLevel {
 protected:
  // Puts the filter and an emitter that plays on load on the same entity, which is what gets the
  // filter its unit. The result may be null if the load fails, so each test checks it first.
  template <class T>
  T* Filter(const char* className, nlohmann::json fields, bool enabled = true) {
    LevelDescription level;
    const int32_t clip = ClipOf(level, testing::Constant(48000, 8000), false);
    const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
    fields["enabled"] = enabled ? 1 : 0;
    const int32_t filter = level.Component(source, T::kClassId, className, fields);
    emitter_ = EmitterOf(level, source, clip);
    Load(level);
    return Get<T>(filter);
  }
  // The engine takes some units' new values with its next mix.
  void Settle() {
    // The reverb tests call this before they read the unit. The echo's values and those of the
    // kinds in FilterSends are read back at once.
    for (int u = 0; u < 2; ++u) manager_->Update();
  }
  int32_t emitter_ = 0;
};

// The fields do not map to the indices one after another: index 2 is skipped, the dry mix goes to
// 3 and the wet mix to 4. Swapping the two mixes would show as 0.75 against 0.4.
TEST_F(FilterUnits, TheEchoSendsItsFourFieldsAndLeavesTheUnitsChannelCount) {
  auto* echo = Filter<EchoFilterComponent>("EchoFilterComponent",
                                           {{"delay", 320}, {"decayRatio", 0.25}, {"wetMix", 0.75}, {"dryMix", 0.4}});
  ASSERT_NE(echo, nullptr);
  DspNode* unit = echo->GetDsp();
  ASSERT_NE(unit, nullptr);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 0), 320.0f);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 1), 0.25f);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 3), 0.4f);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 4), 0.75f);
  // The unit's own channel-count setting survives every push.
  ASSERT_EQ(AudioDspSetParameter(unit, 2, 2.0f), kAudioOk);
  // Index 2 was set on the unit directly, past the component. A push that ran through every index
  // would write over it.
  echo->PushParameters();
  EXPECT_FLOAT_EQ(UnitParameter(unit, 2), 2.0f);
  // The list of what is sent is checked as well, since it must leave index 2 out and not merely
  // happen to send the same value.
  FilterParameterList sent;
  echo->ListParameters(sent);
  ASSERT_EQ(sent.size(), 4u);
  const int32_t indices[] = {0, 1, 3, 4};
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].index, indices[i]);
}

// A filter whose parameters run from index 0 without a gap, so the position in unitValues is the
// index.
struct SentCase {
  const char* name;
  const char* className;
  int32_t classId;
  nlohmann::json fields;
  std::vector<float> unitValues;  // by index
};

class FilterSends : public FilterUnits, public ::testing::WithParamInterface<SentCase> {};

// The level is built here and not through Filter, because the class is known only at run time from
// the case. The filter is then reached through its base.
TEST_P(FilterSends, EveryIndexInOrderHoldsItsField) {
  const SentCase& c = GetParam();
  LevelDescription level;
  const int32_t clip = ClipOf(level, testing::Constant(48000, 8000), false);
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  nlohmann::json fields = c.fields;
  fields["enabled"] = 1;
  const int32_t id = level.Component(source, c.classId, c.className, fields);
  EmitterOf(level, source, clip);
  Load(level);
  auto* filter = Get<SoundFilterBase>(id);
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->GetDsp(), nullptr);
  FilterParameterList sent;
  filter->ListParameters(sent);
  // The equal count comes first: it proves that no further parameter is sent and that the loop
  // stays within the expected values.
  ASSERT_EQ(sent.size(), c.unitValues.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].index, static_cast<int32_t>(i));
    EXPECT_NEAR(UnitParameter(filter->GetDsp(), static_cast<int32_t>(i)), c.unitValues[i], 1e-4f) << "index " << i;
  }
}

// The values within a case all differ, so two parameters sent to each other's index would be
// noticed.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterSends,
    ::testing::Values(
        SentCase{"Distortion", "DistortionFilterComponent", 170, {{"distortionLevel", 0.7}}, {0.7f}},
        SentCase{"HighPass", "HighPassFilterComponent", 165, {{"cutoffFrequency", 1200.0}, {"resonance", 2.5}},
                 {1200.0f, 2.5f}},
        SentCase{"LowPass", "LowPassFilterComponent", 169, {{"cutoffFrequency", 3300.0}, {"resonance", 1.5}},
                 {3300.0f, 1.5f}},
        SentCase{"Chorus", "ChorusFilterComponent", 166,
                 {{"dryMix", 0.9},
                  {"wetMix1", 0.1},
                  {"wetMix2", 0.2},
                  {"wetMix3", 0.3},
                  {"delay", 12.0},
                  {"modulationRate", 2.0},
                  {"modulationDepth", 0.4},
                  {"feedback", 0.05}},
                 {0.9f, 0.1f, 0.2f, 0.3f, 12.0f, 2.0f, 0.4f, 0.05f}}),
    [](const auto& info) { return std::string(info.param.name); });

// A full set of reverb fields, including the spare level. The preset index decides whether they
// are sent as they stand (27) or partly replaced by a preset's row.
nlohmann::json ReverbFields(int32_t preset) {
  return {{"dryLevel", -6.0},      {"room", -2500.0},       {"roomHighFrequency", -700.0},
          {"spareLevel", -3.0},    {"decayTime", 3.5},      {"decayHighFrequencyRatio", 0.6},
          {"reflectionsLevel", -900.0}, {"reflectionsDelay", 0.02}, {"reverbLevel", 400.0},
          {"reverbDelay", 0.03},   {"diffusion", 70.0},     {"density", 60.0},
          {"highFrequencyReference", 4000.0}, {"roomLowFrequency", -300.0},
          {"lowFrequencyReference", 300.0},   {"preset", preset}};
}

TEST_F(FilterUnits, AReverbOfTheCustomIndexSendsItsOwnValues) {
  auto* reverb = Filter<ReverbFilterComponent>("ReverbFilterComponent", ReverbFields(27));
  ASSERT_NE(reverb, nullptr);
  DspNode* unit = reverb->GetDsp();
  ASSERT_NE(unit, nullptr);
  Settle();
  // Fourteen values for fifteen numeric fields: the spare level has no index, so the decay time
  // follows the high-frequency room level directly, at index 3.
  const float expected[14] = {-6.0f, -2500.0f, -700.0f, 3.5f, 0.6f, -900.0f, 0.02f,
                              400.0f, 0.03f, 70.0f, 60.0f, 4000.0f, -300.0f, 300.0f};
  for (int32_t i = 0; i < 14; ++i) EXPECT_NEAR(UnitParameter(unit, i), expected[i], 1e-4f) << i;
}

// With a preset chosen, each push first copies the row into the component. The dry level and the
// reflections delay are not taken from the row, so those two keep what was set on the component.
TEST_F(FilterUnits, AReverbOfAPresetTakesTheRowsWordsBeforeEveryPush) {
  auto* reverb = Filter<ReverbFilterComponent>("ReverbFilterComponent", ReverbFields(3));
  ASSERT_NE(reverb, nullptr);
  DspNode* unit = reverb->GetDsp();
  ASSERT_NE(unit, nullptr);
  const AudioReverbProperties& row = ReverbPreset(3);
  // Changed between pushes: the row's fields come back, the others stay.
  reverb->room = -50.0f;
  // These two must get through to indices 0 and 6, while the room level of -50 set just before
  // must not.
  reverb->dryLevel = -12.0f;
  reverb->reflectionsDelay = 0.05f;
  reverb->PushParameters();
  Settle();
  EXPECT_FLOAT_EQ(UnitParameter(unit, 0), -12.0f);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 1), static_cast<float>(row.room));
  EXPECT_FLOAT_EQ(UnitParameter(unit, 2), static_cast<float>(row.roomHF));
  EXPECT_FLOAT_EQ(UnitParameter(unit, 3), row.decayTime);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 4), row.decayHFRatio);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 5), static_cast<float>(row.reflections));
  EXPECT_FLOAT_EQ(UnitParameter(unit, 6), 0.05f);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 7), static_cast<float>(row.reverb));
  EXPECT_FLOAT_EQ(UnitParameter(unit, 8), row.reverbDelay);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 9), row.diffusion);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 10), row.density);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 11), row.hfReference);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 12), static_cast<float>(row.roomLF));
  EXPECT_FLOAT_EQ(UnitParameter(unit, 13), row.lfReference);
  // The row is written into the component's own field, not only to the unit. A room level set by
  // hand is therefore lost at the next push for as long as a preset is chosen.
  EXPECT_FLOAT_EQ(reverb->room, static_cast<float>(row.room));
  // Another preset at run time: stored, applied, sent.
  reverb->SetPreset(10);
  Settle();
  EXPECT_EQ(reverb->presetIndex, 10);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 3), ReverbPreset(10).decayTime);
  EXPECT_FLOAT_EQ(UnitParameter(unit, 0), -12.0f);
}

// Changes only the spare level, from -3 to -8000, and pushes. The custom index is used so that no
// preset row is copied over the fields in between.
TEST_F(FilterUnits, TheReverbsSpareLevelIsNeverSent) {
  auto* reverb = Filter<ReverbFilterComponent>("ReverbFilterComponent", ReverbFields(27));
  ASSERT_NE(reverb, nullptr);
  DspNode* unit = reverb->GetDsp();
  ASSERT_NE(unit, nullptr);
  EXPECT_FLOAT_EQ(reverb->spareLevel, -3.0f);
  Settle();
  float before[14];
  for (int32_t i = 0; i < 14; ++i) before[i] = UnitParameter(unit, i);
  reverb->spareLevel = -8000.0f;
  reverb->PushParameters();
  Settle();
  // Compared exactly, with no tolerance, because nothing that reaches the unit has changed.
  for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(UnitParameter(unit, i), before[i]) << i;
}

// A reverb added at run time (as a script adds one) takes its defaults,
// and every default lies inside its own range: no repair is reported. The
// spare level's default once lay above its range and was reported at every
// add.
TEST_F(SoundLevel, AReverbAddedAtRunTimeReportsNoRepairOfItsDefaults) {
  struct Catcher {
    static std::vector<std::string>& Texts() {
      static std::vector<std::string> texts;
      return texts;
    }
    static void Listen(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
      Texts().push_back(text.CStr());
    }
  };
  LevelDescription level;
  const int32_t holder = level.Entity("Holder", Vector3(0.0f, 0.0f, 0.0f));
  ReceiverOf(level, holder);
  Load(level);
  auto* transform = Get<TransformComponent>(holder);
  ASSERT_NE(transform, nullptr);
  // Listening starts after the level has loaded, so only what the add itself reports is collected.
  Catcher::Texts().clear();
  SetReportListenerHook(&Catcher::Listen);
  LabeledString message;
  auto* reverb = dynamic_cast<ReverbFilterComponent*>(
      AddComponentChecked(*transform->GetEntity(), ReverbFilterComponent::kClassId, nullptr, &message));
  SetReportListenerHook(nullptr);
  ASSERT_NE(reverb, nullptr) << message.CStr();
  EXPECT_TRUE(Catcher::Texts().empty()) << ::testing::PrintToString(Catcher::Texts());
  // An empty list of reports could also mean that nothing was checked, so the default is compared
  // with its range directly.
  EXPECT_GE(reverb->spareLevel, filter_limits::kLevelFloor);
  EXPECT_LE(reverb->spareLevel, 0.0f);
  DestroyObjectNow(reverb, false);
}

// Enabling works through the unit's bypass and never through its connections. The unit exists from
// the emitter's play onwards, even for a filter that starts disabled, so switching it on later
// needs no new unit.
TEST_F(FilterUnits, EnablingAndDisablingSwitchTheUnitsBypassAndLeaveItInPlace) {
  auto* low = Filter<LowPassFilterComponent>("LowPassFilterComponent", {{"cutoffFrequency", 800.0}}, false);
  ASSERT_NE(low, nullptr);
  // Collected by the emitter's play although disabled: made bypassed.
  DspNode* unit = low->GetDsp();
  ASSERT_NE(unit, nullptr);
  bool bypass = false;
  ASSERT_EQ(unit->GetBypass(&bypass), kAudioOk);
  EXPECT_TRUE(bypass);
  // One output means that the unit is still connected in the mix; a disabled filter that had been
  // taken out would have none.
  int32_t outputs = 0;
  ASSERT_EQ(unit->GetNumOutputs(&outputs, true), kAudioOk);
  EXPECT_EQ(outputs, 1);
  low->SetEnabled(true);
  ASSERT_EQ(unit->GetBypass(&bypass), kAudioOk);
  EXPECT_FALSE(bypass);
  low->SetEnabled(false);
  ASSERT_EQ(unit->GetBypass(&bypass), kAudioOk);
  EXPECT_TRUE(bypass);
  ASSERT_EQ(unit->GetNumOutputs(&outputs, true), kAudioOk);
  EXPECT_EQ(outputs, 1);
  // The same unit has to serve throughout; one made anew at each switch would lose its place and
  // its state.
  EXPECT_EQ(low->GetDsp(), unit);
}

// ---------------------------------------------------------------- the low-pass curve

TEST_F(SoundLevel, TheLowPassCutoffFollowsItsCurveOverTheEmittersDistance) {
  LevelDescription level;
  // The clip is 3D and the emitter stands 30 units from the receiver, so there is a distance for
  // the curve to follow.
  const int32_t clip = ClipOf(level, testing::Constant(48000, 8000), true);
  const int32_t camera = level.Entity("Camera", Vector3(0.0f, 0.0f, 0.0f));
  ReceiverOf(level, camera);
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 30.0f));
  // v = t on [0, 1]: a straight line (slopes 1).
  const nlohmann::json curve = {
      {"keys", nlohmann::json::array({{{"time", 0.0}, {"value", 0.0}, {"inSlope", 1.0}, {"outSlope", 1.0}},
                                      {{"time", 1.0}, {"value", 1.0}, {"inSlope", 1.0}, {"outSlope", 1.0}}})}};
  const int32_t filter = level.Component(source, LowPassFilterComponent::kClassId, "LowPassFilterComponent",
                                         {{"enabled", 1}, {"distanceCurve", curve}});
  // The max distance of 120 replaces the default of 100 and makes the fraction 30 / 120 = 0.25. On
  // the straight curve that is also the curve's value.
  EmitterOf(level, source, clip, {{"maxDistance", 120.0}});
  Load(level);
  manager_->Update();
  manager_->Update();
  auto* low = Get<LowPassFilterComponent>(filter);
  ASSERT_NE(low, nullptr);
  // t = 30 / 120; cutoff = full scale - t x span.
  const float expected = filter_limits::kCurveFullScale - 0.25f * filter_limits::kCurveSpan;
  // The result of the curve is written into the component's cutoff as well as sent to the unit, so
  // a cutoff set by hand does not last while the curve is in charge.
  EXPECT_NEAR(low->cutoffFrequency, expected, 1.0f);
  ASSERT_NE(low->GetDsp(), nullptr);
  EXPECT_NEAR(UnitParameter(low->GetDsp(), 0), expected, 1.0f);
}

// An empty curve is filled with one key at time 0 that stands for the stored cutoff: 1 - 5500 /
// 22000 = 0.75.
TEST_F(SoundLevel, AnEmptyLowPassCurveGetsTheKeyOfItsCutoff) {
  LevelDescription level;
  const int32_t holder = level.Entity("Holder", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t filter = level.Component(holder, LowPassFilterComponent::kClassId, "LowPassFilterComponent",
                                         {{"enabled", 1}, {"cutoffFrequency", 5500.0}, {"distanceCurve", {{"keys", nlohmann::json::array()}}}});
  Load(level);
  auto* low = Get<LowPassFilterComponent>(filter);
  ASSERT_NE(low, nullptr);
  ASSERT_EQ(low->distanceCurve.KeyCount(), 1u);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(0).time, 0.0f);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(0).value, 1.0f - 5500.0f / 22000.0f);
  float cutoff = 0.0f;
  // A curve of one key does not count as a distance curve: the call returns false and the plain
  // cutoff stays in force.
  EXPECT_FALSE(low->CutoffAtFraction(0.5f, &cutoff));
}

// A curve of the older stored version runs over distance: after load it is
// rescaled to the fraction of the emitter's max distance, once.
TEST_F(SoundLevel, AnOlderLowPassCurveIsRescaledByTheEmittersMaxDistanceOnce) {
  // Key times are distances here, up to 40 units, and the slopes are per unit. With the emitter's
  // max distance of 80 they should become fractions up to 0.5.
  const nlohmann::json curve = {
      {"keys", nlohmann::json::array({{{"time", 0.0}, {"value", 0.1}, {"inSlope", 0.0}, {"outSlope", 0.02}},
                                      {{"time", 40.0}, {"value", 0.9}, {"inSlope", 0.02}, {"outSlope", 0.0}}})}};
  LevelDescription level;
  const int32_t clip = ClipOf(level, testing::Constant(4800, 8000), true);
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t filter = level.Component(source, LowPassFilterComponent::kClassId, "LowPassFilterComponent",
                                         {{"enabled", 1}, {"distanceCurve", curve}});
  // The rescaling takes the max distance from the emitter on the same entity. Nothing has to play
  // for it, so playing on activation is off.
  EmitterOf(level, source, clip, {{"maxDistance", 80.0}, {"playOnActivation", 0}});
  Load(level);
  auto* low = Get<LowPassFilterComponent>(filter);
  ASSERT_NE(low, nullptr);
  // Data of the present version are left as stored.
  ASSERT_EQ(low->distanceCurve.KeyCount(), 2u);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(1).time, 40.0f);
  // What the reader of the older version marks.
  low->curveNeedsRescale = 1;
  low->AfterLoad(0);
  // The time becomes 40 / 80 = 0.5 and the slopes 0.02 x 80 = 1.6, while the value of 0.9 stays.
  // The shape over world distance is the same as before.
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(1).time, 0.5f);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(1).value, 0.9f);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(0).outSlope, 0.02f * 80.0f);
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(1).inSlope, 0.02f * 80.0f);
  // A later after-load (an edit, a restart) leaves the curve as it is.
  low->AfterLoad(0);
  // A second scaling would have moved this key to 0.5 / 80 = 0.00625, so the mark must be cleared
  // once it has been acted on.
  EXPECT_FLOAT_EQ(low->distanceCurve.KeyAt(1).time, 0.5f);
}

// ---------------------------------------------------------------- heard in the mix

// The 24 dB/octave low-pass is a fourth-order maximally flat design over
// the bilinear transform: |H(f)| = 1 / sqrt(1 + (tan(pi f / fs) / tan(pi fc / fs))^8).
double DesignedLowPassGain(double f, double fc, double fs) {
  const double ratio = std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
  return 1.0 / std::sqrt(1.0 + std::pow(ratio, 8.0));
}

struct ToneCase {
  const char* name;
  double cutoff;
};

class LowPassOnEmitter : public SoundLevel, public ::testing::WithParamInterface<ToneCase> {};

// Plays a 5000 Hz tone through the filter on the emitter's entity and compares its level in the
// written mix with the formula's gain, so the whole path from stored cutoff to output is covered.
TEST_P(LowPassOnEmitter, AttenuatesAFiveKilohertzToneByTheDesignedAmount) {
  const double cutoff = GetParam().cutoff;
  constexpr double kTone = 5000.0;
  constexpr double kAmplitude = 0.5;
  LevelDescription level;
  const int32_t clip = ClipOf(level, Sine(6 * kBlock, kTone, kAmplitude), false);
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  level.Component(source, LowPassFilterComponent::kClassId, "LowPassFilterComponent",
                  {{"enabled", 1}, {"cutoffFrequency", cutoff}});
  EmitterOf(level, source, clip);
  Load(level);
  // One update more than the clip has blocks, so that all six blocks of the tone are in the mix
  // before it is read.
  for (int u = 0; u < 7; ++u) manager_->Update();
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), 6u * kBlock * 2);
  // The centre pan's sqrt(1/2), the tone's RMS, the filter's gain.
  const double expected = std::sqrt(0.5) * kAmplitude / std::sqrt(2.0) * DesignedLowPassGain(kTone, cutoff, 48000.0);
  // Past the first blocks, where the cutoff's glide and the ramp settle.
  const double measured = Rms(mixed, 2 * kBlock, 5 * kBlock, 0);
  // The ratio is compared, not the difference, so a strongly damped tone is held to the same 3
  // percent as one that passes nearly whole.
  EXPECT_NEAR(measured / expected, 1.0, 0.03) << "measured " << measured << " expected " << expected;
}

// Cutoffs well below, just below and above the tone. The expected gains are about 0.056, 0.36 and
// 0.99, so the slope of the filter is tested and not only its cutoff.
INSTANTIATE_TEST_SUITE_P(Cutoffs, LowPassOnEmitter,
                         ::testing::Values(ToneCase{"Cutoff2500", 2500.0}, ToneCase{"Cutoff4000", 4000.0},
                                           ToneCase{"Cutoff8000", 8000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReceiverCase {
  const char* name;
  bool enabled;
  bool throughEmitter;  // else a channel played straight into the master group
};

class HighPassOnReceiver : public SoundLevel, public ::testing::WithParamInterface<ReceiverCase> {};

// A high-pass on the receiver's entity joins the master group: a constant
// level played in that group, or by an emitter through its own groups and
// the sound group below it, dies away through it; disabled, the unit stays
// in the group and passes the level.
TEST_P(HighPassOnReceiver, ActsOnTheWholeMix) {
  const bool enabled = GetParam().enabled;
  const bool throughEmitter = GetParam().throughEmitter;
  constexpr int16_t kLevel = 8000;
  LevelDescription level;
  // The clip is eight blocks long and the measurement ends at the sixth, so the end of the clip,
  // which would be a new step, stays out of the window.
  const int32_t clip = ClipOf(level, testing::Constant(8 * kBlock, kLevel), false);
  const int32_t camera = level.Entity("Camera", Vector3(0.0f, 0.0f, 0.0f));
  ReceiverOf(level, camera);
  const int32_t filter = level.Component(camera, HighPassFilterComponent::kClassId, "HighPassFilterComponent",
                                         {{"enabled", enabled ? 1 : 0}, {"cutoffFrequency", 500.0}});
  // The source entity is made only when an emitter is wanted; otherwise the id stays 0 and is not
  // looked up. The clip is 2D, so the 2 units to the receiver do not change its level.
  const int32_t emitter =
      throughEmitter ? EmitterOf(level, level.Entity("Source", Vector3(0.0f, 0.0f, 2.0f)), clip) : 0;
  Load(level);
  auto* high = Get<HighPassFilterComponent>(filter);
  ASSERT_NE(high, nullptr);
  // The receiver's filter has its unit as soon as the level is loaded, before any update and also
  // when it is disabled.
  ASSERT_NE(high->GetDsp(), nullptr);
  SoundAsset* asset = Get<SoundAsset>(clip);
  ASSERT_NE(asset->GetSound(), nullptr);
  // Either the emitter is already playing from the load, or the sound is started by hand with no
  // emitter at all.
  if (throughEmitter) {
    ASSERT_NE(Get<SoundEmitterComponent>(emitter)->GetChannel(), 0u);
  } else {
    AudioChannelHandle channel = 0;
    ASSERT_EQ(AudioSystemPlaySound(manager_->GetSystem(), -1, asset->GetSound(), false, &channel), kAudioOk);
    AudioChannelGroup* group = nullptr;
    ASSERT_EQ(AudioChannelGetChannelGroup(channel, &group), kAudioOk);
    // Makes certain that the sound really sits in the master group itself, next to the filter, and
    // not in some group below it.
    ASSERT_EQ(group, manager_->GetMasterGroup());
  }
  for (int u = 0; u < 7; ++u) manager_->Update();
  bool bypass = false;
  ASSERT_EQ(high->GetDsp()->GetBypass(&bypass), kAudioOk);
  // Bypass mirrors the enabled flag, while the output count below must be 1 in both states.
  EXPECT_EQ(bypass, !enabled);
  int32_t outputs = 0;
  ASSERT_EQ(high->GetDsp()->GetNumOutputs(&outputs, true), kAudioOk);
  EXPECT_EQ(outputs, 1);
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), 6u * kBlock * 2);
  // By the fourth block, 4096 frames or about 85 ms in, the filter's answer to the step at the
  // start has long faded, and so has the level ramp.
  const double left = Rms(mixed, 4 * kBlock, 6 * kBlock, 0);
  const double right = Rms(mixed, 4 * kBlock, 6 * kBlock, 1);
  // The level that an unfiltered constant has in each speaker: 0.7071 x 8000 / 32768, or about
  // 0.1726.
  const double centre = std::sqrt(0.5) * static_cast<double>(kLevel) / 32768.0;
  if (enabled) {
    // A second-order high-pass at 500 Hz has let the step die away.
    EXPECT_LT(left, 1e-3);
    EXPECT_LT(right, 1e-3);
  } else {
    // Both speakers are checked against the full level, so a bypassed unit that dropped or
    // weakened one channel would be caught.
    EXPECT_NEAR(left, centre, 2e-4);
    EXPECT_NEAR(right, centre, 2e-4);
  }
}

// Each way of playing is run with the filter on and off. The disabled runs show that the sound
// does reach the output, without which the near silence of the enabled ones would prove nothing.
INSTANTIATE_TEST_SUITE_P(States, HighPassOnReceiver,
                         ::testing::Values(ReceiverCase{"EnabledOnTheMasterGroup", true, false},
                                           ReceiverCase{"DisabledOnTheMasterGroup", false, false},
                                           ReceiverCase{"EnabledUnderAnEmitter", true, true},
                                           ReceiverCase{"DisabledUnderAnEmitter", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_filter_tests
