/*
 * Builds Ogg Vorbis streams, opens them through the engine's codec and checks samples, format,
 * tags and results, with a separate reference decode as the measure for the samples. All tests but
 * one derive from a fixture that registers the codec in a harness: they make a stream, open it
 * there, then read, seek or ask for tags and memory. The remaining one drives registry, file and
 * probe itself, because its source has to refuse seeks. The last tests cut or patch valid streams
 * and check which result opening gives.
 */
#include "audio/engine/codec/VorbisCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CodecHarness.h"
#include "CompressedFixtures.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery::vorbis_codec_tests {
namespace {

using fixtures::Bytes;

// Vorbis order to the engine's, for the layouts the codec reorders.
std::vector<int16_t> ToEngineOrder(const std::vector<int16_t>& in, int channels) {
  // Each map entry names the Vorbis channel that supplies an engine channel. With six channels,
  // engine channel 1 takes Vorbis channel 2, and engine channel 3, the low frequency, takes Vorbis
  // channel 5, the last of the frame. Writing to a copy keeps a swap from overwriting a sample
  // that is still needed.
  std::vector<int16_t> out = in;
  const int* map = nullptr;
  static const int six[6] = {0, 2, 1, 5, 3, 4};
  static const int eight[8] = {0, 2, 1, 7, 5, 6, 3, 4};
  if (channels == 6) map = six;
  if (channels == 8) map = eight;
  // Mono, stereo, three and seven channels leave here in the order they were decoded.
  if (map == nullptr) return out;
  // The bound admits whole frames only: 13 samples of six channels make two frames, and the
  // thirteenth stays as copied.
  for (size_t f = 0; f + static_cast<size_t>(channels) <= in.size(); f += static_cast<size_t>(channels)) {
    for (int c = 0; c < channels; ++c) out[f + static_cast<size_t>(c)] = in[f + static_cast<size_t>(map[c])];
  }
  return out;
}

// The energy of one channel at a frequency (Goertzel).
double ToneLevel(const std::vector<int16_t>& pcm, int channels, int channel, double frequency, double rate) {
  const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  // Steps over interleaved frames, so channel 2 of 6 visits samples 2, 8, 14 and so on.
  for (size_t i = static_cast<size_t>(channel); i < pcm.size(); i += static_cast<size_t>(channels)) {
    const double s0 = pcm[i] / 32768.0 + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // This is a squared magnitude that grows with the number of samples, so levels compare only
  // between runs of equal length.
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// GoogleTest builds a new fixture object for each test, so no stream or tag carries over from one
// test to the next.
class VorbisCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_.Register(GetVorbisCodecDescription(), kVorbisCodecPriority); }
  std::filesystem::path Folder() { return TestFolder("vorbis"); }
  CodecHarness harness_;
};

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters, digits or underscores.
struct LayoutCase {
  const char* name;
  uint16_t channels;
  uint32_t rate;
};

class VorbisLayouts : public VorbisCodecTest, public ::testing::WithParamInterface<LayoutCase> {};

// The reference is permuted before the comparison, so a channel in the wrong place fails just as a
// wrong sample does.
TEST_P(VorbisLayouts, DecodesAsTheLibraryDoesInTheEnginesChannelOrder) {
  const LayoutCase& p = GetParam();
  Bytes ogg = fixtures::MakeOgg(Folder(), "layout", fixtures::SineWave(9000, p.channels, p.rate));
  ASSERT_FALSE(ogg.empty()) << "oggenc failed";
  int channels = 0;
  std::vector<int16_t> reference = ToEngineOrder(fixtures::VorbisReference(ogg, &channels), p.channels);
  ASSERT_EQ(channels, p.channels);
  ASSERT_EQ(harness_.Open(ogg), kAudioOk);
  const AudioWaveFormat& f = harness_.format();
  EXPECT_EQ(f.format, 2);
  EXPECT_EQ(f.channels, p.channels);
  EXPECT_EQ(f.rate, static_cast<int32_t>(p.rate));
  // Two bytes per sample: a 5.1 frame takes 12.
  EXPECT_EQ(f.blockAlign, p.channels * 2u);
  // The reference counts interleaved samples, so dividing by the channels gives frames: 54000
  // samples of 5.1 are 9000 frames.
  EXPECT_EQ(f.lengthSamples, reference.size() / p.channels);
  // The byte length is that of the compressed stream, not of the decoded samples.
  EXPECT_EQ(f.lengthBytes, ogg.size());
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeOggVorbis);
  // For 5.1, 1001 bytes hold 83 whole frames of 12 bytes and 5 bytes of the next, so the requested
  // size ends inside a frame.
  AudioResult last = kAudioOk;
  // An odd piece size: frames split across reads come out whole.
  std::vector<int16_t> got = AsShorts(harness_.ReadAll(1001, &last));
  EXPECT_EQ(last, kAudioEndOfFile);
  ASSERT_EQ(got.size(), reference.size());
  EXPECT_TRUE(got == reference);
}

// Six and eight channels go through a map in ToEngineOrder; the other four counts check that the
// decoded order is kept.
INSTANTIATE_TEST_SUITE_P(Cases, VorbisLayouts,
                         ::testing::Values(LayoutCase{"Mono", 1, 22050}, LayoutCase{"Stereo", 2, 44100},
                                         LayoutCase{"ThreeChannelsAsDecoded", 3, 48000},
                                         LayoutCase{"FivePointOne", 6, 44100},
                                         LayoutCase{"SevenChannelsAsDecoded", 7, 44100},
                                         LayoutCase{"SevenPointOne", 8, 48000}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// Checks the channel order without relying on ToEngineOrder: every channel carries its own tone,
// so a swapped pair shows up as the wrong frequency on a channel.
TEST_F(VorbisCodecTest, SixTonesOfAFivePointOneFileLandOnTheEnginesChannels) {
  // The WAV file holds the engine's order (front left, front right, centre,
  // low frequency, back pair); the encoder stores Vorbis order.
  const uint32_t rate = 44100;
  const double tones[6] = {500.0, 700.0, 900.0, 70.0, 1300.0, 1700.0};  // the low-frequency channel keeps low
  // Half a second holds whole cycles of each tone, 35 at 70 Hz and 250 at 500 Hz, which keeps one
  // tone from leaking into the measurement of another.
  Bytes wav = fixtures::SineTones(22050, rate, std::vector<double>(tones, tones + 6));
  Bytes ogg = fixtures::MakeOgg(Folder(), "tones", wav);
  ASSERT_FALSE(ogg.empty());
  ASSERT_EQ(harness_.Open(ogg), kAudioOk);
  std::vector<int16_t> got = AsShorts(harness_.ReadAll(4096));
  ASSERT_GT(got.size(), 6u * 20000u);
  for (int c = 0; c < 6; ++c) {
    double own = ToneLevel(got, 6, c, tones[c], rate);
    for (int other = 0; other < 6; ++other) {
      if (other == c) continue;
      // Both levels come from the same channel and length, so their ratio is meaningful. They are
      // squared amplitudes: a factor of 50 is about 7 in amplitude.
      EXPECT_GT(own, 50.0 * ToneLevel(got, 6, c, tones[other], rate)) << "channel " << c << " tone " << other;
    }
  }
}

TEST_F(VorbisCodecTest, SeeksToTheExactSample) {
  Bytes ogg = fixtures::MakeOgg(Folder(), "seek", fixtures::SineWave(30000, 2, 44100));
  std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  ASSERT_EQ(harness_.Open(ogg), kAudioOk);
  // The read after each seek moves the position on, so the seeks go both ways: after 800 frames
  // from target 0, target 1 lies behind.
  for (uint32_t target : {0u, 1u, 4095u, 12345u, 29000u}) {
    ASSERT_EQ(harness_.codec()->SetPosition(0, target, kTimeUnitSamples), kAudioOk);
    // 800 stereo frames of 4 bytes each. Even the last target fits, since 29000 leaves 1000 of the
    // 30000 frames.
    std::vector<uint8_t> bytes(800 * 4);
    uint32_t got = 0;
    uint32_t total = 0;
    // A read may return less than was asked for, so the pieces are gathered until the buffer is
    // full, the result is not OK or nothing more comes.
    while (total < bytes.size()) {
      AudioResult r = harness_.codec()->Read(bytes.data() + total, static_cast<uint32_t>(bytes.size()) - total, &got);
      total += got;
      if (r != kAudioOk || got == 0) break;
    }
    std::vector<int16_t> pcm = AsShorts(bytes);
    // Counted in 16-bit samples, not frames: at target 29000 the reference has 2000 left and a
    // full buffer holds 1600, so 1600 are compared.
    const size_t n = std::min<size_t>(total / 2, reference.size() - static_cast<size_t>(target) * 2);
    // Without this, a seek followed by no data would pass, as comparing an empty range succeeds.
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(n), reference.begin() + target * 2))
        << "at " << target;
  }
}

TEST_F(VorbisCodecTest, CommentsBecomeTagsAndEachIsReportedOnce) {
  // The third comment has no '=' and so no name; it is the one that appears under
  // kVorbisUnnamedCommentTag after the first read.
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 20000, {"ARTIST=someone", "EQUATION=a=b", "no value here"});
  ASSERT_FALSE(ogg.empty());
  ASSERT_EQ(harness_.Open(ogg), kAudioOk);
  TagList* tags = harness_.codec()->tags;
  ASSERT_NE(tags, nullptr);
  SoundTagInfo info;
  ASSERT_EQ(tags->Get("ARTIST", 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "someone");
  // Seven characters and the terminating zero.
  EXPECT_EQ(info.dataSize, 8u);
  ASSERT_EQ(tags->Get("EQUATION", 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "a=b");  // split at the first '='
  EXPECT_EQ(info.dataSize, 4u);
  // At open only the comments with a name are reported, which is why the count below is 2.
  EXPECT_EQ(tags->Get(kVorbisUnnamedCommentTag, 0, &info), kAudioTagNotFound);
  int32_t count = 0, updated = 0;
  tags->Count(&count, &updated);
  EXPECT_EQ(count, 2);
  // The first read reports every comment again, the unnamed one too.
  std::vector<uint8_t> buffer(4096);
  uint32_t got = 0;
  ASSERT_EQ(harness_.codec()->Read(buffer.data(), 4096, &got), kAudioOk);
  tags->Count(&count, &updated);
  // Three and not five: the two named comments take the place of their earlier tags instead of
  // being added beside them.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(updated, 3);
  ASSERT_EQ(tags->Get(kVorbisUnnamedCommentTag, 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "no value here");
  ASSERT_EQ(tags->Get("EQUATION", 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "a=b");
  // Goes through the tags once more before the next read, so that an updated count above 0
  // afterwards could only come from a comment reported again.
  for (int i = 0; i < 3; ++i) tags->Get(nullptr, -1, &info);
  // Later reads report nothing further.
  ASSERT_EQ(harness_.codec()->Read(buffer.data(), 4096, &got), kAudioOk);
  tags->Count(&count, &updated);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(updated, 0);
}

TEST_F(VorbisCodecTest, TheRiffWrapperWithTheVorbisTagIsAcceptedAndOthersAreNot) {
  // Mono makes one frame one 16-bit sample, so frame positions index the reference directly
  // further down.
  Bytes ogg = fixtures::EncodeVorbis(1, 32000, 8000, {});
  std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  fixtures::WaveRecipe r;
  r.tag = kWaveTagOggVorbis;
  r.channels = 1;
  r.rate = 32000;
  r.bits = 0;
  r.blockAlign = 1;
  r.data = ogg;
  r.cues = {{1, 100, "here"}};
  // RIFF pads a chunk of odd size to an even offset; a parser that ignores the pad byte would miss
  // the data chunk after it.
  r.oddChunkBeforeData = true;
  Bytes wrapped = fixtures::WriteWave(r);
  // The four bytes after the name are the chunk's size, 4, in little-endian order. These bytes are
  // no part of the Ogg stream.
  wrapped.insert(wrapped.end(), {'j', 'u', 'n', 'k', 4, 0, 0, 0, 1, 2, 3, 4});  // a chunk after the data
  ASSERT_EQ(harness_.Open(wrapped), kAudioOk);
  // The length covers the data chunk alone, without the wrapper's header and the chunks around it.
  EXPECT_EQ(harness_.format().lengthBytes, ogg.size());
  EXPECT_EQ(harness_.format().lengthSamples, reference.size());
  EXPECT_EQ(AsShorts(harness_.ReadAll(2048)), reference);
  // Seeks go through the library's own offsets, which count from the data.
  ASSERT_EQ(harness_.codec()->SetPosition(0, 5000, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> tail = AsShorts(harness_.ReadAll(2048));
  ASSERT_EQ(tail.size(), reference.size() - 5000);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), reference.begin() + 5000));

  // Only the tag changes while the payload stays valid Vorbis, so the refusal comes from the tag
  // and not from the data.
  r.tag = kWaveTagMpegLayer3;
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(r)), kAudioUnsupported);
}

TEST_F(VorbisCodecTest, AChainedFileIsAsLongAsItsLinksTogether) {
  // The -s option gives each stream its own serial number, which Ogg requires of the links in one
  // chained file.
  Bytes first = fixtures::MakeOgg(Folder(), "first", fixtures::SineWave(7000, 2, 44100), "-s 1 -c PART=one");
  Bytes second = fixtures::MakeOgg(Folder(), "second", fixtures::SineWave(5000, 2, 44100, 500.0), "-s 2 -c PART=two");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  Bytes chained = first;
  chained.insert(chained.end(), second.begin(), second.end());
  std::vector<int16_t> reference = fixtures::VorbisReference(chained);
  ASSERT_EQ(harness_.Open(chained), kAudioOk);
  // 7000 and 5000 frames of two channels. The codec's length below counts frames and is therefore
  // half of this.
  ASSERT_EQ(reference.size(), 2u * 12000u);
  EXPECT_EQ(harness_.format().lengthSamples, 12000u);
  // Fetched before any read, because reading into the second link replaces this tag.
  SoundTagInfo atOpen;
  ASSERT_EQ(harness_.codec()->tags->Get("PART", 0, &atOpen), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(atOpen.data), "one");  // the first link's
  EXPECT_EQ(AsShorts(harness_.ReadAll(4096)), reference);
  // The second link's comment was reported when its data came, in place of
  // the first one's.
  SoundTagInfo info;
  ASSERT_EQ(harness_.codec()->tags->Get("PART", 0, &info), kAudioOk);
  EXPECT_STREQ(static_cast<const char*>(info.data), "two");
}

// With zero frames encoded, the stream has valid headers but nothing to play.
TEST_F(VorbisCodecTest, AStreamWithoutSamplesIsRefused) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 0, {"A=b"});
  ASSERT_FALSE(ogg.empty());
  EXPECT_EQ(harness_.Open(ogg), kAudioUnsupported);
}

TEST_F(VorbisCodecTest, OtherDataIsLeftToTheNextCodec) {
  EXPECT_EQ(harness_.Open(fixtures::SineWave(100, 1, 8000)), kAudioUnsupported);
  // Too short to tell: the codec answers 22 and the probe moves on.
  EXPECT_EQ(harness_.Open(Bytes{'O', 'g', 'g'}), kAudioUnsupported);
  // The right capture pattern followed by 196 bytes of 7: a check of the first four bytes alone
  // would accept this.
  Bytes notVorbis = {'O', 'g', 'g', 'S'};
  notVorbis.resize(200, 7);
  EXPECT_EQ(harness_.Open(notVorbis), kAudioUnsupported);
}

// A file served by callbacks whose seek refuses.
struct Unseekable {
  // Points to the test's own bytes, which must outlive the open file.
  static const Bytes* bytes;
  // The one read position for every open: since it is static, two files open at the same time
  // would disturb each other.
  static size_t at;
  static AudioResult Open(const char*, int32_t, uint32_t* size, void** handle, void**) {
    *size = static_cast<uint32_t>(bytes->size());
    *handle = &at;
    at = 0;
    return kAudioOk;
  }
  static AudioResult Close(void*, void*) { return kAudioOk; }
  // A short read delivers its bytes together with the end-of-file result: with 100 bytes left and
  // 4096 asked for, the caller gets 100. A read that ends exactly at the end gives OK, and the
  // next one gives end of file with 0 bytes.
  static AudioResult Read(void*, void* buffer, uint32_t n, uint32_t* got, void*) {
    const size_t left = bytes->size() - at;
    *got = static_cast<uint32_t>(std::min<size_t>(n, left));
    std::memcpy(buffer, bytes->data() + at, *got);
    at += *got;
    return *got < n ? kAudioEndOfFile : kAudioOk;
  }
  static AudioResult Seek(void*, uint32_t, void*) { return kAudioCannotSeek; }
};
const Bytes* Unseekable::bytes = nullptr;
size_t Unseekable::at = 0;

// The codec has to play such a source from start to end without knowing its length, so the samples
// must still match the reference while the position cannot be set.
TEST(VorbisCodecSource, ANonSeekableSourceReportsAnUnboundedLengthAndRefusesSeeks) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 30000, {"X=y"});
  std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  Unseekable::bytes = &ogg;
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(PluginRegistry::Create(&registry), kAudioOk);
  ASSERT_EQ(registry->RegisterCodec(GetVorbisCodecDescription(), nullptr, kVorbisCodecPriority), kAudioOk);
  AudioUserFile file;
  ASSERT_EQ(file.SetUserCallbacks(Unseekable::Open, Unseekable::Close, Unseekable::Read, Unseekable::Seek, nullptr,
                                  nullptr),
            kAudioOk);
  file.Init(nullptr, 0, 4096);
  ASSERT_EQ(file.Open("stream", 0, false, nullptr, 0), kAudioOk);
  // Makes sure the refusing callback had its effect; otherwise the checks below would run on an
  // ordinary file.
  ASSERT_FALSE(file.IsSeekable());
  CodecProbeResult probe;
  ASSERT_EQ(ProbeCodecs(registry, nullptr, &file, 0, nullptr, &probe), kAudioOk);
  EXPECT_EQ(probe.format.lengthSamples, 0x7FFFFFFFu);
  std::vector<int16_t> got;
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    uint32_t n = 0;
    AudioResult r = probe.codec->Read(buffer.data(), 4096, &n);
    // Appended before the result is checked, because the last piece may arrive together with the
    // end-of-file result.
    got.insert(got.end(), reinterpret_cast<int16_t*>(buffer.data()), reinterpret_cast<int16_t*>(buffer.data() + n));
    if (r != kAudioOk) break;
  }
  EXPECT_EQ(got, reference);
  EXPECT_EQ(probe.codec->SetPosition(0, 100, kTimeUnitSamples), kAudioCannotSeek);
  // The codec goes before the registry it was probed from, and while the file it reads, a local of
  // this test, still exists.
  probe.codec->Release();
  registry->Release();
}

TEST_F(VorbisCodecTest, TheMemoryFigureIsReportedOncePerPass) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 10000, {});
  ASSERT_EQ(harness_.Open(ogg), kAudioOk);
  const uint32_t estimate = VorbisCodecAllocationEstimate(harness_.codec());
  // At least the decoder's two channels of long-block buffers and the
  // headers it keeps.
  EXPECT_GT(estimate, 2u * 2048u * 4u);
  EXPECT_LT(estimate, 4u * 1024u * 1024u);
  MemoryUsageTracker tracker;
  ASSERT_EQ(harness_.codec()->description.getMemoryUsed(harness_.codec(), &tracker), kAudioOk);
  const int64_t once = tracker.GetTotal();
  EXPECT_GE(once, estimate);
  // With the same tracker and no clearing call between, the codec counts as already visited and
  // adds nothing.
  ASSERT_EQ(harness_.codec()->description.getMemoryUsed(harness_.codec(), &tracker), kAudioOk);
  EXPECT_EQ(tracker.GetTotal(), once);
  // A null tracker adds no figures; it clears the visited mark, so the next call counts the codec
  // again.
  ASSERT_EQ(harness_.codec()->description.getMemoryUsed(harness_.codec(), nullptr), kAudioOk);
  ASSERT_EQ(harness_.codec()->description.getMemoryUsed(harness_.codec(), &tracker), kAudioOk);
  EXPECT_GT(tracker.GetTotal(), once);
}

// ---- hostile streams ----

TEST_F(VorbisCodecTest, StreamsCutAtEveryPageAndInsideHeadersEndCleanly) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 20000, {"A=b"});
  std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  std::vector<size_t> cuts;
  for (size_t page : fixtures::OggPageOffsets(ogg)) {
    // A page header has 27 fixed bytes before its segment table. The distances cut at the page's
    // start, inside the fixed part, right after it and further into the page.
    for (size_t d : {size_t{0}, size_t{1}, size_t{5}, size_t{27}, size_t{40}}) cuts.push_back(page + d);
  }
  for (size_t cut : cuts) {
    if (cut >= ogg.size()) continue;
    Bytes part(ogg.begin(), ogg.begin() + static_cast<long>(cut));
    AudioResult r = harness_.Open(part);
    // A cut inside the Vorbis headers may fail the open, while one among the audio pages may leave
    // a shorter stream that plays; any other result is an error.
    EXPECT_TRUE(r == kAudioOk || r == kAudioUnsupported || r == kAudioEndOfFile) << "cut " << cut << " gave " << r;
    if (r != kAudioOk) continue;
    std::vector<int16_t> got = AsShorts(harness_.ReadAll(4096));
    // What comes out is a prefix of the whole stream's decoding.
    EXPECT_LE(got.size(), reference.size()) << "cut " << cut;
  }
}

// The fields are wider than those in the stream, so -1 can mean unchanged without colliding with a
// value to be written.
struct HeaderCase {
  const char* name;
  int channels;   // -1: as encoded
  int64_t rate;   // -1: as encoded
};

class VorbisHostileHeaders : public VorbisCodecTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(VorbisHostileHeaders, AbsurdIdentificationValuesAreRefused) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 4000, {});
  // The identification packet is the whole first page: "\x01vorbis",
  // version, channels, rate.
  const size_t body = 27 + ogg[26];
  ASSERT_EQ(std::memcmp(ogg.data() + body + 1, "vorbis", 6), 0);
  // The packet holds a type byte, six letters and a four-byte version, which puts the channel
  // count at offset 11 and the rate at 12 to 15.
  if (GetParam().channels >= 0) ogg[body + 11] = static_cast<uint8_t>(GetParam().channels);
  if (GetParam().rate >= 0) fixtures::Set32(ogg, body + 12, static_cast<uint32_t>(GetParam().rate));
  // The page's checksum covers the patched bytes. Left stale, it would get the page rejected for
  // damage, and the values would never be looked at.
  fixtures::FixOggChecksum(ogg, 0);
  EXPECT_EQ(harness_.Open(ogg), kAudioUnsupported);
}

// Each case patches one field and leaves the other as encoded, so a refusal can be laid to that
// field.
INSTANTIATE_TEST_SUITE_P(Cases, VorbisHostileHeaders,
                         ::testing::Values(HeaderCase{"NoChannels", 0, -1}, HeaderCase{"TwoHundredFiftyFiveChannels", 255, -1},
                                         HeaderCase{"ThirtyThreeChannels", 33, -1}, HeaderCase{"RateZero", -1, 0},
                                         HeaderCase{"RateOfTwoToTheThirtyOne", -1, 0x7FFFFFFF},
                                         HeaderCase{"RateAboveAMegahertz", -1, 1000001}),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orrery::vorbis_codec_tests
