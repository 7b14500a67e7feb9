// The render thread's side of the compute commands (QueuedCompute.cpp
// writes them).
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {
// The caller was handed a program before the device had made it (the
// creation runs here, later): a dispatch of one the device could not make
// is reported as the devices report a dispatch without a program, whichever
// device this is (some take a null program silently).
constexpr const char* kDispatchWithoutProgram =
    "A compute dispatch without a compiled program was not run: the device made no program of its bytes";
}  // namespace

// Each case must consume exactly the items its command was written with, the record first and then
// any chunked block, even when the device call is left out. Programs and constant buffers are
// reached through proxies, which exist before the device objects do; the create commands fill in
// realHandle here, and later commands look it up when they run.
void RenderCommandWorker::PerformCompute(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdSetComputeOption: real->SetComputeOption(in_.Get<int32_t>()); break;
    case kCmdSetStructuredBufferData: {
      const StructuredDataRecord r = in_.Get<StructuredDataRecord>();
      // A negative size becomes 0 before the cast; otherwise -1 would turn into 4294967295 bytes.
      const uint32_t bytes = static_cast<uint32_t>(r.size > 0 ? r.size : 0);
      const bool haveRoom = GrowStaging(bytes);
      // The block is read even when staging could not grow: a null destination discards the bytes,
      // so the next read still starts at a command number.
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      if (haveRoom) real->SetStructuredBufferData(r.buffer, staging_, r.size);
      break;
    }
    case kCmdGetStructuredBufferData: {
      const StructuredReadRecord r = in_.Get<StructuredReadRecord>();
      // The record was copied out by value, so its ring space can be given back before the
      // readback, which may take long.
      in_.Release();
      real->GetStructuredBufferData(r.buffer, r.destination, r.size);
      // Signalled after the device call, so the thread in WaitDone looks at the destination only
      // once the read has returned. The destination must stay valid until then.
      doneSemaphore_.Signal();
      break;
    }
    case kCmdCopyStructuredBufferCounter: {
      const StructuredCopyRecord r = in_.Get<StructuredCopyRecord>();
      real->CopyStructuredBufferCounter(r.source, r.destination, r.byteOffset);
      break;
    }
    case kCmdBindShaderWriteTexture: {
      const IndexedValueRecord r = in_.Get<IndexedValueRecord>();
      real->BindShaderWriteTexture(r.index, r.value);
      break;
    }
    case kCmdBindShaderWriteBuffer: {
      const IndexedValueRecord r = in_.Get<IndexedValueRecord>();
      // Shares its record type with the texture binding; here the value carries a buffer handle.
      real->BindShaderWriteBuffer(r.index, static_cast<StructuredBufferHandle>(r.value));
      break;
    }
    case kCmdClearShaderWriteBindings: real->ClearShaderWriteBindings(); break;
    case kCmdCreateComputeProgram: {
      const ComputeProgramRecord r = in_.Get<ComputeProgramRecord>();
      const uint32_t bytes = static_cast<uint32_t>(r.codeSize > 0 ? r.codeSize : 0);
      const bool haveRoom = GrowStaging(bytes);
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      // By this point the code bytes are consumed, so skipping the creation does not disturb the
      // stream.
      if (r.proxy != nullptr && haveRoom) {
        // Starts as null, so if the device stores no handle, the proxy holds null and a later
        // dispatch reports it.
        ComputeProgramHandle handle = nullptr;
        real->CreateComputeProgram(&handle, staging_, r.codeSize);
        r.proxy->realHandle = handle;
      }
      break;
    }
    case kCmdDestroyComputeProgram: {
      ComputeProxy* proxy = AsComputeProxy(in_.Get<PointerRecord>().pointer);
      in_.Release();
      if (proxy != nullptr) {
        auto handle = static_cast<ComputeProgramHandle>(proxy->realHandle);
        if (handle != nullptr) real->DestroyComputeProgram(&handle);
        // The proxy is deleted here even if it never got a device program. Commands run in stream
        // order, so earlier dispatches are finished with it, and no later command may name it.
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdCreateComputeConstantBuffers: {
      const ComputeBuffersRecord r = in_.Get<ComputeBuffersRecord>();
      in_.Release();
      // The local arrays hold 16 entries, so the count used by the loops must not exceed 16.
      const int32_t count = ComputeSlots(r.count);
      int32_t sizes[16] = {};
      ComputeConstantBufferHandle handles[16] = {};
      // An empty slot keeps its position with size 0, so handles match proxies by index: with
      // proxies A, null, B of sizes 256 and 64, the device gets 256, 0, 64 and handles[2] goes to
      // B.
      for (int32_t i = 0; i < count; ++i) sizes[i] = r.proxies[i] != nullptr ? r.proxies[i]->size : 0;
      real->CreateComputeConstantBuffers(count, sizes, handles);
      for (int32_t i = 0; i < count; ++i) {
        if (r.proxies[i] != nullptr) r.proxies[i]->realHandle = handles[i];
      }
      break;
    }
    case kCmdDestroyComputeConstantBuffers: {
      const ComputeBuffersRecord r = in_.Get<ComputeBuffersRecord>();
      in_.Release();
      const int32_t count = ComputeSlots(r.count);
      ComputeConstantBufferHandle handles[16] = {};
      for (int32_t i = 0; i < count; ++i) {
        if (r.proxies[i] == nullptr) continue;
        // The handle is copied out before the proxy is deleted, because the device call comes
        // after the loop. Skipped slots stay null.
        handles[i] = static_cast<ComputeConstantBufferHandle>(r.proxies[i]->realHandle);
        ORRERY_DELETE(r.proxies[i], kLabelDeviceObjects);
      }
      real->DestroyComputeConstantBuffers(count, handles);
      break;
    }
    case kCmdCreateStructuredBuffer: {
      const StructuredBufferRecord r = in_.Get<StructuredBufferRecord>();
      real->CreateStructuredBuffer(r.buffer, r.count, r.stride, r.flags);
      break;
    }
    case kCmdReleaseStructuredBuffer: real->ReleaseStructuredBuffer(in_.Get<StructuredBufferHandle>()); break;
    case kCmdUpdateComputeConstantBuffers: {
      const ConstantBufferUpdateRecord r = in_.Get<ConstantBufferUpdateRecord>();
      const uint32_t bytes = static_cast<uint32_t>(r.totalSize > 0 ? r.totalSize : 0);
      const bool haveRoom = GrowStaging(bytes);
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      // Leaves only after the block has been read, so a failed allocation drops this update and
      // nothing else.
      if (!haveRoom) break;
      const int32_t count = ComputeSlots(r.count);
      ComputeConstantBufferHandle handles[16] = {};
      for (int32_t i = 0; i < count; ++i) {
        // Looked up now rather than when the command was written, as the handle may not have
        // existed then. A null proxy passes null, which keeps the other slots in step with the
        // arrays sent alongside.
        handles[i] = r.proxies[i] != nullptr ? static_cast<ComputeConstantBufferHandle>(r.proxies[i]->realHandle)
                                             : nullptr;
      }
      real->UpdateComputeConstantBuffers(count, handles, r.dirtyMask, r.totalSize, staging_, r.sizes, r.offsets,
                                         r.bindIndices);
      break;
    }
    case kCmdSetComputeResources: {
      const ComputeResourcesRecord r = in_.Get<ComputeResourcesRecord>();
      in_.Release();
      // Each of the four counts is passed through ComputeSlots on its own; the last one covers the
      // writable buffers, texture ids and bind indices together.
      real->SetComputeResources(ComputeSlots(r.textureCount), r.textureIds, r.textureBindIndices,
                                ComputeSlots(r.samplerCount), r.samplerWords, ComputeSlots(r.bufferCount),
                                r.bufferHandles, r.bufferBindIndices, ComputeSlots(r.writableCount),
                                r.writableBuffers, r.writableTextureIds, r.writableBindIndices);
      break;
    }
    case kCmdDispatchComputeProgram: {
      const DispatchRecord r = in_.Get<DispatchRecord>();
      in_.Release();
      // Three outcomes: a proxy without a device program is reported, a null proxy is skipped
      // without a report, and only a proxy with a handle is dispatched.
      if (r.program != nullptr && r.program->realHandle == nullptr) {
        ReportError(kDispatchWithoutProgram, 0, __FILE__, __LINE__, kReportError);
      } else if (r.program != nullptr) {
        real->DispatchComputeProgram(static_cast<ComputeProgramHandle>(r.program->realHandle), r.groupsX, r.groupsY,
                                     r.groupsZ);
      }
      break;
    }
    // Perform sends only numbers that have a case above, so this is not reached from there.
    default: break;
  }
}

}  // namespace orrery
