#include "animation/driver/PoseDriverMessages.h"

#include "script/EngineScriptContract.h"

namespace orrery {

// Script behaviours receive both through their methods of these names.
MessageIdentifier kPoseRootMotionScriptMessage(kPoseRootMotionMessageName, kMessageFlagDefaultHandler,
                                               kMessageArgumentNone);
MessageIdentifier kPoseGoalsMessage(kPoseGoalsMessageName, kMessageFlagDefaultHandler, kMessageArgumentInt);

}  // namespace orrery
