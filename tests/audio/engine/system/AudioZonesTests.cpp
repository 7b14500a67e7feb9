// Reverb zones and the system's reverb objects: record clamps, zone
// influence by distance, the blend of the zones around listener 0 into the
// ambient reverb, the reverb-active flag, send tables, and the ambient
// reverb unit heard in the mix while the listener is inside a zone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../dsp/EffectUnitHarness.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/dsp/DspReverb.h"
#include "audio/engine/system/AudioZone.h"

namespace orrery::audio_zones_tests {
namespace {

using testing::TestSignal;

// Fixture that runs each test on a live system over the recording output, in blocks of 256 frames.
// The script is reset first because it is shared by the whole process, and the output and block
// size are chosen before Init. Tests may close the system themselves: TearDown still expects
// Release to succeed afterwards.
class AudioZoneTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBlock = 256;
  void SetUp() override {
    ResetRecordingScript();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kBlock, 3), kAudioOk);
    ASSERT_EQ(system_->Init(8, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  }
  void TearDown() override {
    for (DspNode* unit : units_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
    EXPECT_EQ(system_->Release(), kAudioOk);
  }
  // Builds a zone whose record is switched on. It returns null if creation fails, so callers check
  // the pointer before using it; a failure in the later calls is reported but the zone is still
  // returned.
  AudioZone* MakeZone(const float* where, float minimum, float maximum, int32_t room) {
    AudioZone* zone = nullptr;
    EXPECT_EQ(system_->CreateZone(&zone), kAudioOk);
    if (zone == nullptr) return nullptr;
    EXPECT_EQ(AudioZoneSet3DAttributes(zone, where, minimum, maximum), kAudioOk);
    AudioReverbProperties p = ReverbOffRecord(0);
    // The off record carries environment -1; any value from 0 up takes the record out of the off
    // state.
    p.environment = 0;
    p.room = room;
    p.reverb = 0;
    // In hundredths of a decibel, -10000 is an amplitude of 0.00001, so the early reflections add
    // next to nothing and the late reverb is what counts.
    p.reflections = -10000;
    p.decayTime = 1.5f;
    p.diffusion = 100.0f;
    p.density = 100.0f;
    EXPECT_EQ(AudioZoneSetProperties(zone, &p), kAudioOk);
    return zone;
  }
  // Moves listener 0 only and passes null for the other attributes. A failed ASSERT here leaves
  // this helper, not the test that called it.
  void ListenAt(float x, float y, float z) {
    const float at[3] = {x, y, z};
    ASSERT_EQ(system_->Set3DListenerAttributes(0, at, nullptr, nullptr, nullptr), kAudioOk);
  }
  // Reads the blended result held by the ambient object. This is not the record from
  // GetAmbientReverbRecord, which is the background that the zones are blended with.
  AudioReverbProperties Ambient() {
    AudioReverbProperties p{};
    // The instance field is an input: it picks which of the object's records GetProperties fills
    // in.
    p.instance = 0;
    EXPECT_EQ(system_->GetAmbientReverb()->GetProperties(&p), kAudioOk);
    return p;
  }
  bool ReverbActive() {
    bool on = false;
    EXPECT_EQ(system_->GetReverbActive(&on), kAudioOk);
    return on;
  }

  AudioSystem* system_ = nullptr;
  std::vector<DspNode*> units_;
};

// ---------------------------------------------------------------- records

struct ClampCase {
  const char* name;
  // Changes one field of an otherwise off record; check then looks at that field in the copy read
  // back from the zone. Plain function pointers suffice since the lambdas capture nothing.
  void (*change)(AudioReverbProperties*);
  bool (*check)(const AudioReverbProperties&);
};

class ZoneRecordTest : public AudioZoneTest, public ::testing::WithParamInterface<ClampCase> {};

// Stores through instance 1 and reads back through the same instance, so the value checked has
// passed through the zone and is not the caller's own record.
TEST_P(ZoneRecordTest, FieldsAreStoredClamped) {
  AudioZone* zone = nullptr;
  ASSERT_EQ(system_->CreateZone(&zone), kAudioOk);
  AudioReverbProperties p = ReverbOffRecord(1);
  GetParam().change(&p);
  ASSERT_EQ(zone->SetProperties(&p), kAudioOk);
  AudioReverbProperties got{};
  got.instance = 1;
  ASSERT_EQ(zone->GetProperties(&got), kAudioOk);
  EXPECT_TRUE(GetParam().check(got));
  EXPECT_EQ(AudioZoneRelease(zone), kAudioOk);
}

// Out-of-range values are stored at the nearest limit and the call still succeeds: room 500
// becomes 0 and -99999 becomes -10000. Not-a-number has no nearest limit and must land on the
// minimum. A 5 Hz low reference reads back as kReverbDtMax, the same constant that an infinite
// decay time gives. Flags pass through unchanged. The case names become test names, so they must
// be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Fields, ZoneRecordTest,
    ::testing::Values(
        ClampCase{"Room500", [](AudioReverbProperties* p) { p->room = 500; }, [](const AudioReverbProperties& p) { return p.room == 0; }},
        ClampCase{"Reflections1500", [](AudioReverbProperties* p) { p->reflections = 1500; },
                  [](const AudioReverbProperties& p) { return p.reflections == 1000; }},
        ClampCase{"EnvironmentMinus5", [](AudioReverbProperties* p) { p->environment = -5; },
                  [](const AudioReverbProperties& p) { return p.environment == -1; }},
        ClampCase{"Environment40", [](AudioReverbProperties* p) { p->environment = 40; },
                  [](const AudioReverbProperties& p) { return p.environment == 25; }},
        ClampCase{"Reverb3000", [](AudioReverbProperties* p) { p->reverb = 3000; }, [](const AudioReverbProperties& p) { return p.reverb == 2000; }},
        ClampCase{"RoomFarBelow", [](AudioReverbProperties* p) { p->room = -99999; }, [](const AudioReverbProperties& p) { return p.room == -10000; }},
        ClampCase{"DecayNotANumber", [](AudioReverbProperties* p) { p->decayTime = NAN; },
                  [](const AudioReverbProperties& p) { return p.decayTime == kReverbDtMin; }},
        ClampCase{"DecayInfinite", [](AudioReverbProperties* p) { p->decayTime = INFINITY; },
                  [](const AudioReverbProperties& p) { return p.decayTime == kReverbDtMax; }},
        ClampCase{"ReverbDelayHalfASecond", [](AudioReverbProperties* p) { p->reverbDelay = 0.5f; },
                  [](const AudioReverbProperties& p) { return p.reverbDelay == kReverbDtMin; }},
        ClampCase{"LowReference5Hz", [](AudioReverbProperties* p) { p->lfReference = 5.0f; },
                  [](const AudioReverbProperties& p) { return p.lfReference == kReverbDtMax; }},
        ClampCase{"HighReference50kHz", [](AudioReverbProperties* p) { p->hfReference = 50000.0f; },
                  [](const AudioReverbProperties& p) { return p.hfReference == kReverbHfMax; }},
        ClampCase{"Diffusion150", [](AudioReverbProperties* p) { p->diffusion = 150.0f; },
                  [](const AudioReverbProperties& p) { return p.diffusion == kReverbPctMax; }},
        ClampCase{"ModulationTimeZero", [](AudioReverbProperties* p) { p->modulationTime = 0.0f; },
                  [](const AudioReverbProperties& p) { return p.modulationTime == kReverbModMin; }},
        ClampCase{"FlagsKept", [](AudioReverbProperties* p) { p->flags = 12345; }, [](const AudioReverbProperties& p) { return p.flags == 12345; }}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

// Valid instances run from 0 to 3. The zone setter, the zone getter and the system setter must all
// refuse anything else, and a refused call must leave every stored record as it was.
TEST_F(AudioZoneTest, ARecordWithInstanceFourGives71AndChangesNothing) {
  AudioZone* zone = nullptr;
  ASSERT_EQ(system_->CreateZone(&zone), kAudioOk);
  AudioReverbInstance before[kReverbInstances];
  for (int i = 0; i < kReverbInstances; ++i) before[i] = zone->instances[i];
  AudioReverbProperties p = ReverbOffRecord(0);
  // Differs from the off record, so a write that slipped through to any instance would show in the
  // comparison below.
  p.room = -300;
  for (int32_t instance : {4, -1, 1000}) {
    p.instance = instance;
    EXPECT_EQ(AudioZoneSetProperties(zone, &p), kAudioReverbIndexOutOfRange);
    EXPECT_EQ(zone->GetProperties(&p), kAudioReverbIndexOutOfRange);
    EXPECT_EQ(system_->SetReverbProperties(&p, true), kAudioReverbIndexOutOfRange);
  }
  for (int i = 0; i < kReverbInstances; ++i)
    EXPECT_EQ(std::memcmp(&before[i].properties, &zone->instances[i].properties, sizeof(AudioReverbProperties)), 0);
  // A null record is reported as an invalid argument, not as a bad index, since there is no
  // instance field to read.
  EXPECT_EQ(AudioZoneSetProperties(zone, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(zone->GetProperties(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->SetReverbProperties(nullptr, false), kAudioInvalidArgument);
}

// ---------------------------------------------------------------- influence and blend

TEST_F(AudioZoneTest, AMinimumAboveTheMaximumGivesRangeZeroFullInsideAndNoneOutside) {
  const float origin[3] = {0, 0, 0};
  // The minimum of 8 is pulled down to the maximum of 5, which leaves a range of 0. Influence must
  // then avoid dividing by the range and act as a hard edge at 5.
  AudioZone* zone = MakeZone(origin, 8.0f, 5.0f, -1000);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->minDistance, 5.0f);
  EXPECT_EQ(zone->maxDistance, 5.0f);
  EXPECT_EQ(zone->range, 0.0f);
  float level = -1, weight = -1;
  // A 3-4-5 triangle shifted by a thousandth: the distance is about 4.9992 here and about 5.0008
  // for the outside point, one on each side of the edge.
  const float inside[3] = {0, 3, 4.0f - 1e-3f};
  zone->Influence(inside, &level, &weight);
  EXPECT_EQ(weight, 1.0f);
  const float outside[3] = {0, 3, 4.0f + 1e-3f};
  zone->Influence(outside, &level, &weight);
  EXPECT_EQ(weight, 0.0f);
  // An ordinary range: weight 1 - t and level K_BASE^(t K_SCALE) in between.
  ASSERT_EQ(AudioZoneSet3DAttributes(zone, nullptr, 2.0f, 6.0f), kAudioOk);
  // The null position above left the zone at the origin, so the distance is 3 and t = (3 - 2) / (6
  // - 2) = 0.25, giving weight 0.75.
  const float between[3] = {3.0f, 0, 0};
  zone->Influence(between, &level, &weight);
  EXPECT_FLOAT_EQ(weight, 0.75f);
  EXPECT_FLOAT_EQ(level, static_cast<float>(std::pow(kZoneLevelBase, 0.25 * kZoneLevelScale)));
}

TEST_F(AudioZoneTest, OneZoneAtAQuarterWithTheAmbientOffBlendsTheAmplitudeSumBackToMillibels) {
  const float origin[3] = {0, 0, 0};
  AudioZone* zone = MakeZone(origin, 2.0f, 6.0f, -1000);
  ASSERT_NE(zone, nullptr);
  ListenAt(5.0f, 0.0f, 0.0f);  // t = 0.75: weight 0.25
  AudioReverbProperties ambient{};
  ASSERT_EQ(system_->GetAmbientReverbRecord(&ambient), kAudioOk);
  ASSERT_EQ(ambient.environment, -1);  // the ambient record is off
  ASSERT_EQ(system_->UpdateZones(), kAudioOk);
  // Levels are blended as amplitudes, 10^(mB / 2000), not as millibels. Here 0.25 * 0.31623 + 0.75
  // * 0.00001 = 0.079064, which goes back to about -2204. Averaging the millibels directly would
  // give -7750.
  const double sum = 0.25 * std::pow(10.0, -1000.0 / 2000) + 0.75 * std::pow(10.0, -10000.0 / 2000);
  const int32_t expected = static_cast<int32_t>(std::lround(2000 * std::log10(sum)));
  EXPECT_EQ(Ambient().room, expected);
  // Guards against the zone's own room being taken over whole, without regard to its weight.
  EXPECT_NE(expected, -1000);
  // The ambient object owns the unit; the zone only its record and sends.
  EXPECT_NE(system_->GetAmbientReverb()->instances[0].unit, nullptr);
  EXPECT_EQ(zone->instances[0].unit, nullptr);
  // Inside the minimum: the zone alone.
  ListenAt(1.0f, 0.0f, 0.0f);
  // The full Update is used here instead of UpdateZones, which shows that it runs the zone blend
  // as well.
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(Ambient().room, -1000);
  EXPECT_FLOAT_EQ(Ambient().decayTime, 1.5f);
  // An inactive zone adds nothing.
  ASSERT_EQ(AudioZoneSetActive(zone, false), kAudioOk);
  // Changing the active flag is followed by a new blend before the result is read. With no zone
  // left to contribute, the room falls back to the -10000 of the off record.
  ASSERT_EQ(system_->UpdateZones(), kAudioOk);
  EXPECT_EQ(Ambient().room, -10000);
}

TEST_F(AudioZoneTest, ZonesSwitchReverbOnAndReleasingTheLastWithTheAmbientOffSwitchesItOff) {
  EXPECT_FALSE(ReverbActive());
  // The ambient object is global only while no zone exists: the flag drops once zones are made and
  // returns when the last one is released.
  EXPECT_TRUE(system_->GetAmbientReverb()->global);
  const float origin[3] = {0, 0, 0};
  AudioZone* a = MakeZone(origin, 1.0f, 4.0f, -500);
  AudioZone* b = MakeZone(origin, 1.0f, 4.0f, -700);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(ReverbActive());
  EXPECT_FALSE(system_->GetAmbientReverb()->global);
  EXPECT_FALSE(system_->GetSystemReverb()->global);
  EXPECT_EQ(system_->CountZones(), 2);
  ASSERT_EQ(AudioZoneRelease(a), kAudioOk);
  // One zone is still alive, so releasing the other must not switch reverb off.
  EXPECT_TRUE(ReverbActive());
  ASSERT_EQ(AudioZoneRelease(b), kAudioOk);
  EXPECT_FALSE(ReverbActive());
  EXPECT_TRUE(system_->GetAmbientReverb()->global);
  EXPECT_EQ(system_->CountZones(), 0);
  // The handle is checked before use, so a second release is refused and does no harm to the zone
  // count.
  EXPECT_EQ(AudioZoneRelease(b), kAudioInvalidHandle);
  // An ambient record that is on keeps reverb on without zones.
  AudioReverbProperties on = ReverbOffRecord(0);
  on.environment = 3;
  ASSERT_EQ(system_->SetAmbientReverbRecord(&on), kAudioOk);
  EXPECT_TRUE(ReverbActive());
  AudioZone* c = MakeZone(origin, 1.0f, 4.0f, -500);
  ASSERT_EQ(AudioZoneRelease(c), kAudioOk);
  EXPECT_TRUE(ReverbActive());
  // Switching off releases the ambient unit.
  ASSERT_EQ(system_->UpdateZones(), kAudioOk);
  // Makes sure a unit exists at this point, so that the null after switching off proves a release
  // and not a unit that was never made.
  EXPECT_NE(system_->GetAmbientReverb()->instances[0].unit, nullptr);
  ASSERT_EQ(system_->SetReverbActive(false), kAudioOk);
  EXPECT_EQ(system_->GetAmbientReverb()->instances[0].unit, nullptr);
}

TEST_F(AudioZoneTest, ZonesGoWithTheSystemsCloseAndTheirHandlesWithThem) {
  const float origin[3] = {0, 0, 0};
  AudioZone* zone = MakeZone(origin, 1.0f, 4.0f, -500);
  ASSERT_NE(zone, nullptr);
  // Close takes the zones but leaves the system object usable: it still answers CountZones,
  // refuses CreateZone as not initialised, and is released in TearDown.
  ASSERT_EQ(system_->Close(false), kAudioOk);
  EXPECT_EQ(AudioZoneSetActive(zone, true), kAudioInvalidHandle);
  EXPECT_EQ(system_->CountZones(), 0);
  AudioZone* none = nullptr;
  EXPECT_EQ(system_->CreateZone(&none), kAudioNotInitialised);
}

// ---------------------------------------------------------------- send tables

TEST_F(AudioZoneTest, SendTablesCheckInstanceAndChannelAndCarryTheInstanceBit) {
  AudioZone* object = system_->GetSystemReverb();
  // The third word has every bit set, which makes visible the bits that SetSend replaces with its
  // own.
  uint32_t words[4] = {1, 2, 0xFFFFFFFFu, 4};
  EXPECT_EQ(object->SetSend(2, 0, words, nullptr), kAudioReverbIndexOutOfRange);  // no table yet
  ASSERT_EQ(object->CreateReverbInstance(2), kAudioOk);
  ASSERT_NE(object->instances[2].unit, nullptr);
  // One entry for each of the 8 channels the fixture asked for in Init, so channel 7 is the last
  // valid one and 8 is refused below.
  EXPECT_EQ(object->instances[2].sendCount, 8);
  EXPECT_EQ(object->CreateReverbInstance(4), kAudioReverbIndexOutOfRange);
  EXPECT_EQ(object->SetSend(4, 0, words, nullptr), kAudioReverbIndexOutOfRange);
  EXPECT_EQ(object->SetSend(2, 8, words, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(object->SetSend(2, -1, words, nullptr), kAudioInvalidArgument);
  uint32_t got[4] = {};
  DspConnection* connection = nullptr;
  ASSERT_EQ(object->GetSend(2, 3, got, &connection), kAudioOk);
  EXPECT_EQ(got[2], 64u);  // a reset entry: only the instance bit
  // A made-up address is enough because the table only stores and returns it. It must never be
  // followed, and it is cleared again before the fixture releases the system.
  auto* fake = reinterpret_cast<DspConnection*>(uintptr_t{0x1000});
  ASSERT_EQ(object->SetSend(2, 3, words, fake), kAudioOk);
  ASSERT_EQ(object->GetSend(2, 3, got, &connection), kAudioOk);
  EXPECT_EQ(got[0], 1u);
  // Bits 4 to 7 are cleared and the bit for instance 2 is put in, so 0xFFFFFFFF comes back as
  // 0xFFFFFF4F.
  EXPECT_EQ(got[2], 0xFFFFFF0Fu | 64u);
  EXPECT_EQ(connection, fake);
  ASSERT_EQ(object->SetSend(2, 3, words, nullptr), kAudioOk);  // keeps the connection
  ASSERT_EQ(object->GetSend(2, 3, nullptr, &connection), kAudioOk);
  EXPECT_EQ(connection, fake);
  ASSERT_EQ(object->SetSendLevel(2, 3, 0.5f), kAudioOk);
  float level = 0;
  ASSERT_EQ(object->GetSendLevel(2, 3, &level), kAudioOk);
  EXPECT_EQ(level, 0.5f);
  // Passing null to SetSend leaves the connection alone, so dropping it takes this separate call.
  ASSERT_EQ(object->ClearSendConnection(2, 3), kAudioOk);
  ASSERT_EQ(object->GetSend(2, 3, nullptr, &connection), kAudioOk);
  EXPECT_EQ(connection, nullptr);
  ASSERT_EQ(object->ResetSend(2, 3), kAudioOk);
  ASSERT_EQ(object->GetSend(2, 3, got, nullptr), kAudioOk);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[2], 64u);
  ASSERT_EQ(object->GetSendLevel(2, 3, &level), kAudioOk);
  EXPECT_EQ(level, 0.0f);
  // Their memory counts under zones, the unit's under DSP.
  MemoryUsageTracker tracker;
  ASSERT_EQ(object->CountMemory(&tracker), kAudioOk);
  // Only instance 2 was created, so exactly one table of 8 entries is counted.
  EXPECT_EQ(tracker.Sum(kMemoryTypeZones, 0), static_cast<int64_t>(8 * sizeof(AudioReverbSend)));
  EXPECT_GT(tracker.Sum(kMemoryTypeDsp, 0), 0);
}

TEST_F(AudioZoneTest, TheSystemReverbMakesItsUnitWhenForcedOrOnAndSendsChangedFields) {
  AudioReverbProperties p = ReverbOffRecord(1);
  ASSERT_EQ(system_->SetReverbProperties(&p, false), kAudioOk);
  EXPECT_EQ(system_->GetSystemReverb()->instances[1].unit, nullptr);  // off and not forced
  // Leaving -1 turns the record on, and that alone makes the unit although the call still does not
  // force it.
  p.environment = 2;
  p.room = -800;
  p.decayTime = 2.5f;
  ASSERT_EQ(system_->SetReverbProperties(&p, false), kAudioOk);
  DspNode* unit = system_->GetSystemReverb()->instances[1].unit;
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->flags & kDspNodeActive);
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  float value = 0;
  ASSERT_EQ(unit->GetParameter(1, &value, nullptr, 0), kAudioOk);
  // Parameter 1 is the room and 3 the decay time, both passed in the record's own units. Parameter
  // 0, the dry level, is a fixed constant that no record field sets.
  EXPECT_EQ(value, -800.0f);
  ASSERT_EQ(unit->GetParameter(3, &value, nullptr, 0), kAudioOk);
  EXPECT_EQ(value, 2.5f);
  ASSERT_EQ(unit->GetParameter(0, &value, nullptr, 0), kAudioOk);
  EXPECT_EQ(value, kReverbUnitDryLevel);
}

// ---------------------------------------------------------------- heard in the mix

// The energy of the head's output over `blocks` blocks after `signal` was
// fed into the ambient unit (standing in for a playing channel's send).
double TailEnergy(AudioSystem* system, DspNode* reverbUnit, TestSignal* signal, int32_t feedBlocks, int32_t tailBlocks,
                  uint32_t* tick) {
  const AudioDspPublicDescription d = testing::TestSignalDescription(signal);
  DspNode* source = nullptr;
  EXPECT_EQ(system->CreateDsp(&d, &source), kAudioOk);
  source->SetActive(true);
  EXPECT_EQ(reverbUnit->Connect(source, true, nullptr, nullptr, true), kAudioOk);
  DspNode* head = nullptr;
  EXPECT_EQ(system->GetDspHead(&head), kAudioOk);
  double energy = 0;
  for (int32_t b = 0; b < feedBlocks + tailBlocks; ++b) {
    // Pending graph changes, such as the new connection, are carried out before each block, and
    // before the two locks are taken for the read.
    EXPECT_EQ(system->FlushDspRequests(true, nullptr), kAudioOk);
    AudioLockScope dsp(system->GetDspLock());
    AudioLockScope mixer(system->GetMixerLock());
    float* block = nullptr;
    int32_t channels = 0;
    uint32_t frames = 256;
    // The tick goes up by one per block and lives with the caller, so a second run carries on from
    // the first and never repeats a tick.
    EXPECT_EQ(head->ReadAndMixInputs(&block, &channels, &frames, 2, 2, (*tick)++), kAudioOk);
    // The source stays connected throughout; only its noise runs out. With 1024 frames at 256 a
    // block it lasts exactly the 4 feed blocks, so what is summed afterwards is the tail.
    if (b >= feedBlocks && block != nullptr)
      for (uint32_t i = 0; i < frames * static_cast<uint32_t>(channels); ++i) energy += double(block[i]) * block[i];
  }
  EXPECT_EQ(reverbUnit->Disconnect(source, nullptr, true), kAudioOk);
  EXPECT_EQ(AudioDspRelease(source), kAudioOk);
  return energy;
}

TEST_F(AudioZoneTest, SoundSentToTheAmbientReverbHasATailInsideTheZoneAndNoneOutside) {
  const float origin[3] = {0, 0, 0};
  AudioZone* zone = MakeZone(origin, 2.0f, 10.0f, 0);
  ASSERT_NE(zone, nullptr);
  TestSignal signal;
  signal.channels = 2;
  signal.samples = testing::Noise(1024, 2, 0.5f, 41);
  uint32_t tick = 1;

  ListenAt(1.0f, 0.0f, 0.0f);
  ASSERT_EQ(system_->Update(), kAudioOk);
  DspNode* unit = system_->GetAmbientReverb()->instances[0].unit;
  ASSERT_NE(unit, nullptr);
  const double inside = TailEnergy(system_, unit, &signal, 4, 40, &tick);

  ListenAt(30.0f, 0.0f, 0.0f);
  ASSERT_EQ(system_->Update(), kAudioOk);
  // The zone still exists, so reverb stays on and the unit is kept. Only its level changes, which
  // makes the two runs comparable.
  ASSERT_EQ(system_->GetAmbientReverb()->instances[0].unit, unit);
  ASSERT_EQ(unit->Reset(), kAudioOk);  // the tail heard inside goes
  // Rewinds the noise. Otherwise the second run would feed nothing and be silent wherever the
  // listener stood.
  signal.frame = 0;
  const double outside = TailEnergy(system_, unit, &signal, 4, 40, &tick);
  EXPECT_GT(inside, 1.0);
  // Outside, the room is -10000, an amplitude of 0.00001 and an energy ratio of 1e-10. The limit
  // of 1e-8 leaves a hundredfold margin.
  EXPECT_LT(outside, inside * 1e-8) << inside << " " << outside;
}

}  // namespace
}  // namespace orrery::audio_zones_tests
