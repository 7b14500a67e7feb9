#include "render/device/RecordedPassBuffers.h"

#include "render/device/RenderDevice.h"

namespace orrery {

bool EndPassRecording(RenderDevice& device, StateCaptureRecord** out) {
  *out = nullptr;
  device.EndStateCapture(nullptr);
  return false;
}

void PlayPassRecording(StateCaptureRecord*) {}

void ReleasePassRecording(StateCaptureRecord*) {}

}  // namespace orrery
