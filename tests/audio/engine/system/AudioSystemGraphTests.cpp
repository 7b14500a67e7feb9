// The system's ownership of its DSP graph: what Init builds, and that every
// unit leaves the graph before Close frees the pools that hold its links.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "../TestDspUnits.h"
#include "RecordingOutput.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::audio_system_graph_tests {
namespace {

using testing::TestGain;
using testing::TestSine;

// Two sines and a gain under the mixing target: a feeds the gain, b feeds
// the gain and the target (two readers: a private buffer).
struct Mix {
  // The unit descriptions point at these states, so a Mix has to stay at one address for as long
  // as its units live.
  TestSine a, b;
  TestGain gain;
  DspNode* unitA = nullptr;
  DspNode* unitB = nullptr;
  DspNode* unitGain = nullptr;
};

// Checks that the pool and the init count are back where they began once the system and the
// leftover units are gone. A test may end with or without Close, or with the system already
// released, provided it then sets system_ to null.
class AudioSystemGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    // 480-frame blocks, three of them: not the defaults.
    ASSERT_EQ(system_->SetDspBufferSize(480, 3), kAudioOk);
  }
  void TearDown() override {
    if (system_ != nullptr) {
      EXPECT_EQ(system_->Release(), kAudioOk);
    }
    // These units outlived the system, so they are released here, before the pool check, or their
    // memory would show up as a difference.
    for (DspNode* unit : survivors_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  }
  void Init() { ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk); }
  DspNode* Head() {
    DspNode* head = nullptr;
    EXPECT_EQ(system_->GetDspHead(&head), kAudioOk);
    return head;
  }
  // Takes the head's first input, so Init must have run; fetch it again after Close and a new
  // Init, since the graph is then another one.
  DspNode* MixingTarget() {
    DspNode* target = nullptr;
    EXPECT_EQ(Head()->GetInput(0, &target, nullptr, true), kAudioOk);
    return target;
  }
  DspNode* Make(const AudioDspPublicDescription& d) {
    DspNode* unit = nullptr;
    EXPECT_EQ(system_->CreateDsp(&d, &unit), kAudioOk);
    if (unit != nullptr) unit->SetActive(true);
    return unit;
  }
  static int32_t Inputs(DspNode* node) {
    int32_t n = -1;
    node->GetNumInputs(&n, false);
    return n;
  }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  std::vector<DspNode*> survivors_;
  // The units' states outlive every unit, which the fixture releases last.
  std::deque<TestSine> sines_;
  // A deque keeps its elements in place when more are added at the end, so the pointers held by
  // the descriptions stay valid; a vector could move them.
  std::deque<TestGain> gains_;
  std::deque<Mix> mixes_;
};

// Before Init there is no head to hand out. Afterwards depth runs from 0 at the head to 1 at the
// mixing target, which has no read callback of its own and uses the graph's buffer for depth 1.
TEST_F(AudioSystemGraphTest, InitBuildsTheGraphWithTheHeadOnTopAndTheMixingTargetBelowIt) {
  DspNode* none = reinterpret_cast<DspNode*>(1);
  EXPECT_EQ(system_->GetDspHead(&none), kAudioExhausted);
  EXPECT_EQ(system_->GetDspHead(nullptr), kAudioInvalidArgument);
  Init();
  DspGraph* graph = system_->GetDspGraph();
  ASSERT_NE(graph, nullptr);
  ASSERT_NE(system_->GetConnectionPool(), nullptr);
  ASSERT_NE(system_->GetHistoryPool(), nullptr);
  EXPECT_EQ(graph->GetBlockLength(), 480u);
  EXPECT_EQ(graph->GetHistoryPool(), system_->GetHistoryPool());
  DspNode* head = Head();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->nodeClass, kDspNodeHead);
  EXPECT_EQ(head->description.channels, 2);
  EXPECT_EQ(head->graph, graph);
  EXPECT_EQ(head->depth, 0);
  EXPECT_NE(head->flags & kDspNodeActive, 0u);
  ASSERT_EQ(Inputs(head), 1);
  DspNode* target = MixingTarget();
  EXPECT_EQ(target->depth, 1);
  EXPECT_EQ(target->description.read, nullptr);
  EXPECT_EQ(target->graph, graph);
  EXPECT_EQ(target->currentBuffer, graph->GetDepthBuffer(1));
}

// With no graph, the head query gives the same code as before Init. TearDown then releases a
// system that was initialised but not closed.
TEST_F(AudioSystemGraphTest, WithoutSoftwareMixingThereIsNoGraph) {
  ASSERT_EQ(system_->Init(0, kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  EXPECT_EQ(system_->GetDspGraph(), nullptr);
  DspNode* head = nullptr;
  EXPECT_EQ(system_->GetDspHead(&head), kAudioExhausted);
}

TEST_F(AudioSystemGraphTest, AUnitWiderThanTheGraphsInputsIsRefusedWith77) {
  Init();
  TestSine& wide = sines_.emplace_back();
  wide.channels = 7;  // six input channels by default
  // Begins non-null so that the null check below shows the refused call cleared it.
  DspNode* unit = reinterpret_cast<DspNode*>(1);
  AudioDspPublicDescription d = testing::TestSineDescription(&wide);
  EXPECT_EQ(system_->CreateDsp(&d, &unit), kAudioTooManyChannels);
  EXPECT_EQ(unit, nullptr);
  wide.channels = 6;
  d = testing::TestSineDescription(&wide);
  ASSERT_EQ(system_->CreateDsp(&d, &unit), kAudioOk);
  EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
}


// Connects b twice, once under the gain and once straight under the target, which gives it two
// readers. The units must exist already, and the wiring has to be repeated after a Close, which
// drops the links.
void Wire(DspNode* target, Mix& m) {
  ASSERT_EQ(m.unitGain->Connect(m.unitA, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(m.unitGain->Connect(m.unitB, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(target->Connect(m.unitGain, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(target->Connect(m.unitB, true, nullptr, nullptr, true), kAudioOk);
}

// One block from the head: target = 0.5 (a + b) + b.
void ExpectOneBlockOfTheMix(DspNode* head, Mix& m, uint32_t tick) {
  // The sines run on from block to block, so expected samples are counted from what a has written
  // so far; b is read in step with it and shares this start.
  const uint64_t start = m.a.framesWritten;
  float* block = nullptr;
  int32_t channels = 0;
  uint32_t frames = 480;
  ASSERT_EQ(head->ReadAndMixInputs(&block, &channels, &frames, 2, 2, tick), kAudioOk);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(frames, 480u);
  ASSERT_NE(block, nullptr);
  for (uint32_t f = 0; f < frames; ++f) {
    // The sum comes to 0.5 a + 1.5 b. With a = 0.2 and b = 0.1 that is 0.15 + 0.1 = 0.25, in both
    // channels.
    const double expected = 0.5 * (m.a.Expected(start + f) + m.b.Expected(start + f)) + m.b.Expected(start + f);
    for (int32_t c = 0; c < 2; ++c) ASSERT_NEAR(block[f * 2 + c], expected, 1e-5) << "frame " << f;
  }
  EXPECT_EQ(m.a.framesWritten, start + 480);
  EXPECT_EQ(m.b.framesWritten, start + 480);  // read once although read twice
}

// Follows three caller-owned units through two graphs: Close strips their links and buffers but
// leaves them tied to the system, the next Init takes them in again, and releasing the system cuts
// that last tie.
TEST_F(AudioSystemGraphTest, UnitsLeftConnectedByTheCallerLeaveTheGraphAtCloseAndJoinTheNextOne) {
  Init();
  Mix& m = mixes_.emplace_back();
  m.a.frequency = 440.0;
  m.b.frequency = 1250.0;
  m.b.amplitude = 0.25;
  m.unitA = Make(testing::TestSineDescription(&m.a, "a"));
  m.unitB = Make(testing::TestSineDescription(&m.b, "b"));
  m.unitGain = Make(testing::TestGainDescription(&m.gain));
  ASSERT_NE(m.unitGain, nullptr);
  EXPECT_EQ(system_->CountDspUnits(), 3 + 3);  // head, target, master group unit
  Wire(MixingTarget(), m);
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  EXPECT_NE(m.unitB->privateBuffer, nullptr);
  // Gives the gain a history, so that the null check after Close has something to prove.
  ASSERT_EQ(m.unitGain->EnableHistory(), kAudioOk);
  ExpectOneBlockOfTheMix(Head(), m, 1);

  const int32_t connectionsInUse = system_->GetConnectionPool()->GetUsedCount();
  // Wire's four links and the one between head and target make five; the master group's unit adds
  // its own, hence "at least".
  EXPECT_GE(connectionsInUse, 5);
  ASSERT_EQ(system_->Close(true), kAudioOk);
  EXPECT_EQ(system_->GetDspGraph(), nullptr);
  for (DspNode* unit : {m.unitA, m.unitB, m.unitGain}) {
    EXPECT_EQ(unit->graph, nullptr);
    EXPECT_EQ(unit->inputCount, 0);
    EXPECT_EQ(unit->outputCount, 0);
    // An empty list is a ring whose own node points back to itself.
    EXPECT_EQ(unit->inputs.next, &unit->inputs);
    EXPECT_EQ(unit->outputs.next, &unit->outputs);
    EXPECT_EQ(unit->privateBuffer, nullptr);
    EXPECT_EQ(unit->history, nullptr);
    EXPECT_EQ(unit->system, system_);
  }
  EXPECT_EQ(m.gain.released, 0);  // the caller's units live on

  Init();
  // The units join the new graph without being created again, but their links are not restored, so
  // Wire has to run once more.
  for (DspNode* unit : {m.unitA, m.unitB, m.unitGain}) EXPECT_EQ(unit->graph, system_->GetDspGraph());
  Wire(MixingTarget(), m);
  ExpectOneBlockOfTheMix(Head(), m, 2);

  // Released with its units still linked: they forget the system and its
  // graph, and the caller releases them afterwards.
  ASSERT_EQ(system_->Release(), kAudioOk);
  // Keeps TearDown from releasing the system a second time.
  system_ = nullptr;
  for (DspNode* unit : {m.unitA, m.unitB, m.unitGain}) {
    EXPECT_EQ(unit->system, nullptr);
    EXPECT_EQ(unit->graph, nullptr);
    EXPECT_EQ(unit->inputCount + unit->outputCount, 0);
    survivors_.push_back(unit);
  }
}

// Releasing a unit does not release its inputs: the sine stays, merely without a reader, and is
// released on its own at the end.
TEST_F(AudioSystemGraphTest, AReleasedUnitLeavesTheGraphAndTheSystemsList) {
  Init();
  TestGain& gain = gains_.emplace_back();
  TestSine& sine = sines_.emplace_back();
  DspNode* unitGain = Make(testing::TestGainDescription(&gain));
  DspNode* unitSine = Make(testing::TestSineDescription(&sine));
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  DspNode* target = MixingTarget();
  ASSERT_EQ(target->Connect(unitGain, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(unitGain->Connect(unitSine, true, nullptr, nullptr, true), kAudioOk);
  const int32_t units = system_->CountDspUnits();
  const int32_t used = system_->GetConnectionPool()->GetUsedCount();
  EXPECT_EQ(AudioDspRelease(unitGain), kAudioOk);
  EXPECT_EQ(gain.released, 1);
  EXPECT_EQ(system_->CountDspUnits(), units - 1);
  // The gain sat between target and sine, so its release gives back two links: target to gain and
  // gain to sine.
  EXPECT_EQ(system_->GetConnectionPool()->GetUsedCount(), used - 2);
  EXPECT_EQ(Inputs(target), 1);  // the master group's unit is left
  EXPECT_EQ(unitSine->outputCount, 0);
  EXPECT_EQ(AudioDspRelease(unitSine), kAudioOk);
}

// Here the release is queued and the flush carries it out. The unit must then be gone from the
// system's list and from the target's inputs, just as after a direct release.
TEST_F(AudioSystemGraphTest, AUnitFreedByAQueuedReleaseLeavesTheSystemsListAndItsHandleDies) {
  Init();
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  TestGain& gain = gains_.emplace_back();
  DspNode* unit = nullptr;
  DspDescription d = testing::TestGainFullDescription(&gain, false);
  ASSERT_EQ(system_->CreateDspFromDescription(&d, &unit, true), kAudioOk);
  DspNode* target = MixingTarget();
  ASSERT_EQ(target->Connect(unit, true, nullptr, nullptr, true), kAudioOk);
  const int32_t units = system_->CountDspUnits();
  ASSERT_EQ(unit->Release(true), kAudioOk);
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  EXPECT_EQ(gain.released, 1);
  EXPECT_EQ(system_->CountDspUnits(), units - 1);
  EXPECT_EQ(Inputs(target), 1);
  // The pointer serves only as a handle by now, and the call has to answer with an error code for
  // the freed unit.
  EXPECT_EQ(AudioDspSetBypass(unit, true), kAudioInvalidHandle);
  // Closing walks the list of units: the freed one is not in it.
  ASSERT_EQ(system_->Close(true), kAudioOk);
}

}  // namespace
}  // namespace orrery::audio_system_graph_tests
