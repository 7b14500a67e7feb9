// What the engine's plug-in instances and interface objects share.
#pragma once

#include <cstddef>

#include "audio/engine/AudioResult.h"

namespace orrery {

class AudioSystem;

// The base of the instances the engine makes of plug-ins (outputs, codecs):
// the system they belong to.
struct AudioPluginBase {
  AudioSystem* system = nullptr;
  // 37 for a null out, which is never written through.
  AudioResult GetSystem(AudioSystem** out) const {
    if (out == nullptr) return kAudioInvalidArgument;
    *out = system;
    return kAudioOk;
  }
};

// The base of the engine's interface objects: no fields of its own. Made
// with new, an object lives in the engine pool (new gives null when the
// pool fails, and nothing is constructed); delete through the base runs the
// object's own destructor and gives the block back.
class AudioInterfaceBase {
 public:
  virtual ~AudioInterfaceBase() = default;
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  AudioInterfaceBase() = default;
  AudioInterfaceBase(const AudioInterfaceBase&) = default;
  AudioInterfaceBase& operator=(const AudioInterfaceBase&) = default;
};

}  // namespace orrery
