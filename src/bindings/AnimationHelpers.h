// What the animation binding table (Animation.bindings) calls: keyframe
// curve keys edited by index, timed clip events made by scripts, clips built
// and edited at run time, clip players driven by name and their playback
// states seen as script objects. Misuse (bad indices, negative layers, NaN
// weights, speeds and times, null arguments) raises a script exception
// before anything changes, and the entry returns a neutral value.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/CurveKeys.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class AnimationPlaybackState;
class ObjectBase;
class ClipPlayerComponent;
class KeyframeClipAsset;
class TransformComponent;

inline constexpr const char* kClipEventInvalidText = "The clip event has no native record";
inline constexpr const char* kClipEventReadOnlyText = "A clip event handed over by a playing clip cannot be changed";
inline constexpr const char* kAnimationArgumentNullText = "The argument '%s' is null";
inline constexpr const char* kNegativeLayerText = "Layer %d is negative";
inline constexpr const char* kNotANumberText = "The %s is not a number";
inline constexpr const char* kUnknownStateText = "No clip named '%s'";

// --- Curves (by their record; a null record raises) ---
int32_t CurveAddSmoothedKey(void* record, float time, float value);
int32_t CurveAddKeyRecord(void* record, const FloatCurveKey& key);
int32_t CurveMoveKey(void* record, int32_t index, const FloatCurveKey& key);
void CurveRemoveKey(void* record, int32_t index);
FloatCurveKey CurveKeyAt(void* record, int32_t index);
std::vector<FloatCurveKey> CurveKeysArray(void* record);
void CurveSetKeys(void* record, const ScriptArrayView<FloatCurveKey>& keys);
void CurveSmoothTangents(void* record, int32_t index, float weight);

// --- Events made by scripts (the record the script object owns) ---
void* NewClipEventRecord();
void FreeClipEventRecord(void* record);
float ClipEventTimeOf(void* record);
void SetClipEventTime(void* record, float time);
LabeledString ClipEventFunctionOf(void* record);
void SetClipEventFunction(void* record, const LabeledString& name);
LabeledString ClipEventTextOf(void* record);
void SetClipEventText(void* record, const LabeledString& text);
float ClipEventFloatOf(void* record);
void SetClipEventFloat(void* record, float value);
int32_t ClipEventIntOf(void* record);
void SetClipEventInt(void* record, int32_t value);
int32_t ClipEventOptionsOf(void* record);
// The engine object handed to the event's method (null when none was given
// or it is gone).
ObjectBase* ClipEventObjectOf(void* record);
void SetClipEventObject(void* record, ObjectBase* object);
// The read-only view of an event handed to a method by a playing clip.
LabeledString FiredEventFunctionOf(void* nativeEvent);
float FiredEventTimeOf(void* nativeEvent);
void RefuseFiredEventChange(void* nativeEvent);
ScriptObject* FiredEventStateOf(void* nativeEvent);

// --- Clips ---
void ConstructClipForScript(ScriptObject* wrapper);
void ClipSetCurve(KeyframeClipAsset* clip, const LabeledString& path, ScriptObject* type, const LabeledString& property,
                  void* curveRecord);
void ClipAddEvent(KeyframeClipAsset* clip, void* eventRecord);
float ClipRangeStart(KeyframeClipAsset* clip);
float ClipRangeEnd(KeyframeClipAsset* clip);

// --- Clip players ---
KeyframeClipAsset* PlayerDefaultClip(ClipPlayerComponent* player);
bool PlayerPlayNamed(ClipPlayerComponent* player, const LabeledString& name, int32_t mode);
void PlayerCrossFade(ClipPlayerComponent* player, const LabeledString& name, float fade, int32_t mode);
void PlayerBlend(ClipPlayerComponent* player, const LabeledString& name, float weight, float fade);
ScriptObject* PlayerQueue(ClipPlayerComponent* player, const LabeledString& name, float fade, int32_t queueMode,
                          int32_t mode);
ScriptObject* PlayerStateByName(ClipPlayerComponent* player, const LabeledString& name);
void PlayerAddClip(ClipPlayerComponent* player, KeyframeClipAsset* clip, const LabeledString& name, int32_t first,
                   int32_t last, bool loop);
void PlayerSyncLayer(ClipPlayerComponent* player, int32_t layer);
void PlayerSetCullingType(ClipPlayerComponent* player, int32_t type);

// --- Playback states (script objects over a player's state) ---
ScriptObject* PlaybackStateObject(AnimationPlaybackState* state);
AnimationPlaybackState* StateOfObject(ScriptObject* object);
bool StateEnabled(ScriptObject* object);
void SetStateEnabled(ScriptObject* object, bool enabled);
float StateWeight(ScriptObject* object);
void SetStateWeight(ScriptObject* object, float weight);
int32_t StateWrapMode(ScriptObject* object);
void SetStateWrapMode(ScriptObject* object, int32_t mode);
float StateTime(ScriptObject* object);
void SetStateTime(ScriptObject* object, float time);
float StateNormalizedTime(ScriptObject* object);
void SetStateNormalizedTime(ScriptObject* object, float value);
float StateSpeed(ScriptObject* object);
void SetStateSpeed(ScriptObject* object, float speed);
float StateNormalizedSpeed(ScriptObject* object);
void SetStateNormalizedSpeed(ScriptObject* object, float value);
float StateLength(ScriptObject* object);
int32_t StateLayer(ScriptObject* object);
void SetStateLayer(ScriptObject* object, int32_t layer);
KeyframeClipAsset* StateClip(ScriptObject* object);
LabeledString StateName(ScriptObject* object);
void SetStateName(ScriptObject* object, const LabeledString& name);
int32_t StateBlendMode(ScriptObject* object);
void SetStateBlendMode(ScriptObject* object, int32_t mode);
void StateAddMask(ScriptObject* object, TransformComponent* transform, bool recursive);
void StateRemoveMask(ScriptObject* object, TransformComponent* transform);

}  // namespace orrery
