// Video textures over movies made in the test: which streams a file holds,
// its length comment, pictures at the times the clock gives, the end of the
// movie (stop, loop), the wall clock's largest step, the sound handed to
// the clip in whole buffers equal to libvorbis's own decoding, streamed
// movies, and hostile files through the texture's own entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "audio/engine/AudioEngineApi.h"
#include "core/objects/ReportCapture.h"

namespace orrery::video_test::video_texture_tests {
namespace {

using testing::ReportCapture;

MovieSpec Pictures(int32_t frames, int32_t fps = 30) {
  MovieSpec spec;
  spec.frames = frames;
  spec.fpsNumerator = fps;
  return spec;
}

// ---- which streams ----

struct StreamCase {
  const char* name;
  int32_t frames;
  double seconds;
  bool theora, vorbis;
  int32_t bufferWidth, bufferHeight;
};

class Streams : public VideoTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Streams, OpenFindsTheStreamsAndSizesTheBufferFromThePicture) {
  const StreamCase& c = GetParam();
  MovieSpec spec = Pictures(c.frames);
  spec.pictureWidth = 100;
  spec.pictureHeight = 60;
  spec.seconds = c.seconds;
  ReportCapture reports;
  VideoTexture* texture = MakeTexture(c.name, MakeMovie(spec));
  texture->AfterLoad(0);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(texture->GetDecoder().HasTheora(), c.theora);
  EXPECT_EQ(texture->GetDecoder().HasVorbis(), c.vorbis);
  EXPECT_EQ(texture->GetDecoder().GetFrameWidth(), c.theora ? 100 : 0);
  EXPECT_EQ(texture->GetDecoder().GetFrameHeight(), c.theora ? 60 : 0);
  EXPECT_EQ(texture->GetDecoder().GetSampleRate(), c.vorbis ? 44100 : 0);
  EXPECT_EQ(texture->GetDecoder().GetChannelCount(), c.vorbis ? 2 : 0);
  EXPECT_EQ(texture->GetBufferWidth(), c.bufferWidth);
  EXPECT_EQ(texture->GetBufferHeight(), c.bufferHeight);
  EXPECT_EQ(texture->GetFrameBuffer() != nullptr, c.theora);
  EXPECT_EQ(texture->GetDecoder().GetAudioSamplePosition(), -1);
  // Plain ones: a 100 x 60 picture in a 128 x 64 device texture.
  if (c.theora) {
    EXPECT_FLOAT_EQ(texture->GetUVScaleX(), 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(texture->GetUVScaleY(), 60.0f / 64.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Streams,
                         ::testing::Values(StreamCase{"PictureAndSound", 10, 1.0, true, true, 101, 61},
                                           StreamCase{"PictureOnly", 10, 0.0, true, false, 101, 61},
                                           StreamCase{"SoundOnly", 0, 1.0, false, true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoTest, AFileWhoseFirstPageBeginsNoStreamIsNotPlayableWithOneReport) {
  MovieSpec spec = Pictures(20);
  spec.seconds = 1.0;
  const Bytes movie = MakeMovie(spec);
  // Drop every beginning page and the headers: the file starts with data.
  const std::vector<size_t> pages = PageStarts(movie);
  ASSERT_GT(pages.size(), 6u);
  const Bytes tail(movie.begin() + static_cast<std::ptrdiff_t>(pages[4]), movie.end());
  ReportCapture reports;
  VideoTexture* texture = MakeTexture("headless", tail);
  texture->AfterLoad(0);
  texture->Play();
  texture->UpdateFrame();
  EXPECT_FALSE(texture->GetDecoder().HasStreams());
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining("headless"), 1u);
}

// ---- the length comment ----

struct LengthCase {
  const char* name;
  std::vector<std::string> theora, vorbis;
  float expected;
};

class LengthComment : public VideoTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthComment, TheTagFollowedByEqualsGivesTheLength) {
  MovieSpec spec = Pictures(3);
  spec.seconds = 0.5;
  spec.theoraComments = GetParam().theora;
  spec.vorbisComments = GetParam().vorbis;
  VideoTexture* texture = MakeTexture("length", MakeMovie(spec));
  texture->AfterLoad(0);
  ASSERT_TRUE(texture->GetDecoder().HasStreams());
  EXPECT_FLOAT_EQ(texture->GetDuration(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Comments, LengthComment,
    ::testing::Values(LengthCase{"InTheSound", {}, {"MOVIESECONDS=12.5"}, 12.5f},
                      LengthCase{"InThePicture", {"MOVIESECONDS=7.25"}, {}, 7.25f},
                      LengthCase{"AnotherCharacterAfterTheTag", {}, {"MOVIESECONDSX=3"}, -1.0f},
                      LengthCase{"OtherCase", {}, {"movieseconds=3"}, -1.0f},
                      LengthCase{"TheFirstMatchingCommentWins", {}, {"TITLE=x", "MOVIESECONDS=4", "MOVIESECONDS=9"},
                                 4.0f},
                      LengthCase{"None", {"TITLE=a film"}, {"ARTIST=someone"}, -1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- picture contents ----

struct PlacementCase {
  const char* name;
  int32_t width, height, x, y;
};

class PicturePlacement : public VideoTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PicturePlacement, ThePictureKeepsItsOrientationAndItsOffsetInsideTheFrame) {
  const PlacementCase& c = GetParam();
  DrivenClock clock;
  MovieSpec spec = Pictures(2, 30);
  spec.pictureWidth = c.width;
  spec.pictureHeight = c.height;
  spec.pictureX = c.x;
  spec.pictureY = c.y;
  // Luma rises down the picture and a little to the right; outside the
  // picture the frame is white, which must never show.
  spec.paint = [c](int32_t, int32_t w, int32_t h, Picture& p) {
    std::fill(p.y.begin(), p.y.end(), 235);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        p.y[static_cast<size_t>(y + c.y) * w + (x + c.x)] = static_cast<uint8_t>(20 + 3 * y + x / 8);
    (void)h;
  };
  VideoTexture* texture = MakeTexture(c.name, MakeMovie(spec));
  texture->AfterLoad(0);
  ASSERT_NE(texture->GetFrameBuffer(), nullptr);
  texture->Play();
  texture->UpdateFrame();
  ASSERT_GT(device_->regionUpdates, 0u);
  for (int32_t y = 0; y < c.height; y += 3) {
    for (int32_t x = 0; x < c.width; x += 5) {
      const int32_t luma = 20 + 3 * y + x / 8;
      const int32_t expected = std::clamp((298 * (luma - 16)) >> 8, 0, 255);
      ASSERT_NEAR(RedAt(*texture, x, y), expected, 6) << "picture pixel " << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PicturePlacement,
                         ::testing::Values(PlacementCase{"AtTheCorner", 64, 48, 0, 0},
                                           PlacementCase{"OddSizeWithOffset", 50, 37, 6, 4},
                                           PlacementCase{"WideAndShort", 90, 20, 2, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// Colour: every pixel of odd and even sizes at odd and even offsets against
// libtheora's own decoding of the same file in BT.601. The chroma planes
// change from one 2 x 2 block to the next, so a pixel that takes its
// neighbouring block's chroma is far off.
class ChromaPlacement : public VideoTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(ChromaPlacement, EveryPixelHasTheColourOfLibtheorasOwnDecodeInBt601) {
  const PlacementCase& c = GetParam();
  DrivenClock clock;
  MovieSpec spec = Pictures(2, 30);
  spec.pictureWidth = c.width;
  spec.pictureHeight = c.height;
  spec.pictureX = c.x;
  spec.pictureY = c.y;
  spec.paint = [](int32_t, int32_t w, int32_t h, Picture& p) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(60 + (x * 3 + y * 5) % 120);
    for (int32_t y = 0; y < h / 2; ++y) {
      for (int32_t x = 0; x < w / 2; ++x) {
        p.u[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(40 + (x * 53 + y * 29) % 176);
        p.v[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(40 + (x * 31 + y * 67) % 176);
      }
    }
  };
  const Bytes movie = MakeMovie(spec);
  const ReferencePicture reference = ReferenceFirstPicture(movie);
  ASSERT_EQ(reference.width, c.width);
  ASSERT_EQ(reference.height, c.height);
  // Room for the 512 x 256 texture of the largest picture.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t saved = caps.maxTextureSize;
  caps.maxTextureSize = 512;
  VideoTexture* texture = MakeTexture(c.name, movie);
  texture->AfterLoad(0);
  caps.maxTextureSize = saved;
  ASSERT_NE(texture->GetFrameBuffer(), nullptr);
  texture->Play();
  texture->UpdateFrame();
  ASSERT_GT(device_->regionUpdates, 0u);
  // The player's tables round the BT.601 factors to 1/256.
  constexpr int32_t kTolerance = 3;
  int32_t worst = 0, worstX = 0, worstY = 0, off = 0;
  for (int32_t y = 0; y < c.height; ++y) {
    const int32_t row = texture->GetDataHeight() - 1 - y;
    for (int32_t x = 0; x < c.width; ++x) {
      const uint8_t* pixel =
          texture->GetFrameBuffer() + (static_cast<int64_t>(row) * texture->GetBufferWidth() + x) * 4;
      const uint8_t* want = &reference.rgb[(static_cast<size_t>(y) * c.width + x) * 3];
      int32_t difference = 0;
      for (int32_t k = 0; k < 3; ++k) difference = std::max(difference, std::abs(pixel[1 + k] - want[k]));
      if (difference > kTolerance) ++off;
      if (difference > worst) {
        worst = difference;
        worstX = x;
        worstY = y;
      }
    }
  }
  EXPECT_LE(worst, kTolerance) << off << " pixels off; the worst at " << worstX << ", " << worstY;
}

INSTANTIATE_TEST_SUITE_P(Pictures, ChromaPlacement,
                         ::testing::Values(PlacementCase{"OddSizeAtOddOffsets", 321, 177, 5, 3},
                                           PlacementCase{"TinyAtOneOne", 17, 9, 1, 1},
                                           PlacementCase{"OddXEvenY", 33, 20, 3, 2},
                                           PlacementCase{"EvenXOddY", 40, 21, 2, 5},
                                           PlacementCase{"EvenOffsets", 50, 37, 6, 4},
                                           PlacementCase{"AtTheCorner", 31, 15, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pictures on the wall clock ----

TEST_F(VideoTest, EachFrameShowsWithinOneFrameOfTheClockAndLateFramesAreSkipped) {
  DrivenClock clock;
  constexpr int32_t kFps = 30;
  MovieSpec spec = Pictures(30, kFps);
  spec.pictureWidth = 80;
  spec.pictureHeight = 50;
  VideoTexture* texture = MakeTexture("clocked", MakeMovie(spec));
  texture->AfterLoad(0);
  texture->Play();
  // Playing takes the clock's now as the movie's zero.
  const double begin = clock.Now();
  int32_t uploads = 0;
  int32_t lastShown = -1;
  bool skipped = false;
  bool afterStall = false;
  // Uneven steps of a player drawing faster than the movie, then one long
  // stall (the frames it passed are skipped).
  const double steps[] = {0.011, 0.02, 0.016, 0.005, 0.025, 0.03};
  for (int32_t k = 0; k < 400 && texture->IsPlaying(); ++k) {
    const size_t before = device_->regionUpdates;
    texture->UpdateFrame();
    // The stall stays below the wall clock's largest step.
    const double step = k == 40 ? 0.09 : steps[k % 6];
    if (k == 40) afterStall = true;
    if (device_->regionUpdates == before) {
      clock.Advance(step);
      continue;
    }
    ++uploads;
    const double t = clock.Now() - begin;
    const int32_t shown = FrameFromRed(RedAt(*texture, 40, 25));
    // Frame i is due while t lies in [i / fps, (i + 1) / fps). The first
    // picture after the stall is the one that waited through it.
    const double due = std::floor(t * kFps);
    if (!afterStall) {
      EXPECT_LE(std::abs(shown - due), 1.0) << "at t = " << t;
    }
    afterStall = false;
    EXPECT_GT(shown, lastShown);
    if (shown > lastShown + 1) skipped = true;
    lastShown = shown;
    clock.Advance(step);
  }
  EXPECT_EQ(lastShown, 29);
  EXPECT_TRUE(skipped);
  EXPECT_GT(uploads, 15);
  EXPECT_LT(uploads, 30);
  // At the end, with loop off, playback stops.
  EXPECT_FALSE(texture->IsPlaying());
}

TEST_F(VideoTest, AfterATwoSecondHitchThePictureMovesOnByOnlyTheLargestStep) {
  DrivenClock clock;
  constexpr int32_t kFps = 30;
  VideoTexture* texture = MakeTexture("hitch", MakeMovie(Pictures(120, kFps)));
  texture->AfterLoad(0);
  texture->Play();
  for (int32_t k = 0; k < 10; ++k) {
    texture->UpdateFrame();
    clock.Advance(1.0 / kFps);
  }
  const int32_t before = FrameFromRed(RedAt(*texture, 10, 10));
  clock.Advance(2.0);
  texture->UpdateFrame();
  const int32_t after = FrameFromRed(RedAt(*texture, 10, 10));
  // 1/30 s plus the largest step of 0.1 s is at most 5 frames on.
  EXPECT_GT(after, before);
  EXPECT_LE(after - before, static_cast<int32_t>(std::ceil((1.0 / kFps + kMovieMaxTimeStep) * kFps)) + 1);
}

TEST_F(VideoTest, WithLoopOnTheEndRestartsFromTheFirstFrameAndResetsTheStartTime) {
  DrivenClock clock;
  VideoTexture* texture = MakeTexture("looped", MakeMovie(Pictures(8, 30)));
  texture->AfterLoad(0);
  texture->SetLoop(true);
  texture->Play();
  double rewoundAt = -1.0;
  bool sawEnd = false;
  bool sawFirstAgain = false;
  for (int32_t k = 0; k < 120; ++k) {
    const double startBefore = texture->GetDecoder().GetStartTime();
    texture->UpdateFrame();
    if (texture->GetDecoder().GetStartTime() != startBefore && sawEnd) rewoundAt = clock.Now();
    const int32_t shown = FrameFromRed(RedAt(*texture, 5, 5));
    if (shown == 7) sawEnd = true;
    if (sawEnd && rewoundAt >= 0.0 && shown <= 1) sawFirstAgain = true;
    clock.Advance(1.0 / 60.0);
  }
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_TRUE(sawEnd);
  EXPECT_GE(rewoundAt, 0.0);
  EXPECT_TRUE(sawFirstAgain);
}

// ---- the sound ----

TEST_F(VideoTest, TheSoundReachesTheClipInWholeBuffersEqualToLibvorbisOwnDecoding) {
  DrivenClock clock;
  StartSound();
  MovieSpec spec = Pictures(0);
  spec.seconds = 2.0;
  spec.rate = 22050;
  spec.channels = 2;
  const Bytes movie = MakeMovie(spec);
  int32_t channels = 0;
  int32_t rate = 0;
  const std::vector<int16_t> reference = ReferencePcm(movie, &channels, &rate);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(reference.size(), 16384u);

  SoundAsset* clip = MakeClip();
  VideoTexture* texture = MakeTexture("sound", movie);
  texture->SetAudioClip(clip);
  texture->AfterLoad(0);
  ASSERT_TRUE(texture->GetDecoder().HasVorbis());
  ASSERT_EQ(clip->GetMovie(), &texture->GetDecoder());
  EXPECT_EQ(clip->GetFrequency(), 22050);
  EXPECT_EQ(clip->GetChannelCount(), 2);
  // A channel of the clip: the movie hears it. The engine is not updated,
  // so the clip's queue is read only here.
  const AudioChannelHandle channel = clip->CreateChannel(nullptr);
  ASSERT_NE(channel, 0u);
  EXPECT_EQ(texture->GetDecoder().GetAudioChannel(), channel);
  texture->Play();
  std::vector<int16_t> handed;
  for (int32_t k = 0; k < 400 && texture->IsPlaying(); ++k) {
    texture->UpdateFrame();
    const size_t queued = clip->GetPendingByteCount();
    // Whole buffers while the stream goes on; the last one may be shorter.
    if (!texture->GetDecoder().IsEndOfStream()) {
      EXPECT_EQ(queued % 16384, 0u);
    }
    if (queued > 0) {
      std::vector<uint8_t> piece(queued);
      ASSERT_TRUE(clip->TakePendingBytes(piece.data(), piece.size()));
      const size_t at = handed.size();
      handed.resize(at + queued / 2);
      std::memcpy(handed.data() + at, piece.data(), queued);
    }
    clock.Advance(0.01);
  }
  // Every sample of the stream, in order, as libvorbis decodes it.
  ASSERT_EQ(handed.size(), reference.size());
  for (size_t i = 0; i < handed.size(); ++i) ASSERT_EQ(handed[i], reference[i]) << "sample " << i;
  // The end pauses the channel.
  EXPECT_FALSE(texture->IsPlaying());
  bool paused = false;
  ASSERT_EQ(AudioChannelGetPaused(channel, &paused), kAudioOk);
  EXPECT_TRUE(paused);
}

TEST_F(VideoTest, TheMovieIsHeardThroughTheWavWriterAsLibvorbisDecodesIt) {
  DrivenClock clock;
  StartSound();
  MovieSpec spec = Pictures(0);
  spec.seconds = 2.0;
  // The mixer's own rate: no resampling stands between.
  spec.rate = 48000;
  spec.channels = 1;
  const Bytes movie = MakeMovie(spec);
  int32_t channels = 0;
  int32_t rate = 0;
  const std::vector<int16_t> reference = ReferencePcm(movie, &channels, &rate);
  SoundAsset* clip = MakeClip();
  VideoTexture* texture = MakeTexture("heard", movie);
  texture->SetAudioClip(clip);
  texture->AfterLoad(0);
  const AudioChannelHandle channel = clip->CreateChannel(nullptr);
  ASSERT_NE(channel, 0u);
  ASSERT_EQ(AudioChannelSetChannelGroup(channel, manager_->GetSoundGroup()), kAudioOk);
  texture->Play();
  for (int32_t k = 0; k < 150; ++k) {
    texture->UpdateFrame();
    manager_->Update();
    clock.Advance(1024.0 / 48000.0);
  }
  manager_->ShutdownEngine();
  const ParsedWav w = ParseWav(output_);
  ASSERT_TRUE(w.ok) << w.error;
  ASSERT_EQ(w.channels, 2u);
  std::vector<int16_t> mixed(w.dataBytes / 2);
  std::memcpy(mixed.data(), w.data.data(), mixed.size() * 2);
  // The sound starts after the silence the stream read before the first
  // buffer arrived; from there a mono sound is heard at the centre pan,
  // sqrt(1/2) of each sample on both speakers, within two 16-bit steps.
  size_t first = 0;
  while (first < mixed.size() && mixed[first] == 0) ++first;
  first -= first % 2;
  size_t lead = 0;
  while (lead < reference.size() && reference[lead] == 0) ++lead;
  // The whole two seconds, without a gap: the movie ends only once its
  // sound has played out.
  const size_t kHeard = reference.size() - lead;
  ASSERT_LT(first + 2 * kHeard, mixed.size());
  ASSERT_LE(lead + kHeard, reference.size());
  const double pan = std::sqrt(0.5);
  for (size_t i = 0; i < kHeard; ++i) {
    const double expected = reference[lead + i] * pan;
    ASSERT_NEAR(mixed[first + 2 * i], expected, 2.0) << "frame " << i;
    ASSERT_NEAR(mixed[first + 2 * i + 1], expected, 2.0) << "frame " << i;
  }
}

TEST_F(VideoTest, TheAudioClockStartsAtTheWallClockDifferenceLessTheLatency) {
  DrivenClock clock;
  StartSound();
  MovieSpec spec = Pictures(30, 30);
  spec.seconds = 1.0;
  spec.rate = 32000;
  spec.channels = 1;
  SoundAsset* clip = MakeClip();
  VideoTexture* texture = MakeTexture("synced", MakeMovie(spec));
  texture->SetAudioClip(clip);
  texture->AfterLoad(0);
  MovieDecoder& decoder = texture->GetDecoder();
  ASSERT_EQ(decoder.GetAudioSamplePosition(), -1);
  const double latency = kMovieLatencyBytes / (1.0 * 2.0 * 32000.0);
  EXPECT_NEAR(decoder.GetPlaybackTime(true), clock.Now() - latency, 1e-9);
  // Once sound was decoded the clock is the sample position plus the time
  // since, less the latency.
  ASSERT_NE(clip->CreateChannel(nullptr), 0u);
  texture->Play();
  texture->UpdateFrame();
  const int64_t position = decoder.GetAudioSamplePosition();
  ASSERT_GT(position, 0);
  clock.Advance(0.25);
  EXPECT_NEAR(decoder.GetPlaybackTime(true), 0.25 + position / 32000.0 - latency, 1e-9);
}

// A clip destroyed before the movie that plays through it: the movie forgets
// it, goes on with the wall clock and never reaches the freed clip, before
// or while the texture is destroyed.
TEST_F(VideoTest, AClipDestroyedBeforeItsMovieLeavesTheMovieWithoutSound) {
  DrivenClock clock;
  StartSound();
  MovieSpec spec = Pictures(4, 10);
  spec.seconds = 0.4;
  spec.rate = 22050;
  spec.channels = 2;
  SoundAsset* clip = MakeClip();
  VideoTexture* texture = MakeTexture("orphaned", MakeMovie(spec));
  texture->SetAudioClip(clip);
  texture->AfterLoad(0);
  MovieDecoder& decoder = texture->GetDecoder();
  ASSERT_TRUE(decoder.HasVorbis());
  ASSERT_EQ(clip->GetMovie(), &decoder);
  ASSERT_NE(clip->CreateChannel(nullptr), 0u);
  ASSERT_EQ(decoder.GetAudioSource(), clip);

  DestroyObjectAndFree(clip);
  EXPECT_EQ(decoder.GetAudioSource(), nullptr);
  texture->Play();
  int32_t lastShown = -1;
  for (int32_t k = 0; k < 200 && texture->IsPlaying(); ++k) {
    const size_t before = device_->regionUpdates;
    texture->UpdateFrame();
    if (device_->regionUpdates != before) lastShown = FrameFromRed(RedAt(*texture, 5, 5));
    clock.Advance(0.02);
  }
  // Every picture up to the last, then the end.
  EXPECT_EQ(lastShown, 3);
  EXPECT_FALSE(texture->IsPlaying());
}

// ---- streamed movies ----

class FakeDownload final : public MovieStreamSource {
 public:
  void AddReference() override { ++references; }
  void DropReference() override { --references; }
  void Lock() override {
    EXPECT_FALSE(locked);
    locked = true;
  }
  void Unlock() override { locked = false; }
  const uint8_t* GetData() override {
    EXPECT_TRUE(locked);
    return bytes.data();
  }
  size_t GetByteCount() override {
    EXPECT_TRUE(locked);
    return received;
  }
  bool IsComplete() override { return received == bytes.size(); }
  float GetProgress() override { return progress; }
  double GetRemainingSeconds() override { return remaining; }

  Bytes bytes;
  size_t received = 0;
  float progress = 0.0f;
  double remaining = 0.0;
  int32_t references = 0;
  bool locked = false;
};

TEST_F(VideoTest, AStreamedMovieOpensOnlyOnceSixteenKilobytesArrived) {
  DrivenClock clock;
  MovieSpec spec = Pictures(60, 30);
  spec.pictureWidth = 160;
  spec.pictureHeight = 96;
  spec.paint = [](int32_t f, int32_t w, int32_t h, Picture& p) {
    // Noise-like detail, so that the file is well above 16 KB.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x * 37) ^ (y * 91) ^ (f * 13)) & 0xFF);
  };
  FakeDownload download;
  download.bytes = MakeMovie(spec);
  ASSERT_GT(download.bytes.size(), 40000u);
  VideoTexture* texture = MakeTexture("downloaded", {});
  texture->SetStreamSource(&download);
  EXPECT_EQ(download.references, 1);
  ASSERT_NE(texture->GetAudioClip(), nullptr);
  owned_.push_back(texture->GetAudioClip()->GetInstanceId());
  download.received = 16383;
  texture->Play();
  EXPECT_FALSE(texture->GetDecoder().HasStreams());
  EXPECT_FALSE(texture->IsPlaying());
  download.received = 16384;
  texture->Play();
  EXPECT_TRUE(texture->GetDecoder().HasTheora());
  EXPECT_TRUE(texture->IsPlaying());
  // The download grows while the movie plays; nothing is read outside the lock.
  for (int32_t k = 0; k < 400 && texture->IsPlaying(); ++k) {
    download.received = std::min(download.bytes.size(), download.received + 2000);
    texture->UpdateFrame();
    clock.Advance(1.0 / 30);
  }
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_TRUE(texture->GetDecoder().IsEndOfStream());
  // The decoder keeps its own reference until it goes.
  texture->SetStreamSource(nullptr);
  EXPECT_EQ(download.references, 1);
  DestroyObjectAndFree(texture);
  owned_.erase(std::find(owned_.begin(), owned_.end(), owned_[owned_.size() - 2]));
  EXPECT_EQ(download.references, 0);
}

// A whole download smaller than the opening threshold is a whole movie: it
// opens once the download is complete, not before.
TEST_F(VideoTest, AStreamedMovieSmallerThanSixteenKilobytesOpensOnceTheDownloadIsComplete) {
  FakeDownload download;
  download.bytes = MakeMovie(Pictures(10));
  ASSERT_LT(download.bytes.size(), 16384u);
  VideoTexture* texture = MakeTexture("small download", {});
  texture->SetStreamSource(&download);
  ASSERT_NE(texture->GetAudioClip(), nullptr);
  owned_.push_back(texture->GetAudioClip()->GetInstanceId());
  download.received = download.bytes.size() - 1;
  texture->Play();
  EXPECT_FALSE(texture->GetDecoder().HasStreams());
  download.received = download.bytes.size();
  texture->Play();
  EXPECT_TRUE(texture->GetDecoder().HasTheora());
  EXPECT_TRUE(texture->IsPlaying());
  // The decoder holds the download until the texture goes.
  texture->SetStreamSource(nullptr);
  owned_.erase(std::find(owned_.begin(), owned_.end(), texture->GetInstanceId()));
  DestroyObjectAndFree(texture);
  EXPECT_EQ(download.references, 0);
}

struct ReadyCase {
  const char* name;
  const char* lengthComment;  // null: none
  float progress;
  double remaining;
  bool expected;
};

class ReadyToPlay : public VideoTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadyToPlay, FollowsTheLengthOrTheBitrateAgainstTheRemainingTime) {
  const ReadyCase& c = GetParam();
  MovieSpec spec = Pictures(0);
  spec.seconds = 12.0;
  spec.rate = 44100;
  if (c.lengthComment != nullptr) spec.vorbisComments = {c.lengthComment};
  FakeDownload download;
  download.bytes = MakeMovie(spec);
  download.received = download.bytes.size() / 2;
  ASSERT_GE(download.received, 16384u);
  download.progress = c.progress;
  download.remaining = c.remaining;
  VideoTexture* texture = MakeTexture(c.name, {});
  texture->SetStreamSource(&download);
  owned_.push_back(texture->GetAudioClip()->GetInstanceId());
  EXPECT_EQ(texture->IsReadyToPlay(), c.expected);
  DestroyObjectAndFree(texture);
  owned_.erase(owned_.end() - 2);
}

// The stream's nominal bitrate at quality 0.5 stereo 44.1 kHz is 160 kb/s:
// half of the file at progress 0.5 gives the whole file, whose length at
// 20 kB/s is its size / 20000 seconds (a few tenths of a second here is
// enough to tell the cases apart).
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyToPlay,
    ::testing::Values(ReadyCase{"LengthLongerThanTheWait", "MOVIESECONDS=10", 0.5f, 5.0, true},
                      ReadyCase{"LengthShorterThanTheWait", "MOVIESECONDS=10", 0.5f, 9.5, false},
                      ReadyCase{"NoProgressIsNotReady", nullptr, 0.0f, 0.0, false},
                      ReadyCase{"EstimateFromTheBitrate", nullptr, 0.5f, 0.0, true},
                      ReadyCase{"EstimateShorterThanTheWait", nullptr, 0.5f, 1000.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hostile files ----

TEST_F(VideoTest, AMovieCutAtEveryPageGivesAtMostOneReportAndNeverReadsOutside) {
  DrivenClock clock;
  MovieSpec spec = Pictures(30, 30);
  spec.seconds = 1.0;
  const Bytes movie = MakeMovie(spec);
  const std::vector<size_t> pages = PageStarts(movie);
  ASSERT_GT(pages.size(), 5u);
  for (size_t p = 0; p + 1 < pages.size(); ++p) {
    for (size_t cut : {pages[p], pages[p] + 13, pages[p] + 30, (pages[p] + pages[p + 1]) / 2}) {
      if (cut > movie.size()) continue;
      const Bytes part(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(cut));
      ReportCapture reports;
      VideoTexture* texture = MakeTexture("cut", part);
      texture->AfterLoad(0);
      texture->Play();
      for (int32_t k = 0; k < 20; ++k) {
        texture->UpdateFrame();
        clock.Advance(0.05);
      }
      const bool opened = texture->GetDecoder().HasStreams();
      EXPECT_EQ(reports.Count(), opened ? 0u : 1u) << "cut at " << cut;
      DestroyObjectAndFree(texture);
      owned_.pop_back();
    }
  }
}

TEST_F(VideoTest, PagesWithLyingSizesAreSkippedWithoutAReadOutside) {
  MovieSpec spec = Pictures(6, 30);
  spec.seconds = 0.3;
  const Bytes movie = MakeMovie(spec);
  const std::vector<size_t> pages = PageStarts(movie);
  for (size_t p = 0; p + 1 < pages.size(); ++p) {
    Bytes lying = movie;
    // Every lacing value of the page says 255.
    const size_t segments = lying[pages[p] + 26];
    for (size_t s = 0; s < segments; ++s) lying[pages[p] + 27 + s] = 255;
    ReportCapture reports;
    VideoTexture* texture = MakeTexture("lying", lying);
    texture->AfterLoad(0);
    texture->Play();
    for (int32_t k = 0; k < 10; ++k) texture->UpdateFrame();
    EXPECT_LE(reports.Count(), 1u);
    DestroyObjectAndFree(texture);
    owned_.pop_back();
  }
}

struct HeaderCase {
  const char* name;
  bool theora;  // else Vorbis
  std::function<void(std::vector<uint8_t>&)> spoil;
  const char* reportPart;
};

class SpoiledHeaders : public VideoTest, public ::testing::WithParamInterface<HeaderCase> {};

void PutBigEndian(std::vector<uint8_t>& p, size_t at, int bytes, uint32_t value) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

TEST_P(SpoiledHeaders, GiveOneReportNamingTheMovieAndNoPlayback) {
  const HeaderCase& c = GetParam();
  MovieSpec spec = Pictures(c.theora ? 4 : 0, 30);
  spec.seconds = c.theora ? 0.0 : 0.5;
  auto spoil = [&](int32_t index, std::vector<uint8_t>& packet) {
    if (index == 0) c.spoil(packet);
  };
  if (c.theora) {
    spec.spoilTheoraHeader = spoil;
  } else {
    spec.spoilVorbisHeader = spoil;
  }
  ReportCapture reports;
  VideoTexture* texture = MakeTexture("spoiled", MakeMovie(spec));
  texture->AfterLoad(0);
  texture->Play();
  texture->UpdateFrame();
  EXPECT_FALSE(texture->GetDecoder().HasStreams());
  EXPECT_EQ(texture->GetFrameBuffer(), nullptr);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("spoiled"), std::string::npos);
  EXPECT_NE(reports.Reports()[0].text.find(c.reportPart), std::string::npos) << reports.Reports()[0].text;
}

// Theora's first header: frame size in macro blocks at 10 and 12, the
// picture size at 14 and 17 (24 bits each). Vorbis's: channels at 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledHeaders,
    ::testing::Values(
        HeaderCase{"PictureOfZeroSize", true,
                   [](std::vector<uint8_t>& p) {
                     PutBigEndian(p, 10, 2, 0);
                     PutBigEndian(p, 12, 2, 0);
                     PutBigEndian(p, 14, 3, 0);
                     PutBigEndian(p, 17, 3, 0);
                   },
                   "spoiled"},
        HeaderCase{"PictureOf65535Square", true,
                   [](std::vector<uint8_t>& p) {
                     PutBigEndian(p, 10, 2, 4096);
                     PutBigEndian(p, 12, 2, 4096);
                     PutBigEndian(p, 14, 3, 65535);
                     PutBigEndian(p, 17, 3, 65535);
                   },
                   "65535 x 65535"},
        HeaderCase{"SoundOfZeroChannels", false, [](std::vector<uint8_t>& p) { p[11] = 0; }, "spoiled"},
        HeaderCase{"SoundOf255Channels", false, [](std::vector<uint8_t>& p) { p[11] = 255; }, "spoiled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoTest, APictureBeyondTheDevicesTextureLimitIsRefused) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t saved = caps.maxTextureSize;
  caps.maxTextureSize = 64;
  MovieSpec spec = Pictures(2, 30);
  spec.pictureWidth = 96;
  spec.pictureHeight = 32;
  ReportCapture reports;
  VideoTexture* texture = MakeTexture("too wide", MakeMovie(spec));
  texture->AfterLoad(0);
  caps.maxTextureSize = saved;
  EXPECT_FALSE(texture->GetDecoder().HasStreams());
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("too wide"), std::string::npos);
  EXPECT_NE(reports.Reports()[0].text.find("96 x 32"), std::string::npos);
}

}  // namespace
}  // namespace orrery::video_test::video_texture_tests
