// Small helpers between the engine objects and the plug-ins.
#pragma once

#include "audio/engine/AudioResult.h"

namespace orrery {

// Plug-in helpers: the checked pointer of the sound, DSP and zone entries
// (37 for a null out, 36 for a null object).
AudioResult AudioHandleCheck(void* object, void** out);

// The fixed-result callbacks given to plug-ins that leave a slot empty.
struct AudioPluginDefaults {
  static AudioResult Exhausted(void*, void*, void*, void*, void*, void*) { return kAudioExhausted; }
  static AudioResult FixedAnswer(void*, void*, void*, void*, void*, void*) { return kAudioCallbackDefaultAnswer; }
  static AudioResult FixedAnswerShort(void*, void*, void*, void*) { return kAudioCallbackDefaultAnswer; }
  static AudioResult NoTag(void*) { return kAudioTagNotFound; }
  static AudioResult Accept(void*) { return kAudioOk; }
};

}  // namespace orrery
