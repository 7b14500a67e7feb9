/*
 * Plays an Ogg movie from memory or from a growing download, decoding Theora pictures into a
 * streaming texture and Vorbis sound into a sound clip. Open finds the streams, reads their
 * headers and starts the decoders; after Play, each Update runs DecodeStep, which moves bytes
 * through the sync state into pages, packets, and then one waiting picture and one sound buffer.
 * The playback clock follows the sound while it is audible and otherwise the wall clock or the
 * capture clock. Close ends the decoders but keeps the sync state, the data pointer and the clip
 * link, which Rewind relies on to open the same movie again.
 */
#include "texture/video/MovieDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/engine/AudioEngineApi.h"
#include "audio/SoundEmitterComponent.h"
#include "core/log/Log.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/RealtimeClock.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/StreamingTexture.h"
#include "texture/video/VideoNames.h"

namespace orrery {

namespace {

// Theora and Vorbis streams each begin with three header packets: identification, comments and
// setup.
constexpr int32_t kHeaderCount = 3;
// Upper bound on the channel count taken from the file; WriteAudio divides its buffer space by
// that count.
constexpr int32_t kMaxMovieChannels = 8;

// The largest picture side a movie may have: the streaming textures' limit,
// or the device's texture limit when it is smaller.
int32_t MaxMovieSide() {
  // A limit of zero or less is treated as unknown, and the streaming limit then applies alone.
  const int32_t deviceLimit = GetGraphicsCapabilities().maxTextureSize;
  return deviceLimit > 0 ? std::min(deviceLimit, kMaxStreamingSide) : kMaxStreamingSide;
}

}  // namespace

// The sync state lives as long as the decoder, not as long as one opened movie, so Close leaves it
// alone.
MovieDecoder::MovieDecoder(StreamingTexture* target) : audioBuffer_(kMovieAudioBufferBytes, 0), targetTexture_(target) {
  ogg_sync_init(&sync_);
}

// The clip is detached while this object is still whole, so that it does not keep a pointer to a
// destroyed decoder.
MovieDecoder::~MovieDecoder() {
  Close();
  if (SoundAsset* clip = GetAudioSource()) clip->DetachMovie(this);
  ogg_sync_clear(&sync_);
  DropStreamSource();
}

const char* MovieDecoder::MovieName() const { return targetTexture_ != nullptr ? targetTexture_->GetName() : ""; }

void MovieDecoder::DropStreamSource() {
  if (streamSource_ != nullptr) streamSource_->DropReference();
  streamSource_ = nullptr;
}

// The clip is held by instance id and looked up at each use, so callers must handle null once the
// clip is no longer loaded.
SoundAsset* MovieDecoder::GetAudioSource() const {
  return ObjectCast<SoundAsset>(FindLoadedObject(audioSourceId_));
}

void MovieDecoder::SetAudioSource(SoundAsset* clip) {
  SoundAsset* current = GetAudioSource();
  if (current == clip) return;
  if (current != nullptr) current->DetachMovie(this);
  audioSourceId_ = clip != nullptr ? clip->GetInstanceId() : 0;
  // The old channel belonged to the previous clip. Zero also lets the next Open attach the movie
  // to the new clip.
  audioChannel_ = 0;
}

// Safe to repeat and to call on a half-opened movie, since each part is cleared only if its flag
// says it was started. The Vorbis block goes before the DSP state it was made from, and the info
// structures go last because the decoders refer to them.
void MovieDecoder::Close() {
  if (isOpen_) {
    if (hasVorbis_) {
      vorbis_block_clear(&vorbisBlock_);
      vorbis_dsp_clear(&vorbisDsp_);
    }
    if (vorbisStreamActive_) ogg_stream_clear(&vorbisStream_);
    if (hasTheora_) theora_clear(&theoraState_);
    if (theoraStreamActive_) ogg_stream_clear(&theoraStream_);
  }
  if (infosInitialised_) {
    theora_comment_clear(&theoraComment_);
    theora_info_clear(&theoraInfo_);
    vorbis_comment_clear(&vorbisComment_);
    vorbis_info_clear(&vorbisInfo_);
    infosInitialised_ = false;
  }
  isOpen_ = false;
  hasVorbis_ = false;
  vorbisStreamActive_ = false;
  hasTheora_ = false;
  theoraStreamActive_ = false;
}

// Copies one piece of the movie into the sync state and returns its size. Zero means that the
// available data is used up or that no buffer could be had; with a download, more may arrive
// later.
int32_t MovieDecoder::ReadMore() {
  if (data_ == nullptr || dataConsumed_ >= dataSize_) return 0;
  const size_t count = std::min<size_t>(dataSize_ - dataConsumed_, kMovieReadPiece);
  char* buffer = ogg_sync_buffer(&sync_, kMovieReadPiece);
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, data_ + dataConsumed_, count);
  ogg_sync_wrote(&sync_, static_cast<long>(count));
  dataConsumed_ += count;
  return static_cast<int32_t>(count);
}

void MovieDecoder::QueuePage(ogg_page& page) {
  // A page of another stream is refused by the stream state: no harm.
  if (theoraStreamActive_) ogg_stream_pagein(&theoraStream_, &page);
  if (vorbisStreamActive_) ogg_stream_pagein(&vorbisStream_, &page);
}

bool MovieDecoder::TakeBufferedPages() {
  bool took = false;
  while (ogg_sync_pageout(&sync_, &page_) > 0) {
    QueuePage(page_);
    // New pages may carry new packets, so an end noted earlier, when the download had merely run
    // dry, no longer holds.
    endOfStream_ = false;
    took = true;
  }
  return took;
}

// Returns false so that callers can report, close and leave in one statement. The text is built
// before Close clears the info structures it may quote.
bool MovieDecoder::FailWith(const LabeledString& text) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError,
                    targetTexture_ != nullptr ? targetTexture_->GetInstanceId() : 0);
  Close();
  return false;
}

bool MovieDecoder::FailOpen(const char* format, const char* detail) {
  return FailWith(detail != nullptr ? FormatString(format, MovieName(), detail) : FormatString(format, MovieName()));
}

// Looks for a comment of the form tag=number. The first one with the tag ends the search, and
// duration_ keeps its value if the number cannot be read. Open calls this for Theora and then
// Vorbis, so a Vorbis value replaces a Theora one.
void MovieDecoder::ReadDurationFrom(char** comments, const int* lengths, int count) {
  if (comments == nullptr || lengths == nullptr) return;
  const size_t tagLength = std::strlen(kMovieLengthTag);
  for (int i = 0; i < count; ++i) {
    const char* comment = comments[i];
    if (comment == nullptr || lengths[i] < 0) continue;
    const size_t length = static_cast<size_t>(lengths[i]);
    // Comments carry explicit lengths. The length must exceed the tag's so that reading the
    // character after the tag stays inside the comment.
    if (length <= tagLength || std::memcmp(comment, kMovieLengthTag, tagLength) != 0 || comment[tagLength] != '=')
      continue;
    float value = 0.0f;
    const char* first = comment + tagLength + 1;
    const auto parsed = std::from_chars(first, comment + length, value);
    if (parsed.ec == std::errc() && std::isfinite(value)) duration_ = value;
    return;
  }
}

// Returns true once the movie is ready to play. Failures in the headers or decoders close it
// again, while a false from the clip at the end leaves it open. The data is not copied, so it must
// outlive the decoder's use of it.
bool MovieDecoder::Open(const uint8_t* data, size_t size) {
  Close();
  theora_info_init(&theoraInfo_);
  theora_comment_init(&theoraComment_);
  vorbis_info_init(&vorbisInfo_);
  vorbis_comment_init(&vorbisComment_);
  // Set before anything can fail, so that Close also clears the info structures after a failed
  // open.
  infosInitialised_ = true;
  data_ = data;
  dataSize_ = data != nullptr ? size : 0;
  isOpen_ = true;
  dataConsumed_ = 0;
  int32_t theoraHeaders = 0;
  int32_t vorbisHeaders = 0;
  ogg_packet packet;

  // Beginning pages name the streams; the first other page ends the search.
  bool probing = true;
  while (probing) {
    if (ReadMore() == 0) return FailOpen(kMessageMovieTruncatedHeaders);
    while (ogg_sync_pageout(&sync_, &page_) > 0) {
      if (ogg_page_bos(&page_) == 0) {
        QueuePage(page_);
        probing = false;
        break;
      }
      // A page does not say what it carries, so its stream is opened on trial and its first packet
      // is offered to both header parsers.
      ogg_stream_state test;
      ogg_stream_init(&test, ogg_page_serialno(&page_));
      if (ogg_stream_pagein(&test, &page_) != 0 || ogg_stream_packetout(&test, &packet) != 1) {
        ogg_stream_clear(&test);
        return FailOpen(kMessageMovieBadPage);
      }
      if (!theoraStreamActive_ && theora_decode_header(&theoraInfo_, &theoraComment_, &packet) >= 0) {
        // The plain copy hands the stream's buffers over to the member. The trial state must not
        // be cleared after this, as both would free the same memory.
        std::memcpy(&theoraStream_, &test, sizeof(test));
        theoraStreamActive_ = true;
        theoraHeaders = 1;
      } else if (!vorbisStreamActive_ && vorbis_synthesis_headerin(&vorbisInfo_, &vorbisComment_, &packet) >= 0) {
        std::memcpy(&vorbisStream_, &test, sizeof(test));
        vorbisStreamActive_ = true;
        vorbisHeaders = 1;
      } else {
        // Neither a first Theora nor a first Vorbis stream: its pages are not wanted, and the
        // trial state still owns its buffers.
        ogg_stream_clear(&test);
      }
    }
  }
  if (!theoraStreamActive_ && !vorbisStreamActive_) return FailOpen(kMessageMovieNoStream);

  // The remaining header packets of both streams.
  while ((theoraStreamActive_ && theoraHeaders < kHeaderCount) || (vorbisStreamActive_ && vorbisHeaders < kHeaderCount)) {
    while (theoraStreamActive_ && theoraHeaders < kHeaderCount) {
      const int result = ogg_stream_packetout(&theoraStream_, &packet);
      if (result < 0) return FailOpen(kMessageMovieBadHeader, "Theora");
      if (result == 0) break;
      if (theora_decode_header(&theoraInfo_, &theoraComment_, &packet) != 0)
        return FailOpen(kMessageMovieBadHeader, "Theora");
      ++theoraHeaders;
    }
    while (vorbisStreamActive_ && vorbisHeaders < kHeaderCount) {
      const int result = ogg_stream_packetout(&vorbisStream_, &packet);
      if (result < 0) return FailOpen(kMessageMovieBadHeader, "Vorbis");
      if (result == 0) break;
      if (vorbis_synthesis_headerin(&vorbisInfo_, &vorbisComment_, &packet) != 0)
        return FailOpen(kMessageMovieBadHeader, "Vorbis");
      ++vorbisHeaders;
    }
    // Leaves before asking for more input. Otherwise a movie whose data ends right after the
    // headers would be refused as truncated.
    if ((!theoraStreamActive_ || theoraHeaders >= kHeaderCount) &&
        (!vorbisStreamActive_ || vorbisHeaders >= kHeaderCount))
      break;
    if (ogg_sync_pageout(&sync_, &page_) > 0) {
      QueuePage(page_);
    } else if (ReadMore() == 0) {
      return FailOpen(kMessageMovieTruncatedHeaders);
    }
  }

  if (theoraStreamActive_) {
    // The decoder sizes its planes from the coded size: both it and the
    // picture are checked against the texture limit before it starts.
    const int32_t limit = MaxMovieSide();
    const uint32_t codedWidth = theoraInfo_.width;
    const uint32_t codedHeight = theoraInfo_.height;
    const uint32_t pictureWidth = theoraInfo_.frame_width;
    const uint32_t pictureHeight = theoraInfo_.frame_height;
    // Theora codes whole 16-pixel blocks, so the coded size may exceed the picture: 1080 rows are
    // coded as 1088. With a limit of 2048 a coded side of up to 2064 passes.
    const uint32_t side = static_cast<uint32_t>(limit) + 16u;
    if (pictureWidth < 1 || pictureHeight < 1 || pictureWidth > static_cast<uint32_t>(limit) ||
        pictureHeight > static_cast<uint32_t>(limit) || codedWidth > side || codedHeight > side) {
      return FailWith(FormatString(kMessageMovieFrameSize, MovieName(), static_cast<int32_t>(pictureWidth),
                                   static_cast<int32_t>(pictureHeight), limit));
    }
    if (theoraInfo_.pixelformat != OC_PF_420) return FailOpen(kMessageMoviePixelFormat);
    // Both parts of the frame rate must be nonzero, since DecodeStep divides by the numerator and
    // needs a period above zero.
    if (theoraInfo_.fps_numerator == 0 || theoraInfo_.fps_denominator == 0 ||
        theora_decode_init(&theoraState_, &theoraInfo_) != 0)
      return FailOpen(kMessageMovieDecoderStart, "Theora");
    // Set only after the decoder has started, because Close clears the decoder state on the
    // strength of this flag.
    hasTheora_ = true;
    ReadDurationFrom(theoraComment_.user_comments, theoraComment_.comment_lengths, theoraComment_.comments);
  }
  if (vorbisStreamActive_) {
    if (vorbisInfo_.channels < 1 || vorbisInfo_.channels > kMaxMovieChannels || vorbisInfo_.rate < 1) {
      return FailWith(FormatString(kMessageMovieChannels, MovieName(), vorbisInfo_.channels, vorbisInfo_.rate));
    }
    if (vorbis_synthesis_init(&vorbisDsp_, &vorbisInfo_) != 0) return FailOpen(kMessageMovieDecoderStart, "Vorbis");
    if (vorbis_block_init(&vorbisDsp_, &vorbisBlock_) != 0) {
      // hasVorbis_ is not yet set, so Close would skip the DSP state; it has to be cleared here.
      vorbis_dsp_clear(&vorbisDsp_);
      return FailOpen(kMessageMovieDecoderStart, "Vorbis");
    }
    hasVorbis_ = true;
    ReadDurationFrom(vorbisComment_.user_comments, vorbisComment_.comment_lengths, vorbisComment_.comments);
  }

  videoFrameTime_ = 0.0;
  playbackTime_ = 0.0;
  startedPresenting_ = false;
  videoFrameWaiting_ = false;
  audioPositionTime_ = 0.0;
  audioBufferFull_ = false;
  audioBytesWritten_ = 0;
  // Marks that no sample position is known yet; GetPlaybackTime clamps it to zero seconds.
  audioSamplePosition_ = -1;
  endOfStream_ = false;
  drainedAt_ = -1.0;

  SoundAsset* clip = GetAudioSource();
  // Attaches only while there is no channel. A rewind with a channel in place keeps the existing
  // link to the clip.
  if (clip != nullptr && audioChannel_ == 0 && hasVorbis_) {
    clip->AttachMovie(this, GetSampleRate(), GetChannelCount());
    return clip->PollStreamReady();
  }
  return true;
}

// Opens a movie that may still be downloading and returns false while too little has arrived, so
// it can be called again later. The decoder holds a reference to the source until another replaces
// it or the decoder is destroyed.
bool MovieDecoder::OpenFromStream(MovieStreamSource* source) {
  // The check keeps the reference count right when the same source is passed again: dropping first
  // could release the last reference.
  if (source != streamSource_) {
    DropStreamSource();
    streamSource_ = source;
    if (streamSource_ != nullptr) streamSource_->AddReference();
  }
  if (streamSource_ == nullptr) return false;
  // Held through Open, which reads the received bytes directly.
  MovieStreamLock lock(streamSource_);
  const size_t received = streamSource_->GetByteCount();
  // A finished download smaller than the threshold is the whole movie.
  if (received == 0 || streamSource_->GetData() == nullptr) return false;
  if (received < kMovieStreamOpenBytes && !streamSource_->IsComplete()) return false;
  return Open(streamSource_->GetData(), received);
}

// Under a fixed capture rate time advances with the frames, otherwise with real time. The readings
// are used as differences against startTime_.
double MovieDecoder::ReadClock() {
  const FrameTimeManager* time = GetFrameTimeManager();
  if (time != nullptr && time->GetCaptureFrameRate() > 0) return time->GetActiveTime();
  return ReadRealtimeSeconds();
}

void MovieDecoder::Rewind() {
  Close();
  // The sync state may still hold bytes from the old position, and Open does not clear it. Left
  // there, they would be read ahead of the headers.
  ogg_sync_reset(&sync_);
  if (streamSource_ != nullptr) {
    MovieStreamLock lock(streamSource_);
    Open(streamSource_->GetData(), streamSource_->GetByteCount());
  } else {
    Open(data_, dataSize_);
  }
  // Taken after Open, so that the time spent reading headers does not count as playback.
  // isPlaying_ is untouched, so a looping movie runs on.
  startTime_ = ReadClock();
}

void MovieDecoder::Play() {
  // The wall clock goes on from where the movie stands: otherwise the first
  // step after a pause or a late first play jumps by the largest step and
  // skips the pictures of that time.
  if (!isPlaying_) startTime_ = ReadClock() - playbackTime_;
  isPlaying_ = true;
  if (audioChannel_ != 0 && GetAudioSource() != nullptr) AudioChannelSetPaused(audioChannel_, false);
}

// Goes through the emitter when it owns this channel, so that the emitter's own state records the
// pause; otherwise the channel is paused directly.
void MovieDecoder::PauseChannel() {
  if (audioChannel_ == 0) return;
  void* userData = nullptr;
  AudioChannelGetUserData(audioChannel_, &userData);
  // An emitter marks its one-shots' channels with the low bit; its own
  // channel holds the emitter itself.
  const auto word = reinterpret_cast<uintptr_t>(userData);
  auto* emitter = (word & 1u) == 0 ? static_cast<SoundEmitterComponent*>(userData) : nullptr;
  if (emitter != nullptr && emitter->GetChannel() == audioChannel_) {
    emitter->Pause();
  } else {
    AudioChannelSetPaused(audioChannel_, true);
  }
}

void MovieDecoder::Pause() {
  isPlaying_ = false;
  PauseChannel();
}

void MovieDecoder::Stop() {
  isPlaying_ = false;
  SoundAsset* clip = audioChannel_ != 0 ? GetAudioSource() : nullptr;
  if (clip != nullptr) {
    // Drops sound queued from the old position, which would otherwise be heard after the movie
    // starts again from the beginning.
    clip->ClearPendingBytes();
    PauseChannel();
  }
  Rewind();
}

void MovieDecoder::SetLoop(bool loop) {
  loop_ = loop;
  if (audioChannel_ != 0) AudioChannelSetMode(audioChannel_, loop ? 2u : 1u);
}

void MovieDecoder::SetAudioChannel(AudioChannelHandle channel) {
  audioChannel_ = channel;
  // The clip's stream is endless: it always loops, whatever the movie does.
  if (audioChannel_ != 0) AudioChannelSetMode(audioChannel_, 2u);
}

int32_t MovieDecoder::GetFrameWidth() const { return hasTheora_ ? static_cast<int32_t>(theoraInfo_.frame_width) : 0; }
int32_t MovieDecoder::GetFrameHeight() const {
  return hasTheora_ ? static_cast<int32_t>(theoraInfo_.frame_height) : 0;
}
int32_t MovieDecoder::GetSampleRate() const { return hasVorbis_ ? static_cast<int32_t>(vorbisInfo_.rate) : 0; }
int32_t MovieDecoder::GetChannelCount() const { return hasVorbis_ ? vorbisInfo_.channels : 0; }

// Adds the rates that the headers declare, with a default for pictures when none is given. The sum
// is 64-bit and capped to fit the result.
int32_t MovieDecoder::GetBitrate() const {
  int64_t bitrate = 0;
  if (hasTheora_) bitrate += theoraInfo_.target_bitrate > 0 ? theoraInfo_.target_bitrate : kMovieDefaultVideoBitrate;
  if (hasVorbis_) {
    if (vorbisInfo_.bitrate_nominal > 0) {
      bitrate += vorbisInfo_.bitrate_nominal;
    } else if (vorbisInfo_.bitrate_upper > 0) {
      bitrate += vorbisInfo_.bitrate_upper;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(bitrate, INT32_MAX));
}

// True only while the channel is really busy. This decides whether sound is decoded at all and
// whether the pictures follow it.
bool MovieDecoder::AudioPlays() const {
  if (audioChannel_ == 0 || GetAudioSource() == nullptr) return false;
  bool busy = false;
  return AudioChannelIsBusy(audioChannel_, &busy) == kAudioOk && busy;
}

// Not a plain getter: each call moves playbackTime_ forward, and the wall-clock path may also
// shift startTime_.
double MovieDecoder::GetPlaybackTime(bool audioSync) {
  // Frames stepped by a fixed capture rate: the pictures follow that clock,
  // since the sound's channel keeps running on real time and would make
  // every captured run show other pictures.
  const FrameTimeManager* frameTime = GetFrameTimeManager();
  if (frameTime != nullptr && frameTime->GetCaptureFrameRate() > 0) audioSync = false;
  if (hasVorbis_ && audioSync) {
    const double rate = static_cast<double>(vorbisInfo_.rate);
    const double position = std::max(static_cast<double>(audioSamplePosition_) / rate, 0.0);
    const double latency = kMovieLatencyBytes / (static_cast<double>(vorbisInfo_.channels) * 2.0 * rate);
    // The position at the last buffer write is carried on by the real time since then, less the
    // sound still on its way out. At 48,000 Hz, sample 96,000 written 0.05 s ago gives 2.05 s
    // before the latency is taken off.
    playbackTime_ = (ReadRealtimeSeconds() - audioPositionTime_) + position - latency;
    return playbackTime_;
  }
  double t = ReadClock() - startTime_;
  // A jump too far ahead or a step back becomes one largest step. From 5 s, a reading of 9 s moves
  // the start by 4 s less that step, so later readings continue from 5 s plus the step without
  // another jump.
  if (t > playbackTime_ + kMovieMaxTimeStep || t < playbackTime_) {
    startTime_ += t - playbackTime_ - kMovieMaxTimeStep;
    t = playbackTime_ + kMovieMaxTimeStep;
  }
  playbackTime_ = t;
  return t;
}

// Converts decoded float samples to interleaved 16-bit ones and appends them to the buffer. Frames
// that do not fit stay in the Vorbis decoder for the next buffer.
void MovieDecoder::WriteAudio(float** pcm, int32_t frames) {
  const int32_t channels = vorbisInfo_.channels;
  // Counted in whole sample frames. With 3 channels an empty buffer of 16,384 bytes takes 2,730
  // frames, or 16,380 bytes; the last 4 bytes cannot hold another 6-byte frame, so it counts as
  // full.
  const int32_t room = (kMovieAudioBufferBytes - audioBytesWritten_) / 2 / channels;
  const int32_t count = std::min(frames, room);
  uint8_t* out = audioBuffer_.data() + audioBytesWritten_;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      // The integer cast cuts toward zero, so adding a half rounds positive values; negative ones
      // need the further correction below.
      float v = pcm[c][i] * kMovieSampleScale + 0.5f;
      if (v < 0.0f) v -= kMovieSampleCorrection;
      int32_t sample = 0;
      // The limits are tested before the cast, as converting an out-of-range float is undefined. A
      // NaN fails every test and stays silent at 0.
      if (v >= 32767.0f) {
        sample = 32767;
      } else if (v <= -32768.0f) {
        sample = -32768;
      } else if (v == v) {
        sample = static_cast<int32_t>(v);
      }
      const int16_t word = static_cast<int16_t>(sample);
      std::memcpy(out, &word, 2);
      out += 2;
    }
  }
  vorbis_synthesis_read(&vorbisDsp_, count);
  audioBytesWritten_ += count * channels * 2;
  // Full when no further whole sample frame fits (exactly 16,384 bytes for
  // 1, 2, 4 and 8 channels).
  audioBufferFull_ = kMovieAudioBufferBytes - audioBytesWritten_ < channels * 2;
  if (vorbisDsp_.granulepos >= 0) {
    // The granule position marks the end of what was decoded, so frames not yet taken are
    // subtracted: 5,000 with 1,000 left gives 4,000.
    audioSamplePosition_ = vorbisDsp_.granulepos - vorbis_synthesis_pcmout(&vorbisDsp_, nullptr);
  } else {
    // The stream has given no position yet, so the frames written are counted instead.
    audioSamplePosition_ += count;
  }
  audioPositionTime_ = ReadRealtimeSeconds();
}

bool MovieDecoder::PresentFrame() {
  // Cleared first, so that a picture that cannot be shown is dropped and does not hold up
  // decoding.
  videoFrameWaiting_ = false;
  if (targetTexture_ == nullptr || targetTexture_->GetFrameBuffer() == nullptr) return false;
  yuv_buffer yuv;
  std::memset(&yuv, 0, sizeof(yuv));
  if (theora_decode_YUVout(&theoraState_, &yuv) != 0) return false;
  YuvFrame frame;
  // The planes are borrowed from the Theora decoder, so the conversion has to finish before the
  // next packet is decoded.
  frame.yPlane = yuv.y;
  frame.uPlane = yuv.u;
  frame.vPlane = yuv.v;
  frame.pictureWidth = static_cast<int32_t>(theoraInfo_.frame_width);
  frame.pictureHeight = static_cast<int32_t>(theoraInfo_.frame_height);
  frame.yStride = yuv.y_stride;
  frame.uvStride = yuv.uv_stride;
  frame.pictureX = static_cast<int32_t>(theoraInfo_.offset_x);
  frame.pictureY = static_cast<int32_t>(theoraInfo_.offset_y);
  frame.chromaStep = 1;
  frame.yPlaneWidth = yuv.y_width;
  frame.yPlaneHeight = yuv.y_height;
  frame.uvPlaneWidth = yuv.uv_width;
  frame.uvPlaneHeight = yuv.uv_height;
  return ConvertYuvFrame(*targetTexture_, frame);
}

// Decodes until one picture is shown or both outputs are filled ahead, and returns whether a
// picture went into the texture. It also returns false at the end of the data or when a pass
// achieves nothing, as with a download that has run dry.
bool MovieDecoder::DecodeStep() {
  if (!HasStreams()) return false;
  // Asked once per step, so that all passes agree on whether sound takes part.
  const bool audioPlays = AudioPlays();
  ogg_packet packet;
  for (;;) {
    bool progressed = false;
    bool shown = false;
    // Whether a stream that is decoded ran out of packets in this pass.
    bool audioDrained = !hasVorbis_ || !audioPlays;
    bool videoDrained = !hasTheora_;
    // Sound: fill the PCM buffer.
    while (hasVorbis_ && audioPlays && !audioBufferFull_) {
      float** pcm = nullptr;
      const int frames = vorbis_synthesis_pcmout(&vorbisDsp_, &pcm);
      if (frames > 0) {
        WriteAudio(pcm, frames);
        progressed = true;
        continue;
      }
      if (ogg_stream_packetout(&vorbisStream_, &packet) <= 0) {
        audioDrained = true;
        break;
      }
      progressed = true;
      // A packet that fails to decode is passed over, and the next one is tried.
      if (vorbis_synthesis(&vorbisBlock_, &packet) == 0) vorbis_synthesis_blockin(&vorbisDsp_, &vorbisBlock_);
    }
    // Pictures: decode until one waits for its time; late ones are skipped.
    while (hasTheora_ && !videoFrameWaiting_) {
      if (ogg_stream_packetout(&theoraStream_, &packet) <= 0) {
        videoDrained = true;
        break;
      }
      progressed = true;
      // Late pictures are decoded too, since later ones are built from them.
      const int result = theora_decode_packetin(&theoraState_, &packet);
      // The library's granule time is the end of the frame's period: the
      // frame shows from one period before it and is late once it passed.
      const double period = static_cast<double>(theoraInfo_.fps_denominator) / theoraInfo_.fps_numerator;
      const double end = theora_granule_time(&theoraState_, theoraState_.granulepos);
      // At 25 pictures a second the period is 0.04 s. A picture ending at 0.12 s is due at 0.08 s
      // and is skipped if the clock already reads 0.12 s or more.
      videoFrameTime_ = end - period;
      if (result == 0 && GetPlaybackTime(audioPlays) < end) videoFrameWaiting_ = true;
    }
    // Input. Pages the sync state holds already (read while the headers
    // were looked for) count as input not yet consumed.
    const bool audioHolding = audioPlays && audioBufferFull_;
    // Input is wanted while either output has room. If both are filled, reading on would only pile
    // up packets in memory.
    const bool wantInput = (!videoFrameWaiting_ && hasTheora_) || (audioPlays && hasVorbis_ && !audioBufferFull_);
    bool tookPages = false;
    if (wantInput || (!videoFrameWaiting_ && !audioHolding)) tookPages = TakeBufferedPages();
    // The end: all input read and every stream that is decoded out of
    // packets (packets still in a stream are decoded first).
    if (!tookPages && !videoFrameWaiting_ && !audioHolding && dataConsumed_ >= dataSize_ && audioDrained &&
        videoDrained) {
      endOfStream_ = true;
      return false;
    }
    if (tookPages) {
      progressed = true;
    } else if (wantInput && ReadMore() > 0) {
      progressed = true;
      TakeBufferedPages();
    }
    // Presentation.
    if (startedPresenting_) {
      SoundAsset* clip = audioBufferFull_ && audioPlays ? GetAudioSource() : nullptr;
      // If the clip does not take the bytes, the buffer stays full and is offered again on a later
      // pass or step.
      if (clip != nullptr &&
          clip->AppendPendingBytes(audioBuffer_.data(), static_cast<size_t>(audioBytesWritten_))) {
        audioBufferFull_ = false;
        audioBytesWritten_ = 0;
        progressed = true;
      }
      if (videoFrameWaiting_ && GetPlaybackTime(audioPlays) >= videoFrameTime_) {
        shown = PresentFrame();
        progressed = true;
      }
    }
    const bool audioFed = !hasVorbis_ || !audioPlays || audioBufferFull_;
    // Both outputs are filled, so the step ends; a picture that is not yet due simply waits for a
    // later Update.
    if (startedPresenting_ && audioFed && (videoFrameWaiting_ || !hasTheora_)) return shown;
    // Nothing is handed over until the first picture and the first sound buffer are both ready, so
    // they start together. Reaching the end of the available data also starts it, as a very short
    // movie may never fill the sound buffer.
    if (!startedPresenting_ &&
        (((videoFrameWaiting_ || !hasTheora_) && audioFed) || dataConsumed_ >= dataSize_)) {
      startedPresenting_ = true;
      progressed = true;
    }
    // At most one picture is shown in a step, even when the sound buffer still has room.
    if (shown) return true;
    // Nothing left to do in this step (each pass that goes on has read
    // input, decoded a packet or handed something over).
    if (!progressed) return false;
  }
}

// Called on each Update after the data has ended, until it returns true. It hands over the
// remaining sound, waits for the clip's queue to empty, then waits for the time that the stream's
// own buffers take to play.
bool MovieDecoder::SoundHasPlayedOut() {
  SoundAsset* clip = hasVorbis_ && AudioPlays() ? GetAudioSource() : nullptr;
  if (clip == nullptr) return true;
  // The last, partly filled buffer goes too.
  if (audioBytesWritten_ > 0) {
    if (!clip->AppendPendingBytes(audioBuffer_.data(), static_cast<size_t>(audioBytesWritten_))) return false;
    audioBytesWritten_ = 0;
    audioBufferFull_ = false;
  }
  if (clip->GetPendingByteCount() > 0) {
    // Sound is queued again or still, so the waiting time has to start afresh.
    drainedAt_ = -1.0;
    return false;
  }
  // The clip's stream holds two more buffers of it.
  const double now = ReadRealtimeSeconds();
  if (drainedAt_ < 0.0) drainedAt_ = now;
  // Buffer bytes over bytes per second: for stereo at 48,000 Hz, 32,768 / 192,000 is about 0.17 s.
  const double held = 2.0 * kMovieAudioBufferBytes / (2.0 * vorbisInfo_.channels * vorbisInfo_.rate);
  return now - drainedAt_ >= held;
}

// Advances a playing movie by one step and returns whether the texture has a new picture. It also
// handles the end, by looping or by stopping once the sound has run out.
bool MovieDecoder::Update() {
  if (!HasStreams() || !isPlaying_) return false;
  bool frame = false;
  if (streamSource_ != nullptr) {
    MovieStreamLock lock(streamSource_);
    // Fetched anew under the lock on every update, because the download grows and its data may
    // have moved since the last step.
    data_ = streamSource_->GetData();
    dataSize_ = data_ != nullptr ? streamSource_->GetByteCount() : 0;
    frame = DecodeStep();
  } else {
    frame = DecodeStep();
  }
  frame = frame && targetTexture_ != nullptr && targetTexture_->GetFrameBuffer() != nullptr;
  bool complete = true;
  if (streamSource_ != nullptr) {
    MovieStreamLock lock(streamSource_);
    complete = streamSource_->IsComplete();
  }
  // Running out of received bytes also sets endOfStream_, so for a download the end counts only
  // once the source is complete.
  if (complete && endOfStream_) {
    if (loop_) {
      Rewind();
    } else if (!SoundHasPlayedOut()) {
      // The sound still plays what it was handed: the movie ends after it.
    } else {
      isPlaying_ = false;
      PauseChannel();
      // Bytes still queued in the clip would otherwise be heard the next time its channel plays.
      if (SoundAsset* clip = GetAudioSource()) clip->ClearPendingBytes();
    }
  }
  return frame;
}

}  // namespace orrery
