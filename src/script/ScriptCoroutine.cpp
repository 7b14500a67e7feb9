/*
 * Runs script enumerators as coroutines spread over frames. Start makes a record and takes the
 * first step; each step advances the enumerator, and HandleYield turns the yielded object into a
 * wait on a timer, a download, an operation or another coroutine. Whatever the record waits on
 * holds one reference to it, and the wait's end leads back to Step, through OnTimer or from the
 * awaited coroutine. When the last reference goes, Release undoes links and waits, but the memory
 * stays until the script handle is finalized as well. Finalized handles are queued under a lock
 * and handled later in a batch.
 */
#include "script/ScriptCoroutine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/TimerScheduler.h"
#include "core/text/FormatString.h"
#include "core/threads/PlatformMutex.h"
#include "objectstore/content/AsyncOperation.h"
#include "objectstore/web/WebRequest.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"

namespace orrery {

namespace {

// Relaxed ordering is enough, since the number guards no other data.
std::atomic<int32_t> gLiveRecords{0};

PlatformMutex& FinalizedLock() {
  static PlatformMutex lock;
  return lock;
}
// Allocated once and never deleted, so the list stays valid while static objects are destroyed at
// exit.
std::vector<ScriptCoroutine*>& FinalizedRecords() {
  static auto* records = new std::vector<ScriptCoroutine*>();
  return *records;
}

ScriptClass* EngineClass(int32_t index) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetEngineClass(index) : nullptr;
}

// Maps the engine's enumerator method to the one that this enumerator's class really runs. Start
// does this once and keeps the records, so the steps need no lookup.
const ScriptMethodRecord* ResolveOnEnumerator(ScriptObject* enumerator, int32_t index) {
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* method = manager != nullptr ? manager->GetEngineMethod(index) : nullptr;
  return method != nullptr ? manager->GetMethodCache().ResolveVirtual(enumerator, method->method) : nullptr;
}

void Link(ScriptCoroutine*& head, ScriptCoroutine* record) {
  // Appended at the end: the list is short; the walk finds the tail.
  record->next = nullptr;
  record->previous = nullptr;
  if (head == nullptr) {
    head = record;
  } else {
    ScriptCoroutine* tail = head;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = record;
    record->previous = tail;
  }
  // The flag lets Unlink be called again on a record that has already left its list.
  record->linked = true;
}

void Unlink(ScriptCoroutine* record) {
  if (!record->linked) return;
  // The head can be moved only through the owner, so callers must unlink before they clear owner.
  if (record->owner != nullptr && record->owner->CoroutineListHead() == record)
    record->owner->CoroutineListHead() = record->next;
  if (record->previous != nullptr) record->previous->next = record->next;
  if (record->next != nullptr) record->next->previous = record->previous;
  record->previous = nullptr;
  record->next = nullptr;
  record->linked = false;
}

void FreeRecord(ScriptCoroutine* record) {
  delete record;
  gLiveRecords.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

ScriptCoroutine* ScriptCoroutine::Start(ScriptBehaviourComponent* owner, ScriptObject* enumerator,
                                        const ScriptMethodRecord* startedFrom) {
  const ScriptMethodRecord* advance = enumerator != nullptr ? ResolveOnEnumerator(enumerator, kEngineEnumeratorStepMethod) : nullptr;
  const ScriptMethodRecord* current =
      enumerator != nullptr ? ResolveOnEnumerator(enumerator, kEngineEnumeratorCurrentMethod) : nullptr;
  // Checked before anything is allocated, so a refusal leaves nothing to undo.
  if (owner == nullptr || advance == nullptr || current == nullptr) {
    if (startedFrom != nullptr)
      ReportErrorString(FormatString(kCoroutineNoEnumeratorFormat, GetScriptMethodName(startedFrom)), 0, __FILE__,
                        __LINE__, kReportLog);
    else
      ReportError(kCoroutineNoEnumeratorText, 0, __FILE__, __LINE__, kReportLog);
    return nullptr;
  }
  auto* record = new ScriptCoroutine();
  gLiveRecords.fetch_add(1, std::memory_order_relaxed);
  record->enumerator = enumerator;
  // The record keeps a raw pointer to the enumerator, so the object must neither move nor be
  // collected until Release frees this handle.
  record->enumeratorHandle = NewPinnedScriptGcHandle(enumerator);
  record->startedFrom = startedFrom;
  record->advance = advance;
  record->current = current;
  record->owner = owner;
  // This reference belongs to Start itself and keeps the record alive through the first step.
  record->referenceCount = 1;
  Link(owner->CoroutineListHead(), record);
  record->Step();
  // More than one reference means the first step left a wait behind. A first yield of null raises
  // the count from 1 to 2; Start drops its own and returns the record with 1. If the enumerator
  // ended or threw at once, the count is still 1, the release below finishes the record and the
  // caller gets null.
  if (record->referenceCount > 1) {
    Release(record);
    return record;
  }
  Release(record);
  return nullptr;
}

ScriptCoroutine* ScriptCoroutine::StartIfEnumerator(ScriptBehaviourComponent* owner, const ScriptMethodRecord* method,
                                                    ScriptObject* result) {
  ScriptClass* enumeratorInterface = EngineClass(kEngineEnumeratorInterface);
  if (result == nullptr || method == nullptr || enumeratorInterface == nullptr) return nullptr;
  // Compares the method's declared return class for identity: a method declared to return some
  // class that implements the interface does not start a coroutine.
  if (GetScriptMethodReturnClass(method) != enumeratorInterface) return nullptr;
  return Start(owner, result, method);
}

// The result counts only while failed is false; Step tests failed first.
bool ScriptCoroutine::Advance(bool& failed) {
  ScriptMethodCall call(advance);
  call.target = enumerator;
  call.context = owner;
  ScriptObject* exception = nullptr;
  const bool more = call.InvokeReturningBool(&exception);
  failed = exception != nullptr;
  return more;
}

ScriptObject* ScriptCoroutine::FetchCurrent(bool& failed) {
  ScriptMethodCall fetch(current);
  fetch.target = enumerator;
  fetch.context = owner;
  ScriptObject* exception = nullptr;
  ScriptObject* yielded = fetch.InvokeWithException(&exception);
  failed = exception != nullptr;
  return yielded;
}

// A handle without a record counts as finished, which also ensures that HandleYield finds a
// non-null record in a handle.
bool ScriptCoroutine::YieldedFinishedCoroutine(ScriptObject* yielded) {
  ScriptClass* handleClass = EngineClass(kEngineCoroutineHandleClass);
  if (handleClass == nullptr || !IsScriptSubclassOf(GetScriptObjectClass(yielded), handleClass)) return false;
  auto* other = ReadScriptField<ScriptCoroutine*>(yielded, GetScriptObjectLayout().coroutineRecordOffset);
  return other == nullptr || other->finished != 0;
}

void ScriptCoroutine::Step() {
  // A coroutine that yields finished coroutines resumes at once, each time:
  // a loop, never one stack frame per resumption.
  for (;;) {
    // The script may stop this very coroutine while it runs. The extra reference keeps the record
    // readable after the call; if it is the only one left, the coroutine was stopped, and after
    // the Release the record may be gone, so no member is touched on that path.
    ++referenceCount;
    bool failed = false;
    const bool more = Advance(failed);
    const bool stopped = referenceCount == 1;
    Release(this);
    if (stopped || failed) return;
    if (!more) break;
    // The owner was detached during the call, so there is nobody left to schedule for.
    if (owner == nullptr) return;
    ScriptObject* yielded = FetchCurrent(failed);
    // Leaving without a new wait lets the caller's release finish the record. Only a normal end
    // steps the waiter below; after an exception, Release drops the waiter's reference without
    // resuming it.
    if (failed) return;
    if (yielded != nullptr && YieldedFinishedCoroutine(yielded)) continue;
    HandleYield(yielded);
    return;
  }
  // The enumerator is done: the coroutine that waits for this one goes on.
  if (ScriptCoroutine* waiting = waiter) {
    // Both links are cleared before the step, so the waiter can start another wait at once. The
    // release afterwards gives back the reference it took when it began to wait: a new timer wait
    // lifts its count from 1 to 2, and the release leaves 1.
    waiting->waitingFor = nullptr;
    waiter = nullptr;
    if (waiting->owner != nullptr) waiting->Step();
    Release(waiting);
  }
}

// The caller has already taken the reference that this entry holds; Release is handed over as the
// entry's clean-up.
void ScriptCoroutine::ScheduleStep(float delay, int32_t stages) {
  const InstanceId target = owner != nullptr ? owner->GetInstanceId() : 0;
  TimerScheduler::Schedule(&ScriptCoroutine::OnTimer, target, delay, this, 0.0f, &ScriptCoroutine::Release, stages);
}

// Sets up exactly one wait for the yielded object. Each branch that waits takes one reference
// first and hands it to the timer entry, the operation or the other coroutine's waiter link. A
// return without one ends the coroutine once the caller releases it.
void ScriptCoroutine::HandleYield(ScriptObject* yielded) {
  if (yielded == nullptr) {
    ++referenceCount;
    ScheduleStep(0.0f, kCoroutineStageNextFrame);
    return;
  }
  ScriptClass* yieldedClass = GetScriptObjectClass(yielded);
  const ScriptObjectLayout& layout = GetScriptObjectLayout();
  if (IsScriptSubclassOf(yieldedClass, EngineClass(kEngineWaitSecondsClass))) {
    ++referenceCount;
    float seconds = ReadScriptField<float>(yielded, layout.waitSecondsOffset);
    // A delay that is no number waits one frame; an infinite one (or one
    // beyond the clock's range) waits as long as the schedule can hold, which
    // is longer than any program runs.
    if (std::isnan(seconds)) seconds = 0.0f;
    // NaN has to be replaced before this, because clamp's comparisons are false for it and would
    // let it through. Positive infinity becomes the largest finite float.
    seconds = std::clamp(seconds, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    ScheduleStep(seconds, kCoroutineStageNextFrame);
    return;
  }
  if (IsScriptSubclassOf(yieldedClass, EngineClass(kEngineWaitFixedStepClass))) {
    ++referenceCount;
    ScheduleStep(0.0f, kCoroutineStageFixedStep);
    return;
  }
  if (IsScriptSubclassOf(yieldedClass, EngineClass(kEngineWaitFrameEndClass))) {
    ++referenceCount;
    ScheduleStep(0.0f, kCoroutineStageFrameEnd);
    return;
  }
  if (IsScriptSubclassOf(yieldedClass, EngineClass(kEngineCoroutineHandleClass))) {
    // A finished one never gets here: Step goes on with it at once.
    auto* other = ReadScriptField<ScriptCoroutine*>(yielded, layout.coroutineRecordOffset);
    // A record has room for one waiter. The second one takes no reference here, so it finishes
    // instead of waiting.
    if (other->waiter != nullptr) {
      ReportError(kCoroutineSecondWaiterText, 0, __FILE__, __LINE__, kReportLog,
                  owner != nullptr ? owner->GetInstanceId() : 0);
      return;
    }
    // The reference belongs to the waiter link. Both directions are stored so that whichever
    // record ends first can clear the other's pointer.
    ++referenceCount;
    other->waiter = this;
    waitingFor = other;
    return;
  }
  ScriptClass* downloadClass = EngineClass(kEngineDownloadClass);
  if (downloadClass != nullptr && IsScriptSubclassOf(yieldedClass, downloadClass)) {
    auto* download = ReadScriptField<WebRequestBase*>(yielded, layout.downloadOperationOffset);
    ++referenceCount;
    if (download == nullptr || download->IsDone()) {
      // A disposed request has nothing more to wait for.
      ScheduleStep(0.0f, kCoroutineStageNextFrame);
      return;
    }
    // A transfer ends on its own thread, which cannot step scripts: the
    // entry repeats once per frame until the request is done (OnTimer).
    download->Retain();
    // Keeps the request alive independently of the script object; OnTimer or Release gives the
    // retain back.
    awaitedDownload = download;
    const InstanceId target = owner != nullptr ? owner->GetInstanceId() : 0;
    TimerScheduler::Schedule(&ScriptCoroutine::OnTimer, target, 0.0f, this, kMinimumTimerDelay,
                             &ScriptCoroutine::Release, kCoroutineStageNextFrame);
    return;
  }
  if (IsScriptSubclassOf(yieldedClass, EngineClass(kEngineAsyncOperationClass))) {
    // A handle without an operation falls through to the one-frame wait at the end.
    if (auto* operation = ReadScriptField<AsyncOperation*>(yielded, layout.operationOffset)) {
      ++referenceCount;
      if (operation->IsDone()) {
        // An operation that is already done has no completion to wait for, so a timer entry takes
        // its place. The same goes for one whose single completion slot is taken.
        ScheduleStep(0.0f, kCoroutineStageNextFrame);
      } else if (operation->HasPendingCompletion()) {
        ReportError(kOperationSecondWaiterText, 0, __FILE__, __LINE__, kReportError,
                    owner != nullptr ? owner->GetInstanceId() : 0);
        ScheduleStep(0.0f, kCoroutineStageNextFrame);
      } else {
        // The record stores the pointer, so it needs a retain of its own; the completion in turn
        // holds the record's reference.
        operation->Retain();
        awaitedOperation = operation;
        operation->SetCompletion(owner, &ScriptCoroutine::OnTimer, this, &ScriptCoroutine::Release);
      }
      return;
    }
  }
  // An object of any other class waits one frame, just as null does.
  ++referenceCount;
  ScheduleStep(0.0f, kCoroutineStageNextFrame);
}

void ScriptCoroutine::OnTimer(ObjectBase* target, void* userData) {
  auto* record = static_cast<ScriptCoroutine*>(userData);
  if (record == nullptr) return;
  // The callback goes on only for the owner the record still has; a detached record has a null
  // owner and is not stepped.
  if (target == nullptr || target != record->owner) {
    ReportError(kCoroutineWrongOwnerText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  if (WebRequestBase* download = record->awaitedDownload) {
    // Not done yet: the repeating entry stays and asks again next frame.
    if (!download->IsDone()) return;
    record->awaitedDownload = nullptr;
    download->Release();
    // The repeating entry ends before the step, which may schedule the
    // record's next wait; the step's own reference keeps the record alive.
    ++record->referenceCount;
    // The pointer filter limits the cancel to this record's entry; the owner's other coroutines
    // share the same target and callback.
    if (TimerScheduler* timers = GetTimerScheduler())
      timers->CancelMatching(target->GetInstanceId(), &ScriptCoroutine::OnTimer, &PointerEqualsFilter, record);
    if (record->owner != nullptr) record->Step();
    Release(record);
    return;
  }
  record->Step();
}

// Drops one reference and finishes the record at zero. It also serves as the clean-up callback of
// timers and operations, hence the untyped parameter.
void ScriptCoroutine::Release(void* userData) {
  auto* record = static_cast<ScriptCoroutine*>(userData);
  if (record == nullptr || --record->referenceCount > 0) return;
  // Set before the links are undone, and read later through the script handle by coroutines that
  // yield this one.
  record->finished = 1;
  if (ScriptCoroutine* waiting = record->waiter) {
    record->waiter = nullptr;
    waiting->waitingFor = nullptr;
    Release(waiting);
  }
  // The awaited coroutine goes on running; it only forgets its waiter.
  if (ScriptCoroutine* awaited = record->waitingFor) {
    awaited->waiter = nullptr;
    record->waitingFor = nullptr;
  }
  Unlink(record);
  if (AsyncOperation* operation = record->awaitedOperation) {
    record->awaitedOperation = nullptr;
    operation->CancelCompletion();
    operation->Release();
  }
  if (WebRequestBase* download = record->awaitedDownload) {
    record->awaitedDownload = nullptr;
    download->Release();
  }
  FreeScriptGcHandle(record->enumeratorHandle);
  record->enumeratorHandle = 0;
  record->enumerator = nullptr;
  // While a script handle still points here, the memory has to stay so that the finished flag can
  // be read; OnScriptObjectFinalized then frees it.
  if (record->heldByScriptObject == 0) FreeRecord(record);
}

// Serves as a timer filter, with the record as user data and the name as the argument. Coroutines
// started from an enumerator object have no startedFrom and so never match.
bool ScriptCoroutine::StartedFromMethodNamed(void* userData, void* name) {
  auto* record = static_cast<ScriptCoroutine*>(userData);
  if (record == nullptr || record->startedFrom == nullptr || name == nullptr) return false;
  const char* methodName = GetScriptMethodName(record->startedFrom);
  return methodName != nullptr && std::strcmp(methodName, static_cast<const char*>(name)) == 0;
}

void ScriptCoroutine::OnScriptObjectFinalized(ScriptCoroutine* record) {
  if (record == nullptr || record->heldByScriptObject == 0) return;
  // The coroutine is still running, so only the handle's hold is dropped and the last Release
  // frees the record. Whichever of the two comes last does the freeing.
  if (record->referenceCount > 0) {
    record->heldByScriptObject = 0;
    return;
  }
  if (record->linked) {
    ReportError(kCoroutineStillListedText, 0, __FILE__, __LINE__, kReportError);
    Unlink(record);
  }
  FreeRecord(record);
}

ScriptObject* NewCoroutineHandle(ScriptCoroutine* record) {
  if (record == nullptr) return nullptr;
  // If no handle can be made, the hold flag stays 0 and the running record is freed by its own
  // count.
  ScriptObject* handle = NewScriptObject(EngineClass(kEngineCoroutineHandleClass));
  if (handle == nullptr) return nullptr;
  record->heldByScriptObject = 1;
  WriteScriptField<ScriptCoroutine*>(handle, GetScriptObjectLayout().coroutineRecordOffset, record);
  return handle;
}

ScriptObject* StartCoroutineFromScript(ScriptBehaviourComponent* owner, ScriptObject* enumerator) {
  if (owner == nullptr) return nullptr;
  EntityObject* entity = owner->GetEntity();
  if (entity == nullptr || !entity->IsActiveInHierarchy()) {
    ReportErrorString(FormatString(kCoroutineInactiveFormat, owner->GetName()), 0, __FILE__, __LINE__, kReportError,
                      owner->GetInstanceId());
    return nullptr;
  }
  return NewCoroutineHandle(ScriptCoroutine::Start(owner, enumerator, nullptr));
}

void StopCoroutinesByName(ScriptBehaviourComponent* owner, const char* name) {
  TimerScheduler* timers = GetTimerScheduler();
  if (owner == nullptr || timers == nullptr || name == nullptr) return;
  timers->CancelMatching(owner->GetInstanceId(), &ScriptCoroutine::OnTimer, &ScriptCoroutine::StartedFromMethodNamed,
                         const_cast<char*>(name));
}

void StopAllCoroutines(ScriptBehaviourComponent* owner) {
  if (owner == nullptr || owner->CoroutineListHead() == nullptr) return;
  // Timer waits go first, and the loop below deals with what is still listed, such as records
  // waiting on coroutines or operations.
  if (TimerScheduler* timers = GetTimerScheduler())
    timers->CancelMatching(owner->GetInstanceId(), &ScriptCoroutine::OnTimer, nullptr, nullptr);
  while (ScriptCoroutine* record = owner->CoroutineListHead()) {
    // Unlinking comes first because it needs the owner to move the head, and the moved head is
    // what ends the loop.
    Unlink(record);
    record->owner = nullptr;
    if (ScriptCoroutine* awaited = record->waitingFor) {
      awaited->waiter = nullptr;
      record->waitingFor = nullptr;
      // Gives back the reference that the waiter link held; the link itself is already cleared.
      ScriptCoroutine::Release(record);
    } else if (AsyncOperation* operation = record->awaitedOperation) {
      // The operation's completion holds the record's reference.
      record->awaitedOperation = nullptr;
      operation->CancelCompletion();
      operation->Release();
    }
  }
}

// Only detaches the records and drops no reference: each remains until its holders let go, and
// without an owner it is not stepped again.
void UnlinkAllCoroutines(ScriptBehaviourComponent* owner) {
  while (ScriptCoroutine* record = owner->CoroutineListHead()) {
    Unlink(record);
    record->owner = nullptr;
  }
}

void CancelBehaviourSchedule(ScriptBehaviourComponent* behaviour) {
  if (behaviour == nullptr || behaviour->GetBoundScriptObject() == nullptr) return;
  // The timers are cancelled while the script object is still bound; unbinding comes last.
  if (TimerScheduler* timers = GetTimerScheduler()) timers->CancelAllForTarget(behaviour->GetInstanceId());
  behaviour->UnbindScriptObject();
}

// Only appends under the lock; counts, links and memory are left to
// ReleaseFinalizedCoroutineHandles.
void QueueFinalizedCoroutineHandle(ScriptCoroutine* record) {
  if (record == nullptr) return;
  PlatformMutexLock lock(FinalizedLock());
  FinalizedRecords().push_back(record);
}

void ReleaseFinalizedCoroutineHandles() {
  std::vector<ScriptCoroutine*> records;
  {
    PlatformMutexLock lock(FinalizedLock());
    // Swapping empties the shared list at once, so the lock is not held while records are freed,
    // and handles queued meanwhile wait for the next call.
    records.swap(FinalizedRecords());
  }
  for (ScriptCoroutine* record : records) ScriptCoroutine::OnScriptObjectFinalized(record);
}

int32_t CountLiveCoroutineRecords() { return gLiveRecords.load(std::memory_order_relaxed); }

}  // namespace orrery
