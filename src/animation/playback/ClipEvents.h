// The dispatch of clip events into script behaviours: each event whose time
// a playback state passes calls the script method of the event's name on
// every script behaviour of the animated entity, in the entity's component
// order, with at most one argument taken from the event (by the method's
// parameter: float, int, string, the event itself, an engine object, or an
// enum).
//
// Main thread only.
#pragma once

#include "animation/clips/ClipEventRecord.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class AnimationPlaybackState;
class ComponentBase;
class ScriptBehaviourComponent;
class ScriptMethodCall;
struct ScriptMethodRecord;

// Calls the event's method on the behaviours of the player's entity; false
// when the entity is not active in its hierarchy (nothing is called).
bool FireClipEvent(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase* player);
// One behaviour; false when it has no script object or no such method.
bool DispatchClipEventToBehaviour(const ClipEventRecord& event, ScriptBehaviourComponent* behaviour,
                                  AnimationPlaybackState& state);
// Adds the argument the method's signature asks for; false when it takes
// more than one parameter or one of a kind an event cannot give.
bool AddClipEventArgument(const ScriptMethodRecord* method, ScriptMethodCall& call, const ClipEventRecord& event);

// The script event object of the call in progress, or none.
ScriptObject* GetCurrentClipEventObject();

// Where the walk over a clip's events sends each event (FireClipEvent
// unless replaced; tests record events through it).
using ClipEventDispatch = bool (*)(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase* player);
void SetClipEventDispatch(ClipEventDispatch dispatch);
ClipEventDispatch GetClipEventDispatch();

}  // namespace orrery
