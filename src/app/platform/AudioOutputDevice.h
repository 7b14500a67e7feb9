// Thin wrapper of SDL2's audio output devices: open the default (or a named)
// device for a sample layout, either pulled through a callback on SDL's
// audio thread or fed through SDL's queue, start and pause it, queue data,
// close it. SDL's audio side is started on first use; the driver is SDL's
// choice (SDL_AUDIODRIVER names one).
#pragma once

#include <cstdint>

namespace orrery {

enum class AudioDeviceSampleType : int32_t { kSigned8, kSigned16, kSigned32, kFloat32 };

// Fills bytes of stream on SDL's audio thread.
using AudioDevicePull = void (*)(void* user, uint8_t* stream, int32_t bytes);

// Starts SDL's audio side when it is not yet running; false when no driver
// can be started.
bool StartAudioDevices();
// Ends SDL's audio side (every device must be closed); the next start picks
// the driver again.
void StopAudioDevices();
// Output devices the driver lists; -1 when audio cannot be started. A
// driver that lists none still opens its default device.
int32_t CountAudioOutputDevices();
// The index-th device's name into name (terminated, cut to length); false
// past the list.
bool GetAudioOutputDeviceName(int32_t index, char* name, int32_t length);

// Opens a device (null name: the default) for rate, channels and type with
// buffers of `frames` frames; SDL converts whatever the device takes. With a
// pull function SDL's thread calls it; without, the device plays what is
// queued. Starts paused. 0 when it cannot be opened.
uint32_t OpenAudioOutputDevice(const char* name, int32_t rate, int32_t channels, AudioDeviceSampleType type,
                               uint32_t frames, AudioDevicePull pull, void* user);
void SetAudioOutputDevicePaused(uint32_t device, bool paused);
// Returns after the device's thread has ended.
void CloseAudioOutputDevice(uint32_t device);
bool QueueAudioOutput(uint32_t device, const void* data, uint32_t bytes);
// Bytes queued and not yet taken by the device.
uint32_t QueuedAudioOutputBytes(uint32_t device);

// ---- capture (input) devices ----
// Receives bytes of captured stream on SDL's audio thread.
using AudioDeviceCaptured = void (*)(void* user, uint8_t* stream, int32_t bytes);
// Capture devices the driver lists; -1 when audio cannot be started.
int32_t CountAudioCaptureDevices();
bool GetAudioCaptureDeviceName(int32_t index, char* name, int32_t length);
// Opens a capture device (null name: the default) delivering rate, channels
// and type in buffers of `frames` frames to `captured`; SDL converts what the
// device gives. Starts paused (SetAudioOutputDevicePaused starts it;
// CloseAudioOutputDevice closes it). 0 when it cannot be opened.
uint32_t OpenAudioCaptureDevice(const char* name, int32_t rate, int32_t channels, AudioDeviceSampleType type,
                                uint32_t frames, AudioDeviceCaptured captured, void* user);

}  // namespace orrery
