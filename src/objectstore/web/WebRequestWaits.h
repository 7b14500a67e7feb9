// Waiting for a web request (plain or bundle) from the main thread without
// blocking it: a repeating timer entry of the target object looks at the
// request once per frame and resumes the waiter (a script's coroutine) once
// it is done. The entry holds a reference to the request; when the entry
// ends (resumed, cancelled, or its target destroyed) the request is
// released and the caller's argument released.
#pragma once

#include "core/objects/TimerScheduler.h"

namespace orrery {

class WebRequestBase;

// The stage mask of the entry: from the next frame on, at the per-frame
// stage.
inline constexpr int32_t kWebWaitStageMask = kTimerStageNextFrame | kTimerStageFrame;

// False (the argument released, nothing retained) when no entry could be
// scheduled.
bool ScheduleWhenWebRequestDone(WebRequestBase* request, TimerCallback resume, ObjectBase* target, void* argument,
                                TimerRelease release);

}  // namespace orrery
