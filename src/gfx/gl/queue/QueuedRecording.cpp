// Recording device calls: a recording collects the calls of a pass into a
// buffer of its own, with a patch for every value that comes from a
// property that can change, and is replayed with the values of the moment
// (WorkerRecording.cpp replays it on the render thread).
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include <cstddef>
#include <cstring>

#include "gfx/gl/queue/RecordedCommandBuffer.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"

namespace orrery {

bool QueuedRenderDevice::BeginStateCapture(int32_t mode) {
  // One recording at a time, and none while another thread holds the
  // device (ending it sets the queuing state from the thread and the
  // claim).
  if (recording_ || claimCount_ > 0 || real_ == nullptr) return false;
  if (recordingBuffer_.GetMode() != kRingBufferGrowable && !recordingBuffer_.Create(kRingBufferGrowable, 0)) {
    return false;
  }
  recordingBuffer_.ResetPositions();
  out_.SetBuffer(&recordingBuffer_, true);
  recording_ = true;
  queuing_ = true;
  playWhenEnded_ = mode == 1;
  notRecordable_ = false;
  programsSet_ = false;
  recordedFogMode_ = -1;
  patches_.Clear();
  heldBuffers_.clear();
  return true;
}

bool QueuedRenderDevice::EndRecording(StateCaptureRecord** out) {
  if (out != nullptr) *out = nullptr;
  if (!recording_) return false;
  out_.Command(kCmdEndOfRecording);
  // The values of every replay travel as one item of the ring.
  if (!out_.ItemFits(patches_.ValueBytes()) || patches_.ValueBytes() > kCommandRingSize / 4) notRecordable_ = true;
  auto* buffer = RecordedCommandBuffer::Make(this, recordingBuffer_.GetStorage(), recordingBuffer_.GetUsedSize(),
                                             heldBuffers_, patches_);
  heldBuffers_.clear();
  patches_.Clear();
  buffer->fogMode = recordedFogMode_;
  buffer->programsSet = programsSet_;
  std::memcpy(buffer->stageBound, stageBound_, sizeof(stageBound_));
  const bool replayable = !notRecordable_;
  ++endedRecordings_;
  if (replayable) ++keptRecordings_;
  recording_ = false;
  recordingBuffer_.ResetPositions();
  out_.SetBuffer(&ring_, false);
  queuing_ = threaded_ && claimCount_ == 0;
  // The recorded calls have not reached the device yet: they take effect
  // now, once, whether or not the buffer can be kept.
  if (playWhenEnded_) PlayRecording(buffer);
  playWhenEnded_ = false;
  if (!replayable) {
    buffer->Release();
    return false;
  }
  if (out != nullptr) {
    *out = buffer;
  } else {
    buffer->Release();
  }
  return true;
}

bool QueuedRenderDevice::EndStateCapture(StateCaptureRecord*) { return EndRecording(nullptr); }

void QueuedRenderDevice::PlayRecording(RecordedCommandBuffer* buffer) {
  if (buffer == nullptr) return;
  const PropertyPatchList& patches = buffer->GetPatches();
  uint32_t valueBytes = patches.ValueBytes();
  // Recordings whose values would not fit one item are never kept, so this
  // holds; were it not, the replay runs with the recorded values rather
  // than write an item the reader could not find.
  if (queuing_ && !out_.ItemFits(valueBytes)) valueBytes = 0;
  if (WritingRecording()) {
    // Played into another recording: the outer buffer keeps the inner one
    // alive for as long as it can be replayed, and its replays take no
    // reference of their own. The inner values travel in the outer bytes
    // and become the outer recording's patches, so every replay of the
    // outer buffer sends the values of its moment.
    buffer->AddReference();
    heldBuffers_.push_back(buffer);
    out_.Command(kCmdPlayRecording);
    out_.Put(PlayRecordingRecord{buffer, 0, valueBytes});
    if (valueBytes != 0) {
      uint8_t* values = out_.Reserve(valueBytes);
      if (values == nullptr) {
        notRecordable_ = true;
      } else {
        patches.WriteCurrentValues(values);
        patches_.AddPlayedValues(patches, RecordingOffsetOf(values));
      }
    }
  } else if (queuing_) {
    buffer->AddReference();
    out_.Command(kCmdPlayRecording);
    out_.Put(PlayRecordingRecord{buffer, 1, valueBytes});
    // The values of this replay follow; the render thread stores them into
    // the recorded bytes when it reaches the replay.
    if (valueBytes != 0) {
      uint8_t* values = out_.Reserve(valueBytes);
      if (values != nullptr) patches.WriteCurrentValues(values);
    }
  } else {
    // No render thread reads the bytes now (none runs, or this thread holds
    // the device): the values go straight into them.
    if (valueBytes != 0) {
      replayValues_.resize(valueBytes);
      patches.WriteCurrentValues(replayValues_.data());
      buffer->StoreReplayValues(replayValues_.data(), valueBytes);
    }
    worker_->PlayOnThisThread(buffer);
  }
  // The client's caches follow what the replayed calls set.
  if (buffer->fogMode >= 0) SetFogMode(buffer->fogMode);
  if (buffer->programsSet) std::memcpy(stageBound_, buffer->stageBound, sizeof(stageBound_));
}

template <typename T>
void QueuedRenderDevice::PutPatched(const T& record, const ResolvedValueRefLists& refs) {
  uint8_t* item = out_.Reserve(sizeof(T));
  if (item == nullptr) {
    MarkNotRecordable();
    return;
  }
  std::memcpy(item, &record, sizeof(T));
  if (WritingRecording()) patches_.AddResolved(refs, RecordingOffsetOf(item));
}

void QueuedRenderDevice::SetBlendStateFromProperties(BlendStateHandle blend, const ShaderValueFloat* alphaReference,
                                                     const MaterialPropertySheet* sheet) {
  if (!WritingRecording()) return RenderDevice::SetBlendStateFromProperties(blend, alphaReference, sheet);
  scratchRefs_.Clear();
  const float value =
      ResolveFloatValueRef(alphaReference, sheet, offsetof(BlendSetRecord, alphaReference), &scratchRefs_);
  out_.Command(kCmdSetBlendState);
  PutPatched(BlendSetRecord{blend, value}, scratchRefs_);
}

void QueuedRenderDevice::SetMaterialFromProperties(const ShaderValueVector* ambient, const ShaderValueVector* diffuse,
                                                   const ShaderValueVector* specular,
                                                   const ShaderValueVector* emissive, const ShaderValueFloat* shininess,
                                                   const MaterialPropertySheet* sheet) {
  if (!WritingRecording()) {
    return RenderDevice::SetMaterialFromProperties(ambient, diffuse, specular, emissive, shininess, sheet);
  }
  scratchRefs_.Clear();
  MaterialRecord record;
  ResolveVectorValueRef(emissive, sheet, offsetof(MaterialRecord, emissive), record.emissive, &scratchRefs_);
  ResolveVectorValueRef(specular, sheet, offsetof(MaterialRecord, specular), record.specular, &scratchRefs_);
  ResolveVectorValueRef(diffuse, sheet, offsetof(MaterialRecord, diffuse), record.diffuse, &scratchRefs_);
  ResolveVectorValueRef(ambient, sheet, offsetof(MaterialRecord, ambient), record.ambient, &scratchRefs_);
  record.shininess = ResolveFloatValueRef(shininess, sheet, offsetof(MaterialRecord, shininess), &scratchRefs_);
  out_.Command(kCmdSetMaterial);
  PutPatched(record, scratchRefs_);
}

void QueuedRenderDevice::SetColorFromProperty(const ShaderValueVector* color, const MaterialPropertySheet* sheet) {
  if (!WritingRecording()) return RenderDevice::SetColorFromProperty(color, sheet);
  scratchRefs_.Clear();
  Vector4Record record;
  ResolveVectorValueRef(color, sheet, 0, record.v, &scratchRefs_);
  out_.Command(kCmdSetColor);
  PutPatched(record, scratchRefs_);
}

void QueuedRenderDevice::ConfigureFogFromProperties(int32_t fogMode, const ShaderValueFloat* start,
                                                    const ShaderValueFloat* end, const ShaderValueFloat* density,
                                                    const ShaderValueVector* color,
                                                    const MaterialPropertySheet* sheet) {
  if (!WritingRecording()) {
    return RenderDevice::ConfigureFogFromProperties(fogMode, start, end, density, color, sheet);
  }
  scratchRefs_.Clear();
  FogDesc fog;
  fog.mode = fogMode;
  ResolveVectorValueRef(color, sheet, offsetof(FogDesc, color), fog.color, &scratchRefs_);
  fog.start = ResolveFloatValueRef(start, sheet, offsetof(FogDesc, start), &scratchRefs_);
  fog.end = ResolveFloatValueRef(end, sheet, offsetof(FogDesc, end), &scratchRefs_);
  fog.density = ResolveFloatValueRef(density, sheet, offsetof(FogDesc, density), &scratchRefs_);
  SetFogMode(fog.mode);
  recordedFogMode_ = fog.mode;
  out_.Command(kCmdConfigureFog);
  PutPatched(fog, scratchRefs_);
}

void QueuedRenderDevice::SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                        const MaterialPropertySheet* sheet) {
  if (!WritingRecording()) return RenderDevice::SetGpuPrograms(stagePrograms, sheet);
  // Recording: the values are resolved as the base does, and every one
  // that came from a property that can change becomes a patch at its place
  // in the recorded value blocks.
  int32_t variant = GetRendererKind() == kRendererOpenGL ? GetFogMode() : 0;
  if (variant < 0) variant = 0;
  void* blocks[kProgramStageCount] = {};
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    stageRefs_[stage].Clear();
    GpuProgram* program = stagePrograms[stage];
    if (program == nullptr) continue;
    GpuProgramParamLayout* layout = program->GetParamLayout(variant);
    if (layout == nullptr) continue;
    if (layout->GetLookupState() != kLookupBuilt) PrepareGpuProgramLayout(program, variant);
    if (layout->GetValueBlockSize() <= 0) continue;
    std::vector<uint8_t>& block = stageBlocks_[stage];
    block.assign(static_cast<size_t>(layout->GetValueBlockSize()), 0);
    bool usedDefaultTexture = false;
    layout->ResolveValues(sheet, block.data(), &stageRefs_[stage], &usedDefaultTexture);
    // A texture parameter bound to no texture anywhere cannot be patched.
    if (usedDefaultTexture) notRecordable_ = true;
    blocks[stage] = block.data();
  }
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) recordedBlockOffsets_[stage] = kNoBlockOffset;
  SetResolvedGpuPrograms(stagePrograms, blocks);
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    if (blocks[stage] == nullptr) continue;
    if (recordedBlockOffsets_[stage] == kNoBlockOffset) {
      notRecordable_ = true;
      continue;
    }
    patches_.AddResolved(stageRefs_[stage], recordedBlockOffsets_[stage]);
    // Every texture record is resolved again at replay: the records follow
    // the value parameters and come before the integer parameters.
    GpuProgramParamLayout* layout = stagePrograms[stage]->GetParamLayout(variant);
    const auto& textures = layout->GetTextureParams();
    const uint32_t first = static_cast<uint32_t>(layout->GetValueBlockSize()) -
                           static_cast<uint32_t>(textures.size()) * kResolvedTextureBytes -
                           static_cast<uint32_t>(layout->GetIntegerParams().size()) * kResolvedIntegerBytes;
    for (size_t i = 0; i < textures.size(); ++i) {
      patches_.Add(kPatchTexture, textures[i].id, textures[i].dimension,
                   recordedBlockOffsets_[stage] + first + static_cast<uint32_t>(i) * kResolvedTextureBytes, sheet);
    }
  }
}

}  // namespace orrery
