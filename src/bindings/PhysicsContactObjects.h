// The script object of a physics contact record: what a behaviour's contact
// methods receive. Made once per message from the record the physics world
// dispatches, as the receiving side sees it.
#pragma once

namespace orrery {

struct ScriptObject;

// A ContactRecord object for a ContactEventRecord (physics/PhysicsEvents.h),
// seen from the receiving side: the other side's body and collider, the
// other side's velocity relative to the receiver, every contact with its
// normal pointing towards the receiver and the receiver's collider first,
// and the impulse the receiver got (the record's forces over one fixed
// step). Null without the script classes (the message is then not
// delivered).
ScriptObject* MakeContactRecordScriptObject(const void* record);

// Hands the maker to the script bridge's message delivery.
void InstallContactScriptObjects();

}  // namespace orrery
