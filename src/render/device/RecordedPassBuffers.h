// Recorded command buffers as materials see them: the device calls of one
// pass recorded once and replayed. Only the queued device records
// (RenderDevice::BeginStateCapture answers false on every other device); it
// installs the hook through which a finished recording is handed over.
#pragma once

namespace orrery {

class RenderDevice;

// A recorded command buffer. Reference-counted: its creator holds one
// reference, and every pending replay another.
struct StateCaptureRecord {
  // Replays the recorded calls on the device that recorded them.
  virtual void Play() = 0;
  // Drops one reference; the last one destroys the buffer.
  virtual void Release() = 0;

 protected:
  ~StateCaptureRecord() = default;
};

// Ends the recording that BeginStateCapture started; true and the buffer
// (one reference) when the device made one that can be replayed.
bool EndPassRecording(RenderDevice& device, StateCaptureRecord** out);
// Replays a recorded buffer with the current property values.
void PlayPassRecording(StateCaptureRecord* buffer);
// Drops one reference; the last one destroys the buffer.
void ReleasePassRecording(StateCaptureRecord* buffer);

// Installed by the recording device: ends its recording and hands the
// buffer over. Null puts the default back (no device records).
using EndPassRecordingHook = bool (*)(RenderDevice& device, StateCaptureRecord** out);
void SetEndPassRecordingHook(EndPassRecordingHook hook);

}  // namespace orrery
