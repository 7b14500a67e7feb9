/*
 * Connects a movie decoder to the texture's life: Load opens the decoder from the download if one
 * is set, else from the stored bytes, and sizes the frame buffer from the result. From then on
 * UpdateFrame lets the decoder write the picture that is due and uploads it. Play and
 * IsReadyToPlay call Load again while the decoder has no streams, which is how a download that was
 * too short at first gets opened later.
 */
#include "texture/video/VideoTexture.h"

#include <cmath>

#include "audio/SoundAsset.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ProduceObject.h"
#include "texture/video/capture/CaptureDeviceTexture.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(VideoTexture)

void VideoTexture::RegisterClass() { RegisterConcreteClass<VideoTexture>(); }

VideoTexture::VideoTexture(AllocationLabel label, ObjectCreationMode mode)
    : StreamingTexture(label, mode), decoder_(this) {
  SetWrapMode(1);
}

VideoTexture::~VideoTexture() {
  if (streamSource_ != nullptr) streamSource_->DropReference();
  streamSource_ = nullptr;
}

ObjectBase* VideoTexture::GetAudioClip() const { return audioClip_.Resolve(); }

// The decoder attaches a clip when it opens, so a clip set on an open movie is heard from the next
// open on.
void VideoTexture::SetAudioClip(ObjectBase* clip) {
  audioClip_ = ObjectRef(clip != nullptr ? clip->GetInstanceId() : 0);
  ResolveAudioSource();
}

void VideoTexture::ResolveAudioSource() {
  decoder_.SetAudioSource(audioClip_.ResolveAs<SoundAsset>(ReferenceSite{this, kVideoFieldAudioClip}));
}

void VideoTexture::Load() {
  if (streamSource_ != nullptr) {
    // This failure is not remembered, since it may only mean that too few bytes have arrived.
    if (!decoder_.OpenFromStream(streamSource_)) return;
  } else {
    // Keeps the retries from Play and IsReadyToPlay from reporting the same broken movie again;
    // AfterLoad clears the flag.
    if (storedOpenFailed_) return;
    if (!decoder_.Open(movieData.data(), movieData.size())) {
      storedOpenFailed_ = true;
      return;
    }
  }
  if (decoder_.HasTheora()) {
    InitBuffer(decoder_.GetFrameWidth(), decoder_.GetFrameHeight());
  } else {
    // Sound alone: no picture, no buffer.
    FreeBuffer();
  }
}

void VideoTexture::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  // Must come before Load, because opening attaches the clip.
  ResolveAudioSource();
  storedOpenFailed_ = false;
  Load();
}

void VideoTexture::Reupload() {
  if (!decoder_.HasStreams()) return;
  FreeBuffer();
  if (!decoder_.HasTheora()) return;
  InitBuffer(decoder_.GetFrameWidth(), decoder_.GetFrameHeight());
  UploadFrame();
}

void VideoTexture::UpdateFrame() {
  if (decoder_.HasStreams() && decoder_.Update()) UploadFrame();
}

void VideoTexture::Play() {
  if (!decoder_.HasStreams()) Load();
  if (!decoder_.HasStreams()) return;
  decoder_.Play();
  SetPlaying(true);
}

void VideoTexture::Pause() {
  if (decoder_.HasStreams()) decoder_.Pause();
  SetPlaying(false);
}

void VideoTexture::Stop() {
  if (decoder_.HasStreams()) decoder_.Stop();
  SetPlaying(false);
}

// A movie of 60 s is ready once the download needs less than 54 s more. With no stored length,
// 1,000,000 bytes at progress 0.25 and 800,000 bit/s give 4,000,000 / 100,000 = 40 s, so the limit
// is 36 s.
bool VideoTexture::IsReadyToPlay() {
  if (!decoder_.HasStreams()) Load();
  if (!decoder_.HasStreams()) return false;
  if (streamSource_ == nullptr) return true;
  double length = decoder_.GetDuration();
  double remaining = 0.0;
  {
    MovieStreamLock lock(streamSource_);
    remaining = streamSource_->GetRemainingSeconds();
    if (length <= 0.0) {
      // The movie's length from what arrived so far: its whole size (bytes
      // over progress) over its byte rate. Unknown without progress or
      // bitrate.
      const double progress = streamSource_->GetProgress();
      const double bitrate = decoder_.GetBitrate();
      // Written as negated comparisons so that NaN is refused too.
      if (!(progress > 0.0) || !(bitrate > 0.0)) return false;
      const double wholeBytes = std::floor(static_cast<double>(streamSource_->GetByteCount()) / progress);
      length = wholeBytes / (bitrate * kMovieBytesPerBit);
    }
  }
  return length * kMovieReadyShare > remaining;
}

void VideoTexture::SetStreamSource(MovieStreamSource* source) {
  // Without this, dropping the reference first could release the very source about to be kept.
  if (source == streamSource_) return;
  if (streamSource_ != nullptr) streamSource_->DropReference();
  streamSource_ = source;
  if (streamSource_ != nullptr) {
    streamSource_->AddReference();
    SoundAsset* clip = ProduceObjectOfClass<SoundAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    if (clip != nullptr) {
      clip->Reset();
      clip->is3D = 0;
    }
    audioClip_ = ObjectRef(clip != nullptr ? clip->GetInstanceId() : 0);
  } else {
    audioClip_ = ObjectRef(0);
  }
  ResolveAudioSource();
}

namespace {

// Returns false and leaves the entry untouched for class ids other than these two.
bool GetVideoClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == CaptureDeviceTexture::kClassId) {
    entry = ClassInitEntry{&CaptureDeviceTexture::RegisterClass, nullptr, nullptr, nullptr};
    return true;
  }
  if (classId != VideoTexture::kClassId) return false;
  entry = ClassInitEntry{&VideoTexture::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

}  // namespace

void InstallVideoClassEntries() { AddClassEntrySource(&GetVideoClassEntry); }

}  // namespace orrery
