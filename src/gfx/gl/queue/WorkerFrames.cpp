// The render thread's side of frames and presentation (QueuedFrames.cpp
// writes the commands), the waits the client makes on it, and its end.
#include "gfx/gl/queue/RenderCommandWorker.h"

#include <chrono>
#include <thread>

#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// How long WaitForFence sleeps between two looks at the executed fences.
constexpr double kFencePollSeconds = 0.0002;

}  // namespace

// Runs one frame, presentation or synchronising command. The cases that signal doneSemaphore_ do
// so as their last step, after the device work, so a client woken by it finds that work finished.
// The reader is released before the signal too, so the woken client does not run ahead of that
// release.
void RenderCommandWorker::PerformFrames(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdSetMaxQueuedFrames: real->SetMaxQueuedFrames(in_.Get<int32_t>()); break;
    case kCmdBeginFrame: real->BeginFrame(); break;
    case kCmdEndFrame: real->EndFrame(); break;
    case kCmdPresentFrame: {
      const PresentRecord r = in_.Get<PresentRecord>();
      real->PresentFrame();
      in_.Release();
      // Stored after the present with release order: a thread that loads this frame number with
      // acquire order also sees what the present wrote before it.
      lastPresentedFrame_.store(r.frame, std::memory_order_release);
      // Signalled only on request. A signal nobody waits for would stay in the semaphore and let a
      // later wait pass too early.
      if (r.signal != 0) presentSemaphore_.Signal();
      break;
    }
    case kCmdFlushAndWait:
      real->FlushAndWait();
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdFence:
      in_.Release();
      // A fence does no device work; it only counts. Commands run in stream order, so when the
      // count goes from 4 to 5, what was queued before the fifth fence has been performed.
      executedFence_.fetch_add(1, std::memory_order_acq_rel);
      break;
    case kCmdNotifyContextChanged:
      real->NotifyContextChanged(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdResetFrameStats: real->ResetFrameStats(); break;
    case kCmdBeginFrameTiming: real->BeginFrameTiming(); break;
    case kCmdEndFrameTiming: real->EndRenderThreadFrameTiming(); break;
    case kCmdSaveFrameStats: real->SaveFrameStats(); break;
    case kCmdRestoreFrameStats: real->RestoreFrameStats(); break;
    case kCmdStatisticsSnapshot:
      // CopyFrameStats takes the same lock, so it cannot read a half-written snapshot.
      statsLock_.Lock();
      statsSnapshot_ = real->GetFrameStats();
      statsLock_.Unlock();
      break;
    case kCmdQuit:
      // Set before the signal, so the flag is already up when the waiting client wakes.
      quit_ = true;
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdClaimForRenderThread:
      real->ClaimDeviceForThread();
      RecordRenderThreadOwner();
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdReturnFromRenderThread:
      real->ReturnDeviceFromThread();
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdPluginRenderEvent: {
      // The plug-ins draw with the context this thread holds.
      const int32_t eventId = in_.Get<int32_t>();
      real->IssuePluginEvent(eventId);
      break;
    }
    case kCmdRunOnRenderThread: {
      const RunOnRenderThreadRecord r = in_.Get<RunOnRenderThreadRecord>();
      // Here the release comes before the work. That is fine for the callback because r is a copy;
      // the signal still waits until the callback has returned, and it also comes when fn is null,
      // so the waiter is not left hanging.
      in_.Release();
      if (r.fn != nullptr) r.fn(real, r.context);
      doneSemaphore_.Signal();
      break;
    }
    default: break;
  }
}

// Polls until the executed count reaches the fence. With fence 7 and count 5 the difference is 2
// and it sleeps; at 7 it is 0 and the wait ends, and a fence already passed returns at once. There
// is no timeout, so the fence command must be on its way and another thread must execute it.
void RenderCommandWorker::WaitForFence(int32_t fence) {
  while (fence - executedFence_.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(std::chrono::duration<double>(kFencePollSeconds));
}

// Gives the stats as of the last executed snapshot command, which can be older than the device's
// current ones. It does not touch the device, so it need not run on the render thread.
void RenderCommandWorker::CopyFrameStats(DeviceFrameStats& out) {
  statsLock_.Lock();
  out = statsSnapshot_;
  statsLock_.Unlock();
}

}  // namespace orrery
