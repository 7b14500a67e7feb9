// The frame statistics record of a device: draw counters that the devices
// and the render pipeline add to while statistics are collected, device
// times, and the back-buffer memory estimate.
#pragma once

#include <cstdint>

namespace orrery {

struct DeviceDrawCounters {
  // The merging counters of the device base, consecutive.
  int32_t drawCalls;
  int32_t mergedObjects;
  int32_t primitives;
  int32_t vertices;
  int64_t mergeTicks;  // steady-clock nanoseconds spent merging
  // Counters the devices add to.
  int32_t renderTargetSwitches;
  int32_t renderTargetCopies;
  int32_t vertexBufferUploads;
  int64_t vertexBufferUploadBytes;
  int64_t drawSubmitTicks;
  int32_t stateChanges;
  int32_t textureBinds;
  // Shadow casters drawn into shadow maps (a caster drawn into two cascades
  // or cube faces counts twice), added by the shadow code.
  int32_t shadowCasters;
};

struct BackBufferEstimate {
  int32_t width;
  int32_t height;
  int32_t frontBytesPerPixel;
  int32_t colorBytesPerPixel;
  int32_t depthBytesPerPixel;
  int32_t sampleCount;  // 0 = one sample
  int64_t bytes;        // width x height x ((colour + depth) x max(samples, 1) + front)

  void Reset();
  void Recompute();
};

struct DeviceFrameStats {
  DeviceDrawCounters counters;
  float clientDeviceSeconds;
  float renderThreadDeviceSeconds;
  BackBufferEstimate backBuffer;
  double timingStart;
  uint8_t collecting;

  // Everything zero, the estimate at its start values (64 x 64, 4 bytes).
  void Reset();
  void ResetCounters();
};

}  // namespace orrery
