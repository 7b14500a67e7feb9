// TimerScheduler (class 98, global manager slot 9): runs functions later,
// once after a delay or repeatedly at an interval, on behalf of a target
// object named by its instance id, and only at the points of the frame the
// entry asks for. The frame tick fires it with one stage bit at five points
// of every frame: 4 after the input update, 1 at the end of each fixed step
// (while the content plays), 2 after the per-frame behaviours, 2 again after
// the late behaviours, 32 after rendering. An entry whose target has been
// destroyed is dropped without being called.
//
// Times are seconds on the active time line of the frame time manager
// (slot 7), stored as float32. Entries with equal fire times fire in the
// order they were scheduled. Entries scheduled while Fire runs never fire in
// that Fire.
//
// Main thread only; callbacks may schedule and cancel entries, their own
// included, while Fire runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/CoreTypes.h"
#include "core/memory/PooledNodeAllocator.h"
#include "core/objects/ManagerBase.h"

namespace orrery {

using TimerCallback = void (*)(ObjectBase* target, void* userData);
using TimerRelease = void (*)(void* userData);
using TimerFilter = bool (*)(void* userData, void* filterArgument);

// Stage bits.
inline constexpr int32_t kTimerStageFixedStep = 1;
inline constexpr int32_t kTimerStageFrame = 2;
inline constexpr int32_t kTimerStageAfterInput = 4;
inline constexpr int32_t kTimerStageNextFrame = 8;  // additionally: not before the next frame
inline constexpr int32_t kTimerStageAfterRender = 32;

// A delay of exactly 0 becomes this.
inline constexpr float kMinimumTimerDelay = 0.00001f;
// A repeating entry fires at most this often within one Fire; after that it
// waits for the next frame (see Fire).
inline constexpr int32_t kMaxRepeatsPerFire = 1000;
// The node pool's block size.
inline constexpr uint32_t kTimerPoolBlockBytes = 32768;

struct TimerEntry {
  float fireTime = 0.0f;   // also the map key
  int32_t minFrame = -1;   // not fired in a frame whose count is below this; -1 = no limit
  float interval = 0.0f;   // repeat interval in seconds
  uint8_t repeating = 0;   // interval != 0
  void* userData = nullptr;  // owned by the entry when a release function is given
  TimerCallback callback = nullptr;
  TimerRelease release = nullptr;  // frees userData when the entry ends without a later call
  InstanceId targetId = 0;
  int32_t stageMask = 0;
  int32_t serial = 0;           // fire serial when scheduled
  int32_t catchUpSerial = 0;    // the Fire in which catchUpCount counts
  int32_t catchUpCount = 0;     // repeats fired in that Fire
};

// The schedule's nodes come from a pool of their own, made on first use.
template <class T>
using TimerNodeAllocator = PooledNodeAllocator<T>;

class TimerScheduler : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(TimerScheduler, GlobalManagerBase, 98)
 public:
  using Schedule_t = std::multimap<float, TimerEntry, std::less<float>,
                                   TimerNodeAllocator<std::pair<const float, TimerEntry>>>;

  TimerScheduler(AllocationLabel label, ObjectCreationMode mode);
  // Releases the userData of the entries left.
  ~TimerScheduler() override;

  // Schedules through the scheduler of manager slot 9. A delay of exactly 0
  // becomes kMinimumTimerDelay; the fire time is the active time plus the
  // delay, as float32; stage bit 8 holds the entry until the next frame.
  // Refused (with a report, userData released) without a scheduler, without
  // a callback, or for a delay or interval that is not a finite number.
  static bool Schedule(TimerCallback callback, InstanceId targetId, float delay, void* userData, float interval,
                       TimerRelease release, int32_t stageMask);
  // The same on this scheduler.
  bool Add(TimerCallback callback, InstanceId targetId, float delay, void* userData, float interval,
           TimerRelease release, int32_t stageMask);

  // Fires the due entries of the stages in the mask (see the .cpp).
  void Fire(int32_t stageMask);

  // Removes every entry of the target with that callback (and, with a
  // filter, for which filter(userData, filterArgument) is true), then
  // releases their userData.
  void CancelMatching(InstanceId targetId, TimerCallback callback, TimerFilter filter, void* filterArgument);
  bool HasMatching(InstanceId targetId, TimerCallback callback, TimerFilter filter, void* filterArgument) const;
  void CancelForCallbacks(InstanceId targetId, TimerCallback first, TimerCallback second);
  void CancelAllForTarget(InstanceId targetId);
  // Releases every entry's userData, then empties the schedule.
  void Clear();

  size_t GetEntryCount() const { return entries_.size(); }
  int32_t GetFireSerial() const { return fireSerial_; }
  const Schedule_t& GetEntries() const { return entries_; }

 private:
  // Takes the entries that match out of the schedule (moving a running
  // Fire's cursor past them) and releases them afterwards.
  template <class Match>
  void RemoveAndRelease(Match match);
  Schedule_t::iterator Erase(Schedule_t::iterator position);

  NodePool nodePool_;
  Schedule_t entries_;
  Schedule_t::iterator nextEntry_;
  int32_t fireSerial_ = 0;
  bool firing_ = false;
};

// The scheduler of slot 9, or null (also when the slot holds another class).
TimerScheduler* GetTimerScheduler();

// True when the two are the same pointer: with CancelMatching, removes only
// the entries that carry that one userData.
bool PointerEqualsFilter(void* userData, void* filterArgument);

// Destroys the object (through the scene code's immediate destruction,
// flags 0) after the delay, at stage 1 or 2; a null object schedules an
// entry that is dropped when due.
bool DestroyObjectDelayed(ObjectBase* object, float delay);

// The scene code's immediate destruction (it lives above the core and
// installs itself at start-up). Until it is installed, a due delayed
// destruction reports that it is not available and destroys nothing.
using DestroyObjectNowFunction = void (*)(ObjectBase* object, int32_t flags);
void SetDestroyObjectNowHook(DestroyObjectNowFunction function);
void CallDestroyObjectNow(ObjectBase* object, int32_t flags);

}  // namespace orrery
