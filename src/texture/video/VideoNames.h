// The video textures' own texts: the class name, the stored field names, the
// comment tag that carries a movie's length and every report.
#pragma once

namespace orrery {

inline constexpr const char* kVideoTextureClassName = "VideoTexture";

// Stored fields of a video texture (after the named asset's).
inline constexpr const char* kVideoFieldLoop = "loops";
inline constexpr const char* kVideoFieldAudioClip = "soundClip";
inline constexpr const char* kVideoFieldMovieData = "movieBytes";
inline constexpr const char* kVideoFieldColorSpace = "colorSpace";

// A Theora or Vorbis comment "MOVIESECONDS=12.5" gives the movie's length.
inline constexpr const char* kMovieLengthTag = "MOVIESECONDS";

// Reports; the first %s is always the movie's name.
inline constexpr const char* kMessageMovieNoStream = "Movie '%s' holds no Theora picture or Vorbis sound stream";
inline constexpr const char* kMessageMovieBadPage = "Movie '%s': a stream's first page or packet is broken";
inline constexpr const char* kMessageMovieBadHeader = "Movie '%s': a %s header packet is broken or refused";
inline constexpr const char* kMessageMovieTruncatedHeaders =
    "Movie '%s' ends before the headers of its streams are complete";
inline constexpr const char* kMessageMovieFrameSize =
    "Movie '%s' has a picture of %d x %d, beyond the largest texture side of %d; it is not played";
inline constexpr const char* kMessageMovieChannels =
    "Movie '%s' has sound of %d channels at %ld Hz; at most 8 channels are played";
inline constexpr const char* kMessageMovieDecoderStart = "Movie '%s': the %s decoder could not start";

}  // namespace orrery

namespace orrery {
inline constexpr const char* kMessageMoviePixelFormat =
    "Movie '%s' stores its picture in a chroma layout other than 4:2:0; it is not played";
}  // namespace orrery

// Capture devices.
namespace orrery {
inline constexpr const char* kMessageCaptureNotGranted =
    "Content asked for a capture device; capture devices need the user's grant (-allow-capture-devices)";
inline constexpr const char* kMessageCaptureBadIndex = "Capture device %d asked for, but there are %d capture devices";
inline constexpr const char* kMessageCaptureStep = "Capture device %d (%s): %s";
inline constexpr const char* kMessageCaptureSample =
    "Capture device %d (%s): %d frames of an unexpected length were dropped";
inline constexpr const char* kMessageCaptureSecondBuffer = "Capture device %d already has its frame buffer";
inline constexpr const char* kMessageCaptureConnector = "Capture device %d takes its picture from the %s input";
inline constexpr const char* kMessageCaptureNoInput = "Capture device %d has no input of the kind asked for";
inline constexpr const char* kMessageCaptureStandardRefused = "Capture device %d refused the TV standard";
// The steps of starting a device.
inline constexpr const char* kCaptureStepOpen = "the device could not be opened";
inline constexpr const char* kCaptureStepQuery = "the device is not a streaming video capture device";
inline constexpr const char* kCaptureStepFormat = "its current format could not be read";
inline constexpr const char* kCaptureStepConvertible = "it offers no picture format the player converts";
inline constexpr const char* kCaptureStepSize = "its picture size is not usable";
inline constexpr const char* kCaptureStepBuffers = "its streaming buffers could not be had";
inline constexpr const char* kCaptureStepShortBuffer = "a streaming buffer is shorter than one picture";
inline constexpr const char* kCaptureStepMap = "a streaming buffer could not be mapped";
inline constexpr const char* kCaptureStepStream = "streaming could not start";
inline constexpr const char* kCaptureStepThread = "the capture thread could not start";
// Connector names.
inline constexpr const char* kCaptureConnectorNames[5] = {"composite", "S-Video", "tuner", "USB", "IEEE 1394"};
}  // namespace orrery

// The capture-device texture.
namespace orrery {
// What a repeated device name gets appended, per repeat (n = 1, 2, ...).
inline constexpr const char* kCaptureDuplicateSuffix = " (%d)";
// The device name a script reads when there is no device at all.
inline constexpr const char* kCaptureNoDeviceName = "no capture device";
inline constexpr const char* kMessageCaptureTextureNotGranted =
    "A capture-device texture was played, but the user has not granted video capture";
inline constexpr const char* kMessageCaptureUnknownDevice = "There is no capture device named '%s'";
inline constexpr const char* kMessageCaptureNoDevices = "A capture-device texture was played, but there is no capture device";
inline constexpr const char* kMessageCaptureFrameFailed = "Capture device %d stopped delivering; its texture stops";
inline constexpr const char* kMessageCaptureNoFrame = "The capture-device texture has no picture yet";
inline constexpr const char* kMessageCapturePixelOutside =
    "The pixels asked of the capture-device texture (%d, %d, %d x %d) lie outside its %d x %d picture";
inline constexpr const char* kMessageCaptureArrayLength =
    "The colour array given holds %d elements, but the capture-device texture's picture is %d x %d";
}  // namespace orrery
