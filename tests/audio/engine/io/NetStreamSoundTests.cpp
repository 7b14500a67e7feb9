// Sounds streamed from the tests' radio server through the system's entry:
// an Ogg Vorbis and an MP3 stream whose audio carries metadata blocks every
// 8,192 bytes play exactly as the same bytes streamed from memory, and the
// station's headers and titles reach the sound as tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "../codec/CodecHarness.h"
#include "../codec/CompressedFixtures.h"
#include "../output/WavFileReaders.h"
#include "NetStreamTestServer.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/NetStreamNames.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::net_stream_sound_tests {
namespace {

using fixtures::Bytes;
using testing::PlaybackSystem;

// Each case runs every test of the fixture once. The flag picks the encoder and its options, and
// the name ends the test's name, so it has to stay plain letters and digits.
struct RadioCase {
  const char* name;
  bool mpeg;
};

// The connector scope is declared first, so it is built before the server and the system and
// destroyed after both. Moving it below them would take the connector away while they still exist.
class NetStreamSounds : public ::testing::TestWithParam<RadioCase> {
 protected:
  // The pool is read before Init, so the balance in TearDown also covers what the system itself
  // allocates.
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  // The system goes before the server stops, so no stream of it is left on a stopped server. Both
  // folders are removed after each test, whichever one it used; a folder that does not exist is no
  // error. The pool is compared last, when the system has given its memory back.
  void TearDown() override {
    system_.Release();
    server_.Stop();
    std::filesystem::remove_all(TestFolder("net_stream_sounds"));
    std::filesystem::remove_all(TestFolder("net_stream_writer"));
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // Clears the earlier mix first, so the returned samples start with this sound and two calls with
  // the same block count can be compared index by index.
  std::vector<float> Play(AudioSound* sound, int blocks) {
    system_.ClearMixed();
    AudioChannelHandle h{};
    EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
    system_.MixBlocks(blocks);
    return system_.Mixed();
  }
  // A missing tag gives a text that no expectation uses, so the comparison fails with a readable
  // message. The data is read as text up to its NUL, and index 0 is asked for.
  static std::string Tag(AudioSound* sound, const char* name) {
    SoundTagInfo info;
    if (sound->GetTag(name, 0, &info) != kAudioOk) return "<none>";
    return static_cast<const char*>(info.data);
  }

  net_test::ConnectorScope connector_;
  net_test::LoopbackHttpServer server_;
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

TEST_P(NetStreamSounds, ARadioStreamPlaysAsTheSameBytesFromMemoryAndBringsItsTags) {
  // 48 kHz, the output's rate: the voices do not resample.
  const Bytes wav = fixtures::SineTones(480000, 48000, {331.0, 1187.0});
  const std::filesystem::path folder = TestFolder("net_stream_sounds");
  const Bytes file = GetParam().mpeg ? fixtures::MakeMp3(folder, "radio", wav, "-b 128")
                                     : fixtures::MakeOgg(folder, "radio", wav, "-q 10");
  // The title under test sits in the third block, which follows byte 24,576; a shorter file would
  // end without it.
  ASSERT_GT(file.size(), 8192u * 3);
  const std::string audio(file.begin(), file.end());
  // A title in the first block, the empty block in the next, the second
  // title in the third, then empty blocks only.
  std::vector<std::string> texts(file.size() / 8192 + 1);
  // One text more than the blocks written, so Interleave does not wrap round and repeat a title:
  // 30,000 bytes give 3 blocks and 4 texts. This title has 34 characters, which need 3 units of
  // 16, so its block is the length byte 3 and 48 bytes of padded text.
  texts[0] = "StreamTitle='The Band - The Song';";
  texts[2] = "StreamTitle='Another Band - Another Song';";
  const std::string body = net_test::Interleave(audio, 8192, texts);
  net_test::Route radio;
  // The interval named in the header must equal the one given to Interleave. With any other number
  // the reader would take audio for a length byte and leave metadata in the audio.
  radio.raw = net_test::RadioResponse("icy-name: Loopback Radio\r\nicy-metaint: 8192\r\n", body);
  server_.SetRoute(GetParam().mpeg ? "/live.mp3" : "/live", radio);

  AudioSound* streamed = nullptr;
  const std::string url = server_.Url(GetParam().mpeg ? "/live.mp3" : "/live");
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), url.c_str(), kModeCreateStream, nullptr, &streamed), kAudioOk);
  ASSERT_TRUE(streamed->IsStream());
  const std::vector<float> fromServer = Play(streamed, 150);
  // The tags are read after the mix, when the stream has passed the third block. Index 0 must then
  // hold the second title, so a later title replaces the earlier one instead of queuing behind it.
  EXPECT_EQ(Tag(streamed, "station name"), "Loopback Radio");
  EXPECT_EQ(Tag(streamed, kNetStreamArtistTag), "Another Band");
  EXPECT_EQ(Tag(streamed, kNetStreamTitleTag), "Another Song");
  EXPECT_EQ(AudioSoundRelease(streamed), kAudioOk);

  // In memory mode the name argument is the data itself. The bytes may hold NULs, so their count
  // has to come through the info.
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(file.size());
  AudioSound* held = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(file.data()),
                                   kModeCreateStream | kModeOpenMemory, &info, &held),
            kAudioOk);
  const std::vector<float> fromMemory = Play(held, 150);
  EXPECT_EQ(AudioSoundRelease(held), kAudioOk);

  ASSERT_EQ(fromServer.size(), fromMemory.size());
  size_t loud = 0;
  // Exact equality is meant: both sounds decode the same bytes at the same rate, and one metadata
  // byte left in the audio would change the samples.
  for (size_t i = 0; i < fromMemory.size(); ++i) {
    ASSERT_EQ(fromServer[i], fromMemory[i]) << "at " << i;
    loud += std::abs(fromMemory[i]) > 0.01f;
  }
  // Two silent mixes would also be equal, so more than half of the samples must be audible.
  EXPECT_GT(loud, fromMemory.size() / 2);
}

// The same stream played into the engine's WAV writer twice: once from the
// radio server, once from the same file on disk.
TEST_P(NetStreamSounds, ThroughTheWavWriterARadioStreamEqualsTheSameFileFromDisk) {
  const std::filesystem::path folder = TestFolder("net_stream_writer");
  const Bytes wav = fixtures::SineTones(480000, 48000, {523.0, 97.0});
  const Bytes file = GetParam().mpeg ? fixtures::MakeMp3(folder, "station", wav, "-b 160")
                                     : fixtures::MakeOgg(folder, "station", wav, "-q 10");
  ASSERT_GT(file.size(), 8192u * 3);
  const std::filesystem::path onDisk = folder / (GetParam().mpeg ? "station-copy.mp3" : "station-copy.ogg");
  fixtures::WriteFileBytes(onDisk, file);
  // Here the title stands in the second block; the first and those from the third on are the
  // single zero byte.
  std::vector<std::string> texts(file.size() / 8192 + 1);
  texts[1] = "StreamTitle='Writer Band - Writer Song';";
  net_test::Route radio;
  radio.raw = net_test::RadioResponse("icy-metaint: 8192\r\n",
                                      net_test::Interleave(std::string(file.begin(), file.end()), 8192, texts));
  // Both codecs use the same address, without an extension, so the name does not tell the codec.
  server_.SetRoute("/station", radio);

  // Runs a system of its own from creation to release and returns the sample bytes of the file it
  // wrote. The checks are EXPECT because ASSERT returns without a value, which a lambda with a
  // result cannot do.
  const auto mixToFile = [&](const std::string& name, const std::string& out) {
    AudioSystem* writer = nullptr;
    EXPECT_EQ(AudioSystemCreate(&writer), kAudioOk);
    EXPECT_EQ(writer->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1), kAudioOk);
    EXPECT_EQ(writer->SetDspBufferSize(1024, 4), kAudioOk);
    EXPECT_EQ(writer->SetOutput(kOutputTypeWavWriter), kAudioOk);
    // The writer's file path travels in the last argument, whose type is not const, hence the
    // cast.
    EXPECT_EQ(AudioSystemInit(writer, 8, kAudioInitStreamsInUpdate, const_cast<char*>(out.c_str())), kAudioOk);
    AudioSound* sound = nullptr;
    EXPECT_EQ(AudioSystemCreateSound(writer, name.c_str(), kModeCreateStream, nullptr, &sound), kAudioOk);
    AudioChannelHandle channel = 0;
    EXPECT_EQ(AudioSystemPlaySound(writer, -1, sound, false, &channel), kAudioOk);
    for (int u = 0; u < 120; ++u) EXPECT_EQ(AudioSystemUpdate(writer), kAudioOk);
    // The file is parsed after the release, when the system that writes it is gone.
    EXPECT_EQ(AudioSystemRelease(writer), kAudioOk);
    const ParsedWav w = ParseWav(out);
    EXPECT_TRUE(w.ok) << w.error;
    return w.data;
  };
  const auto fromServer = mixToFile(server_.Url("/station"), (folder / "from-server.wav").string());
  const auto fromDisk = mixToFile(onDisk.string(), (folder / "from-disk.wav").string());
  // 120 updates of 1,024 frames, 2 channels and 4 bytes a sample make at least 983,040 bytes.
  ASSERT_GE(fromDisk.size(), 120u * 1024u * 2u * 4u);
  ASSERT_EQ(fromServer.size(), fromDisk.size());
  EXPECT_TRUE(fromServer == fromDisk);
  size_t loud = 0;
  for (size_t i = 0; i + 4 <= fromDisk.size(); i += 4) {
    // The data is a run of bytes with no promise of float alignment, so each sample is copied out.
    float v;
    std::memcpy(&v, fromDisk.data() + i, 4);
    loud += std::abs(v) > 0.01f;
  }
  EXPECT_GT(loud, fromDisk.size() / 4 / 2);
  std::filesystem::remove_all(folder);
}

TEST_P(NetStreamSounds, AWideAddressStreamsFromTheServerToo) {
  const Bytes wav = fixtures::SineTones(48000, 48000, {331.0, 1187.0});
  const std::filesystem::path folder = TestFolder("net_stream_sounds");
  const Bytes file = GetParam().mpeg ? fixtures::MakeMp3(folder, "wide", wav, "-b 128")
                                     : fixtures::MakeOgg(folder, "wide", wav, "-q 6");
  ASSERT_FALSE(file.empty());
  // A plain response without the interval header, so its body is the file with no blocks in it.
  server_.SetRoute("/wide", net_test::Route(200, "OK", {}, std::string(file.begin(), file.end())));
  const std::string url = server_.Url("/wide");
  // Each character becomes one 16-bit unit, which is right because the address is plain ASCII.
  const std::u16string wide(url.begin(), url.end());
  AudioSound* sound = nullptr;
  // The pointer is cast to the narrow type, and the mode flag alone tells the two apart. Read as
  // narrow text, the address would end at the zero byte of its first unit.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(wide.c_str()),
                                   kModeCreateStream | kModeWideName, nullptr, &sound),
            kAudioOk);
  EXPECT_TRUE(sound->IsStream());
  // Opening the stream must cost one request, with no second connection to probe it.
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetStreamSounds,
                         ::testing::Values(RadioCase{"OggVorbis", false}, RadioCase{"Mp3", true}),
                         [](const ::testing::TestParamInfo<RadioCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orrery::net_stream_sound_tests
