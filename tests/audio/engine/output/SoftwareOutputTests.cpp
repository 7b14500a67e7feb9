/*
 * Exercises SoftwareOutput without a playing device: the format it reports, the sample buffers it
 * hands out, and the mix channels it builds and lends through its pool. The fixture gives each
 * test a fresh system and output, and tests then call the output or its channelPool directly. The
 * engine memory pool's byte count is the shared yardstick, read before and after to show that
 * refused calls allocate nothing and released objects give everything back. InitChannels has to
 * succeed with a positive count before a test can use channelPool, since it stays null until then.
 */
#include "audio/engine/output/SoftwareOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::software_output_tests {
namespace {

class SoftwareOutputTest : public ::testing::Test {
 protected:
  // The byte count is read before the system exists, so the comparison in TearDown covers the
  // system and the output as well as whatever the test made.
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SoftwareOutput::Create(system_, &output_), kAudioOk);
  }
  // The output goes before the system it was created with. Tests leave the channels from
  // InitChannels in place, so this teardown also has to return their memory, or the last
  // comparison fails.
  void TearDown() override {
    SoftwareOutput::Destroy(output_);
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  static AudioWaveFormat Wave(int32_t format, int32_t channels, uint32_t length) {
    AudioWaveFormat w;
    w.format = format;
    w.channels = channels;
    w.lengthSamples = length;
    w.rate = 48000;
    return w;
  }
  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  SoftwareOutput* output_ = nullptr;
};

TEST_F(SoftwareOutputTest, DescribesItselfAsTheSoftwareMixerOfSixteenChannels) {
  EXPECT_EQ(output_->description.typeId, -2);
  EXPECT_EQ(output_->description.version, 0x10100u);
  ASSERT_NE(output_->description.channelLimit, nullptr);
  // This is the same limit the SeventeenChannels refusal case exceeds by one.
  EXPECT_EQ(output_->description.channelLimit(&output_->state, 0, kSampleFormatPcm16), 16);
  EXPECT_EQ(output_->mixCounter, 1u);
}

TEST_F(SoftwareOutputTest, ASixteenBitStereoSampleHasGuardsOnBothSidesOfAlignedData) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  const AudioWaveFormat w = Wave(kSampleFormatPcm16, 2, 1000);
  SoftwareSample* sample = nullptr;
  ASSERT_EQ(output_->CreateSample(0, &w, &sample), kAudioOk);
  ASSERT_NE(sample, nullptr);
  // 1000 samples x 2 channels x 2 bytes is 4000. The guard covers four samples of every channel: 4
  // x 16 bits x 2 channels is 16 bytes.
  EXPECT_EQ(sample->dataBytes, 4000u);
  EXPECT_EQ(sample->lengthSamples, 1000u);
  EXPECT_EQ(sample->guardBytes, 16u);
  // 4000 data bytes, 16 guard bytes before and after, 16 of alignment slack.
  EXPECT_EQ(sample->allocationBytes, 4000u + 16u + 16u + 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sample->data) % 16, 0u);
  const auto* allocation = static_cast<const uint8_t*>(sample->dataAllocation);
  const auto* data = static_cast<const uint8_t*>(sample->data);
  // These are lower bounds, not equalities, because aligning the data may push it further into the
  // allocation. Whatever the shift, a whole guard must still fit on each side.
  EXPECT_GE(data - allocation, 16);
  EXPECT_GE((allocation + sample->allocationBytes) - (data + sample->dataBytes), 16);
  // A guard of more than 8 bytes has a buffer of its own.
  EXPECT_NE(sample->guard, static_cast<void*>(sample->inlineGuard));
  // 4048 is the data allocation alone, so the strict comparison also requires the other parts of
  // the sample to be charged to the pool. ReleaseSample must then return all of it.
  EXPECT_GT(GetEnginePool().GetCurrentBytes(), before + 4048);
  SoftwareOutput::ReleaseSample(sample);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

TEST_F(SoftwareOutputTest, ASmallGuardUsesTheSamplesInlineBytes) {
  const AudioWaveFormat w = Wave(kSampleFormatPcm8, 2, 10);  // 4 x 8 bits x 2 channels: 8 bytes
  SoftwareSample* sample = nullptr;
  ASSERT_EQ(output_->CreateSample(0, &w, &sample), kAudioOk);
  EXPECT_EQ(sample->guardBytes, 8u);
  EXPECT_EQ(sample->guard, static_cast<void*>(sample->inlineGuard));
  SoftwareOutput::ReleaseSample(sample);
}

TEST_F(SoftwareOutputTest, CallerDataModeRecordsTheFormatAndAllocatesNoData) {
  const AudioWaveFormat w = Wave(kSampleFormatFloat, 1, 512);
  SoftwareSample* sample = nullptr;
  ASSERT_EQ(output_->CreateSample(kSampleModeCallerData, &w, &sample), kAudioOk);
  EXPECT_EQ(sample->data, nullptr);
  EXPECT_EQ(sample->dataAllocation, nullptr);
  EXPECT_EQ(sample->format, kSampleFormatFloat);
  EXPECT_EQ(sample->lengthSamples, 512u);
  SoftwareOutput::ReleaseSample(sample);
}

struct SampleRefusal {
  const char* name;
  int32_t format;
  int32_t channels;
  uint32_t length;
  AudioResult expected;
};

// Joining the fixture with the parameter interface gives each refusal its own system and output,
// and TearDown's leak check with them.
class SampleRefusals : public SoftwareOutputTest, public ::testing::WithParamInterface<SampleRefusal> {};

TEST_P(SampleRefusals, AreAnsweredBeforeAnythingIsAllocated) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  const AudioWaveFormat w = Wave(GetParam().format, GetParam().channels, GetParam().length);
  SoftwareSample* sample = nullptr;
  EXPECT_EQ(output_->CreateSample(0, &w, &sample), GetParam().expected);
  // A refused call must not hand out a half-made sample, which the caller would have no reason to
  // release.
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

// Unsupported formats and bad sizes have different results, so the first three rows keep their
// channel counts valid. The last row asks for 0x10000000 samples x 16 channels x 4 bytes, which is
// 2^34 bytes; cut to 32 bits that would be 0 and look like a tiny request.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRefusals,
    ::testing::Values(SampleRefusal{"BlockAdpcmFormat6", kSampleFormatAdpcm4, 2, 1000, kAudioUnsupported},
                    SampleRefusal{"Format8", kSampleFormatAdpcm, 1, 1000, kAudioUnsupported},
                    SampleRefusal{"Format13", 13, 1, 1000, kAudioUnsupported},
                    SampleRefusal{"SeventeenChannels", kSampleFormatPcm16, 17, 100, kAudioInvalidArgument},
                    SampleRefusal{"NoChannels", kSampleFormatPcm16, 0, 100, kAudioInvalidArgument},
                    SampleRefusal{"DataBeyond32Bits", kSampleFormatFloat, 16, 0x10000000u, kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<SampleRefusal>& info) { return std::string(info.param.name); });

TEST_F(SoftwareOutputTest, ChannelsNeedASystemAndABoundedCount) {
  SoftwareOutput* orphan = nullptr;
  // An output may be created without a system; only asking it for channels fails.
  ASSERT_EQ(SoftwareOutput::Create(nullptr, &orphan), kAudioOk);
  EXPECT_EQ(orphan->InitChannels(4), kAudioNotInitialised);
  SoftwareOutput::Destroy(orphan);
  // Zero channels is a success that builds no pool, so code using channelPool must allow for null
  // even after kAudioOk.
  EXPECT_EQ(output_->InitChannels(0), kAudioOk);
  EXPECT_EQ(output_->channelPool, nullptr);
  EXPECT_EQ(output_->InitChannels(-1), kAudioInvalidArgument);
  EXPECT_EQ(output_->InitChannels(kMixChannelMaxCount + 1), kAudioInvalidArgument);
  ASSERT_EQ(output_->InitChannels(4), kAudioOk);
  ASSERT_NE(output_->channelPool, nullptr);
  EXPECT_EQ(output_->channelPool->GetCount(), 4);
  // The pool's table and GetChannel must agree on order, and each channel carries its own position
  // and a pointer back to its pool.
  MixChannel** table = nullptr;
  ASSERT_EQ(output_->channelPool->GetTable(&table), kAudioOk);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i], output_->GetChannel(i));
    EXPECT_EQ(table[i]->index, i);
    EXPECT_EQ(table[i]->pool, output_->channelPool);
  }
  EXPECT_EQ(output_->channelPool->GetTable(nullptr), kAudioInvalidArgument);
}

// Channels 0 and 1 are busy outright and 3 is reserved, so only channel 2 can be had. A request
// for two finds one, reports that count with kAudioNoFreeChannel, and must undo the partial take.
TEST_F(SoftwareOutputTest, ThreeBusyOfFourAskedForTwoGiveTenAndTakeNothing) {
  ASSERT_EQ(output_->InitChannels(4), kAudioOk);
  MixChannelPool* pool = output_->channelPool;
  output_->GetChannel(0)->flags |= kMixChannelInUse;
  output_->GetChannel(1)->flags |= kMixChannelTaken;
  output_->GetChannel(3)->flags |= kMixChannelReserved;  // busy unless reserved ones are allowed
  MixChannel* out[2] = {};
  int32_t found = -1;
  EXPECT_EQ(pool->GetChannels(out, -1, 2, &found, false), kAudioNoFreeChannel);
  EXPECT_EQ(found, 1);
  // The one free channel was given back.
  EXPECT_EQ(output_->GetChannel(2)->flags & (kMixChannelInUse | kMixChannelTaken), 0u);
  EXPECT_NE(output_->GetChannel(2)->flags & kMixChannelFreeAgain, 0u);
  // Allowing reserved channels makes two free: both taken, in table order.
  ASSERT_EQ(pool->GetChannels(out, -1, 2, &found, true), kAudioOk);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(out[0], output_->GetChannel(2));
  EXPECT_EQ(out[1], output_->GetChannel(3));
  EXPECT_EQ(out[1]->flags & (kMixChannelInUse | kMixChannelTaken), kMixChannelInUse | kMixChannelTaken);
  // Taking a channel clears the marks it was found with: channel 3 loses its reserved flag.
  EXPECT_EQ(out[1]->flags & (kMixChannelReserved | kMixChannelFreeAgain), 0u);
}

TEST_F(SoftwareOutputTest, ASpecificChannelIsTakenAloneAndItsIndexChecked) {
  ASSERT_EQ(output_->InitChannels(3), kAudioOk);
  MixChannelPool* pool = output_->channelPool;
  MixChannel* out[2] = {};
  int32_t found = 0;
  // Naming a channel can yield one at most, so asking for two is a shortage and not a bad
  // argument.
  EXPECT_EQ(pool->GetChannels(out, 1, 2, &found, false), kAudioNoFreeChannel);
  // With three channels the valid indices are 0 to 2. Since -1 means any channel, -2 is the first
  // negative value refused.
  EXPECT_EQ(pool->GetChannels(out, 3, 1, &found, false), kAudioInvalidArgument);
  EXPECT_EQ(pool->GetChannels(out, -2, 1, &found, false), kAudioInvalidArgument);
  EXPECT_EQ(pool->GetChannels(nullptr, -1, 1, &found, false), kAudioInvalidArgument);
  EXPECT_EQ(pool->GetChannels(out, -1, 0, &found, false), kAudioInvalidArgument);
  // Channel 1 is still available here, so the failed request for two above did not keep it.
  ASSERT_EQ(pool->GetChannels(out, 1, 1, &found, false), kAudioOk);
  EXPECT_EQ(out[0], output_->GetChannel(1));
  EXPECT_EQ(found, 1);
}

TEST_F(SoftwareOutputTest, ThePoolCountsItselfOncePerAccountingPass) {
  ASSERT_EQ(output_->InitChannels(5), kAudioOk);
  MemoryUsageTracker tracker;
  ASSERT_EQ(output_->channelPool->GetMemoryUsed(&tracker), kAudioOk);
  ASSERT_EQ(output_->channelPool->GetMemoryUsed(&tracker), kAudioOk);
  // The pool accounts for itself and its table of pointers, not for the MixChannel objects the
  // table points to.
  const int64_t expected = static_cast<int64_t>(sizeof(MixChannelPool) + 5 * sizeof(MixChannel*));
  EXPECT_EQ(tracker.Sum(kMixChannelMemoryType, 0), expected);
  output_->channelPool->GetMemoryUsed(nullptr);  // the clearing pass
  ASSERT_EQ(output_->channelPool->GetMemoryUsed(&tracker), kAudioOk);
  // The tracker keeps its earlier sum, so counting again after the clearing pass doubles it.
  // Without that pass the pool would still be marked as counted and add nothing.
  EXPECT_EQ(tracker.Sum(kMixChannelMemoryType, 0), 2 * expected);
}

TEST_F(SoftwareOutputTest, TheChannelProviderMakesAndReleasesItsChannels) {
  ChannelProvider* provider = nullptr;
  ASSERT_EQ(ChannelProvider::Create(system_, &provider), kAudioOk);
  ASSERT_EQ(provider->InitChannels(6), kAudioOk);
  EXPECT_EQ(provider->channelPool->GetCount(), 6);
  ASSERT_EQ(provider->ReleaseChannels(), kAudioOk);
  EXPECT_EQ(provider->channelPool, nullptr);
  ChannelProvider::Destroy(provider);
}

}  // namespace
}  // namespace orrery::software_output_tests
