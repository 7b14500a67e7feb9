/*
 * Turns the stored kernels and constant buffers into device objects and runs the kernels.
 * AfterLoad calls CreateDeviceObjects, which checks the stored lists and then fills one binding
 * table per kernel, with slots in the order of the lists. The setters write handles into those
 * tables and constant values into a CPU copy, noting changed buffers in dirtyMask_; Dispatch
 * uploads, binds and runs. Edits to the stored lists do not reach the tables until
 * CreateDeviceObjects is called again, which also drops the values and handles set before.
 */
#include "shader/compute/ShaderProgramSet.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"
#include "core/threads/PlatformMutex.h"
#include "core/time/FrameTimeManager.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/ComputeGroupBudget.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ShaderProgramSet)

void ShaderProgramSet::RegisterClass() { RegisterConcreteClass<ShaderProgramSet>(); }

ShaderProgramSet::ShaderProgramSet(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

ShaderProgramSet::~ShaderProgramSet() { ReleaseDeviceObjects(); }

void ShaderProgramSet::AfterLoad(int32_t mode) {
  // The base class finishes its own loading before device objects are made from the stored lists.
  NamedAssetBase::AfterLoad(mode);
  CreateDeviceObjects();
}

namespace {

bool BindIndexAllowed(int32_t index) { return index >= 0 && index <= kMaxComputeBindIndex; }

// The entries of a list that its table holds.
template <class List>
size_t Slots(const List& list) {
  // Lists can be edited after the tables were built, so lookups stop at the table's end: a list of
  // 20 entries yields 16.
  return list.size() < static_cast<size_t>(kComputeSlots) ? list.size() : static_cast<size_t>(kComputeSlots);
}

}  // namespace

// Stops at the first violation, so a set with several faults gets one text. CreateDeviceObjects
// copies the lists into fixed tables of 16 without further bounds checks and depends on this
// having passed.
LabeledString ShaderProgramSet::CheckLimits() const {
  const char* set = GetName();
  if (constantBuffers_.size() > static_cast<size_t>(kComputeSlots)) {
    return FormatString(compute_names::kTooManyConstantBuffers, set, static_cast<int32_t>(constantBuffers_.size()));
  }
  for (const ComputeConstantBufferDesc& buffer : constantBuffers_) {
    // A size of 0 is accepted, but such a buffer can hold no parameters, since even offset 0 is
    // not below its size.
    if (buffer.size < 0 || buffer.size > kMaxComputeConstantBufferBytes) {
      return FormatString(compute_names::kBadConstantBuffer, set, buffer.name.GetName(), buffer.size);
    }
    for (const ComputeParam& param : buffer.params) {
      // Only the start of the parameter is checked here; whether a value fits is decided in
      // SetConstantValue, where its byte count is known.
      if (param.offset < 0 || param.offset >= buffer.size) {
        return FormatString(compute_names::kBadParameter, set, param.name.GetName(), buffer.name.GetName(),
                            param.offset);
      }
    }
  }
  for (const ComputeKernel& kernel : kernels_) {
    struct List {
      const char* what;
      size_t size;
    };
    const List lists[] = {{"constant buffers", kernel.constantBuffers.size()},
                          {"textures", kernel.textures.size()},
                          {"samplers", kernel.samplers.size()},
                          {"buffers", kernel.buffers.size()},
                          {"writable resources", kernel.writables.size()}};
    for (const List& list : lists) {
      if (list.size > static_cast<size_t>(kComputeSlots)) {
        return FormatString(compute_names::kTooManyBindings, set, kernel.name.GetName(),
                            static_cast<int32_t>(list.size), list.what);
      }
    }
    const std::vector<ComputeBinding>* bindingLists[] = {&kernel.constantBuffers, &kernel.textures, &kernel.buffers,
                                                         &kernel.writables};
    // Same order as bindingLists, because one index reads both arrays. Samplers have another
    // element type and get their own loop below.
    const char* bindingWhat[] = {"constant buffers", "textures", "buffers", "writable resources"};
    for (int32_t list = 0; list < 4; ++list) {
      for (const ComputeBinding& binding : *bindingLists[list]) {
        if (!BindIndexAllowed(binding.bindIndex)) {
          return FormatString(compute_names::kBadBindIndex, set, kernel.name.GetName(), bindingWhat[list],
                              binding.bindIndex, kMaxComputeBindIndex);
        }
      }
    }
    for (const ComputeSamplerBinding& sampler : kernel.samplers) {
      // The slot shares its word with the value: both must fit 16 bits.
      if (!BindIndexAllowed(sampler.bindIndex)) {
        return FormatString(compute_names::kBadBindIndex, set, kernel.name.GetName(), "samplers", sampler.bindIndex,
                            kMaxComputeBindIndex);
      }
    }
  }
  return LabeledString();
}

// Releases first, so a repeated call does not lose the old device handles. After a refusal the
// kernel count stays 0, and the setters and Dispatch then return early. Without a device the
// tables are still built, but each program stays null.
bool ShaderProgramSet::CreateDeviceObjects() {
  ReleaseDeviceObjects();
  const LabeledString refusal = CheckLimits();
  if (!refusal.Empty()) {
    ReportErrorString(refusal, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  RenderDevice* device = GetRenderDevice();
  kernelCount_ = static_cast<int32_t>(kernels_.size());
  // The empty braces also clear the arrays that have no initializer of their own, so slots nobody
  // binds hold zero handles.
  bindings_.assign(kernels_.size(), ComputeKernelBindings{});
  for (size_t k = 0; k < kernels_.size(); ++k) {
    const ComputeKernel& kernel = kernels_[k];
    ComputeKernelBindings& record = bindings_[k];
    if (device != nullptr) {
      device->CreateComputeProgram(&record.program, kernel.program.Data(),
                                   static_cast<int32_t>(kernel.program.Size()));
    }
    // 0 is a valid bind index, so -1 marks a constant buffer that the kernel does not use.
    for (int32_t& bind : record.constantBufferBind) bind = -1;
    for (const ComputeBinding& binding : kernel.constantBuffers) {
      // The table is indexed by the buffer's position in the set, not in the kernel's list. If the
      // set holds A and B and the kernel lists only B at index 3, the table begins -1, 3. A name
      // the set does not have is passed over.
      for (size_t i = 0; i < constantBuffers_.size(); ++i) {
        if (constantBuffers_[i].name == binding.name) {
          record.constantBufferBind[i] = binding.bindIndex;
          break;
        }
      }
    }
    for (size_t i = 0; i < kernel.textures.size(); ++i) record.textureBind[i] = kernel.textures[i].bindIndex;
    for (size_t i = 0; i < kernel.samplers.size(); ++i) {
      // The value goes in the upper half and the slot in the lower: value 3 at slot 2 becomes
      // 0x00030002.
      record.sampler[i] = static_cast<int32_t>((static_cast<uint32_t>(kernel.samplers[i].firstValue) << 16) |
                                               static_cast<uint32_t>(kernel.samplers[i].bindIndex));
    }
    for (size_t i = 0; i < kernel.buffers.size(); ++i) record.bufferBind[i] = kernel.buffers[i].bindIndex;
    for (size_t i = 0; i < kernel.writables.size(); ++i) record.writableBind[i] = kernel.writables[i].bindIndex;
  }
  dirtyMask_ = 0;
  constantCount_ = static_cast<int32_t>(constantBuffers_.size());
  int32_t total = 0;  // at most 16 x 65536: no overflow
  // Lays the buffers end to end in one block: sizes 64, 256 and 16 get offsets 0, 64 and 320, with
  // a total of 336.
  for (int32_t i = 0; i < constantCount_; ++i) {
    constantSize_[i] = constantBuffers_[static_cast<size_t>(i)].size;
    constantOffset_[i] = total;
    total += constantSize_[i];
  }
  constantDataSize_ = total;
  // The CPU copy starts as zeros with no dirty bit set; a buffer is marked only when
  // SetConstantValue writes to it.
  constantData_.assign(static_cast<size_t>(total), 0);
  if (device != nullptr) device->CreateComputeConstantBuffers(constantCount_, constantSize_, constantHandle_);
  return true;
}

// The device objects go first, since the records and the count cleared afterwards are what name
// them. A second call finds no records and a count of 0, so nothing is destroyed twice. Without a
// device only the CPU side is cleared.
void ShaderProgramSet::ReleaseDeviceObjects() {
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) {
    for (ComputeKernelBindings& record : bindings_) {
      if (record.program != nullptr) device->DestroyComputeProgram(&record.program);
    }
    if (constantCount_ > 0) device->DestroyComputeConstantBuffers(constantCount_, constantHandle_);
  }
  bindings_.clear();
  kernelCount_ = 0;
  constantData_.clear();
  constantDataSize_ = 0;
  dirtyMask_ = 0;
  constantCount_ = 0;
  for (int32_t i = 0; i < kComputeSlots; ++i) {
    constantOffset_[i] = 0;
    constantSize_[i] = 0;
    constantHandle_[i] = nullptr;
  }
}

// Searches the stored list, so it can return an index even when device objects were refused; the
// setters and Dispatch test that index against kernelCount_ themselves.
int32_t ShaderProgramSet::FindKernel(const PropertyNameId& name) const {
  for (size_t k = 0; k < kernels_.size(); ++k) {
    if (kernels_[k].name == name) return static_cast<int32_t>(k);
  }
  return -1;
}

void ShaderProgramSet::SetConstantValue(const PropertyNameId& name, int32_t byteCount, const void* data) {
  if (data == nullptr || byteCount < 0) return;
  // Only buffers with storage behind them (device objects made) take values.
  for (int32_t i = 0; i < constantCount_; ++i) {
    const ComputeConstantBufferDesc& buffer = constantBuffers_[static_cast<size_t>(i)];
    for (const ComputeParam& param : buffer.params) {
      if (param.name != name) continue;
      // In 64 bits: an offset near the top of the range plus the count
      // must not wrap into the buffer.
      if (param.offset < 0 || param.offset >= buffer.size ||
          static_cast<int64_t>(param.offset) + byteCount > buffer.size) {
        // In a buffer of 64 bytes, a parameter at offset 48 takes up to 16 bytes; 17 would end at
        // 65 and stop the call here.
        return;
      }
      // Bit i stands for constant buffer i; with at most 16 buffers the mask has room for all.
      dirtyMask_ |= 1u << i;
      // The target is the buffer's place in the block plus the parameter's place in the buffer: a
      // buffer at 64 and a parameter at 16 write from byte 80.
      std::memcpy(constantData_.data() + constantOffset_[i] + param.offset, data, static_cast<size_t>(byteCount));
    }
  }
}

// Looks in both the textures and the writables, so a name present in both is bound in both, at its
// first match in each list. An unknown name changes nothing.
void ShaderProgramSet::SetKernelTexture(int32_t kernel, const PropertyNameId& name, int32_t textureId) {
  // Two bounds are needed: kernelCount_ covers the tables that were built, and kernels_.size() the
  // stored list, which may have been edited since.
  if (kernel < 0 || kernel >= kernelCount_ || static_cast<size_t>(kernel) >= kernels_.size()) return;
  const ComputeKernel& stored = kernels_[static_cast<size_t>(kernel)];
  ComputeKernelBindings& record = bindings_[static_cast<size_t>(kernel)];
  for (size_t i = 0; i < Slots(stored.textures); ++i) {
    if (stored.textures[i].name == name) {
      record.textureHandle[i] = textureId;
      break;
    }
  }
  for (size_t i = 0; i < Slots(stored.writables); ++i) {
    if (stored.writables[i].name == name) {
      record.writableTextureHandle[i] = textureId;
      // Bind indices end at 127, so the top bit is free to say which handle counts: index 2
      // becomes 0x80000002.
      record.writableBind[i] |= kWritableTextureBit;
      break;
    }
  }
}

// Counterpart of SetKernelTexture for data buffers, with the same index checks and the same search
// of two lists.
void ShaderProgramSet::SetKernelBuffer(int32_t kernel, const PropertyNameId& name, StructuredBufferHandle buffer) {
  if (kernel < 0 || kernel >= kernelCount_ || static_cast<size_t>(kernel) >= kernels_.size()) return;
  const ComputeKernel& stored = kernels_[static_cast<size_t>(kernel)];
  ComputeKernelBindings& record = bindings_[static_cast<size_t>(kernel)];
  for (size_t i = 0; i < Slots(stored.buffers); ++i) {
    if (stored.buffers[i].name == name) {
      record.bufferHandle[i] = buffer;
      break;
    }
  }
  for (size_t i = 0; i < Slots(stored.writables); ++i) {
    if (stored.writables[i].name == name) {
      record.writableBufferHandle[i] = buffer;
      // Takes the texture mark away again, so 0x80000002 returns to 2. The texture handle stays in
      // its table, and the cleared bit tells that the buffer is the one in use.
      record.writableBind[i] &= ~kWritableTextureBit;
      break;
    }
  }
}

namespace {

// One budget for every set's dispatches; script threads may dispatch too.
struct SharedGroupBudget {
  PlatformMutex lock;
  ComputeGroupBudget budget;
};

SharedGroupBudget& GroupBudget() {
  // Made at the first call and never deleted, so it remains usable while other static objects are
  // being destroyed.
  static SharedGroupBudget* shared = new SharedGroupBudget();
  return *shared;
}

int32_t CurrentFrame() {
  const FrameTimeManager* time = GetFrameTimeManager();
  // Without a time manager every dispatch falls in frame 0 and counts towards the same total.
  return time != nullptr ? time->GetFrameCount() : 0;
}

}  // namespace

// Decides under the lock, but formats and reports after leaving it, so other threads do not wait
// for the text.
bool ShaderProgramSet::AdmitGroups(int32_t groupsX, int32_t groupsY, int32_t groupsZ) {
  SharedGroupBudget& shared = GroupBudget();
  GroupBudgetAnswer answer;
  int64_t used = 0;
  {
    PlatformMutexLock guard(shared.lock);
    answer = shared.budget.Admit(groupsX, groupsY, groupsZ, CurrentFrame());
    // Read under the same lock as the decision, so the reported figure is the one that led to the
    // refusal.
    used = shared.budget.GetUsedThisFrame();
  }
  if (answer == GroupBudgetAnswer::kAdmitted) return true;
  const LabeledString text =
      answer == GroupBudgetAnswer::kOverDispatchBudget
          ? FormatString(compute_names::kDispatchOverBudget, GetName(), groupsX, groupsY, groupsZ,
                         static_cast<long long>(kMaxGroupsPerDispatch))
          : FormatString(compute_names::kFrameOverBudget, GetName(), groupsX, groupsY, groupsZ,
                         static_cast<long long>(kMaxGroupsPerFrame), static_cast<long long>(used));
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
  return false;
}

// The checks run from general to specific: device support, kernel index, program, budget. A bad
// index returns without a report, while the other refusals report one.
void ShaderProgramSet::Dispatch(int32_t kernel, int32_t groupsX, int32_t groupsY, int32_t groupsZ) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || GetComputeCapabilities().hasComputePrograms == 0) {
    ReportError(compute_names::kNoComputeSupport, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  if (kernel < 0 || kernel >= kernelCount_ || static_cast<size_t>(kernel) >= kernels_.size()) return;
  const ComputeKernel& stored = kernels_[static_cast<size_t>(kernel)];
  ComputeKernelBindings& record = bindings_[static_cast<size_t>(kernel)];
  if (record.program == nullptr) {
    ReportErrorString(FormatString(compute_names::kKernelWithoutProgram, GetName(), stored.name.GetName()), 0,
                      __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // Comes after the other checks, because admission uses up budget and a call that cannot run
  // should not take any.
  if (!AdmitGroups(groupsX, groupsY, groupsZ)) return;
  // Receives the whole block with its sizes and offsets; the dirty mask tells which buffers
  // changed, and the kernel's table where each one is bound.
  device->UpdateComputeConstantBuffers(constantCount_, constantHandle_, dirtyMask_, constantDataSize_,
                                       constantData_.data(), constantSize_, constantOffset_,
                                       record.constantBufferBind);
  device->SetComputeResources(static_cast<int32_t>(Slots(stored.textures)), record.textureHandle, record.textureBind,
                              static_cast<int32_t>(Slots(stored.samplers)), record.sampler,
                              static_cast<int32_t>(Slots(stored.buffers)), record.bufferHandle, record.bufferBind,
                              static_cast<int32_t>(Slots(stored.writables)), record.writableBufferHandle,
                              record.writableTextureHandle, record.writableBind);
  device->DispatchComputeProgram(record.program, groupsX, groupsY, groupsZ);
  // Clears only the bits of buffers this kernel binds. If buffers 0 and 1 are dirty and the kernel
  // uses only 0, bit 1 stays set for a later kernel that binds it.
  for (int32_t i = 0; i < constantCount_; ++i) {
    if (record.constantBufferBind[i] >= 0) dirtyMask_ &= ~(1u << i);
  }
}

}  // namespace orrery
