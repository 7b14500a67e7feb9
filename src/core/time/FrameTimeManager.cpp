#include "core/time/FrameTimeManager.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/RealtimeClock.h"

namespace orrery {

namespace {

bool FloatApproxEqual(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(FrameTimeManager)

void FrameTimeManager::RegisterClass() { RegisterConcreteClass<FrameTimeManager>(); }

FrameTimeManager::FrameTimeManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {
  fixedStep_.delta = kDefaultDelta;
  ResetTime();
}

FrameTimeManager* GetFrameTimeManager() {
  return static_cast<FrameTimeManager*>(GetManagerByIndexOfExactClass(kManagerSlotFrameTime, FrameTimeManager::kClassId));
}

// ---------------------------------------------------------------------------
// Resets

void FrameTimeManager::ResetTime() {
  frame_.time = 0.0;
  frame_.previousTime = 0.0;
  if (IsRuntimePlaying()) {
    frame_.delta = kDefaultDelta;
    frame_.inverseDelta = kDefaultInverseDelta;
  } else {
    frame_.delta = 0.0f;
    frame_.inverseDelta = 0.0f;
  }
  frame_.smoothDelta = 0.0f;
  frame_.smoothWeight = 0.0f;
  active_ = frame_;
  fixedStep_.time = 0.0;
  fixedStep_.previousTime = 0.0;
  fixedStep_.inverseDelta = 1.0f / fixedStep_.delta;
  skipNextAdvance_ = 1;
  advanceByPauseStep_ = 1;
  holdFirstFixedStep_ = 1;
  frameCount_ = 0;
  updateCount_ = 0;
  // The capture rate is a setting, not a time line: content sets it while
  // the first level loads (a behaviour's creation), before the clocks are
  // reset, and must not lose it.
  const double now = ReadRealtimeSeconds();
  realtimeOffset_ = now;
  startRealtime_ = now;
  levelTimeOffset_ = 0.0;
  frameRealtime_ = 0.0;
}

void FrameTimeManager::ResetLevelTime() {
  skipNextAdvance_ = 1;
  advanceByPauseStep_ = 1;
  levelTimeOffset_ = -frame_.time;
}

double FrameTimeManager::GetRealtimeSinceStart() const { return ReadRealtimeSeconds() - startRealtime_; }

// ---------------------------------------------------------------------------
// Advancing

float FrameTimeManager::InverseDeltaOf(float delta) { return delta > kInverseDeltaThreshold ? 1.0f / delta : 1.0f; }

void FrameTimeManager::UpdateSmoothDelta(TimeRecord& record) const {
  record.smoothWeight = static_cast<float>(record.smoothWeight * kSmoothingDecay + kSmoothingGain);
  const float share = kSmoothingGain / record.smoothWeight;
  record.smoothDelta = (1.0f - share) * record.smoothDelta + share * record.delta;
}

void FrameTimeManager::SetFrameTime(double time) {
  frame_.previousTime = frame_.time;
  frame_.time = time;
  frame_.delta = static_cast<float>(time - frame_.previousTime);
  if (time == 0.0) frame_.delta = kDefaultDelta;
  frame_.inverseDelta = InverseDeltaOf(frame_.delta);
  UpdateSmoothDelta(frame_);
  active_ = frame_;
  realtimeOffset_ = ReadRealtimeSeconds() - time;
}

void FrameTimeManager::Update() {
  ++frameCount_;
  ++updateCount_;
  if (paused_ != 0) return;
  if (captureFrameRate_ > 0) {
    SetFrameTime(frame_.time + timeScale_ * (1.0 / captureFrameRate_));
    return;
  }
  if (skipNextAdvance_ != 0) {
    skipNextAdvance_ = 0;
    return;
  }
  if (advanceByPauseStep_ != 0) {
    advanceByPauseStep_ = 0;
    SetFrameTime(frame_.time + timeScale_ * kPauseStep);
    active_.smoothWeight = 0.0f;
    frame_.smoothWeight = 0.0f;
    return;
  }
  const double real = ReadRealtimeSeconds() - realtimeOffset_;
  frameRealtime_ = real;
  const double elapsed = real - frame_.time;
  if (elapsed > maximumDelta_) {
    SetFrameTime(frame_.time + timeScale_ * maximumDelta_);
  } else if (elapsed < kMinimumFrameDelta) {
    SetFrameTime(frame_.time + timeScale_ * kMinimumFrameDelta);
  } else if (FloatApproxEqual(timeScale_, 1.0f, kTimeScaleTolerance)) {
    // The frame time follows real time exactly; the offset stays.
    frame_.previousTime = frame_.time;
    frame_.time = real;
    frame_.delta = static_cast<float>(real - frame_.previousTime);
    frame_.inverseDelta = InverseDeltaOf(frame_.delta);
    UpdateSmoothDelta(frame_);
    active_ = frame_;
  } else {
    SetFrameTime(frame_.time + static_cast<float>(elapsed) * timeScale_);
  }
}

bool FrameTimeManager::StepFixed() {
  const double next = fixedStep_.time + fixedStep_.delta;
  // A backlog that no frame could work off (a huge time scale or frame
  // advance against a tiny fixed delta, from content settings) would stall
  // the frame, and beyond double precision the step would not move the time
  // at all: the fixed time then catches up with the frame at once.
  if (holdFirstFixedStep_ == 0 && next <= frame_.time &&
      (next <= fixedStep_.time || fixedStepsThisFrame_ >= kMaximumFixedStepsPerFrame)) {
    fixedStep_.previousTime = fixedStep_.time;
    fixedStep_.time = frame_.time;
    active_ = frame_;
    inFixedStep_ = 0;
    fixedStepsThisFrame_ = 0;
    return false;
  }
  if (next > frame_.time && holdFirstFixedStep_ == 0) {
    active_ = frame_;
    inFixedStep_ = 0;
    fixedStepsThisFrame_ = 0;
    return false;
  }
  ++fixedStepsThisFrame_;
  fixedStep_.previousTime = fixedStep_.time;
  if (holdFirstFixedStep_ == 0) fixedStep_.time = next;
  active_ = fixedStep_;
  inFixedStep_ = 1;
  holdFirstFixedStep_ = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Frame-rate limit

void FrameTimeManager::LimitFrameRate(float rate) {
  const double now = ReadRealtimeSeconds();
  // NaN counts as no limit, like a rate of 0 or less.
  if (!(rate > 0.0f)) {
    lastLimitTime_ = now;
    return;
  }
  const double period = 1.0 / rate - kLimiterSlack;
  // In double: the clock counts seconds since start, and in float32 a day's
  // worth of seconds no longer tells two frames apart.
  if (std::fabs(now - lastLimitTime_) <= kLimiterTolerance) {
    lastLimitTime_ = now;
    return;
  }
  const double elapsed = now - lastLimitTime_;
  if (elapsed >= period) {  // late: the next period starts now
    lastLimitTime_ = now;
    return;
  }
  SleepRealtimeSeconds(period - elapsed);
  double mark = ReadRealtimeSeconds();
  for (int32_t reads = 1;; ++reads) {
    const double current = ReadRealtimeSeconds();
    if (current - lastLimitTime_ >= period) break;
    if (reads % kLimiterStallReads == 0) {
      if (current == mark) {  // the clock stands still: give up
        lastLimitTime_ = current;
        return;
      }
      mark = current;
    }
  }
  // The next period starts where this one should have ended, so the rate
  // does not drift.
  lastLimitTime_ += period;
}

// ---------------------------------------------------------------------------
// Settings

void FrameTimeManager::SetFixedDelta(float delta) {
  // NaN lands on the floor, infinity on the maximum.
  if (!(delta >= kMinimumFixedDelta)) delta = kFixedDeltaFloor;
  if (delta > kMaximumFixedDelta) delta = kMaximumFixedDelta;
  fixedStep_.delta = delta;
  fixedStep_.inverseDelta = 1.0f / delta;
  fixedStep_.smoothDelta = delta;
  if (!(maximumDelta_ >= delta)) maximumDelta_ = delta;
}

void FrameTimeManager::SetMaximumDelta(float delta) {
  maximumDelta_ = delta > fixedStep_.delta ? delta : fixedStep_.delta;
}

bool FrameTimeManager::SetTimeScale(float scale) {
  // A negative scale would run the clocks backwards (stored settings repair
  // it the same way).
  if (!(scale >= 0.0f && scale < kTimeScaleLimit)) {
    ORRERY_ERROR("The time scale must be at least 0 and below 100");
    return false;
  }
  timeScale_ = scale;
  return true;
}

void FrameTimeManager::RepairStoredSettings() {
  SetFixedDelta(fixedStep_.delta);
  // A stored time scale that is not a number (or infinite) would stop time
  // for good; it falls back to 1.
  if (!std::isfinite(timeScale_) || timeScale_ < 0.0f || timeScale_ >= kTimeScaleLimit) {
    ORRERY_ERROR("The stored time scale is not a number from 0 to below 100; 1 is used");
    timeScale_ = 1.0f;
  }
  // The most one frame may advance: finite, and no more than the longest
  // fixed delta.
  if (!(maximumDelta_ <= kMaximumFixedDelta)) maximumDelta_ = kMaximumFixedDelta;
  if (!(maximumDelta_ >= fixedStep_.delta)) maximumDelta_ = fixedStep_.delta;
}

void FrameTimeManager::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  fixedStep_.inverseDelta = 1.0f / fixedStep_.delta;
  fixedStep_.smoothDelta = fixedStep_.delta;
}

}  // namespace orrery
