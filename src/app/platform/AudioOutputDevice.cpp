/*
 * Wraps SDL's audio devices for playback and capture. The calls that list or open devices go
 * through StartAudioDevices first, so callers need no separate start. An opened device is known by
 * its SDL id, with 0 meaning none, and the same pause and close calls serve both directions.
 * Output is either pulled by a callback or fed through the queue, depending on whether a pull
 * function was given at opening.
 */
#include "app/platform/AudioOutputDevice.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace orrery {

namespace {

// The SYS formats are in the machine's own byte order, so samples need no swapping by the caller.
SDL_AudioFormat SdlFormat(AudioDeviceSampleType type) {
  switch (type) {
    case AudioDeviceSampleType::kSigned8: return AUDIO_S8;
    case AudioDeviceSampleType::kSigned16: return AUDIO_S16SYS;
    case AudioDeviceSampleType::kSigned32: return AUDIO_S32SYS;
    case AudioDeviceSampleType::kFloat32: return AUDIO_F32SYS;
  }
  return AUDIO_F32SYS;
}

}  // namespace

bool StartAudioDevices() {
  return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// SDL counts how often a subsystem was started and ends it only when the count reaches zero, hence
// the loop.
void StopAudioDevices() {
  while (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t CountAudioOutputDevices() {
  if (!StartAudioDevices()) return -1;
  return SDL_GetNumAudioDevices(0);
}

bool GetAudioOutputDeviceName(int32_t index, char* name, int32_t length) {
  if (name == nullptr || length <= 0 || !StartAudioDevices()) return false;
  const char* text = SDL_GetAudioDeviceName(index, 0);
  if (text == nullptr) return false;
  // strncpy does not terminate a text that fills its limit, so the last byte is written by hand. A
  // length of 8 leaves 7 bytes of name; a length of 1 gives an empty name.
  std::strncpy(name, text, static_cast<size_t>(length) - 1);
  name[length - 1] = '\0';
  return true;
}

uint32_t OpenAudioOutputDevice(const char* name, int32_t rate, int32_t channels, AudioDeviceSampleType type,
                               uint32_t frames, AudioDevicePull pull, void* user) {
  // The upper limits are those of SDL's fields: channels go into 8 bits and frames into 16, so a
  // larger value would be cut without notice by the casts below.
  if (!StartAudioDevices() || channels < 1 || channels > 255 || rate <= 0 || frames == 0 || frames > 0xFFFF) {
    return 0;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = rate;
  wanted.format = SdlFormat(type);
  wanted.channels = static_cast<Uint8>(channels);
  wanted.samples = static_cast<Uint16>(frames);
  // A null callback is what puts SDL into queue mode; QueueAudioOutput works only on a device
  // opened that way.
  wanted.callback = pull != nullptr ? reinterpret_cast<SDL_AudioCallback>(pull) : nullptr;
  wanted.userdata = user;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to what the hardware takes.
  return SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
}

void SetAudioOutputDevicePaused(uint32_t device, bool paused) {
  // SDL never gives out 0 for an opened device, so the result of a failed open can be passed here
  // and does nothing.
  if (device != 0) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

void CloseAudioOutputDevice(uint32_t device) {
  if (device != 0) SDL_CloseAudioDevice(device);
}

bool QueueAudioOutput(uint32_t device, const void* data, uint32_t bytes) {
  return device != 0 && SDL_QueueAudio(device, data, bytes) == 0;
}

uint32_t QueuedAudioOutputBytes(uint32_t device) { return device != 0 ? SDL_GetQueuedAudioSize(device) : 0; }

int32_t CountAudioCaptureDevices() {
  if (!StartAudioDevices()) return -1;
  // The argument 1 asks SDL for capture devices, where 0 asks for output.
  return SDL_GetNumAudioDevices(1);
}

bool GetAudioCaptureDeviceName(int32_t index, char* name, int32_t length) {
  if (name == nullptr || length <= 0 || !StartAudioDevices()) return false;
  const char* text = SDL_GetAudioDeviceName(index, 1);
  if (text == nullptr) return false;
  std::strncpy(name, text, static_cast<size_t>(length) - 1);
  name[length - 1] = '\0';
  return true;
}

uint32_t OpenAudioCaptureDevice(const char* name, int32_t rate, int32_t channels, AudioDeviceSampleType type,
                                uint32_t frames, AudioDeviceCaptured captured, void* user) {
  // Unlike the pull function for output, the callback is required: no call here reads captured
  // data from a queue.
  if (!StartAudioDevices() || captured == nullptr || channels < 1 || channels > 255 || rate <= 0 || frames == 0 ||
      frames > 0xFFFF) {
    return 0;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = rate;
  wanted.format = SdlFormat(type);
  wanted.channels = static_cast<Uint8>(channels);
  wanted.samples = static_cast<Uint16>(frames);
  // SDL hands a capture callback the captured bytes in its stream.
  wanted.callback = reinterpret_cast<SDL_AudioCallback>(captured);
  wanted.userdata = user;
  SDL_AudioSpec obtained{};
  return SDL_OpenAudioDevice(name, 1, &wanted, &obtained, 0);
}

}  // namespace orrery
