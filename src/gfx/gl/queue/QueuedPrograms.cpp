// The queued device's programs: GPU programs (made and prepared on the
// render thread while the caller waits), their resolved values, constant
// blocks, property overrides and the fixed-function texture combiners
// (WorkerPrograms.cpp performs the commands).
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// The program stages the OpenGL family binds (vertex, fragment).
constexpr int32_t kStageVertex = 1;
constexpr int32_t kStageFragment = 2;

}  // namespace

void FreeProgramProxy(ProgramProxy* proxy);

TextureCombinerHandle QueuedRenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle,
                                                                 int32_t stageCount,
                                                                 const TextureCombinerStage* stages,
                                                                 const MaterialPropertySheet* sheet,
                                                                 bool litOrColored, bool separateSpecular) {
  if (outHandle != nullptr) *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (stageCount < 0 || stageCount > caps.maxTextureUnits || (stageCount > 0 && stages == nullptr)) return nullptr;
  for (int32_t i = 0; i < stageCount; ++i) {
    if (!real_->IsCombinerStageSupported(stages[i].colorCombiner)) return nullptr;
  }
  if (sheet != nullptr) {
    for (int32_t i = 0; i < stageCount; ++i) {
      int32_t dimension = -1;
      int32_t texGen = -1;
      QueryTextureBindingInfo(sheet, stages[i].textureProperty, &dimension, &texGen);
      if (dimension >= 0 && !IsTextureDimensionSupported(dimension)) return nullptr;
    }
  }
  auto* proxy = ORRERY_NEW(ProgramProxy, kLabelDeviceObjects);
  if (proxy == nullptr) return nullptr;
  // The set-up must exist before any replay uses it.
  MarkNotRecordable();
  proxy->stageCount = stageCount;
  if (stageCount > 0) {
    proxy->stages = static_cast<TextureCombinerStage*>(
        ORRERY_ALLOC(sizeof(TextureCombinerStage) * static_cast<size_t>(stageCount), kLabelDeviceObjects));
    if (proxy->stages == nullptr) {
      ORRERY_DELETE(proxy, kLabelDeviceObjects);
      return nullptr;
    }
    std::memcpy(static_cast<void*>(proxy->stages), stages, sizeof(TextureCombinerStage) * stageCount);
  }
  // The drawing device refuses more than the checks here see (alpha words,
  // forms its adapter lacks, more stages than it combines): its answer is
  // waited for, so that a set-up it refuses is refused here too instead of
  // handing out a handle whose pass draws nothing. On the render thread the
  // creation goes through the ring even while a recording is open (the
  // recording is not read before its end), and the worker wakes this thread
  // once the handle is in the proxy.
  if (SyncDirect()) {
    real_->CreateTextureCombiners(&proxy->realHandle, stageCount, proxy->stages, sheet, litOrColored,
                                  separateSpecular);
  } else {
    RingScope ring(*this);
    out_.Command(kCmdCreateTextureCombiners);
    out_.Put(CombinerCreateRecord{proxy, stageCount, static_cast<uint8_t>(litOrColored ? 1 : 0),
                                  static_cast<uint8_t>(separateSpecular ? 1 : 0), 1});
    CommitAndWait();
  }
  if (proxy->realHandle == nullptr) {
    FreeProgramProxy(proxy);
    return nullptr;
  }
  auto* handle = reinterpret_cast<TextureCombinerHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void FreeProgramProxy(ProgramProxy* proxy) {
  if (proxy == nullptr) return;
  if (proxy->stages != nullptr) ORRERY_FREE(proxy->stages, kLabelDeviceObjects);
  ORRERY_DELETE(proxy, kLabelDeviceObjects);
}

void QueuedRenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr || *combiners == nullptr) return;
  ProgramProxy* proxy = AsProgramProxy(*combiners);
  *combiners = nullptr;
  if (queuing_) {
    out_.Command(kCmdDestroyTextureCombiners);
    out_.Put(PointerRecord{proxy});
    return;
  }
  real_->DestroyTextureCombiners(&proxy->realHandle);
  FreeProgramProxy(proxy);
}

void QueuedRenderDevice::ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) {
  ProgramProxy* proxy = AsProgramProxy(combiners);
  if (proxy == nullptr) return;
  if (!queuing_) return real_->ApplyTextureCombiners(proxy->realHandle, sheet);
  const int32_t count = proxy->stageCount;
  out_.Command(kCmdApplyResolvedTextureCombiners);
  out_.Put(PointerRecord{proxy});
  // The records and colours are resolved here, against the sheet as it is
  // now, straight into the stream.
  const DeviceShaderServices& services = GetDeviceShaderServices();
  uint8_t* bytes = out_.Reserve((sizeof(DeviceTextureRecord) + sizeof(CombinerExtraValue)) * count);
  if (bytes == nullptr) return;
  auto* records = reinterpret_cast<DeviceTextureRecord*>(bytes);
  auto* colors = reinterpret_cast<CombinerExtraValue*>(bytes + sizeof(DeviceTextureRecord) * count);
  const bool recording = WritingRecording();
  const uint32_t base = recording ? RecordingOffsetOf(bytes) : 0;
  if (recording) scratchRefs_.Clear();
  for (int32_t i = 0; i < count; ++i) {
    const TextureCombinerStage& stage = proxy->stages[i];
    int32_t dimension = -1;
    int32_t texGen = -1;
    QueryTextureBindingInfo(sheet, stage.textureProperty, &dimension, &texGen);
    if (dimension < 0) dimension = 2;
    std::memset(static_cast<void*>(&records[i]), 0, sizeof(DeviceTextureRecord));
    const PropertySource source = services.writeTextureRecord(sheet, stage.textureProperty, dimension, &records[i]);
    const int32_t colorOffset =
        static_cast<int32_t>(sizeof(DeviceTextureRecord) * count + sizeof(CombinerExtraValue) * i);
    if (!recording) {
      EvaluateShaderValueVector(&stage.constantColor, sheet, colors[i].color);
      continue;
    }
    // A stage bound to no texture anywhere cannot be patched; one bound
    // from the global sheet or the built-ins is patched at every replay,
    // and so is a constant colour taken from such a property.
    if (source == kSourceDefault) {
      notRecordable_ = true;
    } else if (source != kSourceNoProperty) {
      patches_.Add(kPatchTexture, stage.textureProperty, dimension,
                   base + static_cast<uint32_t>(sizeof(DeviceTextureRecord) * i), sheet);
    }
    ResolveVectorValueRef(&stage.constantColor, sheet, colorOffset, colors[i].color, &scratchRefs_);
  }
  if (recording) patches_.AddResolved(scratchRefs_, base);
  out_.Commit();
}

void QueuedRenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle combiners,
                                                       const DeviceTextureRecord* textures,
                                                       const CombinerExtraValue* extraValues) {
  ProgramProxy* proxy = AsProgramProxy(combiners);
  if (proxy == nullptr) return;
  if (!queuing_) return real_->ApplyResolvedTextureCombiners(proxy->realHandle, textures, extraValues);
  const uint32_t count = static_cast<uint32_t>(proxy->stageCount);
  out_.Command(kCmdApplyResolvedTextureCombiners);
  out_.Put(PointerRecord{proxy});
  uint8_t* bytes = out_.Reserve((sizeof(DeviceTextureRecord) + sizeof(CombinerExtraValue)) * count);
  if (bytes == nullptr) return;
  std::memcpy(bytes, textures, sizeof(DeviceTextureRecord) * count);
  std::memcpy(bytes + sizeof(DeviceTextureRecord) * count, extraValues, sizeof(CombinerExtraValue) * count);
  out_.Commit();
}

void QueuedRenderDevice::SetPropertyOverrides(const PropertyValueBlock* block) {
  if (!queuing_) return real_->SetPropertyOverrides(block);
  if (block == nullptr) {
    out_.Command(kCmdSetPropertyOverrides);
    out_.Put(PropertyOverridesRecord{~0u, 0});
    return;
  }
  const uint32_t entries = block->GetEntryCount();
  const uint32_t floats = block->GetFloatCount();
  if (!out_.ArrayFits(entries, sizeof(PropertyValueEntry)) || !out_.ArrayFits(floats, sizeof(float)) ||
      static_cast<uint64_t>(entries) * sizeof(PropertyValueEntry) + static_cast<uint64_t>(floats) * sizeof(float) >
          out_.LargestItem()) {
    RefuseCall("SetPropertyOverrides", static_cast<int64_t>(entries) + floats);
    return;
  }
  out_.Command(kCmdSetPropertyOverrides);
  out_.Put(PropertyOverridesRecord{entries, floats});
  const uint32_t entryBytes = entries * static_cast<uint32_t>(sizeof(PropertyValueEntry));
  uint8_t* bytes = out_.Reserve(entryBytes + floats * static_cast<uint32_t>(sizeof(float)));
  if (bytes == nullptr) return;
  if (entries != 0) std::memcpy(bytes, block->Entries().Data(), entryBytes);
  if (floats != 0) std::memcpy(bytes + entryBytes, block->Floats().Data(), floats * sizeof(float));
}

GpuProgram* QueuedRenderDevice::CreateGpuProgram(ProgramVariant* owner, const LabeledString& programText,
                                                 ShaderCompileErrorList* errors) {
  if (SyncDirect()) return real_->CreateGpuProgram(owner, programText, errors);
  RingScope ring(*this);
  GpuProgram* result = nullptr;
  out_.Command(kCmdCreateGpuProgram);
  out_.Put(CreateGpuProgramRecord{owner, &programText, errors, &result});
  CommitAndWait();
  return result;
}

bool QueuedRenderDevice::IsCapabilityEnabled(int32_t which) {
  if (!queuing_) return real_->IsCapabilityEnabled(which);
  return which >= 0 && which < kProgramStageCount && stageBound_[which];
}

void QueuedRenderDevice::SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                                void* const valueBlocks[kProgramStageCount]) {
  // The stages bound from now on, as the real device will see them: a
  // linked program in the vertex stage leaves the fragment stage as it was.
  GpuProgram* vertex = stagePrograms[kStageVertex];
  const bool linked = vertex != nullptr && vertex->kind == kGpuProgramLinked;
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    if (stage == kStageFragment && linked) continue;
    stageBound_[stage] = stagePrograms[stage] != nullptr && stagePrograms[stage]->kind > 0;
  }
  if (recording_) programsSet_ = true;
  if (!queuing_) return real_->SetResolvedGpuPrograms(stagePrograms, valueBlocks);
  int32_t variant = GetRendererKind() == kRendererOpenGL ? GetFogMode() : 0;
  if (variant < 0) variant = 0;
  ResolvedProgramsRecord record = {};
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    GpuProgram* program = stagePrograms[stage];
    record.programs[stage] = program;
    if (program == nullptr || valueBlocks[stage] == nullptr) continue;
    GpuProgramParamLayout* layout = program->GetParamLayout(variant);
    if (layout == nullptr || layout->GetValueBlockSize() <= 0) continue;
    record.blockSizes[stage] = static_cast<uint32_t>(layout->GetValueBlockSize());
    if (!out_.ItemFits(record.blockSizes[stage])) {
      RefuseCall("SetResolvedGpuPrograms", record.blockSizes[stage]);
      return;
    }
  }
  uint64_t total = 0;
  for (uint32_t size : record.blockSizes) total += AlignCommandSize(size);
  if (!out_.ItemFits(static_cast<int64_t>(total))) {
    RefuseCall("SetResolvedGpuPrograms", static_cast<int64_t>(total));
    return;
  }
  out_.Command(kCmdSetResolvedGpuPrograms);
  out_.Put(record);
  // The value blocks follow one another in one item.
  uint8_t* bytes = out_.Reserve(static_cast<uint32_t>(total));
  if (bytes == nullptr) return;
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    if (record.blockSizes[stage] == 0) continue;
    if (WritingRecording()) recordedBlockOffsets_[stage] = RecordingOffsetOf(bytes);
    std::memcpy(bytes, valueBlocks[stage], record.blockSizes[stage]);
    bytes += AlignCommandSize(record.blockSizes[stage]);
  }
}

void QueuedRenderDevice::PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) {
  if (SyncDirect()) return real_->PrepareGpuProgramLayout(program, variant);
  RingScope ring(*this);
  out_.Command(kCmdPrepareGpuProgramLayout);
  out_.Put(PrepareLayoutRecord{program, variant});
  CommitAndWait();
}

void QueuedRenderDevice::ReleaseGpuProgram(GpuProgram* program) {
  if (program == nullptr) return;
  if (!queuing_) return real_->ReleaseGpuProgram(program);
  // Into the ring even while a recording is open: the program goes once,
  // after every draw already written that binds it, and on the thread that
  // owns the context its objects live in.
  RingScope ring(*this);
  out_.Command(kCmdReleaseGpuProgram);
  out_.Put(PointerRecord{program});
}

void QueuedRenderDevice::ReleaseProgramConstantBlock(ProgramConstantBlockHandle block) {
  if (!queuing_) return real_->ReleaseProgramConstantBlock(block);
  out_.Command(kCmdReleaseProgramConstantBlock);
  out_.Put(PointerRecord{block});
}

void QueuedRenderDevice::CreateProgramConstantBlock(int32_t nameId, int32_t byteSize) {
  // Told when a program is made, as the program itself is: directly when
  // no render thread owns the device, else into the ring (never into an
  // open recording, which might not be replayed), ahead of every draw that
  // binds the program.
  if (!queuing_ || SyncDirect()) return real_->CreateProgramConstantBlock(nameId, byteSize);
  RingScope ring(*this);
  out_.Command(kCmdCreateProgramConstantBlock);
  out_.Put(ConstantBlockRecord{nameId, byteSize});
}

bool QueuedRenderDevice::IsCombinerStageSupported(int32_t stageOperation) {
  return real_->IsCombinerStageSupported(stageOperation);
}

}  // namespace orrery
