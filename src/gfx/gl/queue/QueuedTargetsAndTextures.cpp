#include "gfx/gl/queue/QueuedRenderDevice.h"

#include <cstddef>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedVertexBuffers.h"
#include "gfx/gl/queue/RecordedCommandBuffer.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// The program stages the OpenGL family binds (vertex, fragment).
constexpr int32_t kStageVertex = 1;
constexpr int32_t kStageFragment = 2;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

constexpr const char* kRefusedCallFormat = "The queued device refused %s: an argument (%lld) is out of range\n";
constexpr const char* kUnknownFenceFormat = "Fence %d was never inserted into the render command queue\n";
constexpr const char* kClaimDuringRecording =
    "The graphics device cannot be claimed by another thread while device calls are being recorded";
constexpr const char* kSurfaceSizeMismatch =
    "A colour surface and a depth surface of different sizes were bound together";

Vector4Record Vector(const float v[4]) {
  Vector4Record record;
  std::memcpy(record.v, v, sizeof(record.v));
  return record;
}

MatrixRecord Matrix(const float m[16]) {
  MatrixRecord record;
  std::memcpy(record.m, m, sizeof(record.m));
  return record;
}

}  // namespace

QueuedRenderDevice::QueuedRenderDevice(bool threaded) : RenderDevice(kRendererNone), threaded_(threaded) {
  queuing_ = threaded;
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
    out_.Command(kCmdQuit);
    CommitAndWait();
  }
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
  SetRendererKind(real->GetRendererKind());
  SetClipSpaceFlags(real->UsesOpenGLClipSpace(), real->NeedsHalfPixelOffset());
  SetMaxQueuedFrames(real->GetMaxQueuedFrames());
  targetWidth_ = screenWidth_ = real->GetTargetWidth();
  targetHeight_ = screenHeight_ = real->GetTargetHeight();
  if (threaded_) {
    real->UsePrivateBuiltinValues();
    dynamicBuffer_ = ORRERY_NEW(QueuedDynamicVertexBuffer, kLabelDeviceObjects, this);
  }
  return worker_ != nullptr && worker_->Start(real, threaded_);
}

bool QueuedRenderDevice::RefuseCall(const char* operation, int64_t value) {
  ++refusedCalls_;
  LogPrintf(kRefusedCallFormat, operation, static_cast<long long>(value));
  ReportError("The queued device refused a call whose arguments are out of range", static_cast<int32_t>(value),
              __FILE__, __LINE__, kReportError);
  return false;
}

void QueuedRenderDevice::CommitAndWait() {
  out_.Commit();
  worker_->WaitDone();
}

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

// --- Cached state and plain commands ---

void QueuedRenderDevice::ForgetCachedState() {
  dirtyMatrices_ = 7;
  if (!queuing_) return real_->ForgetCachedState();
  out_.Command(kCmdForgetCachedState);
}

void QueuedRenderDevice::SetMaxQueuedFrames(int32_t count) {
  RenderDevice::SetMaxQueuedFrames(count);
  if (real_ == nullptr) return;
  if (!queuing_) return real_->SetMaxQueuedFrames(count);
  out_.Command(kCmdSetMaxQueuedFrames);
  out_.Put(count);
}

void QueuedRenderDevice::Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) {
  if (!queuing_) return real_->Clear(clearFlags, color, depth, stencil);
  ClearRecord record{clearFlags, {0, 0, 0, 0}, depth, stencil};
  if (color != nullptr) std::memcpy(record.color, color, sizeof(record.color));
  out_.Command(kCmdClear);
  out_.Put(record);
  out_.Commit();
}

void QueuedRenderDevice::SetFlipProjectionY(bool flip) {
  flipProjectionY_ = flip;
  if (!queuing_) return real_->SetFlipProjectionY(flip);
  out_.Command(kCmdSetFlipProjectionY);
  out_.Put<int32_t>(flip ? 1 : 0);
}

template <typename Desc>
const void* QueuedRenderDevice::CreateStateRecord(StateObjectMap<Desc>& map, const Desc* desc,
                                                  RenderCommandId command,
                                                  const void* (*createReal)(RenderDevice*, const Desc*)) {
  if (desc == nullptr) return nullptr;
  auto found = map.find(*desc);
  if (found != map.end()) return found->second;
  auto* record = ORRERY_NEW(StateObjectRecord<Desc>, kLabelDeviceObjects);
  if (record == nullptr) return nullptr;
  record->desc = *desc;
  map.emplace(*desc, record);
  if (queuing_) {
    out_.Command(command);
    out_.Put(PointerRecord{record});
    out_.Commit();
  } else {
    record->realHandle = createReal(real_, desc);
  }
  return record;
}

BlendStateHandle QueuedRenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  return static_cast<BlendStateHandle>(CreateStateRecord<BlendStateDesc>(
      blendStates_, desc, kCmdCreateBlendState,
      [](RenderDevice* real, const BlendStateDesc* d) -> const void* { return real->CreateBlendState(d); }));
}

DepthStateHandle QueuedRenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  return static_cast<DepthStateHandle>(CreateStateRecord<DepthStateDesc>(
      depthStates_, desc, kCmdCreateDepthState,
      [](RenderDevice* real, const DepthStateDesc* d) -> const void* { return real->CreateDepthState(d); }));
}

StencilStateHandle QueuedRenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  return static_cast<StencilStateHandle>(CreateStateRecord<StencilStateDesc>(
      stencilStates_, desc, kCmdCreateStencilState,
      [](RenderDevice* real, const StencilStateDesc* d) -> const void* { return real->CreateStencilState(d); }));
}

RasterStateHandle QueuedRenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  return static_cast<RasterStateHandle>(CreateStateRecord<RasterStateDesc>(
      rasterStates_, desc, kCmdCreateRasterState,
      [](RenderDevice* real, const RasterStateDesc* d) -> const void* { return real->CreateRasterState(d); }));
}

namespace {
template <typename Desc, typename Handle>
Handle RealStateHandle(Handle handle) {
  if (handle == nullptr) return nullptr;
  return static_cast<Handle>(reinterpret_cast<const StateObjectRecord<Desc>*>(handle)->realHandle);
}
}  // namespace

void QueuedRenderDevice::SetBlendState(BlendStateHandle blend, float alphaTestReference) {
  if (!queuing_) return real_->SetBlendState(RealStateHandle<BlendStateDesc>(blend), alphaTestReference);
  out_.Command(kCmdSetBlendState);
  out_.Put(BlendSetRecord{blend, alphaTestReference});
}

void QueuedRenderDevice::SetRasterState(RasterStateHandle raster) {
  if (!queuing_) return real_->SetRasterState(RealStateHandle<RasterStateDesc>(raster));
  out_.Command(kCmdSetRasterState);
  out_.Put(PointerRecord{raster});
}

void QueuedRenderDevice::SetDepthState(DepthStateHandle depth) {
  if (!queuing_) return real_->SetDepthState(RealStateHandle<DepthStateDesc>(depth));
  out_.Command(kCmdSetDepthState);
  out_.Put(PointerRecord{depth});
}

void QueuedRenderDevice::SetStencilState(StencilStateHandle stencil, int32_t reference) {
  if (!queuing_) return real_->SetStencilState(RealStateHandle<StencilStateDesc>(stencil), reference);
  out_.Command(kCmdSetStencilState);
  out_.Put(StencilSetRecord{stencil, reference});
}

void QueuedRenderDevice::SetFramebufferSrgbConversion(bool on) {
  srgbConversion_ = on;
  if (!queuing_) return real_->SetFramebufferSrgbConversion(on);
  out_.Command(kCmdSetFramebufferSrgbConversion);
  out_.Put<int32_t>(on ? 1 : 0);
}

void QueuedRenderDevice::SetReverseWinding(bool reverse) {
  if (!queuing_) return real_->SetReverseWinding(reverse);
  out_.Command(kCmdSetReverseWinding);
  out_.Put<int32_t>(reverse ? 1 : 0);
}

void QueuedRenderDevice::SetLineFillMode(bool wireframe) {
  lineFill_ = wireframe;
  if (!queuing_) return real_->SetLineFillMode(wireframe);
  out_.Command(kCmdSetLineFillMode);
  out_.Put<int32_t>(wireframe ? 1 : 0);
}

void QueuedRenderDevice::SetWorldMatrix(const float world[16]) {
  StoreWorldMatrix(world);
  dirtyMatrices_ |= 1;
  if (!queuing_) return real_->SetWorldMatrix(world);
  out_.Command(kCmdSetWorldMatrix);
  out_.Put(Matrix(world));
}

void QueuedRenderDevice::SetViewMatrix(const float view[16]) {
  StoreViewMatrix(view);
  dirtyMatrices_ |= 3;
  if (!queuing_) return real_->SetViewMatrix(view);
  out_.Command(kCmdSetViewMatrix);
  out_.Put(Matrix(view));
}

void QueuedRenderDevice::SetProjectionMatrix(const float projection[16]) {
  std::memcpy(callerProjection_, projection, sizeof(callerProjection_));
  StoreProjectionMatrix(projection);
  dirtyMatrices_ |= 4;
  if (!queuing_) return real_->SetProjectionMatrix(projection);
  out_.Command(kCmdSetProjectionMatrix);
  out_.Put(Matrix(projection));
}

void QueuedRenderDevice::GetWorldViewMatrix(float out[16]) {
  if ((dirtyMatrices_ & 3) != 0) {
    Matrix4x4 view;
    Matrix4x4 world;
    Matrix4x4 product;
    std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
    std::memcpy(world.m, StoredWorldMatrix(), sizeof(world.m));
    MultiplyMatrix4x4(view, world, product);
    std::memcpy(worldView_, product.m, sizeof(worldView_));
    dirtyMatrices_ &= ~3;
  }
  std::memcpy(out, worldView_, sizeof(worldView_));
}

void QueuedRenderDevice::SetInverseUniformScale(float value) {
  RenderDevice::SetInverseUniformScale(value);
  if (!queuing_) return real_->SetInverseUniformScale(value);
  out_.Command(kCmdSetInverseUniformScale);
  out_.Put(value);
}

void QueuedRenderDevice::SetNormalizationMode(int32_t mode, bool mirrored) {
  if (!queuing_) return real_->SetNormalizationMode(mode, mirrored);
  out_.Command(kCmdSetNormalizationMode);
  out_.Put(NormalizationRecord{mode, static_cast<uint8_t>(mirrored ? 1 : 0)});
}

void QueuedRenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) {
  if (!queuing_) return real_->SetLightingState(lighting, separateSpecular, colorMaterialMode);
  out_.Command(kCmdSetLightingState);
  out_.Put(LightingRecord{static_cast<uint8_t>(lighting ? 1 : 0), static_cast<uint8_t>(separateSpecular ? 1 : 0),
                          colorMaterialMode});
}

void QueuedRenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                     const float emissive[4], float shininess) {
  if (!queuing_) return real_->SetMaterial(ambient, diffuse, specular, emissive, shininess);
  MaterialRecord record;
  std::memcpy(record.ambient, ambient, sizeof(record.ambient));
  std::memcpy(record.diffuse, diffuse, sizeof(record.diffuse));
  std::memcpy(record.specular, specular, sizeof(record.specular));
  std::memcpy(record.emissive, emissive, sizeof(record.emissive));
  record.shininess = shininess;
  out_.Command(kCmdSetMaterial);
  out_.Put(record);
}

void QueuedRenderDevice::SetColor(const float color[4]) {
  if (!queuing_) return real_->SetColor(color);
  out_.Command(kCmdSetColor);
  out_.Put(Vector(color));
}

void QueuedRenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
  if (!queuing_) return real_->SetViewport(x, y, width, height);
  out_.Command(kCmdSetViewport);
  out_.Put(RectRecord{x, y, width, height});
}

void QueuedRenderDevice::GetViewport(int32_t out[4]) { std::memcpy(out, viewport_, sizeof(viewport_)); }

void QueuedRenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
  scissorEnabled_ = 1;
  if (!queuing_) return real_->SetScissorRect(x, y, width, height);
  out_.Command(kCmdSetScissorRect);
  out_.Put(RectRecord{x, y, width, height});
}

void QueuedRenderDevice::DisableScissor() {
  scissorEnabled_ = 0;
  if (!queuing_) return real_->DisableScissor();
  out_.Command(kCmdDisableScissor);
}

void QueuedRenderDevice::GetScissorRect(int32_t out[4]) { std::memcpy(out, scissor_, sizeof(scissor_)); }

// --- Texture stages ---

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
  if (queuing_) {
    out_.Command(kCmdCreateTextureCombiners);
    out_.Put(CombinerCreateRecord{proxy, stageCount, static_cast<uint8_t>(litOrColored ? 1 : 0),
                                  static_cast<uint8_t>(separateSpecular ? 1 : 0)});
  } else {
    real_->CreateTextureCombiners(&proxy->realHandle, stageCount, proxy->stages, sheet, litOrColored,
                                  separateSpecular);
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

void QueuedRenderDevice::SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId,
                                    int32_t dimension, float mipBias) {
  if (!queuing_) return real_->SetTexture(shaderStage, unit, samplerIndex, textureId, dimension, mipBias);
  out_.Command(kCmdSetTexture);
  out_.Put(TextureRecord{shaderStage, unit, samplerIndex, textureId, dimension, mipBias});
}

void QueuedRenderDevice::ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode,
                                              int32_t wrapMode, int32_t anisoLevel, bool hasMipMaps,
                                              const uint8_t* textureFlag) {
  if (!queuing_) {
    return real_->ApplySamplerSettings(textureId, dimension, filterMode, wrapMode, anisoLevel, hasMipMaps,
                                       textureFlag);
  }
  out_.Command(kCmdApplySamplerSettings);
  out_.Put(SamplerRecord{textureId, dimension, filterMode, wrapMode, anisoLevel,
                         static_cast<uint8_t>(hasMipMaps ? 1 : 0), textureFlag});
  out_.Commit();
}

void QueuedRenderDevice::SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                              const float matrix[16]) {
  if (!queuing_) return real_->SetTexCoordTransform(unit, dimension, texGenMode, identity, matrix);
  TexCoordTransformRecord record{unit, dimension, texGenMode, static_cast<uint8_t>(identity ? 1 : 0), {}};
  std::memcpy(record.matrix, matrix != nullptr ? matrix : kIdentity, sizeof(record.matrix));
  out_.Command(kCmdSetTexCoordTransform);
  out_.Put(record);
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

// --- Programs ---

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

void QueuedRenderDevice::ReleaseProgramConstantBlock(ProgramConstantBlockHandle block) {
  if (!queuing_) return real_->ReleaseProgramConstantBlock(block);
  out_.Command(kCmdReleaseProgramConstantBlock);
  out_.Put(PointerRecord{block});
}

void QueuedRenderDevice::CreateProgramConstantBlock(ProgramConstantBlockHandle block, int32_t byteSize) {
  if (!queuing_) return real_->CreateProgramConstantBlock(block, byteSize);
  out_.Command(kCmdCreateProgramConstantBlock);
  out_.Put(ConstantBlockRecord{block, byteSize});
}

// --- Lights and fog ---

void QueuedRenderDevice::TurnOffLightsFrom(int32_t firstLight) {
  if (!queuing_) return real_->TurnOffLightsFrom(firstLight);
  out_.Command(kCmdTurnOffLightsFrom);
  out_.Put(firstLight);
}

void QueuedRenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  if (!queuing_) return real_->SetLight(index, light);
  LightRecord record = {};
  record.index = index;
  record.hasLight = light != nullptr ? 1 : 0;
  if (light != nullptr) record.light = *light;
  out_.Command(kCmdSetLight);
  out_.Put(record);
}

void QueuedRenderDevice::SetAmbientLight(const float color[4]) {
  if (!queuing_) return real_->SetAmbientLight(color);
  out_.Command(kCmdSetAmbientLight);
  out_.Put(Vector(color));
}

void QueuedRenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  SetFogMode(fog->mode);
  if (recording_) recordedFogMode_ = fog->mode;
  if (!queuing_) return real_->ConfigureFog(fog);
  out_.Command(kCmdConfigureFog);
  out_.Put(*fog);
}

void QueuedRenderDevice::TurnOffFog() {
  SetFogMode(0);
  if (recording_) recordedFogMode_ = 0;
  if (!queuing_) return real_->TurnOffFog();
  out_.Command(kCmdTurnOffFog);
}

// --- Vertex buffers ---

GpuVertexBuffer* QueuedRenderDevice::CreateVertexBuffer() {
  auto* buffer = ORRERY_NEW(QueuedVertexBuffer, kLabelDeviceObjects, this);
  if (buffer != nullptr) RegisterVertexBuffer(buffer);
  return buffer;
}

void QueuedRenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  ORRERY_DELETE(static_cast<QueuedVertexBuffer*>(buffer), kLabelDeviceObjects);
}

DynamicVertexBufferBase* QueuedRenderDevice::GetDynamicVertexBuffer() {
  if (dynamicBuffer_ != nullptr) return dynamicBuffer_;
  return real_->GetDynamicVertexBuffer();
}

// --- Render targets ---

TargetSurfaceHandle QueuedRenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                 int32_t width, int32_t height, int32_t depth,
                                                                 int32_t format, int32_t dimension, int32_t flags) {
  auto* proxy = ORRERY_NEW(SurfaceProxy, kLabelDeviceObjects);
  if (proxy == nullptr) {
    if (outHandle != nullptr) *outHandle = nullptr;
    return nullptr;
  }
  proxy->width = width;
  proxy->height = height;
  if (queuing_) {
    out_.Command(kCmdCreateColorTargetSurface);
    out_.Put(ColorSurfaceRecord{proxy, textureId, width, height, depth, format, dimension, flags});
  } else if (real_->CreateColorTargetSurface(&proxy->realHandle, textureId, width, height, depth, format, dimension,
                                             flags) == nullptr) {
    ORRERY_DELETE(proxy, kLabelDeviceObjects);
    proxy = nullptr;
  }
  auto* handle = reinterpret_cast<TargetSurfaceHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

TargetSurfaceHandle QueuedRenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                 int32_t width, int32_t height, int32_t depthFormat,
                                                                 int32_t flags) {
  auto* proxy = ORRERY_NEW(SurfaceProxy, kLabelDeviceObjects);
  if (proxy == nullptr) {
    if (outHandle != nullptr) *outHandle = nullptr;
    return nullptr;
  }
  proxy->width = width;
  proxy->height = height;
  if (queuing_) {
    out_.Command(kCmdCreateDepthTargetSurface);
    out_.Put(DepthSurfaceRecord{proxy, textureId, width, height, depthFormat, flags});
  } else if (real_->CreateDepthTargetSurface(&proxy->realHandle, textureId, width, height, depthFormat, flags) ==
             nullptr) {
    ORRERY_DELETE(proxy, kLabelDeviceObjects);
    proxy = nullptr;
  }
  auto* handle = reinterpret_cast<TargetSurfaceHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void QueuedRenderDevice::DestroyTargetSurface(TargetSurfaceHandle* surface) {
  if (surface == nullptr || *surface == nullptr) return;
  SurfaceProxy* proxy = AsSurfaceProxy(*surface);
  *surface = nullptr;
  for (TargetSurfaceHandle& bound : boundColor_) {
    if (bound == reinterpret_cast<TargetSurfaceHandle>(proxy)) bound = nullptr;
  }
  if (boundDepth_ == reinterpret_cast<TargetSurfaceHandle>(proxy)) boundDepth_ = nullptr;
  if (queuing_) {
    out_.Command(kCmdDestroyTargetSurface);
    out_.Put(PointerRecord{proxy});
    out_.Commit();
    return;
  }
  real_->DestroyTargetSurface(&proxy->realHandle);
  ORRERY_DELETE(proxy, kLabelDeviceObjects);
}

void QueuedRenderDevice::BindTargets(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                     int32_t mipLevel, int32_t faceAndFlags, bool simple) {
  if (colorCount < 0 || colorCount > 4 || (colorCount > 0 && color == nullptr)) {
    RefuseCall("BindTargetSurfaces", colorCount);
    return;
  }
  for (int32_t i = 0; i < 4; ++i) boundColor_[i] = i < colorCount ? color[i] : nullptr;
  boundDepth_ = depth;
  // The client answers size queries itself: the bound colour surface's
  // size, or the screen's when drawing goes to the screen again.
  if (boundColor_[0] != nullptr) {
    const SurfaceProxy* first = AsSurfaceProxy(boundColor_[0]);
    const SurfaceProxy* depthProxy = AsSurfaceProxy(depth);
    if (depthProxy != nullptr && (depthProxy->width != first->width || depthProxy->height != first->height)) {
      ReportError(kSurfaceSizeMismatch, 0, __FILE__, __LINE__, kReportError);
    }
    targetWidth_ = first->width;
    targetHeight_ = first->height;
  } else {
    targetWidth_ = screenWidth_;
    targetHeight_ = screenHeight_;
  }
  if (queuing_) {
    BindTargetsRecord record = {};
    for (int32_t i = 0; i < 4; ++i) record.color[i] = AsSurfaceProxy(boundColor_[i]);
    record.depth = AsSurfaceProxy(depth);
    record.colorCount = colorCount;
    record.mipLevel = mipLevel;
    record.faceAndFlags = faceAndFlags;
    record.simple = simple ? 1 : 0;
    out_.Command(kCmdBindTargetSurfaces);
    out_.Put(record);
    out_.Commit();
    return;
  }
  TargetSurfaceHandle real[4] = {};
  for (int32_t i = 0; i < colorCount; ++i) real[i] = RealSurface(color[i]);
  if (simple) {
    real_->BindTargetSurfacesSimple(colorCount, real, RealSurface(depth), mipLevel);
  } else {
    real_->BindTargetSurfaces(colorCount, real, RealSurface(depth), mipLevel, faceAndFlags);
  }
}

void QueuedRenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color,
                                            TargetSurfaceHandle depth, int32_t mipLevel, int32_t faceAndFlags) {
  BindTargets(colorCount, color, depth, mipLevel, faceAndFlags, false);
}

void QueuedRenderDevice::BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color,
                                                  TargetSurfaceHandle depth, int32_t mipLevel) {
  BindTargets(colorCount, color, depth, mipLevel, 0, true);
}

void QueuedRenderDevice::DiscardTargetSurface(TargetSurfaceHandle surface) {
  if (!queuing_) return real_->DiscardTargetSurface(RealSurface(surface));
  out_.Command(kCmdDiscardTargetSurface);
  out_.Put(PointerRecord{surface});
}

void QueuedRenderDevice::ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth) {
  if (!queuing_) return real_->ResolveTargetSurface(RealSurface(color), RealSurface(depth));
  out_.Command(kCmdResolveTargetSurface);
  out_.Put(ResolveRecord{AsSurfaceProxy(color), AsSurfaceProxy(depth)});
}

TargetSurfaceHandle QueuedRenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) {
  TargetSurfaceHandle handle = index >= 0 && index < 4 ? boundColor_[index] : nullptr;
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

TargetSurfaceHandle QueuedRenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  if (outHandle != nullptr) *outHandle = boundDepth_;
  return boundDepth_;
}

bool QueuedRenderDevice::IsTargetSurfaceSizeSupported(int32_t width, int32_t height, int32_t colorFormat,
                                                      int32_t depthFormat) {
  return real_->IsTargetSurfaceSizeSupported(width, height, colorFormat, depthFormat);
}

void QueuedRenderDevice::SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) {
  if (!queuing_) return real_->SetTargetSurfaceFlags(RealSurface(surface), value, keepMask);
  out_.Command(kCmdSetTargetSurfaceFlags);
  out_.Put(SurfaceFlagsRecord{AsSurfaceProxy(surface), value, keepMask});
}

// --- Textures ---

void QueuedRenderDevice::FreeTextureId(int32_t textureId) {
  if (!queuing_) return real_->FreeTextureId(textureId);
  out_.Command(kCmdFreeTextureId);
  out_.Put(textureId);
}

void QueuedRenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                           int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                           int32_t uploadFlags, int32_t skipMips, int32_t usage,
                                           int32_t colorSpace) {
  if (!queuing_) {
    return real_->LoadTexture2DData(textureId, dimension, data, dataSize, width, height, format, mipCount,
                                    uploadFlags, skipMips, usage, colorSpace);
  }
  const int32_t bytes = data != nullptr ? dataSize : 0;
  if (!out_.BlockFits(bytes)) {
    RefuseCall("LoadTexture2DData", dataSize);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdLoadTexture2DData);
  out_.Put(Texture2DRecord{textureId, dimension, dataSize, width, height, format, mipCount, uploadFlags, skipMips,
                           usage, colorSpace, static_cast<uint8_t>(data != nullptr ? 1 : 0)});
  out_.AdaptiveBlock(data, static_cast<uint32_t>(bytes));
}

void QueuedRenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                               int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                               int32_t colorSpace) {
  if (!queuing_) {
    return real_->UpdateTexture2DRegion(textureId, data, dataSize, mip, x, y, width, height, format, colorSpace);
  }
  const int32_t bytes = data != nullptr ? dataSize : 0;
  if (!out_.BlockFits(bytes)) {
    RefuseCall("UpdateTexture2DRegion", dataSize);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdUpdateTexture2DRegion);
  out_.Put(TextureRegionRecord{textureId, dataSize, mip, x, y, width, height, format, colorSpace,
                               static_cast<uint8_t>(data != nullptr ? 1 : 0)});
  out_.AdaptiveBlock(data, static_cast<uint32_t>(bytes));
}

void QueuedRenderDevice::LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize,
                                             int32_t faceSize, int32_t edge, int32_t format, int32_t mipCount,
                                             int32_t uploadFlags, int32_t colorSpace) {
  if (!queuing_) {
    return real_->LoadCubeTextureData(textureId, data, totalSize, faceSize, edge, format, mipCount, uploadFlags,
                                      colorSpace);
  }
  const int32_t bytes = data != nullptr ? totalSize : 0;
  if (!out_.BlockFits(bytes)) {
    RefuseCall("LoadCubeTextureData", totalSize);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdLoadCubeTextureData);
  out_.Put(CubeTextureRecord{textureId, totalSize, faceSize, edge, format, mipCount, uploadFlags, colorSpace,
                             static_cast<uint8_t>(data != nullptr ? 1 : 0)});
  out_.AdaptiveBlock(data, static_cast<uint32_t>(bytes));
}

void QueuedRenderDevice::LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width,
                                               int32_t height, int32_t depth, int32_t format, int32_t mipCount,
                                               int32_t uploadFlags) {
  if (!queuing_) {
    return real_->LoadVolumeTextureData(textureId, data, dataSize, width, height, depth, format, mipCount,
                                        uploadFlags);
  }
  const int32_t bytes = data != nullptr ? dataSize : 0;
  if (!out_.BlockFits(bytes)) {
    RefuseCall("LoadVolumeTextureData", dataSize);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdLoadVolumeTextureData);
  out_.Put(VolumeTextureRecord{textureId, dataSize, width, height, depth, format, mipCount, uploadFlags,
                               static_cast<uint8_t>(data != nullptr ? 1 : 0)});
  out_.AdaptiveBlock(data, static_cast<uint32_t>(bytes));
}

void QueuedRenderDevice::ReleaseTexture(int32_t textureId) {
  if (!queuing_) return real_->ReleaseTexture(textureId);
  out_.Command(kCmdReleaseTexture);
  out_.Put(textureId);
}

// --- Frames, pacing, fences ---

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

void QueuedRenderDevice::ReleaseMeshBuffers(MeshBuffersHandle meshBuffers) {
  if (!queuing_) return real_->ReleaseMeshBuffers(meshBuffers);
  out_.Command(kCmdReleaseMeshBuffers);
  out_.Put(PointerRecord{meshBuffers});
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

// --- Recorded primitives ---

void QueuedRenderDevice::AddRecordedVertex(float x, float y, float z) {
  if (!queuing_) return real_->AddRecordedVertex(x, y, z);
  out_.Command(kCmdAddRecordedVertex);
  out_.Put(Float3Record{x, y, z});
}

void QueuedRenderDevice::SetRecordedNormal(float x, float y, float z) {
  if (!queuing_) return real_->SetRecordedNormal(x, y, z);
  out_.Command(kCmdSetRecordedNormal);
  out_.Put(Float3Record{x, y, z});
}

void QueuedRenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  if (!queuing_) return real_->SetRecordedColor(r, g, b, a);
  out_.Command(kCmdSetRecordedColor);
  out_.Put(Float4Record{r, g, b, a});
}

void QueuedRenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  if (!queuing_) return real_->SetRecordedTexCoordAllUnits(s, t, r);
  out_.Command(kCmdSetRecordedTexCoordAllUnits);
  out_.Put(Float3Record{s, t, r});
}

void QueuedRenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  if (!queuing_) return real_->SetRecordedTexCoord(unit, s, t, r);
  out_.Command(kCmdSetRecordedTexCoord);
  out_.Put(TexCoordRecord{unit, s, t, r});
}

void QueuedRenderDevice::BeginRecordedPrimitives(PrimitiveTopology kind) {
  if (!queuing_) return real_->BeginRecordedPrimitives(kind);
  out_.Command(kCmdBeginRecordedPrimitives);
  out_.Put(static_cast<int32_t>(kind));
}

void QueuedRenderDevice::EndRecordedPrimitives() {
  if (!queuing_) return real_->EndRecordedPrimitives();
  out_.Command(kCmdEndRecordedPrimitives);
  out_.Commit();
}

// --- Recording ---

QueuedRenderDevice::RingScope::RingScope(QueuedRenderDevice& device)
    : device_(device), previous_(device.out_.GetBuffer()), previousRecording_(device.out_.IsRecording()) {
  device_.out_.SetBuffer(&device_.ring_, false);
}

QueuedRenderDevice::RingScope::~RingScope() { device_.out_.SetBuffer(previous_, previousRecording_); }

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
  auto* buffer = new RecordedCommandBuffer(this, recordingBuffer_.GetStorage(), recordingBuffer_.GetUsedSize(),
                                           std::move(heldBuffers_), patches_);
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

// --- Read-back ---

bool QueuedRenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                           ImageReference* image) {
  if (SyncDirect()) return real_->CopyPixelsToImage(x, y, width, height, image);
  RingScope ring(*this);
  uint8_t result = 0;
  out_.Command(kCmdCopyPixelsToImage);
  out_.Put(CopyPixelsRecord{x, y, width, height, image, &result});
  CommitAndWait();
  return result != 0;
}

bool QueuedRenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                  void* destination, int32_t destinationX, int32_t destinationY) {
  if (SyncDirect()) {
    return real_->CopyPixelsToTextureImage(x, y, width, height, destination, destinationX, destinationY);
  }
  RingScope ring(*this);
  uint8_t result = 0;
  out_.Command(kCmdCopyPixelsToTextureImage);
  out_.Put(CopyPixelsToTextureRecord{x, y, width, height, destination, destinationX, destinationY, &result});
  CommitAndWait();
  return result != 0;
}

void QueuedRenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth,
                                                        int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!queuing_) return real_->CopyFramebufferToTargetSurface(RealSurface(color), RealSurface(depth), x, y, width,
                                                              height);
  out_.Command(kCmdCopyFramebufferToTargetSurface);
  out_.Put(CopyFramebufferRecord{AsSurfaceProxy(color), AsSurfaceProxy(depth), x, y, width, height});
  out_.Commit();
}

void QueuedRenderDevice::PrepareDraw(bool recordedPrimitives) {
  if (!queuing_) return real_->PrepareDraw(recordedPrimitives);
  out_.Command(kCmdPrepareDraw);
  out_.Put<int32_t>(recordedPrimitives ? 1 : 0);
}

bool QueuedRenderDevice::UsesTexCoordArrays() {
  bool result = false;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->UsesTexCoordArrays(); });
  return result;
}

bool QueuedRenderDevice::UsesTexCoordArray(int32_t unit) {
  bool result = false;
  RunOnRenderThread([&result, unit](RenderDevice* real) { result = real->UsesTexCoordArray(unit); });
  return result;
}

bool QueuedRenderDevice::UsesSecondTexCoordArrays() {
  bool result = false;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->UsesSecondTexCoordArrays(); });
  return result;
}

bool QueuedRenderDevice::UsesSecondTexCoordArray(int32_t unit) {
  bool result = false;
  RunOnRenderThread([&result, unit](RenderDevice* real) { result = real->UsesSecondTexCoordArray(unit); });
  return result;
}

void QueuedRenderDevice::NotifyContextChanged(void* context) {
  if (SyncDirect()) return real_->NotifyContextChanged(context);
  RingScope ring(*this);
  out_.Command(kCmdNotifyContextChanged);
  out_.Put(PointerRecord{context});
  CommitAndWait();
}

// --- Statistics ---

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

// --- Sizes, formats, native handles ---

void QueuedRenderDevice::SetTargetSize(int32_t width, int32_t height) {
  targetWidth_ = width;
  targetHeight_ = height;
  if (!queuing_) return real_->SetTargetSize(width, height);
  out_.Command(kCmdSetTargetSize);
  out_.Put(SizeRecord{width, height});
}

void QueuedRenderDevice::SetScreenSize(int32_t width, int32_t height) {
  targetWidth_ = screenWidth_ = width;
  targetHeight_ = screenHeight_ = height;
  if (!queuing_) return real_->SetScreenSize(width, height);
  out_.Command(kCmdSetScreenSize);
  out_.Put(SizeRecord{width, height});
}

int32_t QueuedRenderDevice::GetDefaultTargetFormat() { return real_->GetDefaultTargetFormat(); }
int32_t QueuedRenderDevice::GetDefaultHighRangeTargetFormat() { return real_->GetDefaultHighRangeTargetFormat(); }

void* QueuedRenderDevice::GetApiDeviceHandle() {
  void* result = nullptr;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->GetApiDeviceHandle(); });
  return result;
}

void* QueuedRenderDevice::GetApiTextureHandle(int32_t textureId) {
  void* result = nullptr;
  RunOnRenderThread([&result, textureId](RenderDevice* real) { result = real->GetApiTextureHandle(textureId); });
  return result;
}

// --- Compute: programs and constant buffers are client records whose real
// handles the render thread fills; structured buffers are the caller's ids ---

void QueuedRenderDevice::SetComputeOption(int32_t value) {
  if (!queuing_) return real_->SetComputeOption(value);
  out_.Command(kCmdSetComputeOption);
  out_.Put(value);
}

void QueuedRenderDevice::SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) {
  if (!queuing_) return real_->SetStructuredBufferData(buffer, data, size);
  if (size < 0) {
    RefuseCall("SetStructuredBufferData", size);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdSetStructuredBufferData);
  out_.Put(StructuredDataRecord{buffer, size});
  out_.ChunkedBlock(data, static_cast<uint32_t>(size));
}

void QueuedRenderDevice::GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) {
  if (SyncDirect()) return real_->GetStructuredBufferData(buffer, out, size);
  if (size < 0) {
    RefuseCall("GetStructuredBufferData", size);
    return;
  }
  RingScope ring(*this);
  out_.Command(kCmdGetStructuredBufferData);
  out_.Put(StructuredReadRecord{buffer, size, out});
  CommitAndWait();
}

void QueuedRenderDevice::CopyStructuredBufferCounter(StructuredBufferHandle source,
                                                     StructuredBufferHandle destination, int32_t byteOffset) {
  if (!queuing_) return real_->CopyStructuredBufferCounter(source, destination, byteOffset);
  out_.Command(kCmdCopyStructuredBufferCounter);
  out_.Put(StructuredCopyRecord{source, destination, byteOffset});
}

void QueuedRenderDevice::BindShaderWriteTexture(int32_t index, int32_t textureId) {
  if (!queuing_) return real_->BindShaderWriteTexture(index, textureId);
  out_.Command(kCmdBindShaderWriteTexture);
  out_.Put(IndexedValueRecord{index, textureId});
}

void QueuedRenderDevice::BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) {
  if (!queuing_) return real_->BindShaderWriteBuffer(index, buffer);
  out_.Command(kCmdBindShaderWriteBuffer);
  out_.Put(IndexedValueRecord{index, static_cast<int32_t>(buffer)});
}

void QueuedRenderDevice::ClearShaderWriteBindings() {
  if (!queuing_) return real_->ClearShaderWriteBindings();
  out_.Command(kCmdClearShaderWriteBindings);
}

ComputeProgramHandle QueuedRenderDevice::CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                                              int32_t codeSize) {
  if (outHandle != nullptr) *outHandle = nullptr;
  if (codeSize < 0 || (code == nullptr && codeSize != 0)) {
    RefuseCall("CreateComputeProgram", codeSize);
    return nullptr;
  }
  auto* proxy = ORRERY_NEW(ComputeProxy, kLabelDeviceObjects);
  if (proxy == nullptr) return nullptr;
  if (queuing_) {
    // The program must exist before a replay could use it.
    MarkNotRecordable();
    out_.Command(kCmdCreateComputeProgram);
    out_.Put(ComputeProgramRecord{proxy, codeSize});
    out_.ChunkedBlock(code, static_cast<uint32_t>(codeSize));
  } else {
    ComputeProgramHandle real = nullptr;
    real_->CreateComputeProgram(&real, code, codeSize);
    if (real == nullptr) {
      // Forwarding, the caller can learn that the device made nothing.
      ORRERY_DELETE(proxy, kLabelDeviceObjects);
      return nullptr;
    }
    proxy->realHandle = real;
  }
  auto* handle = reinterpret_cast<ComputeProgramHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void QueuedRenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) {
  if (program == nullptr || *program == nullptr) return;
  ComputeProxy* proxy = AsComputeProxy(*program);
  *program = nullptr;
  if (queuing_) {
    out_.Command(kCmdDestroyComputeProgram);
    out_.Put(PointerRecord{proxy});
    return;
  }
  auto real = static_cast<ComputeProgramHandle>(proxy->realHandle);
  real_->DestroyComputeProgram(&real);
  ORRERY_DELETE(proxy, kLabelDeviceObjects);
}

void QueuedRenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t sizes[],
                                                      ComputeConstantBufferHandle out[]) {
  if (out == nullptr) return;
  if (count < 0 || count > 16 || (count > 0 && sizes == nullptr)) {
    ClearComputeSlots(count, out);
    RefuseCall("CreateComputeConstantBuffers", count);
    return;
  }
  ComputeBuffersRecord record = {};
  record.count = count;
  for (int32_t i = 0; i < count; ++i) {
    auto* proxy = ORRERY_NEW(ComputeProxy, kLabelDeviceObjects);
    if (proxy != nullptr) proxy->size = sizes[i];
    record.proxies[i] = proxy;
    out[i] = reinterpret_cast<ComputeConstantBufferHandle>(proxy);
  }
  if (queuing_) {
    out_.Command(kCmdCreateComputeConstantBuffers);
    out_.Put(record);
    return;
  }
  ComputeConstantBufferHandle real[16] = {};
  real_->CreateComputeConstantBuffers(count, sizes, real);
  for (int32_t i = 0; i < count; ++i) {
    if (record.proxies[i] != nullptr) record.proxies[i]->realHandle = real[i];
  }
}

void QueuedRenderDevice::ClearComputeSlots(int32_t count, ComputeConstantBufferHandle buffers[]) {
  for (int32_t i = 0; buffers != nullptr && i < ComputeSlots(count); ++i) buffers[i] = nullptr;
}

void QueuedRenderDevice::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) {
  if (buffers == nullptr) return;
  const int32_t slots = ComputeSlots(count);
  ComputeBuffersRecord record = {};
  record.count = slots;
  for (int32_t i = 0; i < slots; ++i) record.proxies[i] = AsComputeProxy(buffers[i]);
  ClearComputeSlots(slots, buffers);
  if (queuing_) {
    out_.Command(kCmdDestroyComputeConstantBuffers);
    out_.Put(record);
    return;
  }
  ComputeConstantBufferHandle real[16] = {};
  for (int32_t i = 0; i < slots; ++i) {
    if (record.proxies[i] == nullptr) continue;
    real[i] = static_cast<ComputeConstantBufferHandle>(record.proxies[i]->realHandle);
    ORRERY_DELETE(record.proxies[i], kLabelDeviceObjects);
  }
  real_->DestroyComputeConstantBuffers(slots, real);
}

void QueuedRenderDevice::CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride,
                                                int32_t flags) {
  if (!queuing_) return real_->CreateStructuredBuffer(buffer, count, stride, flags);
  out_.Command(kCmdCreateStructuredBuffer);
  out_.Put(StructuredBufferRecord{buffer, count, stride, flags});
}

void QueuedRenderDevice::ReleaseStructuredBuffer(StructuredBufferHandle buffer) {
  if (!queuing_) return real_->ReleaseStructuredBuffer(buffer);
  out_.Command(kCmdReleaseStructuredBuffer);
  out_.Put(buffer);
}

void QueuedRenderDevice::UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16],
                                                      uint32_t dirtyMask, int32_t totalSize, const void* data,
                                                      const int32_t sizes[16], const int32_t offsets[16],
                                                      const int32_t bindIndices[16]) {
  const int32_t count = ComputeSlots(bufferCount);
  if (totalSize < 0 || (count > 0 && (buffers == nullptr || sizes == nullptr || offsets == nullptr ||
                                      bindIndices == nullptr))) {
    RefuseCall("UpdateComputeConstantBuffers", totalSize);
    return;
  }
  if (!queuing_) {
    ComputeConstantBufferHandle real[16] = {};
    for (int32_t i = 0; i < count; ++i) real[i] = RealConstantBuffer(buffers[i]);
    return real_->UpdateComputeConstantBuffers(count, real, dirtyMask, totalSize, data, sizes, offsets, bindIndices);
  }
  ConstantBufferUpdateRecord record = {};
  record.count = count;
  record.dirtyMask = dirtyMask;
  record.totalSize = totalSize;
  for (int32_t i = 0; i < count; ++i) {
    record.proxies[i] = AsComputeProxy(buffers[i]);
    record.sizes[i] = sizes[i];
    record.offsets[i] = offsets[i];
    record.bindIndices[i] = bindIndices[i];
  }
  out_.Command(kCmdUpdateComputeConstantBuffers);
  out_.Put(record);
  out_.ChunkedBlock(data, static_cast<uint32_t>(totalSize));
}

void QueuedRenderDevice::SetComputeResources(int32_t textureCount, const int32_t textureIds[16],
                                             const int32_t textureBindIndices[16], int32_t samplerCount,
                                             const int32_t samplerWords[16], int32_t bufferCount,
                                             const StructuredBufferHandle bufferHandles[16],
                                             const int32_t bufferBindIndices[16], int32_t writableCount,
                                             const StructuredBufferHandle writableBuffers[16],
                                             const int32_t writableTextureIds[16],
                                             const int32_t writableBindIndices[16]) {
  if (!queuing_) {
    return real_->SetComputeResources(textureCount, textureIds, textureBindIndices, samplerCount, samplerWords,
                                      bufferCount, bufferHandles, bufferBindIndices, writableCount, writableBuffers,
                                      writableTextureIds, writableBindIndices);
  }
  auto copy = [](auto* target, const auto* source, int32_t count) {
    for (int32_t i = 0; source != nullptr && i < count; ++i) target[i] = source[i];
  };
  ComputeResourcesRecord record = {};
  record.textureCount = ComputeSlots(textureCount);
  copy(record.textureIds, textureIds, record.textureCount);
  copy(record.textureBindIndices, textureBindIndices, record.textureCount);
  record.samplerCount = ComputeSlots(samplerCount);
  copy(record.samplerWords, samplerWords, record.samplerCount);
  record.bufferCount = ComputeSlots(bufferCount);
  copy(record.bufferHandles, bufferHandles, record.bufferCount);
  copy(record.bufferBindIndices, bufferBindIndices, record.bufferCount);
  record.writableCount = ComputeSlots(writableCount);
  copy(record.writableBuffers, writableBuffers, record.writableCount);
  copy(record.writableTextureIds, writableTextureIds, record.writableCount);
  copy(record.writableBindIndices, writableBindIndices, record.writableCount);
  out_.Command(kCmdSetComputeResources);
  out_.Put(record);
}

void QueuedRenderDevice::DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                                                int32_t groupsZ) {
  if (program == nullptr) return;
  if (!queuing_) return real_->DispatchComputeProgram(RealComputeProgram(program), groupsX, groupsY, groupsZ);
  out_.Command(kCmdDispatchComputeProgram);
  out_.Put(DispatchRecord{AsComputeProxy(program), groupsX, groupsY, groupsZ});
  out_.Commit();
}

void QueuedRenderDevice::DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  if (!queuing_) return real_->DrawWithoutVertexData(topology, vertexCount, instanceCount);
  out_.Command(kCmdDrawWithoutVertexData);
  out_.Put(DrawWithoutVertexDataRecord{topology, vertexCount, instanceCount});
}

void QueuedRenderDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                                       int32_t byteOffset) {
  if (!queuing_) return real_->DrawWithoutVertexDataIndirect(topology, argumentsBuffer, byteOffset);
  out_.Command(kCmdDrawWithoutVertexDataIndirect);
  out_.Put(IndirectDrawRecord{topology, argumentsBuffer, byteOffset});
}

void QueuedRenderDevice::ResetCameraState() {
  if (!queuing_) return real_->ResetCameraState();
  out_.Command(kCmdResetCameraState);
}

bool QueuedRenderDevice::IsCombinerStageSupported(int32_t stageOperation) {
  return real_->IsCombinerStageSupported(stageOperation);
}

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
    client->Destroy(true);
    return nullptr;
  }
  return client;
}

RenderDevice* CreateQueuedRenderDeviceOfKind(RendererKind kind, int32_t flags) {
  const bool reference = (flags & kCreateReferenceDevice) != 0;
  if ((flags & kCreateWithoutQueue) != 0) {
    SetRenderThreadingMode(kThreadingDirect);
    return CreateRenderDevice(kind, reference);
  }
  RenderDevice* real = CreateRenderDevice(kind, reference);
  if (real == nullptr) {
    SetRenderThreadingMode(kThreadingDirect);
    return nullptr;
  }
  return WrapInQueuedRenderDevice(real, (flags & kCreateRenderThread) != 0);
}

void RegisterQueuedRenderDevice() {
  SetQueuedRenderDeviceCreator(&CreateQueuedRenderDeviceOfKind);
  SetEndPassRecordingHook([](RenderDevice& device, StateCaptureRecord** out) {
    auto* queued = dynamic_cast<QueuedRenderDevice*>(&device);
    if (queued == nullptr) {
      device.EndStateCapture(nullptr);
      return false;
    }
    return queued->EndRecording(out);
  });
}

}  // namespace orrery
