// Sounds of several sub-sounds through the entry: a codec of the test's own
// (registered through the system's registry, as callers' codecs are)
// reports a bank of 16-bit mono tones with a title tag. Creation makes a
// sub-sound per tone (or only those of the inclusion list), names the sound
// after the tag, and each sub-sound plays on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery::sound_bank_tests {
namespace {

using testing::PlaybackSystem;

constexpr int32_t kBankType = 90;
constexpr const char kBankTitle[] = "three tones";

// "BANK", the tone count (byte), three zero bytes, the frames per tone
// (32-bit), then the tones one after another.
fixtures::Bytes Bank(uint8_t tones, uint32_t frames) {
  // The header is 12 bytes: these eight and the four of the frame count, which BankOpen puts
  // together low byte first. Bank(3, 500) therefore gives 12 + 3 * 500 * 2 = 3012 bytes.
  fixtures::Bytes b = {'B', 'A', 'N', 'K', tones, 0, 0, 0};
  fixtures::Put32(b, frames);
  for (uint32_t t = 0; t < tones; ++t) {
    // Sample i of tone t is 1000 * (t + 1) + i. With 500 frames the tones cover 1000 to 1499, 2000
    // to 2499 and 3000 to 3499, so a sample read from the wrong tone can't match the expected one.
    for (uint32_t i = 0; i < frames; ++i) fixtures::Put16(b, static_cast<uint16_t>(1000 * (t + 1) + i));
  }
  return b;
}

// The codec's own state, kept in the extension area of its instance; the description's
// instanceSize has to leave room for it.
struct BankState {
  // Eight entries are why BankOpen refuses a tone count above 8.
  AudioWaveFormat formats[8];
  uint32_t frames = 0;
  uint32_t remaining = 0;  // bytes of the current tone left to read
};

AudioResult BankOpen(AudioCodec* c, uint32_t, void*) {
  uint8_t header[12] = {};
  uint32_t got = 0;
  // A short read counts as a foreign file, not as a file error.
  if (c->FileRead(header, sizeof(header), &got) != kAudioOk || got != sizeof(header)) return kAudioUnsupported;
  if (std::memcmp(header, "BANK", 4) != 0 || header[4] == 0 || header[4] > 8) return kAudioUnsupported;
  BankState* s = c->Extension<BankState>();
  s->frames = static_cast<uint32_t>(header[8]) | static_cast<uint32_t>(header[9]) << 8 |
              static_cast<uint32_t>(header[10]) << 16 | static_cast<uint32_t>(header[11]) << 24;
  // The upper limit keeps the 32-bit byte sums from wrapping: the end of an eighth tone of 1000000
  // frames lies at 12 + 8 * 2000000 = 16000012.
  if (s->frames == 0 || s->frames > 1000000) return kAudioUnsupported;
  for (int i = 0; i < header[4]; ++i) {
    AudioWaveFormat& f = s->formats[i];
    f = AudioWaveFormat();
    f.format = kSampleFormatPcm16;
    f.channels = 1;
    f.rate = 22050;
    f.lengthSamples = s->frames;
    f.lengthBytes = s->frames * 2;
    f.blockAlign = 2;
  }
  // The codec points into its own extension, so the formats last as long as the codec instance
  // does.
  c->waveFormats = s->formats;
  c->subSoundCount = header[4];
  // The size counts the closing null: 11 letters and one byte more make 12.
  return c->AddTag(1, "TITLE", kBankTitle, sizeof(kBankTitle), kTagDataText, 1);
}
AudioResult BankClose(AudioCodec*) { return kAudioOk; }
// Positions are in samples, as the description's timeUnits says. In a bank of 500 frames, tone 1
// at position 10 seeks to byte 12 + 1000 + 20 = 1032 and leaves 980 bytes. A position equal to the
// frame count is allowed and leaves nothing to read.
AudioResult BankSetPosition(AudioCodec* c, int32_t sub, uint32_t position, uint32_t) {
  BankState* s = c->Extension<BankState>();
  if (position > s->frames) return kAudioPositionOutOfRange;
  s->remaining = (s->frames - position) * 2;
  return c->FileSeek(12 + static_cast<uint32_t>(sub) * s->frames * 2 + position * 2);
}
AudioResult BankRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  BankState* s = c->Extension<BankState>();
  // Without this limit a read at the end of one tone would run on into the samples of the next.
  const uint32_t want = std::min(bytes, s->remaining);
  uint32_t got = 0;
  AudioResult result = want > 0 ? c->FileRead(buffer, want, &got) : kAudioOk;
  s->remaining -= std::min(got, s->remaining);
  *bytesRead = got;
  if (result != kAudioOk) return result;
  // A short read still hands over its bytes: asked for 1500 with 1000 remaining, it reports 1000
  // and the end of file.
  return got < bytes ? kAudioEndOfFile : kAudioOk;
}

class SoundBank : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before Init, so the comparison in TearDown covers the system's own memory as well as
    // the sounds'.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
    PluginRegistry* registry = nullptr;
    ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
    AudioCodecDescription d;
    d.name = "tone bank";
    d.typeId = kBankType;
    d.timeUnits = kTimeUnitSamples;
    d.open = BankOpen;
    d.close = BankClose;
    d.read = BankRead;
    d.setPosition = BankSetPosition;
    // Must be sized for BankState, since each callback that uses the state reaches it through
    // Extension.
    d.instanceSize = CodecInstanceBytes<BankState>();
    ASSERT_EQ(registry->RegisterCodec(&d, nullptr, 100), kAudioOk);
    bytes_ = Bank(3, 500);
  }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // The name argument carries the address of the bank's bytes, so the record's length is the only
  // thing that tells the system where they end. A null inclusion list asks for every tone.
  AudioResult Create(AudioSound** sound, const int32_t* inclusion = nullptr, int32_t count = 0) {
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes_.size());
    info.inclusionList = inclusion;
    info.inclusionCount = count;
    return AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(bytes_.data()), kModeOpenMemory,
                                  &info, sound);
  }
  // Locks the whole tone, 500 samples of 2 bytes, and compares each one. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  static void ExpectTone(AudioSound* sub, uint32_t tone) {
    ASSERT_NE(sub, nullptr);
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(AudioSoundLock(sub, 0, 1000, &data, nullptr, &length, nullptr), kAudioOk);
    ASSERT_EQ(length, 1000u);
    const int16_t* samples = static_cast<const int16_t*>(data);
    for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(1000 * (tone + 1) + i)) << i;
    EXPECT_EQ(AudioSoundUnlock(sub, data, nullptr, length, 0), kAudioOk);
  }
  PlaybackSystem system_;
  fixtures::Bytes bytes_;
  uint64_t poolBefore_ = 0;
};

// Checks the links between parent and children, the data of each tone, the name and the tag, then
// plays one tone to show that a sub-sound works where its parent is refused.
TEST_F(SoundBank, EveryToneBecomesASubSoundAndTheSoundIsNamedByItsTag) {
  AudioSound* sound = nullptr;
  ASSERT_EQ(Create(&sound), kAudioOk);
  int32_t count = 0;
  ASSERT_EQ(sound->GetNumSubSounds(&count), kAudioOk);
  ASSERT_EQ(count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    AudioSound* sub = nullptr;
    ASSERT_EQ(sound->GetSubSound(i, &sub), kAudioOk);
    EXPECT_EQ(sub->parent, sound);
    EXPECT_EQ(sub->indexInParent, i);
    ExpectTone(sub, static_cast<uint32_t>(i));
  }
  char name[64] = {};
  ASSERT_EQ(sound->GetName(name, sizeof(name)), kAudioOk);
  EXPECT_STREQ(name, kBankTitle);
  int32_t tags = 0;
  ASSERT_EQ(sound->GetNumTags(&tags, nullptr), kAudioOk);
  EXPECT_EQ(tags, 1);
  // A sound of sub-sounds without a sentence has nothing to play itself.
  AudioChannelHandle h = 0;
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioNoPlayableSubSounds);
  AudioSound* second = nullptr;
  ASSERT_EQ(sound->GetSubSound(1, &second), kAudioOk);
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, second, false, &h), kAudioOk);
  // Tone 1 begins with the sample 2000, so the first mixed value should be 2000 / 32768 * 0.7071,
  // about 0.0432.
  system_.MixBlock();
  // 22050 Hz tones at 48 kHz: the first output frame is the tone's first.
  EXPECT_NEAR(system_.At(0, 0), 2000.0f / 32768.0f * 0.70710678f, 1e-6);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);  // stops the sub-sound's channel too
  bool busy = true;
  EXPECT_NE(AudioChannelIsBusy(h, &busy), kAudioOk);
}

TEST_F(SoundBank, OnlyTheInclusionListsSubSoundsAreMade) {
  // The list is out of order on purpose of the check: tones 2 and 0 must still land at their own
  // indices, not at their places in the list.
  const int32_t only[3] = {2, 0, 7};  // 7 names no tone: skipped
  AudioSound* sound = nullptr;
  ASSERT_EQ(Create(&sound, only, 3), kAudioOk);
  AudioSound* sub = nullptr;
  ASSERT_EQ(sound->GetSubSound(0, &sub), kAudioOk);
  ExpectTone(sub, 0);
  ASSERT_EQ(sound->GetSubSound(1, &sub), kAudioOk);
  // A tone left out keeps its index: the call succeeds and gives null.
  EXPECT_EQ(sub, nullptr);
  ASSERT_EQ(sound->GetSubSound(2, &sub), kAudioOk);
  ExpectTone(sub, 2);
  // Counts the sub-sounds really made, not the slots.
  EXPECT_EQ(sound->subSoundsUsed, 2);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(SoundBank, ABankCutShortGivesOneResultAndLeavesNothing) {
  // Taken with the system already running, so it measures this creation alone.
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  bytes_.resize(12 + 700);  // the second tone stops half-way; the third is missing
  AudioSound* sound = nullptr;
  const AudioResult result = Create(&sound);
  // Either outcome is accepted, but each has its rule: a success must give a usable sound, a
  // failure must give null.
  if (result == kAudioOk) {
    AudioSound* third = nullptr;
    ASSERT_EQ(sound->GetSubSound(2, &third), kAudioOk);
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(AudioSoundLock(third, 0, 1000, &data, nullptr, &length, nullptr), kAudioOk);
    // The third tone would begin at byte 2012, past the 712 bytes kept, so its samples have to be
    // silence and not leftover memory.
    for (uint32_t i = 0; i < length / 2; ++i) ASSERT_EQ(static_cast<const int16_t*>(data)[i], 0) << i;
    EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  } else {
    EXPECT_EQ(sound, nullptr);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

}  // namespace
}  // namespace orrery::sound_bank_tests
