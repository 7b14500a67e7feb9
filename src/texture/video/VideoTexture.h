// VideoTexture (class 152): a streaming texture that plays an Ogg movie (a
// Theora picture and/or a Vorbis sound stream) stored in it or arriving
// through a download. Its decoder writes pictures into the frame buffer and
// the sound into the audio clip's movie feed; a streamed movie gets a clip
// made at run time.
//
// Stored form: the named asset's fields, loop (1 byte), alignment, the
// audio clip (reference), the movie bytes (count and bytes), alignment, the
// colour space (int32). A stored movie that cannot be opened is reported
// once and stays silent and black; the level plays on. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "texture/StreamingTexture.h"
#include "texture/video/MovieDecoder.h"
#include "texture/video/MovieStreamSource.h"
#include "texture/video/VideoNames.h"

namespace orrery {

// Bytes per second of a stream of one bit per second.
inline constexpr double kMovieBytesPerBit = 1.0 / 8.0;
// A streamed movie is ready when the download needs less than this share of
// the movie's length.
inline constexpr double kMovieReadyShare = 0.9;

class VideoTexture : public StreamingTexture {
  ORRERY_DECLARE_OBJECT_CLASS(VideoTexture, StreamingTexture, 152)
  ORRERY_DECLARE_TRANSFER(VideoTexture)
 public:
  VideoTexture(AllocationLabel label, ObjectCreationMode mode);
  ~VideoTexture() override;

  void AfterLoad(int32_t mode) override;
  void Reupload() override;

  void UpdateFrame() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  bool IsPlaying() const override { return decoder_.HasStreams() && decoder_.IsPlaying(); }

  void Load();
  bool IsReadyToPlay();
  void SetStreamSource(MovieStreamSource* source);
  void SetMovieData(const uint8_t* bytes, size_t count) { movieData.assign(bytes, bytes + count); }
  void SetAudioClip(ObjectBase* clip);
  ObjectBase* GetAudioClip() const;
  void SetLoop(bool loop) { decoder_.SetLoop(loop); }
  bool GetLoop() const { return decoder_.GetLoop(); }
  float GetDuration() const { return decoder_.GetDuration(); }

  MovieDecoder& GetDecoder() { return decoder_; }
  const MovieDecoder& GetDecoder() const { return decoder_; }

  std::vector<uint8_t> movieData;

 private:
  void ResolveAudioSource();

  MovieDecoder decoder_;
  ObjectRef audioClip_;
  MovieStreamSource* streamSource_ = nullptr;
  // A stored movie that failed to open is not tried again (one report).
  bool storedOpenFailed_ = false;
};

template <class TransferFunction>
void VideoTexture::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  uint8_t loop = decoder_.GetLoop() ? 1 : 0;
  transfer.Transfer(loop, kVideoFieldLoop, 0);
  if constexpr (TransferFunction::kIsReading) decoder_.SetLoop(loop != 0);
  transfer.Align();
  transfer.Transfer(audioClip_, kVideoFieldAudioClip, 16);
  transfer.Transfer(movieData, kVideoFieldMovieData);
  transfer.Align();
  int32_t colorSpace = GetColorSpace();
  transfer.Transfer(colorSpace, kVideoFieldColorSpace, 1);
  if constexpr (TransferFunction::kIsReading) SetColorSpaceNoApply(colorSpace);
}

// The class-list entries of the video and capture-device textures, installed
// with the player's.
void InstallVideoClassEntries();

}  // namespace orrery
