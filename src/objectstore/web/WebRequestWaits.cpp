#include "objectstore/web/WebRequestWaits.h"

#include "core/objects/ObjectBase.h"
#include "objectstore/web/WebRequest.h"

namespace orrery {

namespace {

struct WaitRecord {
  WebRequestBase* request = nullptr;
  TimerCallback resume = nullptr;
  void* argument = nullptr;
  TimerRelease release = nullptr;
};

void ReleaseRecord(void* userData) {
  auto* record = static_cast<WaitRecord*>(userData);
  if (record->request != nullptr) record->request->Release();
  if (record->release != nullptr) record->release(record->argument);
  delete record;
}

void CheckRequest(ObjectBase* target, void* userData) {
  auto* record = static_cast<WaitRecord*>(userData);
  if (record->request != nullptr && !record->request->IsDone()) return;
  record->resume(target, record->argument);
  // Ends the entry, which releases the record (the request and the
  // argument); nothing of it is used after this.
  if (TimerScheduler* scheduler = GetTimerScheduler())
    scheduler->CancelMatching(target != nullptr ? target->GetInstanceId() : 0, &CheckRequest, &PointerEqualsFilter,
                              record);
}

}  // namespace

bool ScheduleWhenWebRequestDone(WebRequestBase* request, TimerCallback resume, ObjectBase* target, void* argument,
                                TimerRelease release) {
  if (resume == nullptr) {
    if (release != nullptr) release(argument);
    return false;
  }
  auto* record = new WaitRecord{request, resume, argument, release};
  if (request != nullptr) request->Retain();
  // Delay 0 (the scheduler's least delay), repeating at that interval: once
  // per frame. A refused entry has its record released by the scheduler.
  return TimerScheduler::Schedule(&CheckRequest, target != nullptr ? target->GetInstanceId() : 0, 0.0f, record,
                                  kMinimumTimerDelay, &ReleaseRecord, kWebWaitStageMask);
}

}  // namespace orrery
