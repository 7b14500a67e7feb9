// The render thread's side of the program commands (QueuedPrograms.cpp
// writes them).
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "core/memory/MemoryManager.h"
#include "core/threads/MemoryFence.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderDevice.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

// Performs the commands for texture combiners, GPU programs, property overrides and constant
// blocks on the real device. The client refers to combiners by a ProgramProxy; creation fills in
// its realHandle here, and later commands look the handle up when they run, so creation must come
// earlier in the stream. Variable-sized data follows its record and is used in place, without a
// copy. Where a caller waits for an answer, the result is written first and the semaphore
// signalled last.
void RenderCommandWorker::PerformPrograms(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdCreateTextureCombiners: {
      const CombinerCreateRecord r = in_.Get<CombinerCreateRecord>();
      // The device writes the new handle straight into the proxy. If nobody waits, later commands
      // still find it there, because they run after this one.
      real->CreateTextureCombiners(&r.proxy->realHandle, r.stageCount, r.proxy->stages, nullptr, r.litOrColored != 0,
                                   r.separateSpecular != 0);
      if (r.answerAwaited != 0) {
        // The caller reads the handle once it is woken.
        FullMemoryFence();
        in_.Release();
        doneSemaphore_.Signal();
      }
      break;
    }
    case kCmdDestroyTextureCombiners: {
      auto* proxy = static_cast<ProgramProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (proxy != nullptr) {
        // The real object goes first, then the stage array, then the proxy, since both the handle
        // and the array pointer are stored in the proxy.
        real->DestroyTextureCombiners(&proxy->realHandle);
        if (proxy->stages != nullptr) ORRERY_FREE(proxy->stages, kLabelDeviceObjects);
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdApplyResolvedTextureCombiners: {
      auto* proxy = static_cast<ProgramProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      // The count comes from the proxy, not from the stream, so the writer must have sent exactly
      // stageCount entries of both kinds. A null proxy counts as zero entries.
      const uint32_t count = proxy != nullptr ? static_cast<uint32_t>(proxy->stageCount) : 0;
      // Both arrays travel in one item: read in place, they stay valid until
      // this command is done.
      const uint8_t* bytes = in_.Bytes((sizeof(DeviceTextureRecord) + sizeof(CombinerExtraValue)) * count);
      // The arrays were read before this check, so a skipped apply still leaves the reader past
      // them. With 3 stages, the extra values start 3 texture records into the bytes.
      if (proxy != nullptr && proxy->realHandle != nullptr && bytes != nullptr) {
        real->ApplyResolvedTextureCombiners(
            proxy->realHandle, reinterpret_cast<const DeviceTextureRecord*>(bytes),
            reinterpret_cast<const CombinerExtraValue*>(bytes + sizeof(DeviceTextureRecord) * count));
      }
      break;
    }
    case kCmdSetPropertyOverrides: {
      const PropertyOverridesRecord r = in_.Get<PropertyOverridesRecord>();
      // An entry count with all bits set means "no overrides": the device gets null and no payload
      // is read. A count of zero is not this marker and goes on below.
      if (r.entryCount == ~0u) {
        real->SetPropertyOverrides(nullptr);
        break;
      }
      // Entries come first and floats right behind them. With 2 entries and 8 floats the item is
      // two entries plus 32 bytes, and floats points just past the second entry.
      uint8_t* bytes = const_cast<uint8_t*>(
          in_.Bytes(r.entryCount * static_cast<uint32_t>(sizeof(PropertyValueEntry)) + r.floatCount * 4u));
      if (bytes == nullptr) break;
      auto* entries = reinterpret_cast<PropertyValueEntry*>(bytes);
      auto* floats = reinterpret_cast<float*>(bytes + r.entryCount * sizeof(PropertyValueEntry));
      // The block borrows the stream's bytes for the length of the call.
      PropertyValueBlock block(entries, r.entryCount, floats, r.floatCount);
      real->SetPropertyOverrides(&block);
      break;
    }
    case kCmdCreateGpuProgram: {
      // The record holds pointers to the caller's text, error and result storage, so the caller
      // must keep all of these alive until it is signalled.
      const CreateGpuProgramRecord r = in_.Get<CreateGpuProgramRecord>();
      *r.result = real->CreateGpuProgram(r.owner, *r.text, r.errors);
      // Makes the stored result visible to other threads before the caller is woken to read it.
      FullMemoryFence();
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdSetResolvedGpuPrograms: {
      const ResolvedProgramsRecord r = in_.Get<ResolvedProgramsRecord>();
      void* blocks[kProgramStageCount] = {};
      uint32_t total = 0;
      // Each size is rounded up on its own, as the offsets below are. Rounding only the sum would
      // give another total and put the reader out of step with the stream.
      for (uint32_t size : r.blockSizes) total += AlignCommandSize(size);
      // The value blocks follow one another in one item.
      uint8_t* bytes = const_cast<uint8_t*>(in_.Bytes(total));
      uint32_t offset = 0;
      for (int32_t stage = 0; stage < kProgramStageCount && bytes != nullptr; ++stage) {
        // A stage without values keeps its null pointer and takes no room. With sizes 16, 0 and
        // 32, the third block starts at the aligned size of the first.
        if (r.blockSizes[stage] == 0) continue;
        blocks[stage] = bytes + offset;
        offset += AlignCommandSize(r.blockSizes[stage]);
      }
      // The blocks point into the stream, so the device must be done with them when the call
      // returns.
      real->SetResolvedGpuPrograms(r.programs, blocks);
      break;
    }
    case kCmdPrepareGpuProgramLayout: {
      const PrepareLayoutRecord r = in_.Get<PrepareLayoutRecord>();
      real->PrepareGpuProgramLayout(r.program, r.variant);
      // No result travels back; the signal alone tells the caller that the layout is prepared.
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdReleaseGpuProgram:
      real->ReleaseGpuProgram(static_cast<GpuProgram*>(const_cast<void*>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdReleaseProgramConstantBlock:
      real->ReleaseProgramConstantBlock(
          static_cast<ProgramConstantBlockHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdCreateProgramConstantBlock: {
      const ConstantBlockRecord r = in_.Get<ConstantBlockRecord>();
      real->CreateProgramConstantBlock(r.nameId, r.byteSize);
      break;
    }
    default: break;
  }
}

}  // namespace orrery
