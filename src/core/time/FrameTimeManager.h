// FrameTimeManager (class 5, global manager slot 7): the player's clock.
//
// It keeps two time lines: the frame time, advanced once per frame, and the
// fixed-step time, advanced in equal steps by the fixed-step loop. One of
// them at a time is copied into the active record that every other
// subsystem reads. It holds the content's three stored time settings (fixed
// delta, maximum delta, time scale), limits the frame rate by sleeping and
// then spinning, and counts frames. Real time comes from the real-time clock
// (RealtimeClock.h), which tests replace with a clock of their own.
//
// Main thread only; the counters and records are plain fields.
#pragma once

#include "core/time/ColorSpaceSetting.h"

#include <cstdint>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/time/TimeRecord.h"

namespace orrery {

class FrameTimeManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(FrameTimeManager, GlobalManagerBase, 5)
  ORRERY_DECLARE_TRANSFER(FrameTimeManager)
 public:
  // Stored constants.
  static constexpr float kDefaultDelta = 0.02f;           // fixed delta, and frame delta after a reset while playing
  static constexpr float kDefaultInverseDelta = 50.0f;
  static constexpr float kDefaultMaximumDelta = 1.0f / 3.0f;
  static constexpr float kMinimumFixedDelta = 0.0001f;    // smaller fixed deltas become the floor value
  static constexpr float kFixedDeltaFloor = 0.0001f;
  static constexpr float kMaximumFixedDelta = 10.0f;
  static constexpr float kTimeScaleLimit = 100.0f;        // time scales at or above it are refused
  static constexpr int32_t kMaximumFixedStepsPerFrame = 1000;  // a larger backlog is dropped
  static constexpr float kMinimumFrameDelta = 0.00001f;   // the least a frame advances
  static constexpr float kPauseStep = 0.02f;              // the advance of the frame after a pause change
  static constexpr float kInverseDeltaThreshold = 0.00001f;
  static constexpr float kSmoothingDecay = 0.8f;          // weight := weight x decay + gain
  static constexpr float kSmoothingGain = 0.2f;
  static constexpr float kTimeScaleTolerance = 0.000001f; // a scale this close to 1 follows real time exactly
  static constexpr double kLimiterSlack = 0.0001;         // taken off every limiter period
  static constexpr double kLimiterTolerance = 0.000001;
  static constexpr int32_t kLimiterStallReads = 1000;     // reads after which a clock that stood still ends the spin
  // Meta flag of the three stored settings in field layouts.
  static constexpr uint32_t kStoredSettingMetaFlags = 0x800;

  FrameTimeManager(AllocationLabel label, ObjectCreationMode mode);

  // Time lines.
  const TimeRecord& GetActive() const { return active_; }
  const TimeRecord& GetFrame() const { return frame_; }
  const TimeRecord& GetFixedStep() const { return fixedStep_; }
  double GetActiveTime() const { return active_.time; }

  // Resets both time lines to 0 and holds the first advance and the first
  // fixed step (after construction and after the first content load); the
  // capture rate stays as set.
  void ResetTime();
  // After a level load: the next advance is held and then a pause step;
  // the time since the level load restarts at 0.
  void ResetLevelTime();
  // Once per frame, after the frame-rate limit.
  void Update();
  // One fixed step when one is due; false ends the fixed-step loop (the
  // active record is then the frame record again).
  bool StepFixed();
  // Waits until a frame period of 1/rate since the last period start has
  // passed: sleeps most of it, spins the rest. A rate of 0 or less means no
  // limit.
  void LimitFrameRate(float rate);
  // The next Update advances by the pause step (every pause change).
  void MarkPauseChange() { advanceByPauseStep_ = 1; }

  // Stored settings.
  float GetFixedDelta() const { return fixedStep_.delta; }
  // Clamped to the stored range, never refused; raises the maximum delta
  // when it is smaller.
  void SetFixedDelta(float delta);
  float GetMaximumDelta() const { return maximumDelta_; }
  // Never below the fixed delta.
  void SetMaximumDelta(float delta);
  float GetTimeScale() const { return timeScale_; }
  // Refused with a report below 0, at or above kTimeScaleLimit and for NaN.
  bool SetTimeScale(float scale);

  // Counters and state.
  int32_t GetFrameCount() const { return frameCount_; }
  int32_t GetUpdateCount() const { return updateCount_; }
  int32_t GetCaptureFrameRate() const { return captureFrameRate_; }
  void SetCaptureFrameRate(int32_t rate) { captureFrameRate_ = rate; }
  bool IsPaused() const { return paused_ != 0; }
  void SetPaused(bool paused) { paused_ = paused ? 1 : 0; }
  bool IsInFixedStep() const { return inFixedStep_ != 0; }
  double GetTimeSinceLevelLoad() const { return frame_.time + levelTimeOffset_; }
  // The same on the active time line (the fixed-step time inside a fixed
  // step), which is what scripts see.
  double GetActiveTimeSinceLevelLoad() const { return active_.time + levelTimeOffset_; }
  double GetFrameRealtime() const { return frameRealtime_; }
  double GetRealtimeSinceStart() const;
  double GetLastLimitTime() const { return lastLimitTime_; }

  void AfterLoad(int32_t mode) override;

 private:
  void SetFrameTime(double time);
  void UpdateSmoothDelta(TimeRecord& record) const;
  static float InverseDeltaOf(float delta);
  // The clamp and raise that follow reading the stored settings.
  void RepairStoredSettings();

  TimeRecord fixedStep_;
  TimeRecord frame_;
  TimeRecord active_;
  uint8_t skipNextAdvance_ = 1;
  uint8_t advanceByPauseStep_ = 1;
  uint8_t holdFirstFixedStep_ = 1;
  int32_t frameCount_ = 0;
  int32_t updateCount_ = 0;
  int32_t captureFrameRate_ = 0;
  double realtimeOffset_ = 0.0;
  double startRealtime_ = 0.0;
  double levelTimeOffset_ = 0.0;
  double frameRealtime_ = 0.0;
  uint8_t paused_ = 0;
  uint8_t inFixedStep_ = 0;
  int32_t fixedStepsThisFrame_ = 0;
  float timeScale_ = 1.0f;
  float maximumDelta_ = kDefaultMaximumDelta;
  double lastLimitTime_ = 0.0;
};

// The manager of slot 7, or null (also when the slot holds another class).
FrameTimeManager* GetFrameTimeManager();


}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void FrameTimeManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(fixedStep_.delta, "fixedDelta", kStoredSettingMetaFlags);
  transfer.Transfer(maximumDelta_, "maximumDelta", kStoredSettingMetaFlags);
  transfer.Transfer(timeScale_, "timeScale", kStoredSettingMetaFlags);
  if constexpr (TransferFunction::kIsReading) RepairStoredSettings();
}

}  // namespace orrery
