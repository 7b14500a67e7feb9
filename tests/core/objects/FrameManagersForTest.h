// A frame-time manager and a timer scheduler of a test's own in their
// manager slots; Remove destroys them and puts the previous ones back.
#pragma once

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"

namespace orrery::testing {

struct FrameManagersForTest {
  void Install() {
    previousTime = GetManagerByIndex(kManagerSlotFrameTime);
    previousTimers = GetManagerByIndex(kManagerSlotTimers);
    time = ProduceObjectOfClass<FrameTimeManager>();
    timers = ProduceObjectOfClass<TimerScheduler>();
    SetManagerByIndex(kManagerSlotFrameTime, time);
    SetManagerByIndex(kManagerSlotTimers, timers);
  }
  void Remove() {
    DestroyObjectAndFree(timers);
    DestroyObjectAndFree(time);
    SetManagerByIndex(kManagerSlotFrameTime, previousTime);
    SetManagerByIndex(kManagerSlotTimers, previousTimers);
  }

  FrameTimeManager* time = nullptr;
  TimerScheduler* timers = nullptr;
  ManagerBase* previousTime = nullptr;
  ManagerBase* previousTimers = nullptr;
};

}  // namespace orrery::testing
