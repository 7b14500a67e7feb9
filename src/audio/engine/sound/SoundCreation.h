// Turning a file, a memory block, raw sample data or the application's own
// PCM source into a sound: the caller's creation record, the normalisation
// of the mode word and the sizing of stream decode buffers.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundLoader.h"

namespace orrery {

// The size word a caller's creation record must carry.
inline constexpr int32_t kAudioExtendedInfoSize = 136;

// The caller's file callbacks are those of the engine's callback files.
using AudioFileOpenCallback = AudioUserOpen;
using AudioFileCloseCallback = AudioUserClose;
using AudioFileReadCallback = AudioUserRead;
using AudioFileSeekCallback = AudioUserSeek;

// The caller's creation record, in its stored field order; pointer fields
// are real pointers here, so the in-memory record is wider than the 136
// bytes its size word names.
struct AudioExtendedInfo {
  int32_t size = kAudioExtendedInfoSize;
  uint32_t length = 0;
  uint32_t fileOffset = 0;
  int32_t channels = 0;
  int32_t defaultFrequency = 0;
  int32_t format = 0;
  uint32_t decodeBufferSize = 0;
  int32_t initialSubSound = 0;
  int32_t subSoundCount = 0;
  const int32_t* inclusionList = nullptr;
  int32_t inclusionCount = 0;
  AudioSoundReadCallback pcmRead = nullptr;
  AudioSoundSetPositionCallback pcmSetPosition = nullptr;
  // Called on the loader's thread when a non-blocking create finished.
  AudioLoadCompletedCallback loadCompleted = nullptr;
  const char* firstText = nullptr;
  const char* secondText = nullptr;
  void* reserved64 = nullptr;
  void* userData = nullptr;
  int32_t suggestedSoundType = 0;
  AudioFileOpenCallback fileOpen = nullptr;
  AudioFileCloseCallback fileClose = nullptr;
  AudioFileReadCallback fileRead = nullptr;
  AudioFileSeekCallback fileSeek = nullptr;
  AudioUserAsyncRead fileAsyncRead = nullptr;
  AudioUserAsyncCancel fileAsyncCancel = nullptr;
  int32_t channelMaskKind = 0;
  AudioSoundGroup* soundGroup = nullptr;
  uint32_t initialPosition = 0;
  uint32_t initialPositionUnit = 0;
  int32_t ignoreSystemFileCallbacks = 0;
  uint8_t reserved120[12] = {};
  int32_t loaderIndex = 0;
};

// Steps 3 to 6 of the mode's normalisation: stream over sample over
// compressed, 2D clears the 3D-only options, any 3D-only option makes the
// sound 3D, and hardware mixing becomes software mixing without hardware
// channels.
uint32_t NormaliseSoundMode(uint32_t mode, int32_t hardwareChannels);

// A stream's decode block and buffer in samples: blocks below 256 grow to
// the next multiple of themselves of at least 256, a block of 0 becomes the
// buffer, and the buffer is whole blocks, at least two.
void SizeStreamDecodeBuffer(uint32_t codecBlockSamples, uint32_t bufferSamples, uint32_t* block, uint32_t* buffer);

}  // namespace orrery
