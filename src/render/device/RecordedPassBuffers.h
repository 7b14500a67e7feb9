// SEAM (the queued device's recorded command buffers): what materials need
// to record the device calls of one pass once and replay them. Only the
// queued device records (RenderDevice::BeginStateCapture answers false on
// every other device), and it does not exist yet: ending a recording yields
// no buffer, and playing or releasing one does nothing. The queued device's
// own implementation replaces this file.
#pragma once

namespace orrery {

class RenderDevice;
struct StateCaptureRecord;

// Ends the recording that BeginStateCapture started; true and the buffer
// (one reference) when the device made one.
bool EndPassRecording(RenderDevice& device, StateCaptureRecord** out);
// Replays a recorded buffer with the current property values.
void PlayPassRecording(StateCaptureRecord* buffer);
// Drops one reference; the last one destroys the buffer.
void ReleasePassRecording(StateCaptureRecord* buffer);

}  // namespace orrery
