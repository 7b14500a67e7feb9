// A clip's timed event: while a playback state plays the clip, passing the
// event's time calls the script method of that name on each script
// behaviour of the animated entity, with at most one argument taken from
// the event.
#pragma once

#include <cstdint>

#include "animation/AnimationNames.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"

namespace orrery {

class AnimationPlaybackState;

struct ClipEventRecord {
  static constexpr const char* kStoredTypeName = kClipEventTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 4 + 4 + 4 + 8 + 12;

  float time = 0.0f;
  LabeledString functionName{kLabelClipStrings};
  LabeledString stringParameter{kLabelClipStrings};
  ObjectRef objectParameter;
  float floatParameter = 0.0f;
  int32_t intParameter = 0;
  int32_t optionWord = 0;
  // Not stored: the state whose walk fires the event, while its method
  // runs.
  AnimationPlaybackState* firingState = nullptr;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(time, kEventTimeField);
    transfer.Transfer(functionName, kEventFunctionField);
    transfer.Align();
    transfer.Transfer(stringParameter, kEventStringField);
    transfer.Align();
    transfer.Transfer(objectParameter, kEventObjectField);
    transfer.Transfer(floatParameter, kEventFloatField);
    transfer.Transfer(intParameter, kEventIntField);
    transfer.Transfer(optionWord, kEventOptionField);
  }
};

}  // namespace orrery
