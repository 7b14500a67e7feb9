// One frame of the player. The message loop runs FrameTick whenever no
// window event waits: it limits the frame rate and advances the frame time,
// services content loading, runs the fixed-step loop (physics, audio,
// fixed-step behaviours, animation), the per-frame and late behaviours,
// audio, particles and the pre-render passes, renders and presents, and
// closes the frame. Every call into another subsystem goes through the
// FrameTickServices (FrameTickServices.h), in one fixed order.
//
// This file also keeps the frame's process-wide values: the target frame
// rate scripts ask for, the vertical-sync count the device honours itself,
// the present bookkeeping, the completed-frame counter and the profiling
// totals.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

// Sums of high-resolution timer ticks of the timed steps, zeroed after every
// present, and the number of fixed steps of the last tick.
struct FrameProfileTotals {
  uint64_t fixedBehaviours = 0;
  uint64_t physicsSimulation = 0;
  uint64_t behaviours = 0;  // per-frame and late
  uint64_t scheduledCalls = 0;
  uint64_t preRenderMeshes = 0;
  uint64_t animation = 0;
  uint64_t rendering = 0;
  int32_t fixedStepCount = 0;
};

// When the device presents a frame (its present point).
inline constexpr int32_t kPresentAtNextTick = 0;
inline constexpr int32_t kPresentAtEndOfTick = 1;

// The time scale at which the physics world hears of the time scale once per
// frame (time stopped: no fixed step will run), and how close counts.
inline constexpr float kPhysicsTimeScaleReference = 0.0f;
inline constexpr float kPhysicsTimeScaleTolerance = 0.000001f;

inline constexpr const char* kFrameTickReentered = "FrameTick was entered again while a frame was running";
inline constexpr const char* kFrameDeviceInvalid = "The graphics device is not valid; the frame is not drawn";

// One frame (the steps are listed in the .cpp). A tick entered again from
// inside a tick reports it and returns at once. Always true.
bool FrameTick(bool windowless);

// The frame-rate limit (unless the device's vertical sync paces the frames)
// and the frame-time update.
void FrameRateLimit();
// The rate the limit holds for a vertical-sync count: the refresh rate of
// the display divided by the count, or the target frame rate with a count of
// 0; 0 (no limit) for rates of 0 or less or above the maximum.
float ComputeTargetFrameRate(int32_t vSyncCount);

// Draws the frame (no ending and no present): the device's frame is begun
// when it is not inside one; an invalid device is reported and handed to its
// loss handling. Nothing without a device.
void RenderFrame();
// The render-target cameras, the screen cameras and the GUI repaint pass:
// what the window's repaint while paused draws again.
void RenderPausedFrameContent();
// Presents when the display manager's window still exists: the present hook
// around the device's present; the profiling totals start again.
void PresentFrame();
// 0: presents only when a present is pending; 1: presents; other values:
// nothing. No present is pending afterwards.
void PresentWithDelay(int32_t presentTiming);
// Records whether the mouse cursor is over the display manager's window,
// inside its client area.
void UpdateMouseInsideWindow();

// The frame rate scripts ask for (stored as given).
int32_t GetTargetFrameRate();
void SetTargetFrameRate(int32_t rate);
// The largest vertical-sync count the presenting device honours itself
// (0 until a device says otherwise).
int32_t GetDeviceVSyncLimit();
void SetDeviceVSyncLimit(int32_t count);
// A present asked for at the end of the tick (read and cleared by
// PresentWithDelay).
bool IsPresentPending();
void SetPresentPending(bool pending);
// Called with 1 just before and 0 just after every present; null: none.
using PresentHook = void (*)(int32_t beforePresent);
void SetPresentHook(PresentHook hook);
// A frame was rendered and not presented yet.
bool IsFrameDrawn();
// A tick is running.
bool IsFrameTickActive();
// Completed ticks.
int32_t GetFrameCounter();
const FrameProfileTotals& GetFrameProfileTotals();

// Puts every value above back to its start value (tests).
void ResetFrameTickState();

// Installs FrameTick into the message loop, the repaint of the paused frame
// into the main window, the frame time and the application messages into
// the pause machine, and the level-loaded message and the random
// generators' reseeding into level loading.
void InstallFrameTick();

}  // namespace orrery
