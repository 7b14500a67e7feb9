// The script object of a character mover's touch: what a behaviour's
// OnMoverTouched method receives for each shape a move touched.
#pragma once

namespace orrery {

struct ScriptObject;

// A MoverTouch object for a ControllerHitRecord
// (physics/CharacterMoverComponent.h): the mover and the touched collider
// as script objects, the contact point
// and normal, and the direction and length of the move. Null without the
// script class (the message is then not delivered).
ScriptObject* MakeMoverTouchScriptObject(const void* record);

// Hands the maker to the script bridge's message delivery.
void InstallMoverTouchScriptObjects();

}  // namespace orrery
