// Every built-in unit's parameters changed from the test's thread while
// another thread pulls the graph as the mixer does (queued edits and
// deferred updates first, then the read under the DSP and mixer locks):
// the units stay whole and their output finite. Run under the thread
// sanitizer this shows the parameter words are handed over cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "EffectUnitHarness.h"

namespace orrery::effect_units_concurrency_tests {
namespace {

using testing::EffectUnitFixture;

// Builds ten built-in units, each fed by its own sine source, then runs two loops against each
// other: a mixer thread that flushes requests and reads the graph's head, and the test's thread
// that writes and reads back parameters and channel masks. The loops share the system's locks and
// three atomics that carry the stop signal, the pull count and the finite flag. The graph is wired
// before the mixer thread starts and taken apart only after it has been joined.
class EffectUnitsConcurrency : public EffectUnitFixture {};

TEST_F(EffectUnitsConcurrency, ParametersChangeWhileAMixerThreadPullsTheGraph) {
  const int32_t types[] = {3, 4, 18, 5, 6, 19, 8, 12, 15, 17};
  std::vector<DspNode*> units;
  // A deque leaves its elements in place as it grows, so the pointer given to each description
  // stays good; a growing vector would move the sines.
  std::deque<testing::TestSine> sines;
  std::vector<DspNode*> sources;
  for (int32_t type : types) {
    DspNode* unit = MakeUnit(type);
    ASSERT_NE(unit, nullptr);
    testing::TestSine& sine = sines.emplace_back();
    sine.channels = 2;
    const AudioDspPublicDescription d = testing::TestSineDescription(&sine);
    DspNode* source = nullptr;
    ASSERT_EQ(system_->CreateDsp(&d, &source), kAudioOk);
    source->SetActive(true);
    ASSERT_EQ(unit->Connect(source, true, nullptr, nullptr, true), kAudioOk);
    units.push_back(unit);
    sources.push_back(source);
  }
  DspNode* head = nullptr;
  ASSERT_EQ(system_->GetDspHead(&head), kAudioOk);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> pulls{0};
  std::atomic<bool> finite{true};
  std::thread mixer([&] {
    uint32_t tick = 1;
    // Runs on after the stop until 50 pulls are done, so a quick edit loop can't leave the graph
    // barely read.
    while (!stop.load(std::memory_order_acquire) || pulls.load() < 50) {
      system_->FlushDspRequests(true, nullptr);
      AudioLockScope dsp(system_->GetDspLock());
      AudioLockScope mix(system_->GetMixerLock());
      float* block = nullptr;
      int32_t channels = 0;
      uint32_t frames = kBlock;
      if (head->ReadAndMixInputs(&block, &channels, &frames, 2, 2, tick++) == kAudioOk && block != nullptr)
        for (uint32_t i = 0; i < frames * static_cast<uint32_t>(channels); ++i)
          if (!std::isfinite(block[i])) finite = false;
      pulls.fetch_add(1);
    }
  });
  std::mt19937 random(3);
  for (int32_t round = 0; round < 300; ++round) {
    for (DspNode* unit : units) {
      const int32_t count = unit->description.parameterCount;
      const int32_t index = static_cast<int32_t>(random() % static_cast<uint32_t>(count));
      const DspParameterDescriptor& e = unit->description.parameters[index];
      const float t = static_cast<float>(random() % 1000) / 999.0f;
      // Stays in the lowest fifth of the range: for 0 to 10, t = 1 gives 2. EXPECT rather than
      // ASSERT, since an early return would destroy a joinable thread and end the program.
      EXPECT_EQ(unit->SetParameter(index, e.minimum + t * (e.maximum - e.minimum) * 0.2f), kAudioOk);
      float value = 0;
      EXPECT_EQ(unit->GetParameter(index, &value, nullptr, 0), kAudioOk);
    }
    if (round % 50 == 0) {
      // Rounds 0 and 150 give mask 1; rounds 50, 100, 200 and 250 give 0xFFFF.
      EXPECT_EQ(units[round % units.size()]->SetChannelMask(round % 3 == 0 ? 1u : 0xFFFFu), kAudioOk);
    }
  }
  stop.store(true, std::memory_order_release);
  mixer.join();
  EXPECT_TRUE(finite.load());
  EXPECT_GE(pulls.load(), 50);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i]->Disconnect(sources[i], nullptr, true), kAudioOk);
    EXPECT_EQ(AudioDspRelease(sources[i]), kAudioOk);
  }
}

}  // namespace
}  // namespace orrery::effect_units_concurrency_tests
