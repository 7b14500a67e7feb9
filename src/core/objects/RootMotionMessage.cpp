/*
 * Defines the one message object that root-motion senders and receivers share.
 */
#include "core/objects/RootMotionMessage.h"

namespace orrery {

MessageIdentifier kRootMotionMessage("RootMotionForBody", 0, kMessageArgumentRootMotion);

}  // namespace orrery
