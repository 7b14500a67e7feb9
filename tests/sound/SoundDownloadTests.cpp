// Downloads feeding clips: the four file callbacks the engine reads a
// download through (not ready before any byte or any progress, the size
// estimated from the progress, short reads at the end of what arrived,
// seeks refused beyond the estimate and while the clip plays during the
// download), and clips made from downloads on the manager's WAV writer:
// one that waits for its download, one that plays while it arrives (Ogg
// Vorbis from oggenc, checked against libvorbisfile), refused types, and a
// web request as the download.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundDownloadFeed.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "audio/engine/codec/CompressedFixtures.h"
#include "core/log/Log.h"
#include "objectstore/web/WebRequest.h"

namespace orrery::sound_download_tests {
namespace {

using sound_test::SoundLevel;

// Frames of mixed output that the tests below count as one block when they work out how many
// updates a comparison needs.
constexpr uint32_t kBlock = 1024;

// A download of a whole file whose bytes arrive when the test says.
class FakeDownload final : public SoundDownloadSource {
 public:
  // Nothing has arrived at first: the whole file is held back in file_, and Arrive moves it over
  // piece by piece.
  FakeDownload(std::string name, std::vector<uint8_t> file) : name_(std::move(name)), file_(std::move(file)) {}
  // Only counts and does not delete anything. The download thus outlives its last user, and a test
  // can still read the count to see whether each reference was given back.
  void AddReference() override { ++references; }
  void DropReference() override { --references; }
  void Lock() override {
    lock_.lock();
    // Counted while the lock is held, so the counter needs no protection of its own.
    ++locks;
  }
  void Unlock() override { lock_.unlock(); }
  // Arrive may reallocate the vector, so this pointer and the byte count are only good while the
  // caller holds Lock.
  const uint8_t* GetData() override { return received_.data(); }
  uint32_t GetByteCount() override { return static_cast<uint32_t>(received_.size()); }
  float GetProgress() override { return progress; }
  std::string GetName() override { return name_; }

  // n more bytes of the file arrive; the progress follows unless given.
  void Arrive(size_t n, float givenProgress = -1.0f) {
    std::lock_guard<std::mutex> hold(lock_);
    // Cut to what is left of the file, so a test can pass a number far too large to mean the rest
    // of it.
    n = std::min(n, file_.size() - received_.size());
    received_.insert(received_.end(), file_.begin() + static_cast<std::ptrdiff_t>(received_.size()),
                     file_.begin() + static_cast<std::ptrdiff_t>(received_.size() + n));
    // A negative progress asks for the true ratio, while 0 is a value a test may give. That is how
    // a download can have bytes but no progress, or all its bytes and still be unfinished.
    progress = givenProgress >= 0.0f ? givenProgress : static_cast<float>(received_.size()) / static_cast<float>(file_.size());
  }

  int references = 1;
  int locks = 0;
  float progress = 0.0f;

 private:
  std::string name_;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> received_;
  std::mutex lock_;
};

// Each byte differs from its neighbours, and the pattern repeats only after 256, so a read from a
// nearby wrong position shows up.
std::vector<uint8_t> Numbered(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

struct Opened {
  AudioResult result;
  uint32_t size = 0;
  void* handle = nullptr;
  void* user = nullptr;
};

// Opens by the name that AddDownloadFeed returned, as the engine would with a file name. The
// fields keep their zeros and nulls if the call fails without writing them.
Opened Open(const std::string& name) {
  Opened o;
  o.result = DownloadOpen(name.c_str(), 0, &o.size, &o.handle, &o.user);
  return o;
}

TEST(DownloadFiles, OpenWaitsForBytesAndProgressThenEstimatesTheSize) {
  FakeDownload download("http://example.test/steps.wav", Numbered(4000));
  const std::string feed = AddDownloadFeed(&download, false);
  // One reference is the test's own and one the feed's.
  EXPECT_EQ(download.references, 2);
  uint32_t size = 0;
  void* handle = nullptr;
  void* user = nullptr;
  EXPECT_EQ(DownloadOpen(nullptr, 0, &size, &handle, &user), kAudioInvalidArgument);
  EXPECT_EQ(Open("sound download of nothing").result, kAudioInvalidArgument);
  EXPECT_EQ(Open(feed).result, kAudioNotReady);  // nothing arrived
  download.Arrive(500, 0.0f);
  EXPECT_EQ(Open(feed).result, kAudioNotReady);  // bytes, but no progress to divide by
  download.Arrive(500);                          // 1000 of 4000
  const Opened o = Open(feed);
  ASSERT_EQ(o.result, kAudioOk);
  // The estimate is bytes over progress: 1000 / 0.25 = 4000.
  EXPECT_EQ(o.size, 4000u);
  EXPECT_EQ(download.references, 3);  // the open file keeps the download
  // Removing the feed leaves the open file reading.
  RemoveDownloadFeed(feed);
  // The test's reference and the open file's are left. The file no longer needs the feed's name,
  // but a new open by that name must fail.
  EXPECT_EQ(download.references, 2);
  EXPECT_EQ(Open(feed).result, kAudioInvalidArgument);
  EXPECT_EQ(DownloadClose(nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(DownloadClose(o.handle, o.user), kAudioOk);
  EXPECT_EQ(download.references, 1);
}

TEST(DownloadFiles, ReadsGiveWhatArrivedAndAreShortAtItsEnd) {
  const std::vector<uint8_t> file = Numbered(4000);
  FakeDownload download("http://example.test/steps.wav", file);
  const std::string feed = AddDownloadFeed(&download, false);
  download.Arrive(1000);
  const Opened o = Open(feed);
  ASSERT_EQ(o.result, kAudioOk);
  // The filler shows which bytes a read has written: after the short read below, byte 200 must
  // still hold it.
  std::vector<uint8_t> buffer(800, 0xEE);
  uint32_t got = 0;
  EXPECT_EQ(DownloadRead(nullptr, buffer.data(), 800, &got, nullptr), kAudioInvalidArgument);
  ASSERT_EQ(DownloadRead(o.handle, buffer.data(), 800, &got, o.user), kAudioOk);
  EXPECT_EQ(got, 800u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin()));
  // At the end of what arrived: the 200 there are, and a short read.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_EQ(DownloadRead(o.handle, buffer.data(), 800, &got, o.user), kAudioEndOfFile);
  EXPECT_EQ(got, 200u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 200, file.begin() + 800));
  EXPECT_EQ(buffer[200], 0xEE);
  // Ahead of what arrived: not ready, nothing read.
  ASSERT_EQ(DownloadSeek(o.handle, 3000, o.user), kAudioOk);
  // The seek was allowed because 3000 lies within the estimated 4000, though only 1000 bytes are
  // there. The read must then say not ready and not end of file, or a decoder would take the clip
  // as finished.
  EXPECT_EQ(DownloadRead(o.handle, buffer.data(), 10, &got, o.user), kAudioNotReady);
  EXPECT_EQ(got, 0u);
  download.Arrive(3000);
  // The refused read must not have moved the position, so after more bytes arrive the same read
  // begins at 3000.
  ASSERT_EQ(DownloadRead(o.handle, buffer.data(), 10, &got, o.user), kAudioOk);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, file.begin() + 3000));
  EXPECT_GT(download.locks, 0);
  DownloadClose(o.handle, o.user);
  RemoveDownloadFeed(feed);
}

struct SeekCase {
  const char* name;
  bool playWhileDownloading;
  bool complete;
  uint32_t position;
  AudioResult expected;
};

class DownloadSeeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(DownloadSeeks, AreRefusedBeyondTheEstimateAndWhileTheClipPlaysDuringTheDownload) {
  const SeekCase& c = GetParam();
  FakeDownload download("http://example.test/steps.ogg", Numbered(4000));
  const std::string feed = AddDownloadFeed(&download, c.playWhileDownloading);
  // With 1000 of 4000 bytes the progress is 0.25, so the size limit is 4000 in both cases and only
  // completeness differs.
  download.Arrive(c.complete ? 4000 : 1000);
  const Opened o = Open(feed);
  ASSERT_EQ(o.result, kAudioOk);
  EXPECT_EQ(DownloadSeek(nullptr, 0, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(DownloadSeek(o.handle, c.position, o.user), c.expected);
  DownloadClose(o.handle, o.user);
  RemoveDownloadFeed(feed);
}

// A seek to the size itself is allowed and one past it is not. While the clip plays during the
// download, a seek to another position is refused, but one to the current position, 0, passes
// because nothing moves. Once the download is complete, only the size limit remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSeeks,
    ::testing::Values(SeekCase{"WithinTheEstimate", false, false, 3999, kAudioOk},
                      SeekCase{"AtTheEstimate", false, false, 4000, kAudioOk},
                      SeekCase{"BeyondTheEstimate", false, false, 4001, kAudioCannotSeek},
                      SeekCase{"WhilePlayingDuringTheDownload", true, false, 10, kAudioCannotSeek},
                      SeekCase{"WhilePlayingToWhereItIs", true, false, 0, kAudioOk},
                      SeekCase{"PlayingOnceTheDownloadIsComplete", true, true, 10, kAudioOk},
                      SeekCase{"BeyondOnceComplete", true, true, 4001, kAudioCannotSeek}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- clips

std::vector<std::string>& Reports() {
  static std::vector<std::string> texts;
  return texts;
}
void ListenReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  Reports().push_back(text.CStr());
}

class DownloadClips : public SoundLevel {
 protected:
  // The order matters. The hook goes first in case a test stopped early, and the clips go before
  // the reference counts are read. The downloads are deleted only after that, and the level last,
  // so that clips are destroyed while the sound system still stands.
  void TearDown() override {
    SetReportListenerHook(nullptr);
    // The clips first: they hold their downloads.
    for (SoundAsset* clip : clips_) DestroyObjectAndFree(clip);
    for (FakeDownload* download : downloads_) EXPECT_EQ(download->references, 1) << "references left behind";
    for (FakeDownload* download : downloads_) delete download;
    SoundLevel::TearDown();
  }
  FakeDownload& Download(const std::string& name, std::vector<uint8_t> file) {
    downloads_.push_back(new FakeDownload(name, std::move(file)));
    return *downloads_.back();
  }
  // The clip is recorded for TearDown to destroy. A test that destroys one itself must take it out
  // of clips_ first.
  SoundAsset* NewClip(bool threeD = false) {
    auto* clip = ProduceObjectOfClass<SoundAsset>();
    clip->Reset();
    clip->is3D = threeD ? 1 : 0;
    clips_.push_back(clip);
    return clip;
  }
  // The emitter is loaded with activation play off because the clip is not part of the level and
  // can only be set after loading. Play would otherwise come before there was a clip.
  SoundEmitterComponent* PlayOnEntity(SoundAsset* clip) {
    physics_test::LevelDescription level;
    const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
    const int32_t id = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                       {{"enabled", 1}, {"playOnActivation", 0}});
    Load(level);
    SoundEmitterComponent* emitter = Get<SoundEmitterComponent>(id);
    emitter->SetClip(clip);
    emitter->Play(0, 0);
    return emitter;
  }
  // The mix holds these samples (mono, 16-bit values) from the second block on.
  void ExpectMixHolds(const std::vector<int16_t>& samples, size_t frames) {
    const std::vector<float> mixed = FinishOutput();
    ASSERT_GE(mixed.size(), frames * 2);
    // A centred mono sound reaches each of the two speakers at the square root of one half.
    const float pan = std::sqrt(0.5f);
    // The output interleaves two speakers, hence f * 2 + s. The tolerance is a thousandth of the
    // value plus one and a half 16-bit steps. The caller must give at least as many samples as
    // frames.
    for (size_t f = kBlock; f < frames; ++f) {
      const float expected = pan * static_cast<float>(samples[f]) / 32768.0f;
      for (int s = 0; s < 2; ++s)
        ASSERT_NEAR(mixed[f * 2 + s], expected, 1e-3f * std::fabs(expected) + 1.5f / 32768.0f)
            << "frame " << f << " speaker " << s;
    }
  }
  std::vector<SoundAsset*> clips_;
  std::vector<FakeDownload*> downloads_;
};

TEST_F(DownloadClips, AClipWaitsForItsWholeDownloadThenPlaysIt) {
  std::vector<int16_t> samples(12000);
  // A sawtooth between -20000 and 19999, so a shifted or repeated block would not match. The
  // product is formed in 32 bits because 12000 * 97 does not fit in 16.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((static_cast<int32_t>(i) * 97) % 40000 - 20000);
  FakeDownload& download = Download("http://example.test/sounds/Steps.WAV?v=2.1/x", testing::Wave16(samples, 1));
  // A '/' after the last '.': no extension; the type is given.
  SoundAsset* clip = NewClip();
  ASSERT_TRUE(clip->InitFromStream(&download, false, kClipTypeWave));
  EXPECT_EQ(download.references, 3);  // the clip and its feed
  EXPECT_FALSE(clip->PollStreamReady());
  // The samples alone take 24000 bytes, so 10000 is enough for a header but not for the whole
  // file. The clip must still have no sound.
  download.Arrive(10000);
  EXPECT_FALSE(clip->PollStreamReady());
  EXPECT_EQ(clip->GetSound(), nullptr);
  download.Arrive(100000);
  ASSERT_TRUE(clip->PollStreamReady());
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_EQ(clip->GetLengthSamples(), samples.size());
  SoundEmitterComponent* emitter = PlayOnEntity(clip);
  ASSERT_NE(emitter->GetChannel(), 0u);
  // One update more than the ten blocks compared; 10 * 1024 = 10240 frames stay within the 12000
  // samples.
  for (int u = 0; u < 11; ++u) manager_->Update();
  ExpectMixHolds(samples, 10 * kBlock);
}

TEST_F(DownloadClips, AnOggDownloadPlaysWhileItArrives) {
  const auto work = folder_ / "ogg";
  std::filesystem::create_directories(work);
  const fixtures::Bytes ogg = fixtures::MakeOgg(work, "tone", fixtures::SineWave(48000, 1, 48000, 440.0, 0.6));
  ASSERT_FALSE(ogg.empty()) << "oggenc";
  const std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  ASSERT_GE(reference.size(), 12u * kBlock);
  FakeDownload& download = Download("http://example.test/tone.OGG", ogg);
  // Every byte is there, the download not yet done.
  download.Arrive(ogg.size(), 0.98f);
  SoundAsset* clip = NewClip();
  // No type is given, so it has to come from the extension, here in capitals.
  ASSERT_TRUE(clip->InitFromStream(&download, true, 0));
  EXPECT_EQ(clip->soundType, kClipTypeVorbis);
  ASSERT_TRUE(clip->PollStreamReady());
  ASSERT_NE(clip->GetSound(), nullptr);
  SoundEmitterComponent* emitter = PlayOnEntity(clip);
  ASSERT_NE(emitter->GetChannel(), 0u);
  for (int u = 0; u < 6; ++u) manager_->Update();
  // No bytes are added, only the progress reaches 1. The download thus completes in the middle of
  // playing, and the mix must go on without a break across that point.
  download.Arrive(0, 1.0f);
  for (int u = 0; u < 6; ++u) manager_->Update();
  ExpectMixHolds(reference, 11 * kBlock);
}

// Every sound a download clip made is released with it: the open files of
// its sounds hold the download, so a sound left behind shows as a reference.
TEST_F(DownloadClips, EverySoundOfADownloadClipGoesWithIt) {
  // The first kind waits for a complete download and reserves its loaded sound. The second plays
  // from a download that reports 0.9 although all its bytes are there.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "the loaded sound reserved" : "played while downloading");
    FakeDownload& download = Download("http://example.test/hum.wav", testing::Wave16(std::vector<int16_t>(6000, 900), 1));
    download.Arrive(100000, kind == 0 ? 1.0f : 0.9f);
    SoundAsset* clip = NewClip();
    clip->reserveLoadedSound = kind == 0 ? 1 : 0;
    ASSERT_TRUE(clip->InitFromStream(&download, kind == 1, 0));
    ASSERT_TRUE(clip->PollStreamReady());
    const AudioChannelHandle first = clip->CreateChannel(nullptr);
    // Asking for a second channel while the first is in use covers any further sound the clip
    // makes for it; that one must be released too.
    const AudioChannelHandle second = clip->CreateChannel(nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    manager_->Update();
    // Taken off the list before it is destroyed, or TearDown would destroy it a second time.
    clips_.pop_back();
    DestroyObjectAndFree(clip);
    manager_->Update();
    // Only the test's own reference may be left, after one more update has run.
    EXPECT_EQ(download.references, 1);
  }
}

struct RefusedCase {
  const char* name;
  const char* url;
  int32_t type;
  const char* reportPart;
};

class RefusedDownloads : public DownloadClips, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDownloads, GiveOneReportAndNoFeed) {
  const RefusedCase& c = GetParam();
  FakeDownload& download = Download(c.url, Numbered(100));
  // The texts are shared by the parameter cases, so a report from an earlier case would spoil the
  // count of one.
  Reports().clear();
  SetReportListenerHook(&ListenReport);
  SoundAsset* clip = NewClip();
  EXPECT_FALSE(clip->InitFromStream(&download, false, c.type));
  // Unhooked before the assertions, since a failed ASSERT leaves the test at once.
  SetReportListenerHook(nullptr);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find(c.reportPart), std::string::npos) << Reports()[0];
  EXPECT_EQ(download.references, 1);
  EXPECT_EQ(clip->GetDownload(), nullptr);
}

// In "a.b/sound" the dot stands before the last slash and so begins no extension. The last row
// gives a type that contradicts its URL: the given type decides the refusal, while the report
// names the extension. The third shows that the report uses lower case.
INSTANTIATE_TEST_SUITE_P(Types, RefusedDownloads,
                         ::testing::Values(RefusedCase{"UnknownExtension", "http://example.test/notes.txt", 0, "notes.txt"},
                                           RefusedCase{"NoExtension", "http://example.test/a.b/sound", 0, "a.b/sound"},
                                           RefusedCase{"MpegAudio", "http://example.test/song.Mp3", 0, "'mp3'"},
                                           RefusedCase{"MpegByType", "http://example.test/song.ogg", kClipTypeMpeg, "'ogg'"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A web request refused at creation is done at once with nothing received:
// the clip takes its type from the URL and waits without a sound.
TEST_F(DownloadClips, AWebRequestIsADownloadSource) {
  // The scheme is not one a web request accepts, so the test needs no network. The URL still ends
  // in an extension that names a type.
  WebRequest* request = WebRequest::Create("ftp://example.test/bell.wav", nullptr, 0, {}, false, 0, 0);
  request->Retain();
  SoundDownloadSource* source = MakeWebRequestSoundSource(request);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetName(), "ftp://example.test/bell.wav");
  SoundAsset* clip = NewClip();
  ASSERT_TRUE(clip->InitFromStream(source, false, 0));
  EXPECT_EQ(clip->soundType, kClipTypeWave);
  EXPECT_FALSE(clip->PollStreamReady());
  EXPECT_EQ(clip->GetSound(), nullptr);
  // Gives back only the test's reference. The clip still holds the source and lets go of it when
  // TearDown destroys the clip.
  source->DropReference();
  request->Release();
}

}  // namespace
}  // namespace orrery::sound_download_tests
