/*
 * Executes queued render commands against the real device, either on a dedicated render thread or
 * on a calling thread. Start takes the device and, when threaded, passes the graphics context to a
 * new thread that loops over ExecuteCommand. Each turn reads one command number from the top
 * reader of a stack, and Perform hands it to an area method that takes the arguments from that
 * same reader. Reader and writer must agree on every item size, because nothing in the stream
 * marks where a command begins. Shutdown runs in reverse: the thread ends and returns the context,
 * then the destructor claims it and destroys the device.
 */
#include "gfx/gl/queue/RenderCommandWorker.h"

#include <cstdlib>

#include "core/log/Log.h"
#include "core/threads/ThreadIds.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// The two values are filled in this order: the number just read, then lastCommand_.
constexpr const char* kUnknownCommandFormat =
    "The render thread read an unknown command %u (the command before it was %u)\n";

}  // namespace

RenderCommandWorker::RenderCommandWorker(RingBuffer* commandRing) : commandRing_(commandRing) {
  // Depth 0 is the ring itself. Passing false for playing makes AdaptiveBlock apply the
  // half-buffer chunk rule, as the writer does when it is not recording.
  ringStack_.readers[0].SetBuffer(commandRing, false);
  statsSnapshot_.Reset();
}

// The join returns only once ThreadMain has left its loop, so quit_ must become true or the ring
// must stop yielding commands first. Nothing here sets either.
RenderCommandWorker::~RenderCommandWorker() {
  if (thread_ != nullptr) {
    thread_->WaitForExit(false);
    delete thread_;
    thread_ = nullptr;
    // The render thread gave the context back at its end; the real device
    // is destroyed where it was made.
    if (real_ != nullptr) real_->ClaimDeviceForThread();
  }
  // Made on both paths, after the join, so it is the destroying thread that makes this call, as
  // the render thread did in ThreadMain.
  RecordRenderThreadOwner();
  if (real_ != nullptr) {
    // A device that is registered as the one behind the queue is destroyed through its global
    // function; one that is not is destroyed directly.
    if (GetDeviceBehindQueue() == real_) {
      DestroyRealRenderDevice();
    } else {
      real_->Destroy(true);
    }
    real_ = nullptr;
  }
  // The array was grown with realloc, so it goes back with free; it is still null if no block ever
  // needed it.
  std::free(staging_);
}

// The order matters: real_ is set before the thread starts because ThreadMain uses it at once, and
// the context is returned first so that the new thread can claim it. The wait then holds the
// caller until that claim is done.
bool RenderCommandWorker::Start(RenderDevice* real, bool threaded) {
  real_ = real;
  threaded_ = threaded;
  if (!threaded) return true;
  thread_ = new PlatformThread();
  thread_->SetName(kThreadName);
  real_->ReturnDeviceFromThread();
  thread_->Start(&RenderCommandWorker::ThreadMain, this);
  // From here on the render thread owns the context and is the recorded
  // owner of the real device: threads that need the context claim it.
  doneSemaphore_.Wait();
  // One extra slot for this renderer: the client can pass WaitPresentSlot once more before it
  // depends on a signal from the render thread.
  if (real_->GetRendererKind() == kRendererD3D11) presentSemaphore_.Signal();
  return true;
}

void* RenderCommandWorker::ThreadMain(void* data) {
  auto* worker = static_cast<RenderCommandWorker*>(data);
  worker->real_->ClaimDeviceForThread();
  RecordRenderThreadOwner();
  worker->real_->SetRenderThreadMode(true);
  // Signalled only after the claim and the mode change, so Start cannot return while the context
  // is still between threads.
  worker->doneSemaphore_.Signal();
  // The flag is tested between commands, so the command that sets it is completed before the loop
  // ends. A false result from ExecuteCommand, a failed read at depth 0, ends the thread in the
  // same way.
  while (!worker->quit_) {
    if (!worker->ExecuteCommand()) break;
  }
  // The context goes back so that the destroying thread can take it.
  worker->real_->ReturnDeviceFromThread();
  return nullptr;
}

bool RenderCommandWorker::ExecuteCommand(CommandReaderStack& stack) {
  uint32_t id = 0;
  if (!stack.Current().Command(id)) {
    // A recording that ends without its end command: leave it.
    if (stack.depth > 0) {
      // Returning true keeps the loop going, and the next call reads from the reader beneath this
      // recording.
      PopRecording(stack);
      return true;
    }
    return false;
  }
  Perform(id, stack);
  // Updated after Perform, so that an unknown command can be logged with the one before it: 10004
  // followed by 99999 logs 99999 and 10004.
  lastCommand_ = id;
  return true;
}

// The array only grows: after a request for 5000 bytes, one for 600 returns at once and the size
// stays 5000. A request for 0 succeeds even while the array is still null.
bool RenderCommandWorker::GrowStaging(uint32_t bytes) {
  if (bytes <= stagingSize_) return true;
  void* grown = std::realloc(staging_, bytes);
  // A failed realloc leaves the old block alive, so pointer and size stay as they were and still
  // match.
  if (grown == nullptr) return false;
  staging_ = static_cast<uint8_t*>(grown);
  stagingSize_ = bytes;
  return true;
}

void RenderCommandWorker::Perform(uint32_t id, CommandReaderStack& stack) {
  // Bound to the reader at the current depth, so arguments come from the same ring or recording as
  // the number did.
  CommandReader& in = stack.Current();
  // One jump to the area whose file performs the command.
  switch (id) {
    case kCmdForgetCachedState:
    case kCmdSetReverseWinding:
    case kCmdSetFlipProjectionY:
    case kCmdCreateBlendState:
    case kCmdCreateDepthState:
    case kCmdCreateStencilState:
    case kCmdCreateRasterState:
    case kCmdSetBlendState:
    case kCmdSetDepthState:
    case kCmdSetStencilState:
    case kCmdSetRasterState:
    case kCmdSetLineFillMode:
    case kCmdSetWorldMatrix:
    case kCmdSetViewMatrix:
    case kCmdSetProjectionMatrix:
    case kCmdSetNormalizationMode:
    case kCmdSetLightingState:
    case kCmdSetMaterial:
    case kCmdSetColor:
    case kCmdSetViewport:
    case kCmdSetScissorRect:
    case kCmdDisableScissor:
    case kCmdTurnOffLightsFrom:
    case kCmdSetLight:
    case kCmdSetAmbientLight:
    case kCmdConfigureFog:
    case kCmdTurnOffFog:
    case kCmdSetFramebufferSrgbConversion:
    case kCmdSetInverseUniformScale:
    case kCmdResetCameraState:
      PerformState(id, in);
      break;
    case kCmdClear:
    case kCmdSetTexture:
    case kCmdApplySamplerSettings:
    case kCmdSetTexCoordTransform:
    case kCmdCreateColorTargetSurface:
    case kCmdCreateDepthTargetSurface:
    case kCmdDestroyTargetSurface:
    case kCmdDiscardTargetSurface:
    case kCmdBindTargetSurfaces:
    case kCmdResolveTargetSurface:
    case kCmdSetTargetSurfaceFlags:
    case kCmdLoadTexture2DData:
    case kCmdUpdateTexture2DRegion:
    case kCmdLoadCubeTextureData:
    case kCmdLoadVolumeTextureData:
    case kCmdReleaseTexture:
    case kCmdFreeTextureId:
    case kCmdCopyPixelsToImage:
    case kCmdCopyPixelsToTextureImage:
    case kCmdCopyFramebufferToTargetSurface:
    case kCmdSetTargetSize:
    case kCmdSetScreenSize:
      PerformTargetsAndTextures(id, in);
      break;
    case kCmdAddRecordedVertex:
    case kCmdSetRecordedNormal:
    case kCmdSetRecordedColor:
    case kCmdSetRecordedTexCoordAllUnits:
    case kCmdSetRecordedTexCoord:
    case kCmdBeginRecordedPrimitives:
    case kCmdEndRecordedPrimitives:
    case kCmdDrawWithoutVertexDataIndirect:
    case kCmdDrawWithoutVertexData:
    case kCmdPrepareDraw:
    case kCmdReleaseMeshBuffers:
      PerformDraws(id, in);
      break;
    case kCmdUpdateVertexData:
    case kCmdUpdateIndexData:
    case kCmdDrawIndexed:
    case kCmdDrawCustomIndexed:
    case kCmdRecreateVertexBuffer:
    case kCmdUploadMappedStream:
    case kCmdSetStreamMode:
    case kCmdSetIndicesDynamic:
    case kCmdCreateVertexBuffer:
    case kCmdDeleteVertexBuffer:
    case kCmdDynamicChunk:
    case kCmdDrawDynamicChunk:
      PerformVertexBuffers(id, in);
      break;
    case kCmdSetComputeOption:
    case kCmdSetStructuredBufferData:
    case kCmdGetStructuredBufferData:
    case kCmdCopyStructuredBufferCounter:
    case kCmdBindShaderWriteTexture:
    case kCmdBindShaderWriteBuffer:
    case kCmdClearShaderWriteBindings:
    case kCmdCreateComputeProgram:
    case kCmdDestroyComputeProgram:
    case kCmdCreateComputeConstantBuffers:
    case kCmdDestroyComputeConstantBuffers:
    case kCmdCreateStructuredBuffer:
    case kCmdReleaseStructuredBuffer:
    case kCmdUpdateComputeConstantBuffers:
    case kCmdSetComputeResources:
    case kCmdDispatchComputeProgram:
      PerformCompute(id, in);
      break;
    case kCmdCreateTextureCombiners:
    case kCmdDestroyTextureCombiners:
    case kCmdApplyResolvedTextureCombiners:
    case kCmdSetPropertyOverrides:
    case kCmdCreateGpuProgram:
    case kCmdSetResolvedGpuPrograms:
    case kCmdPrepareGpuProgramLayout:
    case kCmdReleaseProgramConstantBlock:
    case kCmdCreateProgramConstantBlock:
    case kCmdReleaseGpuProgram:
      PerformPrograms(id, in);
      break;
    case kCmdPlayRecording:
    case kCmdEndOfRecording:
      // Gets the whole stack rather than one reader, because starting or ending a replay changes
      // the depth.
      PerformRecording(id, stack);
      break;
    case kCmdSetMaxQueuedFrames:
    case kCmdBeginFrame:
    case kCmdEndFrame:
    case kCmdPresentFrame:
    case kCmdFlushAndWait:
    case kCmdFence:
    case kCmdNotifyContextChanged:
    case kCmdResetFrameStats:
    case kCmdBeginFrameTiming:
    case kCmdEndFrameTiming:
    case kCmdSaveFrameStats:
    case kCmdRestoreFrameStats:
    case kCmdStatisticsSnapshot:
    case kCmdQuit:
    case kCmdClaimForRenderThread:
    case kCmdReturnFromRenderThread:
    case kCmdRunOnRenderThread:
    case kCmdPluginRenderEvent:
      PerformFrames(id, in);
      break;
    default:
      // Atomic because other threads may read the count through GetUnknownCommandCount. No
      // argument items are skipped, since their size cannot be known from an unknown number.
      unknownCommands_.fetch_add(1, std::memory_order_acq_rel);
      LogPrintf(kUnknownCommandFormat, id, lastCommand_);
      ReportError("The render thread read an unknown command", static_cast<int32_t>(id), __FILE__, __LINE__,
                  kReportError);
      break;
  }
}

}  // namespace orrery
