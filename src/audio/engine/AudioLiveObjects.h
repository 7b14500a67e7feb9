// The engine objects that callers hold by address (sounds, DSP units, zones,
// channel groups) are entered here while they live. Every entry point looks
// a handle up before it touches the object, so a released or made-up address
// is refused instead of being read.
#pragma once

#include <cstdint>

namespace orrery {

enum class AudioObjectKind : uint32_t { kSound = 1, kDsp = 2, kZone = 3, kChannelGroup = 4 };

// False when the table could not grow (out of memory).
bool LiveObjectAdd(AudioObjectKind kind, const void* object);
void LiveObjectRemove(AudioObjectKind kind, const void* object);
bool LiveObjectIs(AudioObjectKind kind, const void* object);
// Objects currently entered (all kinds).
uint32_t LiveObjectCount();

}  // namespace orrery
