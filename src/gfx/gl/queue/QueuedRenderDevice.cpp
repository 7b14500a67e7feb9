/*
 * Builds, wires up and tears down a device that stands in front of a real one, and registers the
 * factory that makes such pairs. The constructor prepares ring, writer and worker, but the worker
 * starts only once a real device is attached. The factory sets the threading mode before each step
 * that depends on it and puts it back to direct when a step fails.
 */
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedVertexBuffers.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RecordedPassBuffers.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

constexpr const char* kRefusedCallFormat = "The queued device refused %s: an argument (%lld) is out of range\n";

}  // namespace

QueuedRenderDevice::QueuedRenderDevice(bool threaded) : RenderDevice(kRendererNone), threaded_(threaded) {
  queuing_ = threaded;
  // Without a render thread the ring is never created; queuing_ is then false as well, so replays
  // run on the calling thread.
  if (threaded) ring_.Create(kRingBufferThreaded, kCommandRingSize);
  out_.SetBuffer(&ring_, false);
  ResetStoredMatrices();
  worker_ = ORRERY_NEW(RenderCommandWorker, kLabelDeviceObjects, &ring_);
}

QueuedRenderDevice::~QueuedRenderDevice() {
  if (dynamicBuffer_ != nullptr) ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
  dynamicBuffer_ = nullptr;
  if (threaded_ && real_ != nullptr && worker_ != nullptr) {
    // Commands still queued behind the quit are never executed; everything
    // before it is.
    out_.SetBuffer(&ring_, false);
    // The writer was put back on the ring first: during an open recording the quit would otherwise
    // land in the recording's buffer, where the worker does not look for it.
    out_.Command(kCmdQuit);
    CommitAndWait();
  }
  // The worker holds a pointer to ring_, so it goes here, before the members are destroyed.
  if (worker_ != nullptr) ORRERY_DELETE(worker_, kLabelDeviceObjects);
  worker_ = nullptr;
  FreeStateRecords(blendStates_);
  FreeStateRecords(depthStates_);
  FreeStateRecords(stencilStates_);
  FreeStateRecords(rasterStates_);
}

template <typename Desc>
void QueuedRenderDevice::FreeStateRecords(StateObjectMap<Desc>& map) {
  for (auto& entry : map) ORRERY_DELETE(entry.second, kLabelDeviceObjects);
  map.clear();
}

bool QueuedRenderDevice::AttachRealDevice(RenderDevice* real) {
  real_ = real;
  // The base was constructed with kRendererNone; SetGpuPrograms picks its fog variant by this kind
  // while recording.
  SetRendererKind(real->GetRendererKind());
  SetClipSpaceFlags(real->UsesOpenGLClipSpace(), real->NeedsHalfPixelOffset());
  SetMaxQueuedFrames(real->GetMaxQueuedFrames());
  targetWidth_ = screenWidth_ = real->GetTargetWidth();
  targetHeight_ = screenHeight_ = real->GetTargetHeight();
  if (threaded_) {
    real->UsePrivateBuiltinValues();
    dynamicBuffer_ = ORRERY_NEW(QueuedDynamicVertexBuffer, kLabelDeviceObjects, this);
  }
  // Starting comes last because a render thread owns the context from then on, and the reads of
  // the real device above must be over.
  return worker_ != nullptr && worker_->Start(real, threaded_);
}

bool QueuedRenderDevice::RefuseCall(const char* operation, int64_t value) {
  ++refusedCalls_;
  LogPrintf(kRefusedCallFormat, operation, static_cast<long long>(value));
  // The report takes 32 bits, so 4294967301 would show as 5 there, while the log line keeps the
  // full value.
  ReportError("The queued device refused a call whose arguments are out of range", static_cast<int32_t>(value),
              __FILE__, __LINE__, kReportError);
  return false;
}

void QueuedRenderDevice::CommitAndWait() {
  // Uncommitted commands may be invisible to the worker, so waiting without this could wait for
  // work it never sees.
  out_.Commit();
  worker_->WaitDone();
}

// Buffer and recording flag are saved together, so scopes can nest if they end in reverse order.
QueuedRenderDevice::RingScope::RingScope(QueuedRenderDevice& device)
    : device_(device), previous_(device.out_.GetBuffer()), previousRecording_(device.out_.IsRecording()) {
  device_.out_.SetBuffer(&device_.ring_, false);
}

QueuedRenderDevice::RingScope::~RingScope() { device_.out_.SetBuffer(previous_, previousRecording_); }

// --- Creation ---

QueuedRenderDevice* WrapInQueuedRenderDevice(RenderDevice* real, bool threaded) {
  if (real == nullptr) return nullptr;
  LogPrintf("Rendering through the command queue%s\n", threaded ? " on a render thread" : "");
  SetRenderThreadingMode(threaded ? kThreadingRenderThread : kThreadingQueueOnly);
  auto* client = ORRERY_NEW(QueuedRenderDevice, kLabelDeviceObjects, threaded);
  if (client == nullptr) {
    real->Destroy(true);
    SetRenderThreadingMode(kThreadingDirect);
    return nullptr;
  }
  RecordRealRenderDevice(real);
  if (!client->AttachRealDevice(real)) {
    SetRenderThreadingMode(kThreadingDirect);
    // The client already holds the real device, so it is not destroyed separately as in the branch
    // above.
    client->Destroy(true);
    return nullptr;
  }
  return client;
}

RenderDevice* CreateQueuedRenderDeviceOfKind(RendererKind kind, int32_t flags) {
  const bool reference = (flags & kCreateReferenceDevice) != 0;
  // This bit wins over the render thread bit: flags 5 gives a direct device, flags 3 a threaded
  // reference device.
  if ((flags & kCreateWithoutQueue) != 0) {
    SetRenderThreadingMode(kThreadingDirect);
    return CreateRenderDevice(kind, reference);
  }
  // The real device is made in the mode it will run in: a device that
  // decides at its creation how it will be called (Direct3D 9 makes its
  // device multithread-safe for a render thread only) must see that mode.
  const bool threaded = (flags & kCreateRenderThread) != 0;
  SetRenderThreadingMode(threaded ? kThreadingRenderThread : kThreadingQueueOnly);
  RenderDevice* real = CreateRenderDevice(kind, reference);
  if (real == nullptr) {
    SetRenderThreadingMode(kThreadingDirect);
    return nullptr;
  }
  return WrapInQueuedRenderDevice(real, threaded);
}

void RegisterQueuedRenderDevice() {
  SetQueuedRenderDeviceCreator(&CreateQueuedRenderDeviceOfKind);
  SetEndPassRecordingHook([](RenderDevice& device, StateCaptureRecord** out) {
    // EndStateCapture on a queued device would release the buffer, so EndRecording is called to
    // hand it over. Other devices just end their capture and report that nothing was kept.
    auto* queued = dynamic_cast<QueuedRenderDevice*>(&device);
    if (queued == nullptr) {
      device.EndStateCapture(nullptr);
      return false;
    }
    return queued->EndRecording(out);
  });
}

}  // namespace orrery
