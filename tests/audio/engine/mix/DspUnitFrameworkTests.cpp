// The contract between the engine and an effect unit, seen through units
// the tests write: creation, clamped parameters, bypass, the channel mask,
// deferred updates on the mixer's thread, creation by type, history rings
// and memory accounting. The units live in a real system's graph.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "../TestDspUnits.h"
#include "../system/RecordingOutput.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::dsp_unit_framework_tests {
namespace {

using testing::TestGain;
using testing::TestImpulse;
using testing::TestSine;

// Frames per block, for both the system's buffer size and each Pull. A generator that starts at
// frame 0 is therefore at frame 480 when the second block begins and at 960 for the third.
constexpr uint32_t kBlock = 480;

// Gives each test a complete engine of its own. Tests hang their units below target_, pull blocks
// from head_, and leave the units in units_ to be released before the system.
class EffectUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    // Read before the system exists, so whatever the system takes from the pool must be given back
    // by the time TearDown compares.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    // The output and the buffer size are both chosen before Init, so the system comes up with the
    // recording output and 480-frame blocks.
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kBlock, 3), kAudioOk);
    ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
    ASSERT_EQ(system_->GetDspHead(&head_), kAudioOk);
    ASSERT_EQ(head_->GetInput(0, &target_, nullptr, true), kAudioOk);
    graph_ = system_->GetDspGraph();
  }
  // Releases the units first, in the order they were made, then the system. The pool must then
  // hold exactly the bytes it held before SetUp and no system may still be initialized, so each
  // test is also a leak check.
  void TearDown() override {
    for (DspNode* unit : units_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  }
  // Makes a unit from a public description, activates it and hands it to units_ for release. A
  // failed creation is recorded as a test failure and gives null, and nothing is added to the
  // list. Nodes from CreateDspByType bypass this helper, so tests push those into units_
  // themselves.
  DspNode* Make(const AudioDspPublicDescription& d) {
    DspNode* unit = nullptr;
    EXPECT_EQ(system_->CreateDsp(&d, &unit), kAudioOk);
    if (unit == nullptr) return nullptr;
    unit->SetActive(true);
    units_.push_back(unit);
    return unit;
  }
  // The same as Make for a full engine description, which the deferred and memory tests need.
  DspNode* MakeFull(const DspDescription& d) {
    DspNode* unit = nullptr;
    EXPECT_EQ(system_->CreateDspFromDescription(&d, &unit, true), kAudioOk);
    if (unit == nullptr) return nullptr;
    unit->SetActive(true);
    units_.push_back(unit);
    return unit;
  }
  // reader <- input, made at once.
  static void Link(DspNode* reader, DspNode* input) {
    // A failed ASSERT returns from Link alone; the calling test carries on with the units
    // unconnected.
    ASSERT_EQ(reader->Connect(input, true, nullptr, nullptr, true), kAudioOk);
  }
  // One block from the head, as the mixer reads it.
  const float* Pull(uint32_t tick, int32_t* channels = nullptr) {
    // The mixer lock is held while the graph is read. The block belongs to the graph, so callers
    // only look at it or copy it.
    AudioLockScope mixer(system_->GetMixerLock());
    float* block = nullptr;
    int32_t got = 0;
    // Goes in as the wanted frame count and comes back as the count delivered, which must still be
    // a whole block.
    uint32_t frames = kBlock;
    EXPECT_EQ(head_->ReadAndMixInputs(&block, &got, &frames, 2, 2, tick), kAudioOk);
    EXPECT_EQ(frames, kBlock);
    if (channels != nullptr) *channels = got;
    return block;
  }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  DspNode* head_ = nullptr;
  DspNode* target_ = nullptr;
  DspGraph* graph_ = nullptr;
  std::vector<DspNode*> units_;
  // The units' states outlive every unit, which the fixture releases last.
  std::deque<TestSine> sines_;
  // A deque, because emplace_back at its end leaves references to earlier elements valid. The
  // units' descriptions hold pointers to these states, which a growing vector would move.
  std::deque<TestGain> gains_;
  std::deque<TestImpulse> impulses_;
};

// ---------------------------------------------------------------- creation and parameters

struct SetCall {
  int32_t index;
  float value;
};
// Global because RecordingSet is a plain function that is handed no state of its own. It outlives
// a test, so each test that reads it clears it first.
std::vector<SetCall> gSetCalls;
AudioResult gFailAtIndex = kAudioOk;
// The parameter index whose set fails with gFailAtIndex. At -1 no index in the table matches, so
// each set succeeds.
int32_t gFailIndex = -1;

// Records the call before choosing the result, so a failing set is counted too.
AudioResult RecordingSet(DspNode*, int32_t index, float value) {
  gSetCalls.push_back({index, value});
  return index == gFailIndex ? gFailAtIndex : kAudioOk;
}
AudioResult DefaultsOnCreate(DspNode* node) { return node->ApplyParameterDefaults(); }

// Defaults outside their own range: the unit sees them clamped.
const DspParameterDescriptor kOddDefaults[] = {
    {0.0f, 2.0f, 5.0f, "drive", "x", nullptr},
    {-1.0f, 1.0f, -3.0f, "tilt", "", nullptr},
    {10.0f, 20.0f, 15.0f, "time", "ms", "delay time"},
};

// In the table the fields run minimum, maximum, default. "drive" asks for 5 in the range 0 to 2
// and "tilt" for -3 in -1 to 1, so both must be clamped; "time" asks for 15 in 10 to 20 and must
// arrive as it is. The table is a namespace constant, so the pointer stays good after the return.
AudioDspPublicDescription OddDefaultsDescription() {
  AudioDspPublicDescription d;
  std::strncpy(d.name, "odd defaults", kDspNameBytes - 1);
  d.create = &DefaultsOnCreate;
  d.setParameter = &RecordingSet;
  d.parameterCount = 3;
  d.parameters = kOddDefaults;
  return d;
}

// The create callback applies the defaults before CreateDsp returns, so the calls are already
// recorded when Make hands back the unit.
TEST_F(EffectUnitTest, CreationSetsEveryDefaultThroughTheClampingSetterInOrder) {
  gSetCalls.clear();
  gFailIndex = -1;
  DspNode* unit = Make(OddDefaultsDescription());
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(gSetCalls.size(), 3u);
  EXPECT_EQ(gSetCalls[0].index, 0);
  EXPECT_EQ(gSetCalls[0].value, 2.0f);
  EXPECT_EQ(gSetCalls[1].value, -1.0f);
  EXPECT_EQ(gSetCalls[2].value, 15.0f);
  EXPECT_EQ(unit->description.sampleFormat, 5);
  EXPECT_EQ(unit->system, system_);
  EXPECT_EQ(unit->graph, graph_);
  // All sixteen low bits are set, so a new unit starts with each of those channels selected.
  EXPECT_EQ(unit->channelMask, 0xFFFFu);
}

TEST_F(EffectUnitTest, AFailingDefaultEndsCreationAndNothingIsKept) {
  gSetCalls.clear();
  gFailIndex = 1;
  gFailAtIndex = kAudioOutOfMemory;
  const int32_t unitsBefore = system_->CountDspUnits();
  AudioDspPublicDescription d = OddDefaultsDescription();
  // Starts as a non-null dummy, so the null check below proves that a failed creation writes the
  // out pointer and does not just leave it alone.
  DspNode* unit = reinterpret_cast<DspNode*>(1);
  EXPECT_EQ(system_->CreateDsp(&d, &unit), kAudioOutOfMemory);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(gSetCalls.size(), 2u);  // the third default is never set
  EXPECT_EQ(system_->CountDspUnits(), unitsBefore);
  // Put back so that the failure does not leak into a later test through the global.
  gFailIndex = -1;
}

// value is what the caller sets and seen is what the unit's callback must receive. The name
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct ClampCase {
  const char* name;
  float value;
  float seen;
};

class EffectUnitClampTest : public EffectUnitTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(EffectUnitClampTest, TheUnitSeesTheValueClampedToItsRange) {
  TestGain& gain = gains_.emplace_back();
  DspNode* unit = Make(testing::TestGainDescription(&gain));
  ASSERT_NE(unit, nullptr);
  // Creation may already have set the default, so the count is taken here, and received[before] is
  // the entry this test's own set will fill.
  const int32_t before = gain.setCount;
  ASSERT_EQ(unit->SetParameter(0, GetParam().value), kAudioOk);
  ASSERT_EQ(gain.setCount, before + 1);
  EXPECT_EQ(gain.received[before], GetParam().seen);
  EXPECT_EQ(gain.gain, GetParam().seen);
  if (!std::isnan(GetParam().value)) {
    // The entry point clamps the same way.
    ASSERT_EQ(AudioDspSetParameter(unit, 0, GetParam().value), kAudioOk);
    EXPECT_EQ(gain.received[before + 1], GetParam().seen);
  }
  // Starts outside the range of 0 to 2, so a getter that wrote nothing would be caught.
  float value = -1.0f;
  char text[32] = {};
  ASSERT_EQ(unit->GetParameter(0, &value, text, sizeof(text)), kAudioOk);
  EXPECT_EQ(value, GetParam().seen);
}

// The parameter runs from 0 to 2: 3 arrives as 2, infinity also as 2, and not-a-number must become
// the minimum, 0. The finite values are exact in binary, so the test can compare with plain
// equality.
INSTANTIATE_TEST_SUITE_P(Values, EffectUnitClampTest,
                         ::testing::Values(ClampCase{"BelowTheMinimum", -1.0f, 0.0f},
                                           ClampCase{"TheMinimum", 0.0f, 0.0f},
                                           ClampCase{"Inside", 1.25f, 1.25f},
                                           ClampCase{"TheMaximum", 2.0f, 2.0f},
                                           ClampCase{"AboveTheMaximum", 3.0f, 2.0f},
                                           ClampCase{"Infinite", INFINITY, 2.0f},
                                           ClampCase{"NotANumber", NAN, 0.0f}),
                         [](const ::testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

TEST_F(EffectUnitTest, MissingCallbacksGive80AndIndicesOutsideTheTableGive37) {
  DspNode* plain = nullptr;
  ASSERT_EQ(system_->CreateDspByType(1, &plain), kAudioOk);
  units_.push_back(plain);
  TestGain& gain = gains_.emplace_back();
  DspNode* unit = Make(testing::TestGainDescription(&gain));
  const float block[8] = {};
  float value = 0.0f;
  char text[32] = {};
  // The calls run while the array is being filled, in order; the loop afterwards only compares
  // results. The plain node has neither table nor setter yet answers with the invalid argument
  // result, which shows that the index is checked before the callback.
  struct Case {
    const char* name;
    AudioResult got;
    AudioResult expected;
  } cases[] = {
      {"reset without a callback", unit->Reset(), kAudioNotSupported},
      {"auxiliary without a callback", unit->RunAuxiliary(nullptr, true), kAudioNotSupported},
      {"discarding read without a read", plain->ReadDiscard(block, 4, 2, 2), kAudioNotSupported},
      {"parameter of a unit without a table", plain->SetParameter(0, 1.0f), kAudioInvalidArgument},
      {"negative index", unit->SetParameter(-1, 1.0f), kAudioInvalidArgument},
      {"index equal to the count", unit->SetParameter(1, 1.0f), kAudioInvalidArgument},
      {"get with index equal to the count", unit->GetParameter(1, &value, text, 32), kAudioInvalidArgument},
      {"info with index equal to the count",
       unit->GetParameterInfo(1, text, text, text, 32, &value, &value), kAudioInvalidArgument},
      {"entry point with index equal to the count", AudioDspSetParameter(unit, 1, 1.0f), kAudioInvalidArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // A table without setter or getter: 80 once the index is good.
  AudioDspPublicDescription bare = testing::TestGainDescription(&gain, "bare");
  // This unit is given the same state as the gain unit. Without callbacks it cannot change that
  // state, so setCount still speaks for the gain unit alone.
  bare.create = nullptr;
  bare.setParameter = nullptr;
  bare.getParameter = nullptr;
  DspNode* tableOnly = Make(bare);
  EXPECT_EQ(tableOnly->SetParameter(0, 1.0f), kAudioNotSupported);
  EXPECT_EQ(tableOnly->GetParameter(0, &value, text, 32), kAudioNotSupported);
  EXPECT_EQ(AudioDspSetParameter(tableOnly, 0, 1.0f), kAudioNotSupported);
  // Refused indices must not reach the setter: any that did would raise this count.
  EXPECT_EQ(gain.setCount, 1);  // only the gain unit's own default
}

TEST_F(EffectUnitTest, CreationByTypeGivesAPlainMixingNodeForType1And66ForUnknownTypes) {
  DspNode* plain = nullptr;
  ASSERT_EQ(system_->CreateDspByType(1, &plain), kAudioOk);
  units_.push_back(plain);
  int32_t type = 0;
  ASSERT_EQ(plain->GetType(&type), kAudioOk);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(plain->nodeClass, kDspNodeEffect);
  EXPECT_EQ(plain->description.read, nullptr);
  EXPECT_EQ(plain->description.create, nullptr);
  EXPECT_EQ(plain->description.setParameter, nullptr);
  EXPECT_EQ(plain->description.parameterCount, 0);
  EXPECT_EQ(plain->graph, graph_);
  for (int32_t unknown : {0, 2, 7, 99, -1}) {
    // A non-null dummy again, to show that an unknown type clears the out pointer.
    DspNode* none = reinterpret_cast<DspNode*>(1);
    EXPECT_EQ(system_->CreateDspByType(unknown, &none), kAudioNotFound) << unknown;
    EXPECT_EQ(none, nullptr) << unknown;
  }
  EXPECT_EQ(system_->CreateDspByType(1, nullptr), kAudioInvalidArgument);

  // The plain node mixes: two sines through it reach the head summed.
  TestSine& a = sines_.emplace_back();
  TestSine& b = sines_.emplace_back();
  // A second frequency makes the sum differ from either sine doubled, so a node that read one
  // input twice would fail.
  b.frequency = 1000.0;
  Link(target_, plain);
  // The node did not come from Make, so the test must activate it itself.
  plain->SetActive(true);
  Link(plain, Make(testing::TestSineDescription(&a)));
  Link(plain, Make(testing::TestSineDescription(&b)));
  const float* block = Pull(1);
  for (uint32_t f = 0; f < kBlock; f += 7)
    ASSERT_NEAR(block[f * 2 + 1], a.Expected(f) + b.Expected(f), 1e-5) << f;
}

TEST_F(EffectUnitTest, InfoGivesTheDescriptionsNameVersionChannelsAndInformationWords) {
  TestSine& sine = sines_.emplace_back();
  sine.channels = 3;
  // Thirty-one characters and the terminating null need 32 bytes, so this checks that a long name
  // comes back whole.
  AudioDspPublicDescription d = testing::TestSineDescription(&sine, "a name of thirty-one characters");
  d.infoValue1 = 7;
  d.infoValue2 = -9;
  DspNode* unit = Make(d);
  char name[kDspNameBytes] = {};
  uint32_t version = 0;
  int32_t channels = 0, first = 0, second = 0;
  ASSERT_EQ(unit->GetInfo(name, &version, &channels, &first, &second), kAudioOk);
  EXPECT_STREQ(name, "a name of thirty-one characters");
  EXPECT_EQ(version, kAudioPluginVersion);
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, -9);
  // Each out pointer may be null; the caller asks only for what it wants.
  EXPECT_EQ(unit->GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kAudioOk);
}

// ---------------------------------------------------------------- the block contract

TEST_F(EffectUnitTest, ABypassedUnitIsNotReadAndItsInputPassesThrough) {
  // Three blocks are pulled: with the unit on, bypassed, and on again. The gain's default of 0.5
  // tells them apart, and its read count shows whether the unit was run.
  TestSine& sine = sines_.emplace_back();
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  Link(target_, unitGain);
  Link(unitGain, Make(testing::TestSineDescription(&sine)));
  const float* block = Pull(1);
  EXPECT_NEAR(block[2 * 10], 0.5 * sine.Expected(10), 1e-6);
  EXPECT_EQ(gain.reads, 1);

  ASSERT_EQ(AudioDspSetBypass(unitGain, true), kAudioOk);
  bool on = false;
  ASSERT_EQ(unitGain->GetBypass(&on), kAudioOk);
  EXPECT_TRUE(on);
  block = Pull(2);
  EXPECT_EQ(gain.reads, 1);
  // Unscaled, and starting at frame 480: the bypassed unit's input is still read and moves on by
  // one block.
  for (uint32_t f = 0; f < kBlock; f += 11) ASSERT_NEAR(block[f * 2], sine.Expected(kBlock + f), 1e-6) << f;

  ASSERT_EQ(AudioDspSetBypass(unitGain, false), kAudioOk);
  block = Pull(3);
  EXPECT_EQ(gain.reads, 2);
  // Frame 10 of the third block is the sine's frame 970, so the sine lost no time during the
  // bypass.
  EXPECT_NEAR(block[2 * 10 + 1], 0.5 * sine.Expected(2 * kBlock + 10), 1e-6);
}

// Bit c of the mask selects channel c. scaled[c] says whether that channel must come out halved by
// the gain or untouched.
struct MaskCase {
  const char* name;
  uint32_t mask;
  bool scaled[2];
};

class EffectUnitChannelMaskTest : public EffectUnitTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(EffectUnitChannelMaskTest, ChannelsOutsideTheMaskPassUnchanged) {
  TestSine& sine = sines_.emplace_back();
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  ASSERT_EQ(unitGain->SetChannelMask(GetParam().mask), kAudioOk);
  Link(target_, unitGain);
  Link(unitGain, Make(testing::TestSineDescription(&sine)));
  const float* block = Pull(1);
  // Holds for each mask, even 0: unlike a bypassed unit, a unit with no channel selected is still
  // read.
  EXPECT_EQ(gain.reads, 1);
  for (uint32_t f = 0; f < kBlock; f += 13) {
    for (int c = 0; c < 2; ++c) {
      const double expected = (GetParam().scaled[c] ? 0.5 : 1.0) * sine.Expected(f);
      ASSERT_NEAR(block[f * 2 + c], expected, 1e-6) << "frame " << f << " channel " << c;
    }
  }
}

// 0xC selects channels 2 and 3, which a stereo block does not have, so both of its channels pass
// unchanged, as with a mask of 0.
INSTANTIATE_TEST_SUITE_P(Masks, EffectUnitChannelMaskTest,
                         ::testing::Values(MaskCase{"None", 0x0, {false, false}},
                                           MaskCase{"LeftOnly", 0x1, {true, false}},
                                           MaskCase{"RightOnly", 0x2, {false, true}},
                                           MaskCase{"Both", 0x3, {true, true}},
                                           MaskCase{"OnlyChannelsTheBlockLacks", 0xC, {false, false}},
                                           MaskCase{"All", 0xFFFF, {true, true}}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(EffectUnitMaskPass, AMaskOfZeroCopiesTheInputWholeAndANullBlockTouchesNothing) {
  const float in[6] = {1, 2, 3, 4, 5, 6};
  float out[6] = {9, 9, 9, 9, 9, 9};
  // The arguments after the buffers are 2 frames, 3 channels and the mask. The result is false
  // when no channel is left for the unit to fill and true when at least one is.
  EXPECT_FALSE(DspPassMaskedChannels(in, out, 2, 3, 0));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], in[i]);
  float untouched[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(DspPassMaskedChannels(nullptr, untouched, 2, 3, 0x7));
  EXPECT_FALSE(DspPassMaskedChannels(in, untouched, 2, 0, 0x7));
  for (float v : untouched) EXPECT_EQ(v, 9.0f);
  // The middle channel selected: the other two copied, the middle left to the unit.
  EXPECT_TRUE(DspPassMaskedChannels(in, untouched, 2, 3, 0x2));
  // Mask 0x2 selects channel 1. In frame 0 samples 1 and 3 are copied and in frame 1 samples 4 and
  // 6, while the two middle places keep their 9.
  const float expected[6] = {1, 9, 3, 4, 9, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(untouched[i], expected[i]) << i;
}

TEST_F(EffectUnitTest, AGeneratorReadsAClearedInputThatIsNotItsOwnBlock) {
  TestImpulse& impulse = impulses_.emplace_back();
  impulse.channels = 2;
  impulse.at = 5;
  TestGain& gain = gains_.emplace_back();
  DspNode* source = Make(testing::TestImpulseDescription(&impulse));
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  Link(target_, unitGain);
  Link(unitGain, source);
  const float* block = Pull(1);
  // The unit must not work in place: its input and output are different buffers, and the output is
  // the unit's current one.
  EXPECT_NE(gain.lastIn, gain.lastOut);
  EXPECT_EQ(gain.lastOut, unitGain->currentBuffer);
  EXPECT_FALSE(gain.lastInWasSilent);
  // The impulse at frame 5 comes out halved and the frames around it stay exactly zero.
  for (uint32_t f = 0; f < 10; ++f) EXPECT_EQ(block[f * 2], f == 5 ? 0.5f : 0.0f) << f;
}

TEST_F(EffectUnitTest, ADiscardingReadRunsTheUnitOverTheCallersBlockAndKeepsItsOutputAway) {
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  Link(target_, unitGain);
  std::vector<float> in(2 * 100, 0.25f);
  // A copy of the unit's whole stereo buffer, compared after the read to show that the discarded
  // output was not written there.
  std::vector<float> before(unitGain->currentBuffer, unitGain->currentBuffer + 2 * kBlock);
  ASSERT_EQ(unitGain->ReadDiscard(in.data(), 100, 2, 2), kAudioOk);
  EXPECT_EQ(gain.reads, 1);
  EXPECT_EQ(gain.lastIn, in.data());
  EXPECT_NE(gain.lastOut, unitGain->currentBuffer);
  EXPECT_EQ(std::vector<float>(unitGain->currentBuffer, unitGain->currentBuffer + 2 * kBlock), before);
  // Refused: 481 frames where a block holds 480, then a channel count of 0, one of 17, and a null
  // block. The read count below stays at 1, so none of them reached the unit.
  EXPECT_EQ(unitGain->ReadDiscard(in.data(), kBlock + 1, 2, 2), kAudioInvalidArgument);
  EXPECT_EQ(unitGain->ReadDiscard(in.data(), 100, 0, 2), kAudioInvalidArgument);
  EXPECT_EQ(unitGain->ReadDiscard(in.data(), 100, 2, 17), kAudioInvalidArgument);
  EXPECT_EQ(unitGain->ReadDiscard(nullptr, 100, 2, 2), kAudioInvalidArgument);
  EXPECT_EQ(gain.reads, 1);
}

// ---------------------------------------------------------------- deferred update

TEST_F(EffectUnitTest, ADeferredParameterUpdateIsAppliedOnTheMixerThreadBeforeItMixes) {
  TestSine& sine = sines_.emplace_back();
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = MakeFull(testing::TestGainFullDescription(&gain, true));
  ASSERT_NE(unitGain, nullptr);
  EXPECT_EQ(gain.applied, 1);  // the default, made before the unit joined a graph
  EXPECT_EQ(gain.gain, 0.5f);
  Link(target_, unitGain);
  Link(unitGain, Make(testing::TestSineDescription(&sine)));
  // A baseline, so the check below counts just the one edit that the set queues.
  const int32_t pendingBefore = graph_->CountPending();

  // The clamp happens on the calling thread, before queuing: 7 is stored as a pending 2 while the
  // gain in use stays at 0.5.
  ASSERT_EQ(AudioDspSetParameter(unitGain, 0, 7.0f), kAudioOk);  // clamped to 2
  EXPECT_EQ(gain.pendingGain, 2.0f);
  EXPECT_EQ(gain.gain, 0.5f);
  EXPECT_EQ(graph_->CountPending(), pendingBefore + 1);
  EXPECT_EQ(gain.applied, 1);

  // The mixer's turn: flush the queued edits, then read the graph.
  std::thread::id mixerId;
  std::vector<float> mixed;
  std::thread mixer([&] {
    mixerId = std::this_thread::get_id();
    // Must come before Pull, or the block would still be mixed with the old gain of 0.5. The block
    // is then copied on this thread; join makes the copy and the thread id visible to the test.
    system_->FlushDspRequests(true, nullptr);
    const float* block = Pull(1);
    mixed.assign(block, block + 2 * kBlock);
  });
  mixer.join();
  EXPECT_EQ(gain.applied, 2);
  EXPECT_EQ(gain.appliedOn, mixerId);
  EXPECT_EQ(gain.gain, 2.0f);
  EXPECT_EQ(graph_->CountPending(), 0);
  for (uint32_t f = 0; f < kBlock; f += 17) ASSERT_NEAR(mixed[f * 2], 2.0 * sine.Expected(f), 1e-5) << f;
}

TEST_F(EffectUnitTest, DeferredUpdatesFromAnotherThreadWhileTheMixerRunsAreEachApplied) {
  TestSine& sine = sines_.emplace_back();
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = MakeFull(testing::TestGainFullDescription(&gain, true));
  Link(target_, unitGain);
  Link(unitGain, Make(testing::TestSineDescription(&sine)));
  constexpr int kUpdates = 1500;  // more than the queue's 512 free entries
  std::atomic<bool> done{false};
  std::thread mixer([&] {
    for (uint32_t tick = 1; !done.load(); ++tick) {
      system_->FlushDspRequests(true, nullptr);
      Pull(tick);
    }
  });
  // Even steps set 1.5 and odd steps 1.0. The last step, 1499, is odd, so the final gain must be
  // 1.0 if the updates are applied in order.
  for (int i = 0; i < kUpdates; ++i) ASSERT_EQ(unitGain->SetParameter(0, (i % 2) ? 1.0f : 1.5f), kAudioOk);
  done = true;
  mixer.join();
  // Takes in updates queued after the mixer's last flush. The mixer has been joined, so no other
  // thread is flushing.
  system_->FlushDspRequests(true, nullptr);
  // One default plus 1500 updates gives 1501: updates to the same parameter are neither merged nor
  // dropped.
  EXPECT_EQ(gain.applied, 1 + kUpdates);
  EXPECT_EQ(gain.gain, 1.0f);
}

// ---------------------------------------------------------------- history and memory

TEST_F(EffectUnitTest, HistoryRingsComeFromTheSystemsPoolAndWrapAfter16384Frames) {
  TestSine& sine = sines_.emplace_back();
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  Link(target_, unitGain);
  Link(unitGain, Make(testing::TestSineDescription(&sine)));
  ASSERT_EQ(unitGain->EnableHistory(), kAudioOk);
  float* ring = nullptr;
  // Starts at 1 so that reading 0 proves GetHistory wrote the position.
  uint32_t write = 1, length = 0;
  ASSERT_EQ(unitGain->GetHistory(&ring, &write, &length), kAudioOk);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(write, 0u);
  EXPECT_EQ(length, 16384u);
  EXPECT_TRUE(system_->GetHistoryPool()->Contains(ring));
  ASSERT_EQ(unitGain->EnableHistory(), kAudioOk);  // kept, not taken again
  float* again = nullptr;
  unitGain->GetHistory(&again, nullptr, nullptr);
  EXPECT_EQ(again, ring);

  constexpr uint32_t kBlocks = 40;  // 19200 frames: wraps once
  for (uint32_t tick = 1; tick <= kBlocks; ++tick) Pull(tick);
  ASSERT_EQ(unitGain->GetHistory(nullptr, &write, nullptr), kAudioOk);
  // 40 blocks of 480 are 19200 frames; less one ring of 16384, the write position is 2816.
  EXPECT_EQ(write, (kBlocks * kBlock) % 16384u);
  // The frame just before the write position is the last one the unit made.
  const uint64_t last = kBlocks * kBlock - 1;
  // The ring is interleaved, so the frame index is multiplied by the channel count. Position 2815
  // holds frame 19199, the last one made. The subtraction is unsigned and relies on the write
  // position not being 0 here.
  EXPECT_NEAR(ring[(write - 1) * unitGain->cachedChannels], 0.5 * sine.Expected(last), 1e-5);

  ASSERT_EQ(unitGain->DisableHistory(), kAudioOk);
  unitGain->GetHistory(&again, nullptr, nullptr);
  EXPECT_EQ(again, nullptr);
  // Disabling a history that is already off succeeds and changes nothing.
  EXPECT_EQ(unitGain->DisableHistory(), kAudioOk);
  // The run is free again: the next ring takes the same blocks.
  ASSERT_EQ(unitGain->EnableHistory(), kAudioOk);
  unitGain->GetHistory(&again, nullptr, nullptr);
  EXPECT_EQ(again, ring);
}

TEST_F(EffectUnitTest, MemoryOfAUnitIsItsAllocationItsBuffersAndItsOwnReportOncePerPass) {
  TestGain& gain = gains_.emplace_back();
  DspNode* unitGain = MakeFull(testing::TestGainFullDescription(&gain, false));
  const int64_t node = unitGain->allocationSize;
  ASSERT_GE(node, static_cast<int64_t>(sizeof(DspNode)));
  // A new tracker for each call, so the sums do not add up from one count to the next. It uses
  // EXPECT because ASSERT cannot return from a lambda that gives a value.
  auto count = [&](bool withHistory) {
    MemoryUsageTracker tracker;
    EXPECT_EQ(withHistory ? unitGain->CountMemoryWithHistory(&tracker) : unitGain->CountMemory(&tracker), kAudioOk);
    return tracker.Sum(kMemoryTypeDsp, 0);
  };
  EXPECT_EQ(count(false), node + gain.reportedBytes);

  // Two readers: a private buffer.
  DspNode* other = nullptr;
  ASSERT_EQ(system_->CreateDspByType(1, &other), kAudioOk);
  units_.push_back(other);
  // The second reader is what makes the graph give the unit a buffer of its own, and that buffer
  // then counts as the unit's memory.
  Link(target_, unitGain);
  Link(other, unitGain);
  ASSERT_NE(unitGain->privateBuffer, nullptr);
  const int64_t buffer = static_cast<int64_t>(graph_->BufferBytes());
  EXPECT_EQ(count(false), node + buffer + gain.reportedBytes);

  // A ring inside the history pool is the pool's to count; one outside it
  // is the unit's.
  ASSERT_EQ(unitGain->EnableHistory(), kAudioOk);
  EXPECT_EQ(count(true), node + buffer + gain.reportedBytes);
  // unitGain holds one ring already. The first filler's ring still fits in the pool, but the
  // second's does not and is allocated outside it.
  DspNode* fillers[2] = {};
  for (DspNode*& filler : fillers) {
    ASSERT_EQ(system_->CreateDspByType(1, &filler), kAudioOk);
    units_.push_back(filler);
    ASSERT_EQ(filler->EnableHistory(), kAudioOk);
  }
  EXPECT_TRUE(system_->GetHistoryPool()->Contains(fillers[0]->history));
  EXPECT_FALSE(system_->GetHistoryPool()->Contains(fillers[1]->history));
  MemoryUsageTracker tracker;
  ASSERT_EQ(fillers[1]->CountMemoryWithHistory(&tracker), kAudioOk);
  // 16384 frames of 4-byte samples per channel; with two channels that would be 131072 bytes on
  // top of the node.
  EXPECT_EQ(tracker.Sum(kMemoryTypeDsp, 0),
            fillers[1]->allocationSize + int64_t{16384} * 4 * graph_->GetBufferChannels());

  // Once per pass.
  MemoryUsageTracker pass;
  // The unit remembers that it was counted, so the second call adds nothing.
  ASSERT_EQ(unitGain->CountMemoryOnce(&pass), kAudioOk);
  ASSERT_EQ(unitGain->CountMemoryOnce(&pass), kAudioOk);
  EXPECT_EQ(pass.Sum(kMemoryTypeDsp, 0), node + buffer + gain.reportedBytes);
  // A null tracker counts nothing and clears the mark, which starts a new pass. The next call adds
  // the unit to the same tracker again, hence twice the sum.
  ASSERT_EQ(unitGain->CountMemoryOnce(nullptr), kAudioOk);
  ASSERT_EQ(unitGain->CountMemoryOnce(&pass), kAudioOk);
  EXPECT_EQ(pass.Sum(kMemoryTypeDsp, 0), 2 * (node + buffer + gain.reportedBytes));
}

}  // namespace
}  // namespace orrery::dsp_unit_framework_tests
