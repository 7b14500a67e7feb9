// The messages a pose driver sends to its entity during its passes, on the
// main thread between job batches:
// - kPoseRootMotionScriptMessage (no argument), after each advance, when a
//   script behaviour of the entity has a method for it (event-mask bit
//   kPoseRootMotionEventBit): the script moves the entity by the root
//   motion itself and the driver leaves the transform alone;
// - kRootMotionMessage (core/objects/RootMotionMessage.h), otherwise, while
//   the driver applies root motion: a rigid body or character mover of the
//   entity may take the motion; when none does, the driver sets the
//   transform;
// - kPoseGoalsMessage (an int: the layer), during the evaluation, once per
//   layer whose goal pass is on, when a script behaviour has a method for
//   it (bit kPoseGoalsEventBit): limb goals, look-at and body pose set there
//   are solved into the pose of that frame.
// Objects cannot be destroyed immediately while a script method runs.
#pragma once

#include "core/objects/MessageIdentifier.h"

namespace orrery {

extern MessageIdentifier kPoseRootMotionScriptMessage;
extern MessageIdentifier kPoseGoalsMessage;

}  // namespace orrery
