/*
 * Turns script calls on curves, clip events, clips, clip players and playback states into calls on
 * the native objects. Curve and event records arrive as untyped pointers and pass through
 * CurveOrRaise, CurveAtIndexOrRaise or EventOrRaise, while state wrappers pass through
 * StateOfObject. These checks may raise and still hand back null or false, so callers must test
 * the result before they touch anything. A playback state and its script object refer to each
 * other: PlaybackStateObject makes that link, and ReleaseStateWrapper cuts it from the state's
 * side.
 */
#include "bindings/AnimationHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "animation/clips/ClipEventRecord.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/curves/KeyframeCurve.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"

namespace orrery {

namespace {

// The class name of playback-state script objects.
constexpr const char* kStateScriptClassName = "ClipPlayback";

// Control may come back after the raise, so a null record is returned as null and callers have to
// stop on it. The cast is unchecked: the pointer must really be a KeyframeCurve.
KeyframeCurve* CurveOrRaise(void* record) {
  if (record == nullptr) RaiseScriptExceptionFormatted("%s", "");
  return static_cast<KeyframeCurve*>(record);
}

// The index check comes before the record check.
KeyframeCurve* CurveAtIndexOrRaise(void* record, int32_t index) {
  // A negative index raises even when the record is null too, and the record is then not looked
  // at. The final result is non-null only for an index from 0 to KeyCount() - 1, so callers can
  // use the index with no further test.
  if (index < 0) {
    RaiseIndexScriptException("%s", "");
    return nullptr;
  }
  KeyframeCurve* curve = CurveOrRaise(record);
  if (curve == nullptr) return nullptr;
  // Negative values are gone by now, so the cast to unsigned keeps the value. With 3 keys, index 2
  // passes and index 3 raises; an empty curve refuses index 0 as well.
  if (static_cast<uint32_t>(index) >= curve->KeyCount()) {
    RaiseIndexScriptException("%s", "");
    return nullptr;
  }
  return curve;
}

// A key time that is not a number cannot be ordered.
bool KeyIsUsable(const FloatCurveKey& key) {
  // Only the time is tested. An infinite time can still be ordered and passes.
  if (std::isnan(key.time)) {
    RaiseArgumentScriptException(kNotANumberText, "key time");
    return false;
  }
  return true;
}

// Same contract as CurveOrRaise, for event records: null comes back after the raise, the getters
// then answer with zero, null or an empty text, and the setters change nothing.
ClipEventRecord* EventOrRaise(void* record) {
  if (record == nullptr) RaiseScriptExceptionFormatted("%s", kClipEventInvalidText);
  return static_cast<ClipEventRecord*>(record);
}

// The second argument is put into the message, so "weight" gives "The weight is not a number".
// Infinity passes; only NaN is refused.
bool IsNumber(float value, const char* what) {
  if (std::isnan(value)) {
    RaiseArgumentScriptException(kNotANumberText, what);
    return false;
  }
  return true;
}

// Layer 0 is the lowest one accepted. No upper bound is tested here.
bool LayerIsUsable(int32_t layer) {
  if (layer < 0) {
    RaiseArgumentScriptException(kNegativeLayerText, layer);
    return false;
  }
  return true;
}

// Runs as the release hook that PlaybackStateObject installs. The target has to be fetched before
// the handle is freed; when there is no target, there is no field to clear and only the handle is
// given back.
void ReleaseStateWrapper(uintptr_t handle) {
  const auto gcHandle = static_cast<ScriptGcHandle>(handle);
  if (ScriptObject* wrapper = GetScriptGcHandleTarget(gcHandle)) {
    // The script object outlives the state: it answers as destroyed.
    WriteScriptField<void*>(wrapper, GetScriptObjectLayout().nativeRecordSlotOffset, nullptr);
  }
  FreeScriptGcHandle(gcHandle);
}

}  // namespace

// --- Curves ------------------------------------------------------------------

int32_t CurveAddSmoothedKey(void* record, float time, float value) {
  KeyframeCurve* curve = CurveOrRaise(record);
  // The test stops at the first failure, so a null curve with a NaN time raises one exception, not
  // two. A refused key answers -1; otherwise the curve's own result is returned.
  if (curve == nullptr || !IsNumber(time, "key time")) return -1;
  return curve->AddKeySmoothed(time, value);
}

int32_t CurveAddKeyRecord(void* record, const FloatCurveKey& key) {
  KeyframeCurve* curve = CurveOrRaise(record);
  if (curve == nullptr || !KeyIsUsable(key)) return -1;
  return curve->AddKey(key);
}

int32_t CurveMoveKey(void* record, int32_t index, const FloatCurveKey& key) {
  // Record and index are settled before the key is looked at, so a bad index together with a NaN
  // time raises the index exception alone.
  KeyframeCurve* curve = CurveAtIndexOrRaise(record, index);
  if (curve == nullptr || !KeyIsUsable(key)) return -1;
  return curve->MoveKey(index, key);
}

void CurveRemoveKey(void* record, int32_t index) {
  // The range ends before its second value: index 2 becomes (2, 3) and takes out one key.
  if (KeyframeCurve* curve = CurveAtIndexOrRaise(record, index)) curve->EraseKeys(index, index + 1);
}

FloatCurveKey CurveKeyAt(void* record, int32_t index) {
  KeyframeCurve* curve = CurveAtIndexOrRaise(record, index);
  return curve != nullptr ? curve->KeyAt(static_cast<uint32_t>(index)) : FloatCurveKey{};
}

std::vector<FloatCurveKey> CurveKeysArray(void* record) {
  KeyframeCurve* curve = CurveOrRaise(record);
  if (curve == nullptr) return {};
  // The keys are copied, so the result stays valid and unchanged when the curve is edited later.
  // An empty curve gives an empty array.
  return std::vector<FloatCurveKey>(curve->Keys(), curve->Keys() + curve->KeyCount());
}

void CurveSetKeys(void* record, const ScriptArrayView<FloatCurveKey>& keys) {
  KeyframeCurve* curve = CurveOrRaise(record);
  if (curve == nullptr) return;
  // All keys are checked before the curve is touched, so one NaN time leaves the old keys in
  // place. The check also protects the sort below: NaN compares false with every number, which
  // breaks the ordering std::sort requires and makes its behaviour undefined.
  for (const FloatCurveKey& key : keys) {
    if (!KeyIsUsable(key)) return;
  }
  // The sort works on a copy, so the script's array keeps its own order. Times 2, 0, 1 reach the
  // curve as 0, 1, 2.
  std::vector<FloatCurveKey> sorted(keys.begin(), keys.end());
  // Equal times keep no defined order and are all kept.
  std::sort(sorted.begin(), sorted.end(),
            [](const FloatCurveKey& a, const FloatCurveKey& b) { return a.time < b.time; });
  curve->AssignKeys(sorted.data(), static_cast<uint32_t>(sorted.size()));
  // The cache is dropped after the assignment, since anything it held was worked out from the old
  // keys.
  curve->InvalidateCache();
}

void CurveSmoothTangents(void* record, int32_t index, float weight) {
  if (KeyframeCurve* curve = CurveAtIndexOrRaise(record, index)) curve->SmoothTangent(index, weight);
}

// --- Events ----------------------------------------------------------------

void* NewClipEventRecord() { return new ClipEventRecord(); }
// The record must come from NewClipEventRecord and be freed once. Clips are not affected, because
// ClipAddEvent gives them a copy. Deleting null does nothing.
void FreeClipEventRecord(void* record) { delete static_cast<ClipEventRecord*>(record); }

float ClipEventTimeOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->time : 0.0f;
}
void SetClipEventTime(void* record, float time) {
  ClipEventRecord* event = EventOrRaise(record);
  // A NaN time raises and leaves the event's old time in place.
  if (event != nullptr && IsNumber(time, "event time")) event->time = time;
}
LabeledString ClipEventFunctionOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->functionName : LabeledString();
}
void SetClipEventFunction(void* record, const LabeledString& name) {
  if (ClipEventRecord* event = EventOrRaise(record)) event->functionName = name;
}
LabeledString ClipEventTextOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->stringParameter : LabeledString();
}
void SetClipEventText(void* record, const LabeledString& text) {
  if (ClipEventRecord* event = EventOrRaise(record)) event->stringParameter = text;
}
float ClipEventFloatOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->floatParameter : 0.0f;
}
void SetClipEventFloat(void* record, float value) {
  if (ClipEventRecord* event = EventOrRaise(record)) event->floatParameter = value;
}
int32_t ClipEventIntOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->intParameter : 0;
}
void SetClipEventInt(void* record, int32_t value) {
  if (ClipEventRecord* event = EventOrRaise(record)) event->intParameter = value;
}
int32_t ClipEventOptionsOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  return event != nullptr ? event->optionWord : 0;
}

// The event holds an instance id and not a pointer, so the object is looked up anew on each call.
// Id 0 stands for no object and skips the lookup.
ObjectBase* ClipEventObjectOf(void* record) {
  ClipEventRecord* event = EventOrRaise(record);
  if (event == nullptr || event->objectParameter.instanceId == 0) return nullptr;
  return event->objectParameter.Resolve();
}
void SetClipEventObject(void* record, ObjectBase* object) {
  if (ClipEventRecord* event = EventOrRaise(record)) {
    // Null is stored as id 0, which ClipEventObjectOf reads back as null.
    event->objectParameter = ObjectRef(object != nullptr ? object->GetInstanceId() : 0);
  }
}

// The readers of fired events reuse the plain event getters, so the native event has to be a
// ClipEventRecord as well.
LabeledString FiredEventFunctionOf(void* nativeEvent) { return ClipEventFunctionOf(nativeEvent); }
float FiredEventTimeOf(void* nativeEvent) { return ClipEventTimeOf(nativeEvent); }
// There is no way through without an exception: a null event raises the missing-record one, any
// other event the read-only one. The early return keeps the second from following the first.
void RefuseFiredEventChange(void* nativeEvent) {
  if (EventOrRaise(nativeEvent) == nullptr) return;
  RaiseEngineScriptException("%s", kClipEventReadOnlyText);
}
ScriptObject* FiredEventStateOf(void* nativeEvent) {
  ClipEventRecord* event = EventOrRaise(nativeEvent);
  // A state its player dropped while the event's method ran is no state
  // any more for scripts (it is freed once its walk is over).
  AnimationPlaybackState* state = event != nullptr ? event->firingState : nullptr;
  // The retired test comes before PlaybackStateObject, so no script object is made for a state
  // that is about to be freed. An event with no firing state answers null too.
  return state != nullptr && !state->IsRetired() ? PlaybackStateObject(state) : nullptr;
}

// --- Clips -------------------------------------------------------------------

void ConstructClipForScript(ScriptObject* wrapper) {
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  // The failure is raised before anything is bound, so the wrapper is not tied to a clip that does
  // not exist.
  if (clip == nullptr) {
    RaiseEngineScriptException("%s", "The clip could not be made");
    return;
  }
  // The clip is reset before the wrapper can reach it, and AfterLoad runs last, on a clip that is
  // already bound.
  clip->Reset();
  BindScriptObject(wrapper, clip);
  clip->AfterLoad(4);
}

void ClipSetCurve(KeyframeClipAsset* clip, const LabeledString& path, ScriptObject* type, const LabeledString& property,
                  void* curveRecord) {
  if (type == nullptr) {
    RaiseArgumentScriptException(kAnimationArgumentNullText, "type");
    return;
  }
  ScriptManager* manager = GetScriptManager();
  ScriptClass* scriptClass = manager != nullptr ? manager->GetClassCache().FindByTypeObject(type) : nullptr;
  // A missing manager, a type the class cache does not know and a script class with no engine
  // class all end as a negative id, so the single test below covers the three cases.
  const int32_t classId = scriptClass != nullptr ? manager->FindNativeClassIdForScriptClass(scriptClass) : -1;
  // This case is reported to the log with the clip as its context. The script gets no exception
  // from here, and the clip stays as it was.
  if (classId < 0) {
    // Script fields are not animated (their objects may move in memory):
    // only engine classes name a property a clip can drive.
    ReportError(FormatString("Animation clip '%s': the type of '%s' is not an engine component", clip->GetName(),
                             property.CStr())
                    .CStr(),
                0, __FILE__, __LINE__, kReportError, clip->GetInstanceId());
    return;
  }
  clip->SetCurve(path.View(), classId, 0, property.View(), static_cast<const KeyframeCurve*>(curveRecord));
}

void ClipAddEvent(KeyframeClipAsset* clip, void* eventRecord) {
  if (eventRecord == nullptr) {
    RaiseScriptExceptionFormatted(kAnimationArgumentNullText, "event");
    return;
  }
  // The clip gets its own copy, so the script may change or free its record afterwards.
  ClipEventRecord copy = *static_cast<const ClipEventRecord*>(eventRecord);
  // The record may be one that a playing clip handed over. Its state pointer must not be stored in
  // a clip, which can outlive that state.
  copy.firingState = nullptr;
  clip->AddEvent(copy);
}

float ClipRangeStart(KeyframeClipAsset* clip) { return clip->GetTimeRange().first; }
float ClipRangeEnd(KeyframeClipAsset* clip) { return clip->GetTimeRange().second; }

// --- Players -------------------------------------------------------------------

KeyframeClipAsset* PlayerDefaultClip(ClipPlayerComponent* player) {
  return ObjectCast<KeyframeClipAsset>(ResolveHandle(player->GetDefaultClipId()));
}

bool PlayerPlayNamed(ClipPlayerComponent* player, const LabeledString& name, int32_t mode) {
  // The name is looked up first so that an unknown one raises. Past this test, the result is the
  // player's own answer, and false no longer means a wrong name.
  if (player->FindState(name.View()) == nullptr) {
    RaiseArgumentScriptException(kUnknownStateText, name.CStr());
    return false;
  }
  return player->PlayNamed(name.View(), mode);
}

void PlayerCrossFade(ClipPlayerComponent* player, const LabeledString& name, float fade, int32_t mode) {
  // The number is checked before the name, so a NaN fade on an unknown clip raises about the fade
  // only.
  if (!IsNumber(fade, "fade length")) return;
  if (player->FindState(name.View()) == nullptr) {
    RaiseArgumentScriptException(kUnknownStateText, name.CStr());
    return;
  }
  player->CrossFadeNamed(name.View(), fade, mode);
}

void PlayerBlend(ClipPlayerComponent* player, const LabeledString& name, float weight, float fade) {
  if (!IsNumber(weight, "weight") || !IsNumber(fade, "fade length")) return;
  if (player->FindState(name.View()) == nullptr) {
    RaiseArgumentScriptException(kUnknownStateText, name.CStr());
    return;
  }
  player->BlendNamed(name.View(), weight, fade);
}

ScriptObject* PlayerQueue(ClipPlayerComponent* player, const LabeledString& name, float fade, int32_t queueMode,
                          int32_t mode) {
  if (!IsNumber(fade, "fade length")) return nullptr;
  if (player->FindState(name.View()) == nullptr) {
    RaiseArgumentScriptException(kUnknownStateText, name.CStr());
    return nullptr;
  }
  // The queued state goes straight to PlaybackStateObject, so if the player gives back no state
  // the script receives null.
  return PlaybackStateObject(player->EnqueuePlayNamed(name.View(), fade, queueMode, mode));
}

ScriptObject* PlayerStateByName(ClipPlayerComponent* player, const LabeledString& name) {
  // Unlike the play, fade, blend and queue calls, an unknown name raises nothing here. The null
  // from FindState becomes a null script object, so scripts can use this call to ask whether a
  // state exists.
  return PlaybackStateObject(player->FindState(name.View()));
}

void PlayerAddClip(ClipPlayerComponent* player, KeyframeClipAsset* clip, const LabeledString& name, int32_t first,
                   int32_t last, bool loop) {
  player->AddClip(clip, name.View(), first, last, loop);
}

void PlayerSyncLayer(ClipPlayerComponent* player, int32_t layer) {
  if (LayerIsUsable(layer)) player->AddSynchronizedLayer(layer);
}

void PlayerSetCullingType(ClipPlayerComponent* player, int32_t type) {
  // Everything between the two end constants is accepted. A new culling type must lie inside that
  // range, or the bound has to move with it.
  if (type < ClipPlayerComponent::kCullNever || type > ClipPlayerComponent::kCullByUserBounds) {
    RaiseArgumentScriptException("Culling type %d is not known", type);
    return;
  }
  player->SetCullingType(type);
}

// --- States ------------------------------------------------------------------

ScriptObject* PlaybackStateObject(AnimationPlaybackState* state) {
  if (state == nullptr) return nullptr;
  ScriptManager* manager = GetScriptManager();
  ScriptClass* stateClass = manager != nullptr ? manager->FindEngineScriptClass(kStateScriptClassName, true) : nullptr;
  if (stateClass == nullptr) return nullptr;
  // The hook is set before a handle is stored in the state, so no state gets one from here without
  // a way to free it. Later calls set the same function again, which changes nothing.
  AnimationPlaybackState::SetScriptWrapperRelease(&ReleaseStateWrapper);
  // The state's first word is its handle slot; the script object keeps the
  // slot's address, which is the state's.
  static_assert(sizeof(ScriptGcHandle) <= sizeof(uintptr_t));
  // The handle is copied to a local slot of the right type, offered to the lookup and stored back,
  // since the call may have put a new handle there. Without the write-back that handle would be
  // lost, and the release hook could not free it.
  uintptr_t handle = state->GetScriptHandle();
  auto slot = static_cast<ScriptGcHandle>(handle);
  ScriptObject* wrapper = GetOrCreateScriptObjectInSlot(&slot, stateClass);
  state->SetScriptHandle(slot);
  // This is the field that ReleaseStateWrapper sets to null when the state lets go of its script
  // object, so both places must use the same offset.
  if (wrapper != nullptr) {
    WriteScriptField<void*>(wrapper, GetScriptObjectLayout().nativeRecordSlotOffset, state);
  }
  return wrapper;
}

// The state calls below all start here and take null as "no state": getters then answer false, 0,
// null or an empty text, and setters do nothing.
AnimationPlaybackState* StateOfObject(ScriptObject* object) {
  return static_cast<AnimationPlaybackState*>(NativeFromScriptHandle(object, ""));
}

bool StateEnabled(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr && state->IsEnabled();
}
void SetStateEnabled(ScriptObject* object, bool enabled) {
  if (AnimationPlaybackState* state = StateOfObject(object)) state->SetEnabled(enabled);
}
float StateWeight(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetWeight() : 0.0f;
}
void SetStateWeight(ScriptObject* object, float weight) {
  AnimationPlaybackState* state = StateOfObject(object);
  // The state is looked up before the value is checked, so without a state a NaN weight raises
  // nothing of its own. The other setters that check their value keep this order.
  if (state != nullptr && IsNumber(weight, "weight")) state->SetWeight(weight);
}
int32_t StateWrapMode(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetWrapMode() : 0;
}
void SetStateWrapMode(ScriptObject* object, int32_t mode) {
  if (AnimationPlaybackState* state = StateOfObject(object)) state->SetWrapMode(mode);
}
float StateTime(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  // Scripts get the time as a float, so very large times lose fine steps: above 16777216 a float
  // cannot hold every whole number.
  return state != nullptr ? static_cast<float>(state->GetTime()) : 0.0f;
}
void SetStateTime(ScriptObject* object, float time) {
  AnimationPlaybackState* state = StateOfObject(object);
  if (state != nullptr && IsNumber(time, "time")) state->SetTime(time);
}
float StateNormalizedTime(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetNormalizedTime() : 0.0f;
}
void SetStateNormalizedTime(ScriptObject* object, float value) {
  AnimationPlaybackState* state = StateOfObject(object);
  if (state != nullptr && IsNumber(value, "time")) state->SetNormalizedTime(value);
}
float StateSpeed(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetSpeed() : 0.0f;
}
void SetStateSpeed(ScriptObject* object, float speed) {
  AnimationPlaybackState* state = StateOfObject(object);
  if (state != nullptr && IsNumber(speed, "speed")) state->SetSpeed(speed);
}
float StateNormalizedSpeed(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  // A speed of 3 on a clip that ends at 2 gives 1.5. The matching setter does no such arithmetic
  // and hands its value to the state as it is.
  return state != nullptr ? state->GetSpeed() / state->GetClipEnd() : 0.0f;
}
void SetStateNormalizedSpeed(ScriptObject* object, float value) {
  AnimationPlaybackState* state = StateOfObject(object);
  if (state != nullptr && IsNumber(value, "speed")) state->SetNormalizedSpeed(value);
}
float StateLength(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  // The length is the clip's end, the same value StateNormalizedSpeed divides by.
  return state != nullptr ? state->GetClipEnd() : 0.0f;
}
int32_t StateLayer(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetLayer() : 0;
}
void SetStateLayer(ScriptObject* object, int32_t layer) {
  AnimationPlaybackState* state = StateOfObject(object);
  // A negative layer raises and the state stays on the layer it had.
  if (state != nullptr && LayerIsUsable(layer)) state->SetLayer(layer);
}
KeyframeClipAsset* StateClip(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetClip() : nullptr;
}
LabeledString StateName(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetName() : LabeledString();
}
void SetStateName(ScriptObject* object, const LabeledString& name) {
  if (AnimationPlaybackState* state = StateOfObject(object)) state->SetName(name);
}
int32_t StateBlendMode(ScriptObject* object) {
  AnimationPlaybackState* state = StateOfObject(object);
  return state != nullptr ? state->GetBlendMode() : 0;
}
void SetStateBlendMode(ScriptObject* object, int32_t mode) {
  AnimationPlaybackState* state = StateOfObject(object);
  if (state == nullptr) return;
  // The mode is compared with each known value, so a new blend mode must be added here before
  // scripts can set it. A refused mode leaves the state's old one in place.
  if (mode != AnimationPlaybackState::kBlendWeighted && mode != AnimationPlaybackState::kBlendAdditive) {
    RaiseArgumentScriptException("Blend mode %d is not known", mode);
    return;
  }
  state->SetBlendMode(mode);
}
void StateAddMask(ScriptObject* object, TransformComponent* transform, bool recursive) {
  if (AnimationPlaybackState* state = StateOfObject(object)) state->AddMaskTransform(transform, recursive);
}
void StateRemoveMask(ScriptObject* object, TransformComponent* transform) {
  if (AnimationPlaybackState* state = StateOfObject(object)) state->RemoveMaskTransform(transform);
}

}  // namespace orrery
