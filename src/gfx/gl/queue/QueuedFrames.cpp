// The queued device's frames and presentation: beginning, ending and
// presenting frames at most one frame ahead of the render thread, fences,
// the calls that wait for the render thread, handing the device to another
// thread and back, device loss, and frame statistics (WorkerFrames.cpp
// performs the commands).
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include "core/log/Log.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

constexpr const char* kUnknownFenceFormat = "Fence %d was never inserted into the render command queue\n";
constexpr const char* kClaimDuringRecording =
    "The graphics device cannot be claimed by another thread while device calls are being recorded";

}  // namespace

void QueuedRenderDevice::RunOnRenderThreadRaw(void (*fn)(RenderDevice*, void*), void* context) {
  if (SyncDirect()) {
    fn(real_, context);
    return;
  }
  RingScope ring(*this);
  out_.Command(kCmdRunOnRenderThread);
  out_.Put(RunOnRenderThreadRecord{fn, context});
  CommitAndWait();
}

void QueuedRenderDevice::SetMaxQueuedFrames(int32_t count) {
  RenderDevice::SetMaxQueuedFrames(count);
  if (real_ == nullptr) return;
  if (!queuing_) return real_->SetMaxQueuedFrames(count);
  out_.Command(kCmdSetMaxQueuedFrames);
  out_.Put(count);
}

PresentPoint QueuedRenderDevice::GetPresentPoint() { return real_->GetPresentPoint(); }

void QueuedRenderDevice::BeginFrame() {
  SetInsideFrame(true);
  if (!queuing_) return real_->BeginFrame();
  if (presentPending_) {
    // The render thread may be at most one frame behind: wait until it has
    // presented the previous frame.
    worker_->WaitPresentSlot();
    presentPending_ = false;
  }
  out_.Command(kCmdBeginFrame);
}

void QueuedRenderDevice::EndFrame() {
  if (!IsInsideFrame()) return;
  SetInsideFrame(false);
  if (!queuing_) return real_->EndFrame();
  out_.Command(kCmdEndFrame);
}

void QueuedRenderDevice::PresentFrame() {
  if (!queuing_) return real_->PresentFrame();
  const int32_t signal = presentPending_ ? 0 : 1;
  ++presentCounter_;
  presentPending_ = true;
  out_.Command(kCmdPresentFrame);
  out_.Put(PresentRecord{signal, presentCounter_});
  out_.Commit();
}

bool QueuedRenderDevice::IsDeviceValid() { return real_->IsDeviceValid(); }

bool QueuedRenderDevice::HandleDeviceLoss() {
  if (IsDeviceValid()) return true;
  NotifyVertexBuffersLost();
  ReloadGraphicsResources(kReloadReleaseRenderTargets);
  const bool wasInFrame = IsInsideFrame();
  if (wasInFrame) EndFrame();
  bool result = false;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->HandleDeviceLoss(); });
  if (result && wasInFrame) BeginFrame();
  return result;
}

void QueuedRenderDevice::FinishRendering() {
  NotifyVertexBuffersLost();
  RunOnRenderThread([](RenderDevice* real) { real->FinishRendering(); });
}

void QueuedRenderDevice::FlushAndWait() {
  if (SyncDirect()) return real_->FlushAndWait();
  RingScope ring(*this);
  out_.Command(kCmdFlushAndWait);
  CommitAndWait();
}

int32_t QueuedRenderDevice::InsertFence() {
  if (!threaded_) return 0;
  RingScope ring(*this);
  out_.Command(kCmdFence);
  out_.Commit();
  return ++fenceCounter_;
}

void QueuedRenderDevice::WaitForFence(int32_t fence) {
  if (!threaded_) return;
  if (fence - fenceCounter_ > 0) {
    LogPrintf(kUnknownFenceFormat, fence);
    ReportError("A fence that was never inserted was waited for", fence, __FILE__, __LINE__, kReportError);
    return;
  }
  worker_->WaitForFence(fence);
}

void QueuedRenderDevice::ClaimDeviceForThread() {
  if (!threaded_) return;
  // While a recording is open the current output is the recording, which
  // the render thread never reads: the hand-over would wait for ever. The
  // recording's calls are meant for the render thread anyway, so the claim
  // is refused and the recording goes on.
  if (recording_) {
    ++refusedCalls_;
    LogPrintf("%s\n", kClaimDuringRecording);
    ReportError(kClaimDuringRecording, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  if (++claimCount_ > 1) return;
  {
    RingScope ring(*this);
    out_.Command(kCmdReturnFromRenderThread);
    CommitAndWait();
  }
  real_->ClaimDeviceForThread();
  RecordRenderThreadOwner();
  queuing_ = false;
}

void QueuedRenderDevice::ReturnDeviceFromThread() {
  if (!threaded_) return;
  if (claimCount_ <= 0) return;
  if (--claimCount_ > 0) return;
  real_->ReturnDeviceFromThread();
  queuing_ = true;
  RingScope ring(*this);
  out_.Command(kCmdClaimForRenderThread);
  CommitAndWait();
}

void QueuedRenderDevice::NotifyContextChanged(void* context) {
  if (SyncDirect()) return real_->NotifyContextChanged(context);
  RingScope ring(*this);
  out_.Command(kCmdNotifyContextChanged);
  out_.Put(PointerRecord{context});
  CommitAndWait();
}

void QueuedRenderDevice::ResetFrameStats() {
  RenderDevice::ResetFrameStats();
  if (!queuing_) return real_->ResetFrameStats();
  out_.Command(kCmdResetFrameStats);
}

void QueuedRenderDevice::BeginFrameTiming() {
  RenderDevice::BeginFrameTiming();
  if (!queuing_) return real_->BeginFrameTiming();
  out_.Command(kCmdBeginFrameTiming);
}

void QueuedRenderDevice::EndFrameTiming() {
  RenderDevice::EndFrameTiming();
  if (!queuing_) return real_->EndFrameTiming();
  out_.Command(kCmdEndFrameTiming);
}

void QueuedRenderDevice::SaveFrameStats() {
  RenderDevice::SaveFrameStats();
  if (!queuing_) return real_->SaveFrameStats();
  out_.Command(kCmdSaveFrameStats);
}

void QueuedRenderDevice::RestoreFrameStats() {
  RenderDevice::RestoreFrameStats();
  if (!queuing_) return real_->RestoreFrameStats();
  out_.Command(kCmdRestoreFrameStats);
}

void QueuedRenderDevice::IssuePluginEvent(int32_t eventId) {
  if (!queuing_) return real_->IssuePluginEvent(eventId);
  out_.Command(kCmdPluginRenderEvent);
  out_.Put(eventId);
}

void* QueuedRenderDevice::GetApiDeviceHandle() {
  void* result = nullptr;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->GetApiDeviceHandle(); });
  return result;
}

}  // namespace orrery
