// What the video-texture binding table (VideoTextures.bindings) calls: the
// movie's sound clip, a movie fed by a download, and the capture-device
// texture's construction, device list and pixel reads.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/frame/BindingFrame.h"
#include "core/math/Color.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class CaptureDeviceTexture;
class SoundAsset;
class VideoTexture;
class WebRequestBase;

inline constexpr const char* kCaptureTextureNotMadeText = "The capture-device texture could not be made";
inline constexpr const char* kMovieFromBundleText = "A content bundle's download cannot be played as a movie";
inline constexpr const char* kMovieNotMadeText = "The movie texture could not be made";

// The movie's sound clip, or null.
SoundAsset* VideoTextureAudioClip(VideoTexture& texture);

// A new movie texture (run-time instance id) whose movie is the request's
// body as it arrives. A bundle download is reported and gives null.
VideoTexture* WebRequestMovie(ScriptObject* request);
// The same on the native request (tests, and the row above).
VideoTexture* MakeMovieFromWebRequest(WebRequestBase* request);

// Makes the texture, binds it to the wrapper and stores the request.
void ConstructCaptureDeviceTexture(ScriptObject* wrapper, const LabeledString& deviceName, int32_t width,
                                   int32_t height, float frameRate);
// The device names, listed again (repeats numbered).
std::vector<LabeledString> CaptureDeviceNamesForScript();
void SetCaptureTextureDeviceName(CaptureDeviceTexture& texture, const LabeledString& name);
ColorRGBA CaptureTexturePixel(const CaptureDeviceTexture& texture, int32_t x, int32_t y);
// width x height colours, rows bottom-up; empty for a zero side, and empty
// with one report when the block is not inside the picture or there is no
// picture yet.
std::vector<ColorRGBA> CaptureTexturePixelBlock(const CaptureDeviceTexture& texture, int32_t x, int32_t y,
                                                int32_t width, int32_t height);
// The whole picture as a new array (empty without a picture, reported).
std::vector<ColorRGBA32> CaptureTexturePixels32(const CaptureDeviceTexture& texture);
// Into the script's array; false (reported, naming its length and the
// picture's size) when its length is not the picture's width x height.
bool CaptureTextureFillPixels32(const CaptureDeviceTexture& texture, const ScriptArraySpan<ColorRGBA32>& colors);

}  // namespace orrery
