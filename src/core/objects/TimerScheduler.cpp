#include "core/objects/TimerScheduler.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/time/FrameTimeManager.h"

namespace orrery {

namespace {

std::atomic<DestroyObjectNowFunction> gDestroyObjectNow{nullptr};

void DestroyNowCallback(ObjectBase* target, void* userData) {
  (void)userData;
  CallDestroyObjectNow(target, 0);
}

void ReleaseEntry(const TimerEntry& entry) {
  if (entry.release != nullptr && entry.userData != nullptr) entry.release(entry.userData);
}

// The active time and frame count of the frame time manager (0 without one).
void ReadClock(double& time, int32_t& frame) {
  const FrameTimeManager* manager = GetFrameTimeManager();
  time = manager != nullptr ? manager->GetActiveTime() : 0.0;
  frame = manager != nullptr ? manager->GetFrameCount() : 0;
}

}  // namespace

void TimerScheduler::RegisterClass() { RegisterConcreteClass<TimerScheduler>(); }

TimerScheduler::TimerScheduler(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode),
      nodePool_{"timer entries", kTimerPoolBlockBytes, label, nullptr},
      entries_(std::less<float>(), Schedule_t::allocator_type(&nodePool_)),
      nextEntry_(entries_.end()) {}

TimerScheduler::~TimerScheduler() { Clear(); }

TimerScheduler* GetTimerScheduler() {
  return static_cast<TimerScheduler*>(GetManagerByIndexOfExactClass(kManagerSlotTimers, TimerScheduler::kClassId));
}

bool PointerEqualsFilter(void* userData, void* filterArgument) { return userData == filterArgument; }

// ---------------------------------------------------------------------------
// Scheduling

bool TimerScheduler::Schedule(TimerCallback callback, InstanceId targetId, float delay, void* userData,
                              float interval, TimerRelease release, int32_t stageMask) {
  TimerScheduler* scheduler = GetTimerScheduler();
  if (scheduler == nullptr) {
    ORRERY_ERROR("A call cannot be scheduled: there is no timer scheduler");
    if (release != nullptr && userData != nullptr) release(userData);
    return false;
  }
  return scheduler->Add(callback, targetId, delay, userData, interval, release, stageMask);
}

bool TimerScheduler::Add(TimerCallback callback, InstanceId targetId, float delay, void* userData, float interval,
                         TimerRelease release, int32_t stageMask) {
  // A non-finite time would break the ordering of the schedule.
  if (callback == nullptr || !std::isfinite(delay) || !std::isfinite(interval)) {
    ORRERY_ERROR("A call cannot be scheduled without a function or with a delay or interval that is not a number");
    if (release != nullptr && userData != nullptr) release(userData);
    return false;
  }
  double now = 0.0;
  int32_t frame = 0;
  ReadClock(now, frame);
  if (delay == 0.0f) delay = kMinimumTimerDelay;
  TimerEntry entry;
  entry.fireTime = static_cast<float>(now + delay);
  entry.minFrame = (stageMask & kTimerStageNextFrame) != 0 ? frame + 1 : -1;
  entry.interval = interval;
  entry.repeating = interval != 0.0f ? 1 : 0;
  entry.userData = userData;
  entry.callback = callback;
  entry.release = release;
  entry.targetId = targetId;
  entry.stageMask = stageMask;
  entry.serial = fireSerial_;
  // A multimap inserts after the entries with the same key.
  entries_.insert(Schedule_t::value_type(entry.fireTime, entry));
  return true;
}

// ---------------------------------------------------------------------------
// Firing

TimerScheduler::Schedule_t::iterator TimerScheduler::Erase(Schedule_t::iterator position) {
  if (position == nextEntry_) ++nextEntry_;
  return entries_.erase(position);
}

// 1. now = the active time as float32, frame = the frame count; the fire
//    serial goes up by one.
// 2. From the first entry, while now is not below the entry's fire time: the
//    cursor moves to the entry's successor; an entry of other stages, one
//    scheduled during this Fire (same serial) or one held to a later frame
//    stays. A target that is not live drops the entry (userData released).
//    A repeating entry is moved on by its interval and inserted again after
//    the entries of equal time, then called; a one-shot entry is removed,
//    called and released. The loop goes on at the cursor, so a repeating
//    entry still due after its move fires again when it lands at or after
//    the cursor (catching up on missed intervals).
// A repeating entry whose fire time would not move forward (an interval too
// small for the float32 time, or negative) or that already fired
// kMaxRepeatsPerFire times in this Fire waits for the next frame, as if it
// carried stage bit 8, so one Fire always ends.
void TimerScheduler::Fire(int32_t stageMask) {
  if (firing_) {
    ORRERY_ERROR("The timer scheduler was fired again while it was firing; the inner call does nothing");
    return;
  }
  double time = 0.0;
  int32_t frame = 0;
  ReadClock(time, frame);
  const float now = static_cast<float>(time);
  ++fireSerial_;
  firing_ = true;
  auto position = entries_.begin();
  while (position != entries_.end() && !(now < position->first)) {
    nextEntry_ = std::next(position);
    const TimerEntry& entry = position->second;
    if ((entry.stageMask & stageMask) == 0 || entry.serial == fireSerial_ || entry.minFrame > frame) {
      position = nextEntry_;
      continue;
    }
    ObjectBase* target = FindObjectByIdLocked(entry.targetId);
    if (target == nullptr) {
      const TimerEntry dropped = entry;
      Erase(position);
      ReleaseEntry(dropped);
      position = nextEntry_;
      continue;
    }
    if (entry.repeating != 0) {
      TimerEntry moved = entry;
      if (moved.catchUpSerial != fireSerial_) {
        moved.catchUpSerial = fireSerial_;
        moved.catchUpCount = 0;
      }
      ++moved.catchUpCount;
      const float next = moved.fireTime + moved.interval;
      const bool stalled = !(next > moved.fireTime) || moved.catchUpCount >= kMaxRepeatsPerFire;
      moved.fireTime = next;
      if ((moved.stageMask & kTimerStageNextFrame) != 0 || stalled) moved.minFrame = frame + 1;
      entries_.insert(Schedule_t::value_type(moved.fireTime, moved));
      Erase(position);
      moved.callback(target, moved.userData);
    } else {
      const TimerEntry fired = entry;
      Erase(position);
      fired.callback(target, fired.userData);
      ReleaseEntry(fired);
    }
    position = nextEntry_;
  }
  nextEntry_ = entries_.end();
  firing_ = false;
}

// ---------------------------------------------------------------------------
// Cancelling

template <class Match>
void TimerScheduler::RemoveAndRelease(Match match) {
  std::vector<TimerEntry> removed;
  for (auto position = entries_.begin(); position != entries_.end();) {
    if (match(position->second)) {
      removed.push_back(position->second);
      position = Erase(position);
    } else {
      ++position;
    }
  }
  // Released after the schedule is consistent again: a release function may
  // schedule or cancel entries itself.
  for (const TimerEntry& entry : removed) ReleaseEntry(entry);
}

void TimerScheduler::CancelMatching(InstanceId targetId, TimerCallback callback, TimerFilter filter,
                                    void* filterArgument) {
  RemoveAndRelease([&](const TimerEntry& entry) {
    return entry.targetId == targetId && entry.callback == callback &&
           (filter == nullptr || filter(entry.userData, filterArgument));
  });
}

bool TimerScheduler::HasMatching(InstanceId targetId, TimerCallback callback, TimerFilter filter,
                                 void* filterArgument) const {
  for (const auto& [time, entry] : entries_) {
    if (entry.targetId == targetId && entry.callback == callback &&
        (filter == nullptr || filter(entry.userData, filterArgument)))
      return true;
  }
  return false;
}

void TimerScheduler::CancelForCallbacks(InstanceId targetId, TimerCallback first, TimerCallback second) {
  RemoveAndRelease([&](const TimerEntry& entry) {
    return entry.targetId == targetId && (entry.callback == first || entry.callback == second);
  });
}

void TimerScheduler::CancelAllForTarget(InstanceId targetId) {
  RemoveAndRelease([&](const TimerEntry& entry) { return entry.targetId == targetId; });
}

void TimerScheduler::Clear() {
  RemoveAndRelease([](const TimerEntry&) { return true; });
}

// ---------------------------------------------------------------------------
// Delayed destruction

bool DestroyObjectDelayed(ObjectBase* object, float delay) {
  const InstanceId id = object != nullptr ? object->GetInstanceId() : 0;
  return TimerScheduler::Schedule(&DestroyNowCallback, id, delay, nullptr, 0.0f, nullptr,
                                  kTimerStageFixedStep | kTimerStageFrame);
}

void SetDestroyObjectNowHook(DestroyObjectNowFunction function) {
  gDestroyObjectNow.store(function, std::memory_order_release);
}

void CallDestroyObjectNow(ObjectBase* object, int32_t flags) {
  DestroyObjectNowFunction function = gDestroyObjectNow.load(std::memory_order_acquire);
  if (function == nullptr) {
    ORRERY_ERROR("Immediate destruction of objects is not available yet; the object is kept");
    return;
  }
  function(object, flags);
}

}  // namespace orrery
