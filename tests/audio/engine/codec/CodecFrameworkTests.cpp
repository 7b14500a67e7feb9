/*
 * Checks the layer between the engine and its codecs: the choice of a codec by probing, the unit
 * conversion and decode buffer around a codec's callbacks, and the tag list. The probing tests
 * register fake codecs that behave as gScripts tells them and log their callbacks in gCalls, so
 * both the order and the arguments can be compared. The tests of single operations skip the
 * registry and call a hand-built AudioCodec whose callbacks record into gSeen. These globals are
 * shared, so each fixture resets the ones it uses in SetUp. The tag tests work on a TagList
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery::codec_framework_tests {
namespace {

// A test codec whose behaviour and observations are kept per codec type.
struct Script {
  // Returned by TestOpen after it has looked at the file, so a codec that refuses still leaves its
  // observations.
  AudioResult openResult = kAudioOk;
  int32_t subSounds = 0;
  uint8_t firstByteSeen = 0;
  // Starts at a value no small file can give, so a codec that was never opened is not mistaken for
  // one that saw position 0.
  uint32_t tellAtOpen = 0xFFFFFFFF;
};
std::vector<std::string> gCalls;
// Indexed by the type id modulo 8: types 41, 42 and 43 use entries 1, 2 and 3. Two types with the
// same remainder would share a script.
Script gScripts[8];

// Lives in the extra memory of the codec instance, so the formats last as long as the codec that
// points to them. A script must not ask for more sub-sounds than there are entries here.
struct TestState {
  AudioWaveFormat formats[3];
};

int32_t Slot(AudioCodec* c) { return c->description.typeId % 8; }

AudioResult TestOpen(AudioCodec* c, uint32_t, void*) {
  Script& s = gScripts[Slot(c)];
  gCalls.push_back("open " + std::to_string(c->description.typeId));
  // The position is noted before the read below moves it. That read leaves the file one byte
  // further on, so the probe has to set it back before the next codec opens.
  c->FileTell(&s.tellAtOpen);
  uint32_t got = 0;
  c->FileRead(&s.firstByteSeen, 1, &got);
  if (s.openResult != kAudioOk) return s.openResult;
  TestState* state = c->Extension<TestState>();
  for (AudioWaveFormat& f : state->formats) {
    f.format = 2;
    f.channels = 2;
    f.rate = 44100;
    // One second of 16-bit stereo: 44100 frames of 4 bytes are 176400 bytes.
    f.lengthBytes = 176400;
    f.lengthSamples = 44100;
  }
  c->waveFormats = state->formats;
  c->subSoundCount = s.subSounds;
  return kAudioOk;
}
AudioResult TestClose(AudioCodec*) { return kAudioOk; }
AudioResult TestWaveFormat(AudioCodec* c, int32_t index, AudioWaveFormat* out) {
  gCalls.push_back("format " + std::to_string(index));
  // Logs the request and leaves the answer to the engine's default, so the formats set in TestOpen
  // are the ones the probe gets.
  return DefaultGetWaveFormat(c, index, out);
}
AudioResult TestCreated(AudioCodec*, int32_t sub, void*) {
  gCalls.push_back("created " + std::to_string(sub));
  return kAudioOk;
}
AudioResult TestSetPosition(AudioCodec*, int32_t sub, uint32_t position, uint32_t unit) {
  gCalls.push_back("position " + std::to_string(sub) + " " + std::to_string(position) + " unit " +
                   std::to_string(unit));
  return kAudioOk;
}

AudioCodecDescription TestCodec(int32_t type) {
  AudioCodecDescription d;
  d.name = "test";
  d.typeId = type;
  d.timeUnits = kTimeUnitSamples;
  d.open = TestOpen;
  d.close = TestClose;
  d.getWaveFormat = TestWaveFormat;
  d.soundCreated = TestCreated;
  d.setPosition = TestSetPosition;
  // Makes room for TestState behind the codec. TestOpen writes to that memory through Extension,
  // so it must not run without this size.
  d.instanceSize = CodecInstanceBytes<TestState>();
  return d;
}

// Gives each test an empty registry and an open 64-byte memory file. Probe can be called several
// times in a test: it drops the previous codec and log first and uses the same file again.
class CodecProbing : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    for (Script& s : gScripts) s = Script();
    ASSERT_EQ(PluginRegistry::Create(&registry_), kAudioOk);
    // Each byte holds its own offset, so the value a codec reads tells where in the file it was
    // reading.
    for (int i = 0; i < 64; ++i) data_[i] = static_cast<uint8_t>(i);
    file_.SetMemory(data_, sizeof(data_));
    file_.Init(nullptr, 0, 16);
    ASSERT_EQ(file_.Open(nullptr, 0, false, nullptr, 0), kAudioOk);
  }
  void TearDown() override {
    // The codec goes before the registry it was registered in.
    if (result_.codec != nullptr) result_.codec->Discard();
    registry_->Release();
  }
  void Register(int32_t type, uint32_t priority) {
    AudioCodecDescription d = TestCodec(type);
    ASSERT_EQ(registry_->RegisterCodec(&d, nullptr, priority), kAudioOk);
  }
  AudioResult Probe(uint32_t mode, AudioCreateSoundInfo* info) {
    // Discarded and not released, because releasing a codec closes the file it read and file_ is
    // needed for the next probe.
    if (result_.codec != nullptr) result_.codec->Discard();
    result_.codec = nullptr;
    gCalls.clear();
    return ProbeCodecs(registry_, nullptr, &file_, mode, info, &result_);
  }

  PluginRegistry* registry_ = nullptr;
  uint8_t data_[64];
  AudioFileKind1 file_;
  CodecProbeResult result_;
};

// Follows one whole probe. Codec 41 refuses, 42 accepts, and 43 must not be opened at all, which
// the comparison of the complete log also covers.
TEST_F(CodecProbing, TheAcceptingCodecSeesOpenAtTheCreationOffsetThenFormatCreatedPerSubSoundAndPositionZero) {
  Register(41, 700);  // refuses
  Register(42, 800);
  Register(43, 900);
  gScripts[41 % 8].openResult = kAudioUnsupported;
  gScripts[42 % 8].subSounds = 2;
  AudioCreateSoundInfo info;
  info.fileOffset = 10;
  ASSERT_EQ(Probe(0, &info), kAudioOk);
  ASSERT_NE(result_.codec, nullptr);
  EXPECT_EQ(result_.codec->description.typeId, 42);
  // Positions count from the creation offset: the codec sees 0 while the byte it reads is number
  // 10 of the file.
  EXPECT_EQ(gScripts[42 % 8].tellAtOpen, 0u);
  EXPECT_EQ(gScripts[42 % 8].firstByteSeen, 10);  // the first byte of the sound's data
  EXPECT_EQ(gScripts[41 % 8].firstByteSeen, 10);
  // After the accepting open come the format, one created call for each of the two sub-sounds, and
  // a seek of sub-sound 0 to the start in samples. A call too many or out of order fails the
  // comparison.
  std::vector<std::string> expected = {"open 41", "open 42", "format 0", "created 0", "created 1",
                                       "format 0", "position 0 0 unit 2"};
  EXPECT_EQ(gCalls, expected);
  EXPECT_EQ(result_.format.rate, 44100);
}

struct OpenOutcome {
  const char* name;
  AudioResult firstResult;
  AudioResult probeResult;
  bool secondTried;
};

class OpenOutcomes : public CodecProbing, public ::testing::WithParamInterface<OpenOutcome> {};

// Codec 42 would accept in every case, so whether it was opened depends only on the result of 41.
// A file that ends early counts as not being of this format, as a codec may need more bytes than a
// short file of another kind has.
TEST_P(OpenOutcomes, OnlyNotThisFormatAndEndOfDataMoveOnToTheNextCodec) {
  Register(41, 600);
  Register(42, 700);
  gScripts[41 % 8].openResult = GetParam().firstResult;
  EXPECT_EQ(Probe(0, nullptr), GetParam().probeResult);
  bool tried = std::find(gCalls.begin(), gCalls.end(), "open 42") != gCalls.end();
  EXPECT_EQ(tried, GetParam().secondTried);
}

// When the first codec's failure ends the search, the probe returns that same result rather than a
// general one.
INSTANTIATE_TEST_SUITE_P(Results, OpenOutcomes,
                         ::testing::Values(OpenOutcome{"NotThisFormat", kAudioUnsupported, kAudioOk, true},
                                         OpenOutcome{"EndedEarly", kAudioEndOfFile, kAudioOk, true},
                                         OpenOutcome{"FileFailed", kAudioFileFailed, kAudioFileFailed, false},
                                         OpenOutcome{"OutOfMemory", kAudioOutOfMemory, kAudioOutOfMemory, false},
                                         OpenOutcome{"InvalidArgument", kAudioInvalidArgument, kAudioInvalidArgument,
                                                     false}),
                         [](const ::testing::TestParamInfo<OpenOutcome>& info) { return std::string(info.param.name); });

TEST_F(CodecProbing, TheLowestPriorityNumberWinsWhenTwoAccept) {
  // The codec with the higher number is registered first, so the order of registration cannot be
  // what makes 42 win.
  Register(43, 900);
  Register(42, 600);
  ASSERT_EQ(Probe(0, nullptr), kAudioOk);
  EXPECT_EQ(result_.codec->description.typeId, 42);
  EXPECT_EQ(gCalls.front(), "open 42");
}

// The record's size field tells how much of it the caller filled in. At 72 the suggested type is
// ignored and codec 42 accepts. At 73 it counts, and as no codec of type 5 is registered, none is
// left to try.
TEST_F(CodecProbing, ASuggestedTypeRestrictsOnlyFromA73ByteRecordOn) {
  Register(42, 600);
  AudioCreateSoundInfo info;
  info.suggestedSoundType = 5;
  info.size = 72;
  EXPECT_EQ(Probe(0, &info), kAudioOk);
  info.size = 73;
  EXPECT_EQ(Probe(0, &info), kAudioUnsupported);
  info.suggestedSoundType = 42;
  EXPECT_EQ(Probe(0, &info), kAudioOk);
}

// The raw and user codecs accept anything here and have lower priority numbers than 42, so they
// would win the first probe if they were not held back without their mode bits.
TEST_F(CodecProbing, RawAndUserCodecsAreTriedOnlyWhenAskedFor) {
  Register(kSoundTypeRaw, 500);
  Register(kSoundTypeUser, 550);
  Register(42, 600);
  ASSERT_EQ(Probe(0, nullptr), kAudioOk);
  EXPECT_EQ(result_.codec->description.typeId, 42);
  ASSERT_EQ(Probe(kModeRawData, nullptr), kAudioOk);
  EXPECT_EQ(result_.codec->description.typeId, kSoundTypeRaw);
  ASSERT_EQ(Probe(kModeUserCreated, nullptr), kAudioOk);
  EXPECT_EQ(result_.codec->description.typeId, kSoundTypeUser);
  // A suggested type never keeps the user codec out.
  AudioCreateSoundInfo info;
  info.suggestedSoundType = 42;
  ASSERT_EQ(Probe(kModeUserCreated, &info), kAudioOk);
  EXPECT_EQ(result_.codec->description.typeId, kSoundTypeUser);
}

TEST(CodecDefaults, TheDefaultWaveFormatAnswersWithoutFormatsAndPastASingleSound) {
  AudioCodec codec;
  AudioWaveFormat out;
  // Having no formats at all is told apart from a wrong index, which gives kAudioInvalidArgument
  // below.
  EXPECT_EQ(DefaultGetWaveFormat(&codec, 0, &out), kAudioExhausted);
  AudioWaveFormat one;
  one.rate = 8000;
  codec.waveFormats = &one;
  // subSoundCount is still 0, which means a single sound, so index 0 is the only valid one.
  EXPECT_EQ(DefaultGetWaveFormat(&codec, 1, &out), kAudioInvalidArgument);
  EXPECT_EQ(DefaultGetWaveFormat(&codec, -1, &out), kAudioInvalidArgument);
  ASSERT_EQ(DefaultGetWaveFormat(&codec, 0, &out), kAudioOk);
  EXPECT_EQ(out.rate, 8000);
  // With no hooks set, the two calls answer with fixed results of their own instead of calling
  // through a null pointer. Resetting a buffer that was never made succeeds.
  EXPECT_EQ(codec.RunArgumentlessHook(), kAudioNotPcm);
  EXPECT_EQ(codec.RunValueHook(3), kAudioInvalidHandle);
  EXPECT_EQ(codec.ResetBuffer(), kAudioOk);
}

// ---- instance operations ----
struct Seen {
  int reads = 0;
  uint32_t position = 0;
  uint32_t unit = 0;
  // Neither a sub-sound index nor the -1 that stands for the current one, so a callback that did
  // not run is noticed.
  int32_t sub = -9;
};
Seen gSeen;

AudioResult RecordPosition(AudioCodec*, int32_t sub, uint32_t position, uint32_t unit) {
  gSeen.position = position;
  gSeen.unit = unit;
  gSeen.sub = sub;
  return kAudioOk;
}
// Fills the whole request and starts again from 0 on each call, so a test can see in the bytes
// where one decode ends and the next begins.
AudioResult CountingRead(AudioCodec*, void* buffer, uint32_t bytes, uint32_t* got) {
  gSeen.reads++;
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i);
  *got = bytes;
  return kAudioOk;
}

// Uses a codec built by hand with only the callbacks that are set here. Its format is 16-bit
// stereo at 44100 Hz, so a frame is 4 bytes, and the conversions below rest on that.
class CodecOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen();
    codec_.description.setPosition = RecordPosition;
    codec_.description.read = CountingRead;
    format_.format = 2;
    format_.channels = 2;
    format_.rate = 44100;
    format_.lengthBytes = 1234;
    codec_.waveFormats = &format_;
  }
  // codec_ is a plain member that no test releases, so a decode buffer is given back here by
  // setting its size to 0.
  void TearDown() override { codec_.SetDecodeBuffer(0); }
  AudioCodec codec_;
  AudioWaveFormat format_;
};

struct Conversion {
  const char* name;
  // A mask of the units the codec takes: 1 for milliseconds, 2 for samples and 4 for PCM bytes.
  // The value 10 in the last case contains bit 8, so unit 8 passes through.
  uint32_t accepted;
  uint32_t position;
  uint32_t unit;
  uint32_t expectedPosition;
  uint32_t expectedUnit;
};

class UnitConversions : public CodecOperations, public ::testing::WithParamInterface<Conversion> {};

TEST_P(UnitConversions, ThePositionReachesTheCodecInAUnitItTakes) {
  const Conversion& c = GetParam();
  codec_.description.timeUnits = c.accepted;
  ASSERT_EQ(codec_.SetPosition(0, c.position, c.unit), kAudioOk);
  EXPECT_EQ(gSeen.position, c.expectedPosition);
  EXPECT_EQ(gSeen.unit, c.expectedUnit);
}

// 500 ms at 44100 Hz are 22050 frames, and 4000 PCM bytes at 4 bytes a frame are 1000.
// Milliseconds to bytes passes through frames: 1000 ms are 44100 frames or 176400 bytes, and the
// opposite direction gives 1000 ms again.
INSTANTIATE_TEST_SUITE_P(
    Table, UnitConversions,
    ::testing::Values(Conversion{"MillisecondsToSamples", 2, 500, 1, 22050, 2},
                    Conversion{"PcmBytesToSamplesDivideByFour", 2, 4000, 4, 1000, 2},
                    Conversion{"SamplesToPcmBytes", 4, 1000, 2, 4000, 4},
                    Conversion{"MillisecondsToPcmBytes", 4, 1000, 1, 176400, 4},
                    Conversion{"SamplesToMilliseconds", 1, 44100, 2, 1000, 1},
                    Conversion{"PcmBytesToMilliseconds", 1, 176400, 4, 1000, 1},
                    Conversion{"AcceptedUnitPassesUnchanged", 10, 77, 8, 77, 8}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST_F(CodecOperations, RefusalsOfPositionLengthAndSubSounds) {
  codec_.description.timeUnits = kTimeUnitSamples;
  // Raw bytes of the file have no fixed relation to samples, so they are refused rather than
  // converted when the codec does not take them.
  EXPECT_EQ(codec_.SetPosition(0, 5, kTimeUnitRawBytes), kAudioUnsupported);
  AudioWaveFormat formats[2] = {format_, format_};
  codec_.waveFormats = formats;
  codec_.subSoundCount = 2;
  // Two sub-sounds have the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(codec_.SetPosition(2, 0, kTimeUnitSamples), kAudioPositionOutOfRange);
  ASSERT_EQ(codec_.SetPosition(1, 0, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(codec_.currentSubSound, 1);
  ASSERT_EQ(codec_.SetPosition(-1, 0, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(gSeen.sub, 1);  // the current sub-sound
  codec_.description.setPosition = nullptr;
  EXPECT_EQ(codec_.SetPosition(0, 0, kTimeUnitSamples), kAudioNotSupported);
  // Starts at 99 so that the zero checked below shows that a failed GetLength clears its output.
  // The length in raw bytes needs no callback, as it comes from the format's lengthBytes.
  uint32_t value = 99;
  EXPECT_EQ(codec_.GetLength(&value, kTimeUnitSamples), kAudioNotSupported);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(codec_.GetLength(&value, kTimeUnitRawBytes), kAudioOk);
  EXPECT_EQ(value, 1234u);
  EXPECT_EQ(codec_.GetPosition(&value, kTimeUnitSamples), kAudioNotSupported);
  codec_.description.getPosition = [](AudioCodec*, uint32_t* p, uint32_t) -> AudioResult {
    *p = 5;
    return kAudioOk;
  };
  // Reading the position does no conversion: a unit outside timeUnits is refused, although
  // SetPosition would turn milliseconds into samples for the same codec.
  EXPECT_EQ(codec_.GetPosition(&value, kTimeUnitMilliseconds), kAudioUnsupported);
  EXPECT_EQ(codec_.GetPosition(&value, kTimeUnitSamples), kAudioOk);
}

TEST_F(CodecOperations, ADecodeBufferReadsOnceAndServesTheRequestsThatFitInIt) {
  ASSERT_EQ(codec_.SetDecodeBuffer(4096), kAudioOk);
  uint8_t piece[100];
  uint32_t got = 0;
  std::vector<uint8_t> all;
  // 40 requests of 100 bytes use 4000 of the 4096 decoded bytes, so one call of the read callback
  // must serve them all.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(codec_.Read(piece, 100, &got), kAudioOk);
    ASSERT_EQ(got, 100u);
    all.insert(all.end(), piece, piece + 100);
  }
  EXPECT_EQ(gSeen.reads, 1);  // 4000 bytes from one decode of 4096
  // Only 96 bytes are left, so this request takes them and 4 more from a second decode. If the
  // rest were thrown away, byte 4000 would be 0 instead of 160.
  ASSERT_EQ(codec_.Read(piece, 100, &got), kAudioOk);
  all.insert(all.end(), piece, piece + 100);
  EXPECT_EQ(gSeen.reads, 2);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<uint8_t>(i % 4096)) << i;
  // The second decode left a used-up part at the front of the buffer. The reset sets the cursor
  // back to 0.
  ASSERT_EQ(codec_.ResetBuffer(), kAudioOk);
  EXPECT_EQ(codec_.decodeCursor, 0u);
}

// ---- tags ----
class SoundTagList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TagList::Create(&list_), kAudioOk); }
  void TearDown() override { list_->Free(); }
  TagList* list_ = nullptr;
};

TEST_F(SoundTagList, AUniqueTagReplacesItsNamesakeAndIsMarkedUpdated) {
  ASSERT_EQ(list_->Add(1, "title", "first", 5, kTagDataText, true), kAudioOk);
  SoundTagInfo info;
  // Without this read the mark from the first Add would still be set, and the count of updated
  // tags below would not prove that the replacement sets it.
  ASSERT_EQ(list_->Get("title", 0, &info), kAudioOk);  // reading clears the mark
  ASSERT_EQ(list_->Add(1, "title", "second", 6, kTagDataText, true), kAudioOk);
  int32_t count = 0, updated = 0;
  ASSERT_EQ(list_->Count(&count, &updated), kAudioOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(updated, 1);
  ASSERT_EQ(list_->Get(nullptr, 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "second");
  EXPECT_TRUE(info.updated);
  // Another kind of the same name is a tag of its own; without unique a
  // second tag is added.
  ASSERT_EQ(list_->Add(2, "title", "x", 1, kTagDataText, true), kAudioOk);
  ASSERT_EQ(list_->Add(1, "title", "y", 1, kTagDataText, false), kAudioOk);
  ASSERT_EQ(list_->Count(&count, nullptr), kAudioOk);
  // The three are "second" and "y" of kind 1 and "x" of kind 2. The last Add did not ask to be
  // unique, so it left its namesake in place.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(list_->Get(nullptr, 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "y");  // the newest first
}

TEST_F(SoundTagList, GetOfChangedTagsReturnsEachOnceThenNotFoundUntilOneChanges) {
  ASSERT_EQ(list_->Add(1, "artist", "a", 1, kTagDataText, true), kAudioOk);
  ASSERT_EQ(list_->Add(1, "title", "t", 1, kTagDataText, true), kAudioOk);
  SoundTagInfo info;
  // Index -1 asks for the next tag that is marked as changed, and reading clears the mark, which
  // is what ends the loop. The newest tag comes first, so "title" is read before "artist".
  std::vector<std::string> names;
  while (list_->Get(nullptr, -1, &info) == kAudioOk) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"title", "artist"}));
  EXPECT_EQ(list_->Get(nullptr, -1, &info), kAudioTagNotFound);
  // Replacing a tag marks it again. "title" has been read and not changed since, so "artist" is
  // the only one returned.
  ASSERT_EQ(list_->Add(1, "artist", "b", 1, kTagDataText, true), kAudioOk);
  ASSERT_EQ(list_->Get(nullptr, -1, &info), kAudioOk);
  EXPECT_STREQ(info.name, "artist");
  EXPECT_EQ(list_->Get(nullptr, -1, &info), kAudioTagNotFound);
  EXPECT_EQ(list_->Get("none", 0, &info), kAudioTagNotFound);
  // Two tags are in the list, so index 2 is one past the end.
  EXPECT_EQ(list_->Get(nullptr, 2, &info), kAudioTagNotFound);
}

TEST_F(SoundTagList, TextTagsStoreTheirTerminatorsAndRawTagsExactly) {
  ASSERT_EQ(list_->Add(1, "text", "hello", 5, kTagDataText, false), kAudioOk);
  const char16_t wide[] = u"hello";
  // The size is in bytes and leaves out the terminator: five 16-bit characters are 10 bytes. The
  // stored tag has 12, as a wide terminator takes two.
  ASSERT_EQ(list_->Add(1, "wide", wide, 10, kTagDataWideText, false), kAudioOk);
  const uint8_t raw[3] = {1, 2, 3};
  ASSERT_EQ(list_->Add(1, "raw", raw, 3, kTagDataBinary, false), kAudioOk);
  SoundTagInfo info;
  ASSERT_EQ(list_->Get("text", 0, &info), kAudioOk);
  EXPECT_EQ(info.dataSize, 6u);
  EXPECT_EQ(static_cast<const uint8_t*>(info.data)[5], 0);
  ASSERT_EQ(list_->Get("wide", 0, &info), kAudioOk);
  EXPECT_EQ(info.dataSize, 12u);
  EXPECT_EQ(static_cast<const uint8_t*>(info.data)[10], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(info.data)[11], 0);
  ASSERT_EQ(list_->Get("raw", 0, &info), kAudioOk);
  // Binary data gets no terminator, because its size has to match what the file held.
  EXPECT_EQ(info.dataSize, 3u);
  // A replaced text keeps its terminator.
  ASSERT_EQ(list_->Add(1, "text", "hi", 2, kTagDataText, true), kAudioOk);
  ASSERT_EQ(list_->Get("text", 0, &info), kAudioOk);
  EXPECT_EQ(info.dataSize, 3u);
  EXPECT_STREQ(static_cast<const char*>(info.data), "hi");
}

TEST_F(SoundTagList, MergeMovesEveryTagAndUniqueOnesReplaceTheirNamesakes) {
  TagList* other = nullptr;
  ASSERT_EQ(TagList::Create(&other), kAudioOk);
  ASSERT_EQ(list_->Add(1, "title", "old", 3, kTagDataText, false), kAudioOk);
  // The unique flag travels with the tag being moved. The "title" already in the list was added
  // without it and is replaced all the same.
  ASSERT_EQ(other->Add(1, "title", "new", 3, kTagDataText, true), kAudioOk);
  ASSERT_EQ(other->Add(1, "comment", "c", 1, kTagDataText, false), kAudioOk);
  ASSERT_EQ(list_->Merge(other), kAudioOk);
  int32_t count = 0;
  ASSERT_EQ(other->Count(&count, nullptr), kAudioOk);
  // The tags are moved and not copied, so the source list ends up empty. The list object itself
  // still belongs to the test, which frees it at the end.
  EXPECT_EQ(count, 0);
  ASSERT_EQ(list_->Count(&count, nullptr), kAudioOk);
  EXPECT_EQ(count, 2);
  SoundTagInfo info;
  ASSERT_EQ(list_->Get("title", 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "new");
  other->Free();
}

TEST(CodecTags, TheCodecMakesItsTagListOnTheFirstTag) {
  AudioCodec codec;
  EXPECT_EQ(codec.tags, nullptr);
  ASSERT_EQ(codec.AddTag(1, "title", "t", 1, kTagDataText, 1), kAudioOk);
  ASSERT_NE(codec.tags, nullptr);
  // The second tag must go into the list made by the first. As both are unique and share kind and
  // name, one tag remains.
  ASSERT_EQ(codec.AddTag(1, "title", "u", 1, kTagDataText, 1), kAudioOk);
  int32_t count = 0;
  codec.tags->Count(&count, nullptr);
  EXPECT_EQ(count, 1);
  // The codec is a local variable that is never released, so its tag list has to be freed by hand.
  codec.tags->Free();
}

}  // namespace
}  // namespace orrery::codec_framework_tests
