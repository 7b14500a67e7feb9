/*
 * Connects script calls to movie textures and capture-device textures. A movie is fed by wrapping
 * a web request in a reference-counted stream that reads the request's body while it grows; the
 * texture keeps the stream alive and the stream keeps the request alive. A capture texture is
 * attached to a script wrapper that already exists, and its pixel reads return new arrays or fill
 * the script's own. Both kinds of texture are produced, Reset, and passed to AfterLoad as created
 * at run time.
 */
#include "bindings/VideoTexturesHelpers.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "audio/SoundAsset.h"
#include "bindings/WebHelpers.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/time/RealtimeClock.h"
#include "objectstore/web/WebRequest.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"
#include "texture/ImageBuffer.h"
#include "texture/video/MovieStreamSource.h"
#include "texture/video/VideoTexture.h"
#include "texture/video/capture/CaptureDeviceTexture.h"

namespace orrery {

namespace {

void Report(const char* text) { ReportError(text, 0, __FILE__, __LINE__, kReportError); }

// A download as the movie decoder reads it: the request's body as it grows,
// under the request's own buffer lock. The remaining time is estimated from
// the time so far and the progress.
class WebMovieStream final : public MovieStreamSource {
 public:
  explicit WebMovieStream(WebRequestBase* request) : request_(request), start_(ReadRealtimeSeconds()) {
    // The stream's own reference lets the decoder go on reading after the script object has
    // dropped its request. The destructor gives it back.
    request_->Retain();
  }
  void AddReference() override { references_.fetch_add(1); }
  void DropReference() override {
    // fetch_sub returns the count before the subtraction, so 1 means the last reference has just
    // gone. The private destructor keeps outside code from deleting the stream directly.
    if (references_.fetch_sub(1) == 1) delete this;
  }
  void Lock() override { request_->Lock(); }
  void Unlock() override { request_->Unlock(); }
  // Neither this nor GetByteCount calls Lock, so a reader that needs a matching pointer and size
  // holds the lock across both calls.
  const uint8_t* GetData() override { return request_->GetDataNoWait(); }
  size_t GetByteCount() override {
    const int32_t size = request_->GetSizeNoWait();
    // A size counts only with a buffer behind it, so a reader is not given a positive count
    // together with a null pointer.
    return size > 0 && GetData() != nullptr ? static_cast<size_t>(size) : 0;
  }
  bool IsComplete() override { return request_->IsDone(); }
  float GetProgress() override {
    const float progress = request_->GetProgress();
    // A NaN fails both comparisons and becomes 0, just as a value outside 0 to 1 does.
    return progress >= 0.0f && progress <= 1.0f ? progress : 0.0f;
  }
  double GetRemainingSeconds() override {
    if (request_->IsDone()) return 0.0;
    const double progress = GetProgress();
    // Without progress there is no rate to extrapolate from, and the division below would be by
    // zero.
    if (!(progress > 0.0)) return std::numeric_limits<double>::infinity();
    const double elapsed = std::max(0.0, ReadRealtimeSeconds() - start_);
    // Assumes a steady rate: 10 seconds at progress 0.25 give 10 * 0.75 / 0.25 = 30 seconds to go.
    return elapsed * (1.0 - progress) / progress;
  }

 private:
  ~WebMovieStream() { request_->Release(); }

  WebRequestBase* request_;
  double start_;
  // The creator's reference.
  std::atomic<int32_t> references_{1};
};

}  // namespace

SoundAsset* VideoTextureAudioClip(VideoTexture& texture) { return ObjectCast<SoundAsset>(texture.GetAudioClip()); }

VideoTexture* MakeMovieFromWebRequest(WebRequestBase* request) {
  if (request == nullptr) return nullptr;
  // Refused before the texture is produced, so there is nothing to undo.
  if (request->GetKind() == kWebRequestKindBundle) {
    Report(kMovieFromBundleText);
    return nullptr;
  }
  auto* texture = ProduceObjectOfClass<VideoTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    Report(kMovieNotMadeText);
    return nullptr;
  }
  texture->Reset();
  texture->SetName(request->GetUrl().CStr());
  // The creator's reference has to last until SetStreamSource has taken the texture's own; dropped
  // earlier, the count would reach 0 and delete the stream.
  auto* stream = new WebMovieStream(request);
  texture->SetStreamSource(stream);
  stream->DropReference();  // the texture holds its own
  texture->AfterLoad(kAfterLoadCreatedAtRuntime);
  return texture;
}

VideoTexture* WebRequestMovie(ScriptObject* request) {
  WebRequestBase* native = WebRequestOf(request);
  // WebRequestOf has raised the script exception by now.
  if (native == nullptr) return nullptr;
  return MakeMovieFromWebRequest(native);
}

void ConstructCaptureDeviceTexture(ScriptObject* wrapper, const LabeledString& deviceName, int32_t width,
                                   int32_t height, float frameRate) {
  auto* texture = ProduceObjectOfClass<CaptureDeviceTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    // A constructor has no result that could be null, so the failure is raised here, where the
    // movie path reports it.
    RaiseEngineScriptException("%s", kCaptureTextureNotMadeText);
    return;
  }
  texture->Reset();
  BindScriptObject(wrapper, texture);
  texture->AfterLoad(kAfterLoadCreatedAtRuntime);
  texture->requestedWidth = width;
  texture->requestedHeight = height;
  texture->requestedFrameRate = frameRate;
  texture->deviceName.assign(deviceName.CStr(), deviceName.Size());
}

std::vector<LabeledString> CaptureDeviceNamesForScript() {
  std::vector<CaptureDeviceInfo> list;
  EnumerateCaptureDevices(list, true);
  std::vector<LabeledString> names;
  names.reserve(list.size());
  for (const CaptureDeviceInfo& info : list) names.emplace_back(info.name.c_str(), info.name.size());
  return names;
}

void SetCaptureTextureDeviceName(CaptureDeviceTexture& texture, const LabeledString& name) {
  texture.deviceName.assign(name.CStr(), name.Size());
}

ColorRGBA CaptureTexturePixel(const CaptureDeviceTexture& texture, int32_t x, int32_t y) {
  ColorRGBA color;
  texture.GetPixel(x, y, color);
  return color;
}

std::vector<ColorRGBA> CaptureTexturePixelBlock(const CaptureDeviceTexture& texture, int32_t x, int32_t y,
                                                int32_t width, int32_t height) {
  std::vector<ColorRGBA> colors;
  // A zero side gives an empty block and touches nothing.
  if (width == 0 || height == 0) return colors;
  // Only a block inside the picture sizes an array (a picture is at most
  // 8192 x 8192): a refused block, or no picture yet, is reported and gives
  // an empty array.
  if (!texture.HasFrame() || x < 0 || y < 0 || width < 0 || height < 0 ||
      static_cast<int64_t>(x) + width > texture.GetFrameWidth() ||
      static_cast<int64_t>(y) + height > texture.GetFrameHeight()) {
    // No array has been sized, so no destination is passed; the call is made for the texture's own
    // report of the refused block.
    texture.GetPixelBlock(x, y, width, height, nullptr);
    return colors;
  }
  // The checks above keep both sides inside the picture, so 640 x 480 gives 307200 elements. They
  // add x and width in 64 bits because 2147483647 + 1 would overflow an int32_t and could pass as
  // inside.
  colors.assign(static_cast<size_t>(width) * static_cast<size_t>(height), ColorRGBA(0, 0, 0, 0));
  texture.GetPixelBlock(x, y, width, height, colors.data());
  return colors;
}

std::vector<ColorRGBA32> CaptureTexturePixels32(const CaptureDeviceTexture& texture) {
  std::vector<ColorRGBA32> colors(
      static_cast<size_t>(texture.GetFrameWidth()) * static_cast<size_t>(texture.GetFrameHeight()));
  // Called even when the array is empty, since without a picture this call makes the report.
  texture.CopyPixels32(colors.data(), static_cast<int64_t>(colors.size()));
  return colors;
}

bool CaptureTextureFillPixels32(const CaptureDeviceTexture& texture, const ScriptArraySpan<ColorRGBA32>& colors) {
  if (!texture.HasFrame()) {
    // Without a picture there is no size to compare the array's length with, so this does not
    // count as a mismatch: the empty copy only reports, and the script's array is left as it is.
    texture.CopyPixels32(nullptr, 0);
    return true;
  }
  return texture.CopyPixels32(colors.data, colors.count);
}

}  // namespace orrery
