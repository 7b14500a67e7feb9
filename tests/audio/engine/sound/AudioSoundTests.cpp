// The sound record's own operations on sounds made by the tests: loop
// points, lengths in every unit, defaults and 3D settings, the custom
// rolloff copy, sub-sounds and sentences, sync points, memory counts and the
// refusals of release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/sound/AudioSound.h"

namespace orrery::audio_sound_tests {
namespace {

// Makes sounds for the tests and keeps them in made_. The teardown releases those still listed and
// then expects the engine pool to hold as many bytes as before, so any sound, name, copied array
// or sync point left behind fails the test.
class SoundRecord : public ::testing::Test {
 protected:
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override {
    for (AudioSound* s : made_) {
      if (s != nullptr) s->Release(true);
    }
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // The defaults keep unit conversions easy to follow: at 1000 Hz one sample lasts one
  // millisecond, and a mono sample in format 2 takes two bytes.
  AudioSound* Make(uint32_t length = 1000, int32_t format = 2, int32_t channels = 1, float frequency = 1000.0f) {
    AudioSound* s = nullptr;
    EXPECT_EQ(AllocateSound(nullptr, true, &s), kAudioOk);
    s->length = length;
    s->loopStart = 0;
    // The loop covers the whole sound until a test changes it.
    s->loopLength = length;
    s->format = format;
    s->channels = channels;
    s->defaultFrequency = frequency;
    s->mode = kModeSoftware | kMode2D | kModeLoopOff;
    made_.push_back(s);
    return s;
  }
  // Takes a sound out of the teardown's care, for sounds that the test or a parent will release.
  // Without it the teardown would release the same sound a second time. The entry is set to null
  // and not erased, which is why TearDown skips nulls.
  void Forget(AudioSound* s) {
    for (AudioSound*& m : made_) {
      if (m == s) m = nullptr;
    }
  }
  std::vector<AudioSound*> made_;
  uint64_t poolBefore_ = 0;
};

// ---- loop points ----

struct LoopCase {
  const char* name;
  // Start and end each carry their own unit: 1 is milliseconds, 2 samples and 4 bytes.
  uint32_t start;
  uint32_t startUnit;
  uint32_t end;
  uint32_t endUnit;
  AudioResult result;
  // The loop expected afterwards, in samples. In the refused rows these are the 7 and 9 that the
  // test put there beforehand.
  uint32_t loopStart;
  uint32_t loopLength;
};

class LoopPoints : public SoundRecord, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopPoints, FollowTheRules) {
  const LoopCase& c = GetParam();
  AudioSound* s = Make(1000);
  // Marker values: a refused call must leave both untouched, even when only one of its two points
  // is bad.
  s->loopStart = 7;
  s->loopLength = 9;
  EXPECT_EQ(s->SetLoopPoints(c.start, c.startUnit, c.end, c.endUnit), c.result);
  EXPECT_EQ(s->loopStart, c.loopStart);
  EXPECT_EQ(s->loopLength, c.loopLength);
}

// The end point belongs to the loop, so the length is end - start + 1: 10 to 20 gives 11. A start
// of 5000 in a sound of 1000 samples becomes 0, and with end 500 the length is 501. An end of 5000
// becomes 999, and from 100 that leaves 900. Bytes 20 to 40 are samples 10 to 20 at two bytes
// each. The start must lie below the end, so 999 to 999 is refused, but 0 to 0 stands for the
// whole sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopPoints,
    ::testing::Values(LoopCase{"ZeroToZeroIsTheWholeSound", 0, 2, 0, 2, kAudioOk, 0, 1000},
                      LoopCase{"StartAtTheEndIsRefused", 999, 2, 999, 2, kAudioInvalidArgument, 7, 9},
                      LoopCase{"Inside", 10, 2, 20, 2, kAudioOk, 10, 11},
                      LoopCase{"StartBeyondTheLengthBecomesZero", 5000, 2, 500, 2, kAudioOk, 0, 501},
                      LoopCase{"EndBeyondTheLengthBecomesTheLast", 100, 2, 5000, 2, kAudioOk, 100, 900},
                      LoopCase{"Milliseconds", 100, 1, 200, 1, kAudioOk, 100, 101},
                      LoopCase{"Bytes", 20, 4, 40, 4, kAudioOk, 10, 11},
                      LoopCase{"StartAfterEnd", 50, 2, 40, 2, kAudioInvalidArgument, 7, 9},
                      LoopCase{"UnitRawBytes", 0, 8, 10, 2, kAudioUnsupported, 7, 9},
                      LoopCase{"UnitSentence", 0, 2, 10, 0x10000, kAudioUnsupported, 7, 9}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST_F(SoundRecord, LoopPointsReadBackInEveryUnit) {
  AudioSound* s = Make(1000, 2, 2, 1000.0f);
  ASSERT_EQ(s->SetLoopPoints(100, 2, 299, 2), kAudioOk);
  uint32_t start = 0;
  uint32_t end = 0;
  // The two points can be read in different units in one call. The stored loop is start 100 and
  // length 200, so the end reads back as 100 + 200 - 1 = 299.
  ASSERT_EQ(s->GetLoopPoints(&start, 4, &end, 1), kAudioOk);
  EXPECT_EQ(start, 400u);  // 100 stereo 16-bit samples
  EXPECT_EQ(end, 299u);    // milliseconds at 1000 Hz
  EXPECT_EQ(s->GetLoopPoints(&start, 8, &end, 2), kAudioUnsupported);
}

// ---- length ----

struct LengthCase {
  const char* name;
  uint32_t length;
  int32_t format;
  int32_t channels;
  float frequency;
  // The unit asked for. Besides those used for loop points, 0x80000 counts the entries of the
  // sound's sentence.
  uint32_t unit;
  uint32_t expected;
};

class Length : public SoundRecord, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(Length, InTheAskedUnit) {
  const LengthCase& c = GetParam();
  // The row's length goes into the record in samples, and GetLength does the conversion being
  // tested.
  AudioSound* s = Make(c.length, c.format, c.channels, c.frequency);
  uint32_t value = 0;
  ASSERT_EQ(s->GetLength(&value, c.unit), kAudioOk);
  EXPECT_EQ(value, c.expected);
}

// 48000 samples at 48000 Hz are 1000 ms, and 10 stereo samples of three bytes are 10 * 2 * 3 = 60
// bytes. IMA data comes in blocks, so a last block that is only partly used counts in full. A
// frequency of 0 cannot be divided by and gives all ones, and a length that is already all ones
// stays so instead of being converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Length,
    ::testing::Values(LengthCase{"Samples", 1000, 2, 1, 48000.0f, 2, 1000},
                      LengthCase{"Milliseconds", 48000, 2, 1, 48000.0f, 1, 1000},
                      LengthCase{"MillisecondsAtFrequencyZeroAreAllOnes", 1000, 2, 1, 0.0f, 1, 0xFFFFFFFFu},
                      LengthCase{"MillisecondsOfAnOpenLengthAreAllOnes", 0xFFFFFFFFu, 2, 1, 48000.0f, 1, 0xFFFFFFFFu},
                      LengthCase{"BytesOfStereo24", 10, 3, 2, 48000.0f, 4, 60},
                      LengthCase{"BytesOfImaCountWholeBlocks", 65, 7, 2, 48000.0f, 4, 144},
                      LengthCase{"SentenceEntriesOfNone", 100, 2, 1, 48000.0f, 0x80000, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(SoundRecord, OtherUnitsWithoutACodecGive37) {
  AudioSound* s = Make();
  uint32_t value = 0;
  // GetLength calls this unit an invalid argument, while the loop point calls answer unsupported
  // for the same unit.
  EXPECT_EQ(s->GetLength(&value, 8), kAudioInvalidArgument);
  EXPECT_EQ(s->GetLength(nullptr, 2), kAudioInvalidArgument);
}

// ---- defaults and 3D ----

TEST_F(SoundRecord, DefaultsAreClampedAndVariationsOnlyTakeValuesOfZeroOrMore) {
  AudioSound* s = Make();
  // Out-of-range values are clamped, not refused: volume 1.5 becomes 1, pan -3 becomes the lowest
  // pan and priority 300 becomes 256.
  ASSERT_EQ(s->SetDefaults(22050.0f, 1.5f, -3.0f, 300), kAudioOk);
  float f = 0, v = 0, p = 0;
  int32_t priority = 0;
  ASSERT_EQ(s->GetDefaults(&f, &v, &p, &priority), kAudioOk);
  EXPECT_EQ(f, 22050.0f);
  EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(p, kAudioPanLowest);
  EXPECT_EQ(priority, 256);
  ASSERT_EQ(s->SetDefaults(1.0f, -1.0f, 3.0f, -5), kAudioOk);
  // A null out pointer is allowed and skips that value.
  ASSERT_EQ(s->GetDefaults(nullptr, &v, &p, &priority), kAudioOk);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(p, 1.0f);
  EXPECT_EQ(priority, 0);
  ASSERT_EQ(s->SetVariations(10.0f, 0.25f, 0.5f), kAudioOk);
  // A negative value means "leave as it is", so 10 and 0.5 survive, while the 0 for the volume is
  // a real value and replaces 0.25.
  ASSERT_EQ(s->SetVariations(-1.0f, 0.0f, -2.0f), kAudioOk);
  ASSERT_EQ(s->GetVariations(&f, &v, &p), kAudioOk);
  EXPECT_EQ(f, 10.0f);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(p, 0.5f);
}

TEST_F(SoundRecord, DistancesAndConesFollowTheirRules) {
  AudioSound* s = Make();
  // Distances are refused, not clamped, when either is negative or when the minimum exceeds the
  // maximum.
  EXPECT_EQ(s->Set3DMinMaxDistance(-1.0f, 10.0f), kAudioInvalidArgument);
  EXPECT_EQ(s->Set3DMinMaxDistance(1.0f, -10.0f), kAudioInvalidArgument);
  EXPECT_EQ(s->Set3DMinMaxDistance(20.0f, 10.0f), kAudioInvalidArgument);
  EXPECT_EQ(s->Set3DMinMaxDistance(2.0f, 30.0f), kAudioOk);
  float minimum = 0, maximum = 0;
  ASSERT_EQ(s->Get3DMinMaxDistance(&minimum, &maximum), kAudioOk);
  EXPECT_EQ(minimum, 2.0f);
  EXPECT_EQ(maximum, 30.0f);
  // Cone settings are clamped: -5 becomes 0, 400 becomes a full circle and volume 2 becomes 1.
  ASSERT_EQ(s->Set3DConeSettings(-5.0f, 400.0f, 2.0f), kAudioOk);
  float inside = 0, outside = 0, volume = 0;
  ASSERT_EQ(s->Get3DConeSettings(&inside, &outside, &volume), kAudioOk);
  EXPECT_EQ(inside, 0.0f);
  EXPECT_EQ(outside, kAudioFullCircle);
  EXPECT_EQ(volume, 1.0f);
}

TEST_F(SoundRecord, TheCustomRolloffIsCopiedAndChecked) {
  AudioSound* s = Make();
  AudioRolloffPoint points[3] = {{0.0f, 1.5f, 0.0f}, {10.0f, 0.5f, 0.0f}, {20.0f, 0.0f, 0.0f}};
  EXPECT_EQ(s->Set3DCustomRolloff(points, 3), kAudioOk);  // the first point's volume is not checked
  points[1].distance = 99.0f;  // the caller's array changes or goes away: the sound keeps its own
  const AudioRolloffPoint* kept = nullptr;
  int32_t count = 0;
  ASSERT_EQ(s->Get3DCustomRolloff(&kept, &count), kAudioOk);
  ASSERT_EQ(count, 3);
  EXPECT_NE(kept, points);
  EXPECT_EQ(kept[1].distance, 10.0f);
  // Distances must rise from point to point; two points at 5 are refused.
  AudioRolloffPoint equal[2] = {{5.0f, 1.0f, 0.0f}, {5.0f, 0.5f, 0.0f}};
  EXPECT_EQ(s->Set3DCustomRolloff(equal, 2), kAudioInvalidArgument);
  // From the second point on, a volume above 1 is refused, unlike the 1.5 accepted in the first
  // point above.
  AudioRolloffPoint loud[2] = {{0.0f, 1.0f, 0.0f}, {5.0f, 1.5f, 0.0f}};
  EXPECT_EQ(s->Set3DCustomRolloff(loud, 2), kAudioInvalidArgument);
  EXPECT_EQ(s->Set3DCustomRolloff(points, -1), kAudioInvalidArgument);
  ASSERT_EQ(s->Get3DCustomRolloff(&kept, &count), kAudioOk);
  EXPECT_EQ(count, 3);  // refused calls left the copy as it was
  // Null with a count of 0 drops the sound's copy and is not an error.
  ASSERT_EQ(s->Set3DCustomRolloff(nullptr, 0), kAudioOk);
  ASSERT_EQ(s->Get3DCustomRolloff(&kept, &count), kAudioOk);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(count, 0);
}

struct SetModeCase {
  const char* name;
  uint32_t before;
  uint32_t bits;
  uint32_t after;
};

// Starts from a mode written straight into the record, applies SetMode and compares the whole mode
// word, so bits that should have stayed are checked as well.
class SetMode : public SoundRecord, public ::testing::WithParamInterface<SetModeCase> {};

TEST_P(SetMode, KeepsEachChoiceExclusive) {
  AudioSound* s = Make();
  s->mode = GetParam().before;
  ASSERT_EQ(s->SetMode(GetParam().bits), kAudioOk);
  EXPECT_EQ(s->mode, GetParam().after);
}

// Bits that exclude one another form groups, and a new choice replaces the old one in its group.
// In the first row 0x2 and 0x4 compete, 0x2 wins and pushes out 0x1, while 0x40 belongs to no
// group named in the call and stays. The two top bits are copied as given, so 0x80000000 goes
// because the call does not contain it. With 0x20 set, the switch from 0x10 to 0x8 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetMode,
    ::testing::Values(SetModeCase{"FirstLoopBitWins", 0x40 | 0x1, 0x2 | 0x4, 0x40 | 0x2},
                      SetModeCase{"LoopOffWinsOverAll", 0x40 | 0x2, 0x1 | 0x2, 0x40 | 0x1},
                      SetModeCase{"HeadRelativeClearsWorld", 0x80000, 0x40000, 0x40000},
                      SetModeCase{"FirstRolloffLawWins", 0x100000, 0x400000 | 0x4000000, 0x400000},
                      SetModeCase{"TwoSwitchesCopied", 0x80000000, 0x40000000, 0x40000000},
                      SetModeCase{"TwoDClearsThreeD", 0x10, 0x8, 0x8},
                      SetModeCase{"HardwareLocksTheChoice", 0x20 | 0x10, 0x8, 0x20 | 0x10}),
    [](const ::testing::TestParamInfo<SetModeCase>& info) { return std::string(info.param.name); });

// ---- sub-sounds ----

TEST_F(SoundRecord, SubSoundRulesGiveTheirResults) {
  AudioSound* parent = Make(0);
  // The array comes from the engine pool because the parent has to free it on release; the test
  // never does, and the teardown would notice the missing bytes.
  parent->subSounds = static_cast<AudioSound**>(
      GetEnginePool().Alloc(sizeof(AudioSound*) * 3, __FILE__, __LINE__, kMemoryTypeSounds, true));
  parent->subSoundCount = 3;
  AudioSound* a = Make(100);
  AudioSound* b = Make(50);
  // Sub-sounds go with their parent when it is released, so neither may stay on the teardown's
  // list. The second one is detached later and then released by hand.
  Forget(a);
  Forget(b);
  // Three slots make 0 to 2 valid, and the count itself is refused.
  EXPECT_EQ(parent->SetSubSound(3, a), kAudioInvalidArgument);
  ASSERT_EQ(parent->SetSubSound(0, a), kAudioOk);
  EXPECT_EQ(a->parent, parent);
  EXPECT_EQ(parent->subSoundsUsed, 1);
  AudioSound* other = Make(0);
  other->subSounds = static_cast<AudioSound**>(
      GetEnginePool().Alloc(sizeof(AudioSound*), __FILE__, __LINE__, kMemoryTypeSounds, true));
  other->subSoundCount = 1;
  // A sound can sit under one parent at a time, so the slot of another sound refuses it.
  EXPECT_EQ(other->SetSubSound(0, a), kAudioSubSoundHasParent);
  ASSERT_EQ(parent->SetSubSound(1, b), kAudioOk);
  // A sentence lists slot numbers in playing order and may repeat them. Here it plays 50 + 100 +
  // 50 samples, which gives the length of 200, and its three entries are counted with the repeat.
  const int32_t order[3] = {1, 0, 1};
  ASSERT_EQ(parent->SetSubSoundSentence(order, 3), kAudioOk);
  EXPECT_EQ(parent->length, 200u);
  uint32_t entries = 0;
  ASSERT_EQ(parent->GetLength(&entries, 0x80000), kAudioOk);
  EXPECT_EQ(entries, 3u);
  // Each sound from here on breaks one rule against the parent or the sounds already in it:
  // streaming, compressed data, channel count, then software mixing. The parent never takes them,
  // so they stay on the teardown's list.
  AudioSound* stream = Make(10);
  stream->mode |= kModeCreateStream;
  EXPECT_EQ(parent->SetSubSound(2, stream), kAudioSubSoundKindDiffers);
  AudioSound* raw = Make(10);
  raw->mode |= kModeCreateCompressed;
  EXPECT_EQ(parent->SetSubSound(2, raw), kAudioSubSoundKindDiffers);
  AudioSound* wide = Make(10, 2, 2);
  EXPECT_EQ(parent->SetSubSound(2, wide), kAudioUnsupported);
  AudioSound* hardware = Make(10);
  hardware->mode &= ~kModeSoftware;
  EXPECT_EQ(parent->SetSubSound(2, hardware), kAudioNotInThisConfiguration);
  // A parent with a container refuses new sub-sounds because they share data. The pointer is set
  // back to null right after, so that the replacements below are accepted.
  parent->container = parent;
  EXPECT_EQ(parent->SetSubSound(2, Make(10)), kAudioSubSoundsShareData);
  parent->container = nullptr;
  // Replacing slot 1 changes the sentence's length by the difference.
  AudioSound* longer = Make(80);
  Forget(longer);
  // Emptying the slot also clears the old sub-sound's parent, which leaves the test responsible
  // for releasing it.
  ASSERT_EQ(parent->SetSubSound(1, nullptr), kAudioOk);
  EXPECT_EQ(b->parent, nullptr);
  ASSERT_EQ(parent->SetSubSound(1, longer), kAudioOk);
  // Slot 1 occurs twice in the sentence, so its new length of 80 counts twice: 80 + 100 + 80 =
  // 260.
  EXPECT_EQ(parent->length, 100u + 80u + 80u);
  b->Release(true);
  const int32_t bad[1] = {5};
  EXPECT_EQ(parent->SetSubSoundSentence(bad, 1), kAudioInvalidArgument);
  // This sound has no sub-sounds at all, and an empty sentence on it reports that there is nothing
  // to play.
  AudioSound* empty = Make();
  EXPECT_EQ(empty->SetSubSoundSentence(nullptr, 0), kAudioNoPlayableSubSounds);
}

// ---- sync points ----

TEST_F(SoundRecord, SyncPointsSortByOffsetAndEqualOffsetsKeepTheirOrder) {
  AudioSound* s = Make(48000, 2, 1, 48000.0f);
  AudioSyncPoint* points[5] = {};
  ASSERT_EQ(s->AddSyncPointPublic(300, 2, "c", &points[0]), kAudioOk);
  ASSERT_EQ(s->AddSyncPointPublic(100, 2, "a", &points[1]), kAudioOk);
  ASSERT_EQ(s->AddSyncPointPublic(300, 2, "d", &points[2]), kAudioOk);
  ASSERT_EQ(s->AddSyncPointPublic(200, 4, "b", &points[3]), kAudioOk);  // 200 bytes = 100 samples
  ASSERT_EQ(s->AddSyncPointPublic(1, 1, nullptr, &points[4]), kAudioOk);  // 1 ms = 48 samples
  // The refused point must not enter the list, and the count below stays at 5.
  EXPECT_EQ(s->AddSyncPointPublic(1, 8, "x", nullptr), kAudioInvalidArgument);
  int32_t count = 0;
  ASSERT_EQ(s->GetNumSyncPoints(&count), kAudioOk);
  ASSERT_EQ(count, 5);
  // In samples the offsets are 48, 100, 100, 300 and 300. The unnamed point comes first and reads
  // back as an empty name; a was added before b, and c before d, so the ties keep that order.
  const char* order[5] = {"", "a", "b", "c", "d"};
  for (int32_t i = 0; i < count; ++i) {
    AudioSyncPoint* p = nullptr;
    ASSERT_EQ(s->GetSyncPoint(i, &p), kAudioOk);
    char name[16] = {};
    uint32_t offset = 0;
    ASSERT_EQ(s->GetSyncPointInfo(p, name, sizeof(name), &offset, 2), kAudioOk);
    EXPECT_STREQ(name, order[i]) << i;
    // The position stored in the point has to match its index in the sorted list, although the
    // points were added out of order.
    EXPECT_EQ(p->listPosition, i);
  }
  uint32_t offset = 0;
  ASSERT_EQ(s->GetSyncPointInfo(points[3], nullptr, 0, &offset, 1), kAudioOk);
  EXPECT_EQ(offset, 2u);  // 100 samples at 48 kHz, whole milliseconds
  // The call above may omit the name because it asks for the offset; asking for neither is
  // refused.
  EXPECT_EQ(s->GetSyncPointInfo(points[3], nullptr, 0, nullptr, 2), kAudioInvalidArgument);
  AudioSound* other = Make();
  // The refusal leaves the point in its own sound's list, so the delete that follows still
  // succeeds.
  EXPECT_EQ(other->DeleteSyncPoint(points[1]), kAudioSyncPointOfOtherSound);
  ASSERT_EQ(s->DeleteSyncPoint(points[1]), kAudioOk);
  ASSERT_EQ(s->GetNumSyncPoints(&count), kAudioOk);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(s->DeleteSyncPoint(nullptr), kAudioInvalidArgument);
}

TEST_F(SoundRecord, ACallersSyncPointRecordIsUsedInPlaceAndNeverFreed) {
  AudioSound* s = Make();
  // This record lives on the stack, so the sound may link and unlink it but must not free it.
  AudioSyncPoint own;
  AudioSyncPoint* point = &own;
  ASSERT_EQ(s->AddSyncPoint(10, 2, "mine", &point, -1, true), kAudioOk);
  EXPECT_EQ(point, &own);
  EXPECT_TRUE(own.callerStorage);
  // Has to happen before the record goes out of scope, since the teardown releases the sound later
  // and its list would still refer to the dead record.
  ASSERT_EQ(s->DeleteSyncPoint(&own), kAudioOk);
}

// ---- memory and release ----

TEST_F(SoundRecord, MemoryCountsTheRecordItsNameAndItsSyncPoints) {
  AudioSound* s = Make();
  uint32_t total = 0;
  ASSERT_EQ(s->GetMemoryInfo(kMemoryTypeSounds | kMemoryTypeNames | kMemoryTypeSyncPoints, 0, &total, nullptr),
            kAudioOk);
  // Without sync points the count is just the sound record and its name buffer.
  EXPECT_EQ(total, sizeof(AudioSound) + kSoundNameBytes);
  ASSERT_EQ(s->AddSyncPointPublic(5, 2, "named", nullptr), kAudioOk);
  ASSERT_EQ(s->AddSyncPointPublic(6, 2, nullptr, nullptr), kAudioOk);
  MemoryUsageTracker details;
  ASSERT_EQ(s->GetMemoryInfo(kMemoryTypeSyncPoints, 0, &total, &details), kAudioOk);
  // Two points were added, yet four records count: the other two come along once the list is in
  // use, as the total above held none. Only the named point adds a name buffer.
  EXPECT_EQ(total, 4 * sizeof(AudioSyncPoint) + kSoundNameBytes);
  // The point's name is entered under names in the details, although the call asked for sync
  // points alone.
  EXPECT_EQ(details.Sum(kMemoryTypeNames, 0), kSoundNameBytes);
  // Asked twice, counted the same: every pass starts from cleared marks.
  uint32_t again = 0;
  ASSERT_EQ(s->GetMemoryInfo(kMemoryTypeSyncPoints, 0, &again, nullptr), kAudioOk);
  EXPECT_EQ(again, total);
}

struct RefusalCase {
  const char* name;
  // The state flag that makes the sound busy; the test sets it by hand.
  uint32_t flag;
  AudioResult result;
};

class ReleaseRefusal : public SoundRecord, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReleaseRefusal, WhileBusyTheSoundStays) {
  AudioSound* s = Make();
  s->stateFlags |= GetParam().flag;
  EXPECT_EQ(s->Release(true), GetParam().result);
  // A refused release must leave the sound registered as a live object.
  EXPECT_TRUE(LiveObjectIs(AudioObjectKind::kSound, s));
  // Clearing the flag lets the teardown release the sound; otherwise that call would be refused
  // too and the sound would stay in the pool.
  s->stateFlags &= ~GetParam().flag;
}

INSTANTIATE_TEST_SUITE_P(Flags, ReleaseRefusal,
                         ::testing::Values(RefusalCase{"AlreadyReleasing", kSoundReleasing, kAudioInvalidHandle},
                                           RefusalCase{"BeingCreated", kSoundBusyCreating, kAudioReleaseWhileCreating},
                                           RefusalCase{"BeingLoaded", kSoundBusyLoading, kAudioReleaseWhileLoading}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SoundRecord, CodecControlsWithoutACodecGive25AndTheSystemIsReported) {
  AudioSound* s = Make();
  EXPECT_EQ(s->CodecControlInt(1), kAudioUnsupported);
  EXPECT_EQ(s->CodecControlIntFloat(1, 0.5f), kAudioUnsupported);
  EXPECT_EQ(s->CodecControlTwoInts(1, 2), kAudioUnsupported);
  EXPECT_EQ(s->CodecControlFloat(0.5f), kAudioUnsupported);
  int32_t value = 0;
  EXPECT_EQ(s->CodecControlOut(&value), kAudioUnsupported);
  // A non-null dummy pointer, never followed, so the null check below proves that GetSystem wrote
  // its answer. The fixture makes its sounds with no system.
  AudioSystem* system = reinterpret_cast<AudioSystem*>(&value);
  ASSERT_EQ(s->GetSystem(&system), kAudioOk);
  EXPECT_EQ(system, nullptr);
  EXPECT_EQ(s->GetSystem(nullptr), kAudioInvalidArgument);
}

TEST_F(SoundRecord, AReleasedSoundsHandleIsRefused) {
  AudioSound* s = Make();
  // Done before the release, because the teardown would otherwise call Release through a pointer
  // to a sound that is gone.
  Forget(s);
  ASSERT_EQ(s->Release(true), kAudioOk);
  EXPECT_FALSE(LiveObjectIs(AudioObjectKind::kSound, s));
}

// ---- the sorted list ----

TEST(SortedList, InsertsBeforeTheFirstGreaterKeyAndNeverPastTheEnd) {
  // An empty list is a ring of two nodes, head and end, each linked to the other in both
  // directions.
  SortedListNode head;
  SortedListNode end;
  head.next = &end;
  head.previous = &end;
  end.next = &head;
  end.previous = &head;
  // The end carries the highest key, so a search for a greater key reaches it at the latest for
  // any smaller key.
  end.key = 0xFFFFFFFFu;
  SortedListNode nodes[4];
  SortedListNode::InsertByKey(&nodes[0], &head, &end, 5);
  SortedListNode::InsertByKey(&nodes[1], &head, &end, 2);
  SortedListNode::InsertByKey(&nodes[2], &head, &end, 5);
  // No key is greater than this one, not even the end's, so there is no place to insert before and
  // the node stays unlinked.
  SortedListNode::InsertByKey(&nodes[3], &head, &end, 0xFFFFFFFFu);
  // Keys 5, 2 and 5 went in, and the order is now 2, 5, 5.
  EXPECT_EQ(head.next, &nodes[1]);
  EXPECT_EQ(nodes[1].next, &nodes[0]);
  EXPECT_EQ(nodes[0].next, &nodes[2]);  // equal keys in arrival order
  EXPECT_EQ(nodes[2].next, &end);
  EXPECT_FALSE(nodes[3].IsLinked());
  // Joins the two neighbours to each other and resets the node's key to the highest value and its
  // owner to null.
  nodes[0].Unlink();
  EXPECT_EQ(nodes[1].next, &nodes[2]);
  EXPECT_EQ(nodes[0].key, 0xFFFFFFFFu);
  EXPECT_EQ(nodes[0].owner, nullptr);
}

}  // namespace
}  // namespace orrery::audio_sound_tests
