// Script coroutines: a behaviour's method returns an enumerator, and the
// bridge steps it over several frames. Each step advances the enumerator and
// reads what it yielded, which says when the next step happens: after some
// seconds, at the next fixed step, at the end of the frame, when another
// coroutine, an asynchronous operation or a web request has finished, or
// (anything else) in the next frame. Steps run in the timer scheduler's stages, so a
// coroutine needs no thread of its own.
//
// A record is kept alive by references: the starter during start, every
// pending scheduled step, a coroutine that waits for it, the running step.
// When the last goes the coroutine is finished; the record's memory goes
// then, or when the script-side handle that refers to it is finalised.
//
// Main thread only (finalised handles are queued by the runtime's finalizer
// thread and released on the main thread).
#pragma once

#include <cstdint>
#include <string_view>

#include "script/ScriptRuntimeApi.h"

namespace orrery {

class AsyncOperation;
class ObjectBase;
class WebRequestBase;
class ScriptBehaviourComponent;
struct ScriptMethodRecord;

// Stage flags of coroutine steps.
inline constexpr int32_t kCoroutineStageNextFrame = 10;  // per frame, not in the frame it was scheduled
inline constexpr int32_t kCoroutineStageFixedStep = 1;
inline constexpr int32_t kCoroutineStageFrameEnd = 32;

struct ScriptCoroutine {
  ScriptObject* enumerator = nullptr;
  ScriptGcHandle enumeratorHandle = 0;
  const ScriptMethodRecord* startedFrom = nullptr;
  const ScriptMethodRecord* advance = nullptr;
  const ScriptMethodRecord* current = nullptr;
  ScriptBehaviourComponent* owner = nullptr;
  int32_t referenceCount = 0;
  int32_t heldByScriptObject = 0;
  uint8_t finished = 0;
  ScriptCoroutine* waiter = nullptr;
  ScriptCoroutine* waitingFor = nullptr;
  AsyncOperation* awaitedOperation = nullptr;
  // A web request yielded: a repeating step entry looks at it each frame
  // and steps once it is done (the record holds one reference to it).
  WebRequestBase* awaitedDownload = nullptr;
  // The owner's list.
  ScriptCoroutine* previous = nullptr;
  ScriptCoroutine* next = nullptr;
  bool linked = false;

  // The record when the coroutine still runs after its first step; none
  // when it finished there or could not start.
  static ScriptCoroutine* Start(ScriptBehaviourComponent* owner, ScriptObject* enumerator,
                                const ScriptMethodRecord* startedFrom);
  // Starts one only when the method's result class is the enumerator
  // interface.
  static ScriptCoroutine* StartIfEnumerator(ScriptBehaviourComponent* owner, const ScriptMethodRecord* method,
                                            ScriptObject* result);
  void Step();
  // The enumerator's step and current element; `failed` after an exception
  // (logged against the owner).
  bool Advance(bool& failed);
  ScriptObject* FetchCurrent(bool& failed);
  bool YieldedFinishedCoroutine(ScriptObject* yielded);
  void HandleYield(ScriptObject* yielded);
  void ScheduleStep(float delay, int32_t stages);
  static void OnTimer(ObjectBase* target, void* record);
  static void Release(void* record);
  static bool StartedFromMethodNamed(void* record, void* name);
  static void OnScriptObjectFinalized(ScriptCoroutine* record);
};

// The script-facing start: the owner's entity must be active; a new
// coroutine handle object, or none.
ScriptObject* StartCoroutineFromScript(ScriptBehaviourComponent* owner, ScriptObject* enumerator);
// Wraps a started record in a new coroutine handle object (none for none).
ScriptObject* NewCoroutineHandle(ScriptCoroutine* record);
void StopCoroutinesByName(ScriptBehaviourComponent* owner, const char* name);
void StopAllCoroutines(ScriptBehaviourComponent* owner);
// Unlinks every record of the owner's list (the owner goes).
void UnlinkAllCoroutines(ScriptBehaviourComponent* owner);
// Cancels the behaviour's scheduled calls and unbinds its script object.
void CancelBehaviourSchedule(ScriptBehaviourComponent* behaviour);
// The runtime's finalizer thread hands the records of finalised handles
// here; the main thread releases them.
void QueueFinalizedCoroutineHandle(ScriptCoroutine* record);
void ReleaseFinalizedCoroutineHandles();
// Records whose memory is allocated (tests).
int32_t CountLiveCoroutineRecords();

}  // namespace orrery
