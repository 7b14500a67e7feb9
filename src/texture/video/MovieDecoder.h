// MovieDecoder: plays an Ogg file with a Theora picture stream and/or a
// Vorbis sound stream into a streaming texture and a sound clip. It reads
// the Ogg pages in 4096-byte pieces, decodes pictures and converts only
// those whose time has come, and hands the sound to the clip as 16-bit PCM
// in whole 16,384-byte buffers through the clip's movie feed. Pictures
// follow the sound's clock while the sound plays, else the wall clock (the
// frame time manager's when a fixed capture rate is set), which never jumps
// more than kMovieMaxTimeStep per step.
//
// Everything about the input is checked before it sizes or indexes
// anything: a picture larger than the device's texture side, sound of more
// than 8 channels, broken or truncated headers each give one report naming
// the movie and leave the decoder closed. Main thread only.
#pragma once

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/SoundAsset.h"
#include "texture/video/MovieStreamSource.h"

namespace orrery {

class LabeledString;
class StreamingTexture;

inline constexpr int32_t kMovieReadPiece = 4096;
inline constexpr int32_t kMovieAudioBufferBytes = 16384;
// A streamed movie opens once this many bytes arrived.
inline constexpr size_t kMovieStreamOpenBytes = 16384;
// Decoded float samples become 16-bit: v = x S + 0.5, minus C when negative,
// truncated toward zero and clamped.
inline constexpr float kMovieSampleScale = 32767.0f;
inline constexpr float kMovieSampleCorrection = 1.0f;
// The sound's way from the decoder to the ear, in bytes of the movie's PCM:
// the buffer being filled and one buffer queued in the clip.
inline constexpr int32_t kMovieLatencyBytes = 2 * kMovieAudioBufferBytes;
// The wall clock never moves the picture on by more than this per step.
inline constexpr double kMovieMaxTimeStep = 0.1;
// The bitrate assumed for a picture stream that names none.
inline constexpr int32_t kMovieDefaultVideoBitrate = 500000;

class MovieDecoder final : public MovieSoundSource {
 public:
  explicit MovieDecoder(StreamingTexture* target);
  ~MovieDecoder();
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  bool Open(const uint8_t* data, size_t size);
  // Fails (not yet) while fewer than kMovieStreamOpenBytes arrived and the
  // download goes on; a finished smaller download opens.
  bool OpenFromStream(MovieStreamSource* source);
  void Close();
  void Rewind();
  void Play();
  void Pause();
  void Stop();
  void SetLoop(bool loop);
  void SetAudioChannel(AudioChannelHandle channel) override;
  // The clip the sound plays through (null: none); attached at the next open.
  // The decoder holds the clip by its instance id: the clip may be destroyed
  // before the movie, and is then null here.
  void SetAudioSource(SoundAsset* clip);
  SoundAsset* GetAudioSource() const;

  // A new frame was written into the target's buffer.
  bool Update();
  bool DecodeStep();
  // The sound's clock when audioSync and there is sound, else the frame or
  // wall clock moving at most kMovieMaxTimeStep a call; under a fixed
  // capture frame rate always the frame clock.
  double GetPlaybackTime(bool audioSync);

  int32_t GetFrameWidth() const;
  int32_t GetFrameHeight() const;
  int32_t GetSampleRate() const;
  int32_t GetChannelCount() const;
  int32_t GetBitrate() const;

  bool HasStreams() const { return hasTheora_ || hasVorbis_; }
  bool HasTheora() const { return hasTheora_; }
  bool HasVorbis() const { return hasVorbis_; }
  bool IsOpen() const { return isOpen_; }
  bool IsPlaying() const { return isPlaying_; }
  bool GetLoop() const { return loop_; }
  float GetDuration() const { return duration_; }
  double GetStartTime() const { return startTime_; }
  double GetVideoFrameTime() const { return videoFrameTime_; }
  int64_t GetAudioSamplePosition() const { return audioSamplePosition_; }
  bool IsEndOfStream() const { return endOfStream_; }
  AudioChannelHandle GetAudioChannel() const { return audioChannel_; }
  MovieStreamSource* GetStreamSource() const { return streamSource_; }
  // The clock the wall-clock rule reads (seconds).
  static double ReadClock();

 private:
  int32_t ReadMore();
  void QueuePage(ogg_page& page);
  // Every whole page the sync state holds goes into the streams.
  bool TakeBufferedPages();
  bool FailOpen(const char* format, const char* detail = nullptr);
  bool FailWith(const LabeledString& text);
  bool AudioPlays() const;
  void PauseChannel();
  // At the end: whether the clip has played every sample it was handed
  // (without sound, at once).
  bool SoundHasPlayedOut();
  void WriteAudio(float** pcm, int32_t frames);
  bool PresentFrame();
  void ReadDurationFrom(char** comments, const int* lengths, int count);
  void DropStreamSource();
  const char* MovieName() const;

  ogg_sync_state sync_{};
  ogg_page page_{};
  ogg_stream_state theoraStream_{};
  theora_info theoraInfo_{};
  theora_comment theoraComment_{};
  theora_state theoraState_{};
  ogg_stream_state vorbisStream_{};
  vorbis_info vorbisInfo_{};
  vorbis_comment vorbisComment_{};
  vorbis_dsp_state vorbisDsp_{};
  vorbis_block vorbisBlock_{};
  bool infosInitialised_ = false;

  bool startedPresenting_ = false;
  bool videoFrameWaiting_ = false;
  double videoFrameTime_ = 0.0;
  int32_t audioBytesWritten_ = 0;
  bool audioBufferFull_ = false;
  std::vector<uint8_t> audioBuffer_;
  int64_t audioSamplePosition_ = -1;
  double audioPositionTime_ = 0.0;
  bool endOfStream_ = false;
  const uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;
  size_t dataConsumed_ = 0;
  double startTime_ = 0.0;
  double playbackTime_ = 0.0;
  bool isPlaying_ = false;
  bool loop_ = false;
  bool isOpen_ = false;
  bool hasVorbis_ = false;
  bool vorbisStreamActive_ = false;
  bool hasTheora_ = false;
  bool theoraStreamActive_ = false;
  float duration_ = -1.0f;
  StreamingTexture* targetTexture_ = nullptr;
  InstanceId audioSourceId_ = 0;
  MovieStreamSource* streamSource_ = nullptr;
  AudioChannelHandle audioChannel_ = 0;
  double drainedAt_ = -1.0;  // when the clip's queue ran empty at the end
};

}  // namespace orrery
