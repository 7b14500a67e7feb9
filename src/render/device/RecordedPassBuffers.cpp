/*
 * Routes the end of a pass recording through one installed hook, and forwards replay and release
 * to the buffer, ignoring null.
 */
#include "render/device/RecordedPassBuffers.h"

#include "render/device/RenderDevice.h"

namespace orrery {

namespace {
EndPassRecordingHook gEndHook = nullptr;
}  // namespace

void SetEndPassRecordingHook(EndPassRecordingHook hook) { gEndHook = hook; }

bool EndPassRecording(RenderDevice& device, StateCaptureRecord** out) {
  *out = nullptr;
  if (gEndHook != nullptr) return gEndHook(device, out);
  // Without a hook the capture is still ended, but the caller gets a null buffer.
  device.EndStateCapture(nullptr);
  return false;
}

void PlayPassRecording(StateCaptureRecord* buffer) {
  if (buffer != nullptr) buffer->Play();
}

void ReleasePassRecording(StateCaptureRecord* buffer) {
  if (buffer != nullptr) buffer->Release();
}

}  // namespace orrery
