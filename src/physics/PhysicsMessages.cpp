/*
 * Defines the process-wide objects behind the extern message declarations, which senders and
 * handlers share. Each pairs a name with flags and the kind of argument it carries. Seven take
 * their names from the script contract and set the default-handler flag; the last two spell their
 * names here and pass no flags.
 */
#include "physics/PhysicsMessages.h"

#include "script/EngineScriptContract.h"

namespace orrery {

// Script behaviours may receive the overlap, contact and joint messages.
MessageIdentifier kTriggerEnterMessage(kOverlapBeganMessageName, kMessageFlagDefaultHandler, kMessageArgumentCollider);
MessageIdentifier kTriggerStayMessage(kOverlapContinuesMessageName, kMessageFlagDefaultHandler,
                                      kMessageArgumentCollider);
MessageIdentifier kTriggerExitMessage(kOverlapEndedMessageName, kMessageFlagDefaultHandler, kMessageArgumentCollider);
MessageIdentifier kCollisionEnterMessage(kContactBeganMessageName, kMessageFlagDefaultHandler,
                                         kMessageArgumentContactRecord);
MessageIdentifier kCollisionStayMessage(kContactContinuesMessageName, kMessageFlagDefaultHandler,
                                        kMessageArgumentContactRecord);
MessageIdentifier kCollisionExitMessage(kContactEndedMessageName, kMessageFlagDefaultHandler,
                                        kMessageArgumentContactRecord);
// The one script message here whose argument is a plain number, so its kind differs from the
// collider and contact-record kinds above.
MessageIdentifier kJointBreakMessage(kJointBrokenMessageName, kMessageFlagDefaultHandler, kMessageArgumentFloatFromInt);
MessageIdentifier kBodyVelocityMessage("BodyVelocityAfterStep", 0, kMessageArgumentVector3);
MessageIdentifier kRigidBodyAttachedMessage("RigidBodyAttached", 0, kMessageArgumentNone);

}  // namespace orrery
