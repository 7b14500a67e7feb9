// The audio engine's result codes. Every engine operation answers with one:
// 0 is success, every failure a small positive code. The engine knows the
// codes 0 to 95; each has a fixed text for reports.
#pragma once

#include <cstdint>

namespace orrery {

using AudioResult = int32_t;

enum AudioResultCode : AudioResult {
  kAudioOk = 0,
  kAudioCallbackDefaultAnswer = 2,     // the fixed answer of default plug-in callbacks
  kAudioNoFreeChannel = 10,            // no free channel or decoder, none can be taken over
  kAudioStaleChannelHandle = 11,       // the handle names an older use of its channel slot
  kAudioRefused = 14,                  // operation refused, or the DSP graph would be too deep
  kAudioNoSuchConnection = 16,         // no such DSP connection; group without a DSP node
  kAudioFileFailed = 19,               // a file operation failed
  kAudioCannotSeek = 20,               // seeking is not possible
  kAudioEndOfData = 21,                // end of the data
  kAudioEndOfFile = 22,                // a read ended early: end of the file or stream
  kAudioFileNotFound = 23,             // file not found or not creatable
  kAudioUnsupported = 25,              // format, unit or kind not supported
  kAudioConnectionFailed = 26,         // network connection failed or unexpected status
  kAudioAuthorisationRequired = 27,
  kAudioProxyAuthorisationRequired = 28,
  kAudioServerError = 29,
  kAudioTimedOut = 30,
  kAudioZoneWithoutSystem = 31,        // reverb asked of a zone that belongs to no system
  kAudioAlreadyInitialised = 32,       // allowed only before initialisation
  kAudioExhausted = 33,                // an internal table is exhausted or an object is missing
  kAudioInvalidHandle = 36,
  kAudioInvalidArgument = 37,
  kAudioPositionOutOfRange = 38,
  kAudioIndexOutOfRange = 39,          // row or speaker index not valid
  kAudioSyncPointOfOtherSound = 40,
  kAudioGroupAtMaximum = 42,           // the sound group already plays its maximum
  kAudioOutOfMemory = 43,
  kAudioNotPcm = 44,                   // data not directly usable as PCM
  kAudioNot3D = 47,                    // 3D operation on a 2D channel
  kAudioNotInThisConfiguration = 49,   // not possible with how the system was set up
  kAudioBadMetadata = 51,
  kAudioWouldBlock = 53,
  kAudioNotReady = 54,                 // loading, seeking or a read still pending
  kAudioDriverFormatChanged = 60,      // the new driver took another rate, format or layout
  kAudioNoOutputForSound = 61,
  kAudioNotIdentity = 63,
  kAudioNotFound = 66,                 // plug-in, unit type or conversion not found
  kAudioReleaseWhileCreating = 68,
  kAudioReleaseWhileLoading = 69,
  kAudioReverbIndexOutOfRange = 71,
  kAudioSubSoundHasParent = 72,
  kAudioSubSoundsShareData = 73,
  kAudioSubSoundKindDiffers = 74,
  kAudioNoPlayableSubSounds = 75,
  kAudioTagNotFound = 76,
  kAudioTooManyChannels = 77,
  kAudioNotInitialised = 79,
  kAudioNotSupported = 80,             // no such callback, or not supported at all
};

// Number of result codes the engine knows: 0 to kAudioResultCodeCount - 1.
inline constexpr int32_t kAudioResultCodeCount = 96;

// The fixed text of a result code; one shared text for any code outside
// 0..95. Never null.
const char* AudioResultText(AudioResult code);

}  // namespace orrery
