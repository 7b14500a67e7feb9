// The interleaved sub-sound container: its lock presents the sub-sounds'
// samples alternating in one staged region, its setters reach every
// sub-sound, and release is refused while the busy marks are set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/SubSoundContainer.h"

namespace orrery::sub_sound_container_tests {
namespace {

class Container : public ::testing::Test {
 protected:
  // Taken before each test and compared after it, so a container or sub-sound that is not given
  // back fails the test that left it.
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override { EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_); }

  // A mono sound of n samples of a format whose bytes are a known pattern.
  AudioSound* Member(int32_t format, uint32_t samples, uint8_t seed) {
    AudioSound* s = nullptr;
    EXPECT_EQ(AllocateSound(nullptr, false, &s), kAudioOk);
    // The output object is a local that just makes the sample; the sample stays with the sound
    // after maker is gone.
    SoftwareOutput maker;
    AudioWaveFormat wave;
    wave.format = format;
    wave.channels = 1;
    wave.lengthSamples = samples;
    EXPECT_EQ(maker.CreateSample(0, &wave, &s->sample), kAudioOk);
    uint8_t* bytes = static_cast<uint8_t*>(s->sample->data);
    // The sum wraps at 256: seed 50 gives 71 at byte 3 and 4 at byte 30. The seeds used together
    // in the lock test differ by less than 256, so two sub-sounds never hold the same byte at the
    // same offset and a mix-up of members shows.
    for (uint32_t i = 0; i < s->sample->dataBytes; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    s->format = format;
    s->channels = 1;
    s->length = samples;
    // Starts out as 2D and not looping, so the setter test can see both bits change.
    s->mode = kModeSoftware | kMode2D | kModeLoopOff;
    return s;
  }
  uint64_t poolBefore_ = 0;
};

// One sample layout: how many mono sub-sounds there are, and how many bytes of each one stand
// together before the next one's turn.
struct InterleaveCase {
  const char* name;
  int32_t format;
  int32_t members;
  uint32_t unit;  // bytes interleaved at a time
};

class ContainerLock : public Container, public ::testing::WithParamInterface<InterleaveCase> {};

TEST_P(ContainerLock, ALargeLockGivesOneStagedRegionOfAlternatingUnits) {
  const InterleaveCase& c = GetParam();
  SubSoundContainer* container = nullptr;
  ASSERT_EQ(SubSoundContainer::Create(nullptr, c.members, &container), kAudioOk);
  // The container does not take these from its members in this test, so they are set by hand. Each
  // sub-sound is mono, hence one channel for each member.
  container->format = c.format;
  container->channels = c.members;
  container->length = 20000;
  for (int32_t j = 0; j < c.members; ++j) {
    ASSERT_EQ(container->SetMember(j, Member(c.format, 20000, static_cast<uint8_t>(j * 50))), kAudioOk);
  }
  void* first = nullptr;
  // Filled with values that are wrong on purpose, so the checks below prove that the lock itself
  // writes null and zero for the second region.
  void* second = &first;
  uint32_t firstLength = 0;
  uint32_t secondLength = 99;
  ASSERT_EQ(container->Lock(0, 40000, &first, &second, &firstLength, &secondLength), kAudioOk);
  const uint32_t frame = c.unit * static_cast<uint32_t>(c.members);
  // A lock gives at most what the staging block holds, cut down to whole frames so that no frame
  // is split. With frames of 6 bytes, for instance, a block of 100 bytes would give 96.
  EXPECT_EQ(firstLength, kContainerStagingBytes - kContainerStagingBytes % frame);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(secondLength, 0u);
  const uint8_t* staged = static_cast<const uint8_t*>(first);
  for (uint32_t u = 0; u < firstLength / frame; ++u) {
    for (int32_t j = 0; j < c.members; ++j) {
      const uint8_t* from = static_cast<const uint8_t*>(container->members[j]->sample->data) + u * c.unit;
      // With two 16-bit members, unit 5 of member 1 is found at byte (5 * 2 + 1) * 2 = 22 of the
      // staged region and comes from byte 10 of that member's own data.
      ASSERT_EQ(0, std::memcmp(staged + (u * c.members + static_cast<uint32_t>(j)) * c.unit, from, c.unit))
          << "unit " << u << " member " << j;
    }
  }
  // The unlock gets back exactly the pointers and lengths that the lock returned.
  EXPECT_EQ(container->Unlock(first, second, firstLength, secondLength), kAudioOk);
  EXPECT_EQ(container->Release(true), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Formats, ContainerLock,
                         ::testing::Values(InterleaveCase{"TwoPcm16", 2, 2, 2}, InterleaveCase{"ThreePcm8", 1, 3, 1},
                                           InterleaveCase{"TwoPcm24", 3, 2, 3}, InterleaveCase{"FourFloat", 5, 4, 4},
                                           InterleaveCase{"TwoIma", 7, 2, 4}),
                         [](const ::testing::TestParamInfo<InterleaveCase>& info) {
                           // The name becomes part of the test's name, so it may hold letters and
                           // digits but no spaces or dashes.
                           return std::string(info.param.name);
                         });

TEST_F(Container, SettersReachEverySubSound) {
  SubSoundContainer* container = nullptr;
  ASSERT_EQ(SubSoundContainer::Create(nullptr, 3, &container), kAudioOk);
  container->format = 2;
  // Container and members all have 100 samples, so the loop points set below lie inside each of
  // them.
  container->length = 100;
  container->loopLength = 100;
  for (int32_t j = 0; j < 3; ++j) ASSERT_EQ(container->SetMember(j, Member(2, 100, 1)), kAudioOk);
  ASSERT_EQ(container->SetMode(kModeLoopNormal | kMode3D), kAudioOk);
  ASSERT_EQ(container->SetDefaults(22050.0f, 0.5f, 0.25f, 40), kAudioOk);
  ASSERT_EQ(container->SetVariations(1.0f, 0.1f, 0.2f), kAudioOk);
  ASSERT_EQ(container->Set3DMinMaxDistance(2.0f, 50.0f), kAudioOk);
  ASSERT_EQ(container->Set3DConeSettings(10.0f, 20.0f, 0.5f), kAudioOk);
  ASSERT_EQ(container->SetLoopCount(3), kAudioOk);
  // The end point is inclusive: 10 to 19 is a loop of 10 samples, which is the loopLength expected
  // below.
  ASSERT_EQ(container->SetLoopPoints(10, 2, 19, 2), kAudioOk);
  for (int32_t j = 0; j < 3; ++j) {
    const AudioSound* m = container->members[j];
    // The mask leaves out the other mode bits, such as the software bit the members were made
    // with.
    EXPECT_EQ(m->mode & (kModeLoopBits | kMode3D), kModeLoopNormal | kMode3D) << j;
    EXPECT_EQ(m->defaultFrequency, 22050.0f);
    EXPECT_EQ(m->defaultPriority, 40);
    EXPECT_EQ(m->volumeVariation, 0.1f);
    EXPECT_EQ(m->maxDistance, 50.0f);
    EXPECT_EQ(m->coneOutsideAngle, 20.0f);
    EXPECT_EQ(m->loopCount, 3);
    EXPECT_EQ(m->loopStart, 10u);
    EXPECT_EQ(m->loopLength, 10u);
  }
  // A container refusing a value leaves the sub-sounds as they were.
  EXPECT_EQ(container->Set3DMinMaxDistance(5.0f, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(container->members[0]->maxDistance, 50.0f);
  uint32_t total = 0;
  ASSERT_EQ(container->GetMemoryInfo(kMemoryTypeSounds, 0, &total, nullptr), kAudioOk);
  // Strictly more than the container and its staging block, so memory beyond these two has to be
  // counted as well.
  EXPECT_GT(total, sizeof(SubSoundContainer) + kContainerStagingBytes);
  EXPECT_EQ(container->Release(true), kAudioOk);
}

// A busy mark and the result that a release must give while it is set.
struct BusyCase {
  const char* name;
  uint32_t flag;
  AudioResult result;
};

class ContainerRelease : public Container, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(ContainerRelease, IsRefusedWhileBusyAndLeavesEverything) {
  SubSoundContainer* container = nullptr;
  ASSERT_EQ(SubSoundContainer::Create(nullptr, 2, &container), kAudioOk);
  AudioSound* member = Member(2, 10, 0);
  // Slot 1 stays empty, so the release that succeeds at the end also has to cope with a slot that
  // holds nothing.
  ASSERT_EQ(container->SetMember(0, member), kAudioOk);
  // The mark is set by hand and nothing is really being created or loaded, so the refusal depends
  // on the flag alone.
  container->stateFlags |= GetParam().flag;
  EXPECT_EQ(container->Release(true), GetParam().result);
  // The refusal must come before any part is taken down: both objects are still registered and the
  // member is still tied to its container.
  EXPECT_TRUE(LiveObjectIs(AudioObjectKind::kSound, container));
  EXPECT_TRUE(LiveObjectIs(AudioObjectKind::kSound, member));
  EXPECT_EQ(member->parent, container);
  container->stateFlags &= ~GetParam().flag;
  EXPECT_EQ(container->Release(true), kAudioOk);
  // Releasing the container released its member too, so the member's fields must not be read from
  // here on.
  EXPECT_FALSE(LiveObjectIs(AudioObjectKind::kSound, member));
}

INSTANTIATE_TEST_SUITE_P(Marks, ContainerRelease,
                         ::testing::Values(BusyCase{"Creating", kSoundBusyCreating, kAudioReleaseWhileCreating},
                                           BusyCase{"Loading", kSoundBusyLoading, kAudioReleaseWhileLoading}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

TEST_F(Container, CompressedContainersAndFormatsBeyondTheTableAreRefused) {
  SubSoundContainer* container = nullptr;
  ASSERT_EQ(SubSoundContainer::Create(nullptr, 2, &container), kAudioOk);
  container->format = 2;
  container->length = 10;
  void* first = nullptr;
  uint32_t firstLength = 0;
  // The pointer for the first region is required. The calls below pass null for the second region
  // and its length and are still refused for other reasons, so those two may be left out.
  EXPECT_EQ(container->Lock(0, 10, nullptr, nullptr, &firstLength, nullptr), kAudioInvalidArgument);
  container->mode |= kModeCreateCompressed;
  EXPECT_EQ(container->Lock(0, 10, &first, nullptr, &firstLength, nullptr), kAudioUnsupported);
  // Cleared again so that the next refusal can come from the format alone.
  container->mode &= ~kModeCreateCompressed;
  container->format = 12;
  EXPECT_EQ(container->Lock(0, 10, &first, nullptr, &firstLength, nullptr), kAudioUnsupported);
  // The refused create must leave container as it was, because the next line still releases the
  // one made at the top.
  EXPECT_EQ(SubSoundContainer::Create(nullptr, 0, &container), kAudioInvalidArgument);
  EXPECT_EQ(container->Release(true), kAudioOk);
}

}  // namespace
}  // namespace orrery::sub_sound_container_tests
