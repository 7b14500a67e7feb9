#include "gfx/gl/queue/RenderCommandWorker.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/MemoryFence.h"
#include "core/threads/ThreadIds.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RecordedCommandBuffer.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

namespace {

constexpr const char* kUnknownCommandFormat =
    "The render thread read an unknown command %u (the command before it was %u)\n";
constexpr const char* kStreamMapFailed = "The render thread could not map a vertex stream to upload into";

constexpr const char* kRecordingTooDeep = "Recorded command buffers are replayed inside each other too deeply";
constexpr const char* kUnexpectedRecordingEnd = "The end of a recorded command buffer came outside any replay";

// How long WaitForFence sleeps between two looks at the executed fences.
constexpr double kFencePollSeconds = 0.0002;

template <typename Desc>
const void* RealStateOf(const void* record) {
  return record != nullptr ? static_cast<const StateObjectRecord<Desc>*>(record)->realHandle : nullptr;
}

GpuVertexBuffer* RealBufferOf(const BufferProxy* cell) { return cell != nullptr ? cell->realBuffer : nullptr; }

}  // namespace

RenderCommandWorker::RenderCommandWorker(RingBuffer* commandRing) : commandRing_(commandRing) {
  ringStack_.readers[0].SetBuffer(commandRing, false);
  statsSnapshot_.Reset();
}

RenderCommandWorker::~RenderCommandWorker() {
  if (thread_ != nullptr) {
    thread_->WaitForExit(false);
    delete thread_;
    thread_ = nullptr;
    // The render thread gave the context back at its end; the real device
    // is destroyed where it was made.
    if (real_ != nullptr) real_->ClaimDeviceForThread();
  }
  RecordRenderThreadOwner();
  if (real_ != nullptr) {
    if (GetDeviceBehindQueue() == real_) {
      DestroyRealRenderDevice();
    } else {
      real_->Destroy(true);
    }
    real_ = nullptr;
  }
  std::free(staging_);
}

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
  if (real_->GetRendererKind() == kRendererD3D11) presentSemaphore_.Signal();
  return true;
}

void* RenderCommandWorker::ThreadMain(void* data) {
  auto* worker = static_cast<RenderCommandWorker*>(data);
  worker->real_->ClaimDeviceForThread();
  RecordRenderThreadOwner();
  worker->real_->SetRenderThreadMode(true);
  worker->doneSemaphore_.Signal();
  while (!worker->quit_) {
    if (!worker->ExecuteCommand()) break;
  }
  // The context goes back so that the destroying thread can take it.
  worker->real_->ReturnDeviceFromThread();
  return nullptr;
}

void RenderCommandWorker::WaitForFence(int32_t fence) {
  while (fence - executedFence_.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(std::chrono::duration<double>(kFencePollSeconds));
}

void RenderCommandWorker::CopyFrameStats(DeviceFrameStats& out) {
  statsLock_.Lock();
  out = statsSnapshot_;
  statsLock_.Unlock();
}

bool RenderCommandWorker::ExecuteCommand(CommandReaderStack& stack) {
  uint32_t id = 0;
  if (!stack.Current().Command(id)) {
    // A recording that ends without its end command: leave it.
    if (stack.depth > 0) {
      PopRecording(stack);
      return true;
    }
    return false;
  }
  Perform(id, stack);
  lastCommand_ = id;
  return true;
}

void RenderCommandWorker::PushRecording(CommandReaderStack& stack, RecordedCommandBuffer* buffer,
                                        bool holdsReference) {
  if (buffer == nullptr) return;
  if (stack.depth >= CommandReaderStack::kDepth) {
    ReportError(kRecordingTooDeep, stack.depth, __FILE__, __LINE__, kReportError);
    if (holdsReference) buffer->Release();
    return;
  }
  ++stack.depth;
  stack.views[stack.depth].InitView(buffer->Bytes(), buffer->Size());
  stack.readers[stack.depth].SetBuffer(&stack.views[stack.depth], true);
  stack.held[stack.depth] = holdsReference ? buffer : nullptr;
}

void RenderCommandWorker::PopRecording(CommandReaderStack& stack) {
  if (stack.depth <= 0) {
    ReportError(kUnexpectedRecordingEnd, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  RecordedCommandBuffer* held = stack.held[stack.depth];
  stack.held[stack.depth] = nullptr;
  stack.views[stack.depth].InitView(nullptr, 0);
  --stack.depth;
  if (held != nullptr) held->Release();
}

bool RenderCommandWorker::GrowStaging(uint32_t bytes) {
  if (bytes <= stagingSize_) return true;
  void* grown = std::realloc(staging_, bytes);
  if (grown == nullptr) return false;
  staging_ = static_cast<uint8_t*>(grown);
  stagingSize_ = bytes;
  return true;
}

void RenderCommandWorker::PlayOnThisThread(RecordedCommandBuffer* buffer) {
  if (buffer == nullptr) return;
  CommandReaderStack stack;
  buffer->AddReference();
  PushRecording(stack, buffer, true);
  while (stack.depth > 0 && ExecuteCommand(stack)) {
  }
}

void RenderCommandWorker::Perform(uint32_t id, CommandReaderStack& stack) {
  RenderDevice* real = real_;
  CommandReader& in_ = stack.Current();
  switch (id) {
    case kCmdForgetCachedState: real->ForgetCachedState(); break;
    case kCmdSetMaxQueuedFrames: real->SetMaxQueuedFrames(in_.Get<int32_t>()); break;
    case kCmdClear: {
      const ClearRecord r = in_.Get<ClearRecord>();
      real->Clear(r.flags, r.color, r.depth, r.stencil);
      in_.Release();
      break;
    }
    case kCmdSetReverseWinding: real->SetReverseWinding(in_.Get<int32_t>() != 0); break;
    case kCmdSetFlipProjectionY: real->SetFlipProjectionY(in_.Get<int32_t>() != 0); break;
    case kCmdCreateBlendState: {
      auto* record = const_cast<StateObjectRecord<BlendStateDesc>*>(
          static_cast<const StateObjectRecord<BlendStateDesc>*>(in_.Get<PointerRecord>().pointer));
      record->realHandle = real->CreateBlendState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateDepthState: {
      auto* record = const_cast<StateObjectRecord<DepthStateDesc>*>(
          static_cast<const StateObjectRecord<DepthStateDesc>*>(in_.Get<PointerRecord>().pointer));
      record->realHandle = real->CreateDepthState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateStencilState: {
      auto* record = const_cast<StateObjectRecord<StencilStateDesc>*>(
          static_cast<const StateObjectRecord<StencilStateDesc>*>(in_.Get<PointerRecord>().pointer));
      record->realHandle = real->CreateStencilState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdCreateRasterState: {
      auto* record = const_cast<StateObjectRecord<RasterStateDesc>*>(
          static_cast<const StateObjectRecord<RasterStateDesc>*>(in_.Get<PointerRecord>().pointer));
      record->realHandle = real->CreateRasterState(&record->desc);
      in_.Release();
      break;
    }
    case kCmdSetBlendState: {
      const BlendSetRecord r = in_.Get<BlendSetRecord>();
      real->SetBlendState(static_cast<BlendStateHandle>(RealStateOf<BlendStateDesc>(r.record)), r.alphaReference);
      break;
    }
    case kCmdSetDepthState:
      real->SetDepthState(static_cast<DepthStateHandle>(RealStateOf<DepthStateDesc>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdSetStencilState: {
      const StencilSetRecord r = in_.Get<StencilSetRecord>();
      real->SetStencilState(static_cast<StencilStateHandle>(RealStateOf<StencilStateDesc>(r.record)), r.reference);
      break;
    }
    case kCmdSetRasterState:
      real->SetRasterState(
          static_cast<RasterStateHandle>(RealStateOf<RasterStateDesc>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdSetLineFillMode: real->SetLineFillMode(in_.Get<int32_t>() != 0); break;
    case kCmdSetWorldMatrix: real->SetWorldMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetViewMatrix: real->SetViewMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetProjectionMatrix: real->SetProjectionMatrix(in_.Get<MatrixRecord>().m); break;
    case kCmdSetNormalizationMode: {
      const NormalizationRecord r = in_.Get<NormalizationRecord>();
      real->SetNormalizationMode(r.mode, r.mirrored != 0);
      break;
    }
    case kCmdSetLightingState: {
      const LightingRecord r = in_.Get<LightingRecord>();
      real->SetLightingState(r.lighting != 0, r.separateSpecular != 0, r.colorMaterialMode);
      break;
    }
    case kCmdSetMaterial: {
      const MaterialRecord r = in_.Get<MaterialRecord>();
      real->SetMaterial(r.ambient, r.diffuse, r.specular, r.emissive, r.shininess);
      break;
    }
    case kCmdSetColor: real->SetColor(in_.Get<Vector4Record>().v); break;
    case kCmdSetViewport: {
      const RectRecord r = in_.Get<RectRecord>();
      real->SetViewport(r.x, r.y, r.width, r.height);
      break;
    }
    case kCmdSetScissorRect: {
      const RectRecord r = in_.Get<RectRecord>();
      real->SetScissorRect(r.x, r.y, r.width, r.height);
      break;
    }
    case kCmdDisableScissor: real->DisableScissor(); break;
    case kCmdCreateTextureCombiners: {
      const CombinerCreateRecord r = in_.Get<CombinerCreateRecord>();
      real->CreateTextureCombiners(&r.proxy->realHandle, r.stageCount, r.proxy->stages, nullptr, r.litOrColored != 0,
                                   r.separateSpecular != 0);
      break;
    }
    case kCmdDestroyTextureCombiners: {
      auto* proxy = static_cast<ProgramProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (proxy != nullptr) {
        real->DestroyTextureCombiners(&proxy->realHandle);
        if (proxy->stages != nullptr) ORRERY_FREE(proxy->stages, kLabelDeviceObjects);
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdApplyResolvedTextureCombiners: {
      auto* proxy = static_cast<ProgramProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      const uint32_t count = proxy != nullptr ? static_cast<uint32_t>(proxy->stageCount) : 0;
      // Both arrays travel in one item: read in place, they stay valid until
      // this command is done.
      const uint8_t* bytes = in_.Bytes((sizeof(DeviceTextureRecord) + sizeof(CombinerExtraValue)) * count);
      if (proxy != nullptr && proxy->realHandle != nullptr && bytes != nullptr) {
        real->ApplyResolvedTextureCombiners(
            proxy->realHandle, reinterpret_cast<const DeviceTextureRecord*>(bytes),
            reinterpret_cast<const CombinerExtraValue*>(bytes + sizeof(DeviceTextureRecord) * count));
      }
      break;
    }
    case kCmdSetTexture: {
      const TextureRecord r = in_.Get<TextureRecord>();
      real->SetTexture(r.shaderStage, r.unit, r.samplerIndex, r.textureId, r.dimension, r.mipBias);
      break;
    }
    case kCmdApplySamplerSettings: {
      const SamplerRecord r = in_.Get<SamplerRecord>();
      real->ApplySamplerSettings(r.textureId, r.dimension, r.filterMode, r.wrapMode, r.anisoLevel, r.hasMipMaps != 0,
                                 r.textureFlag);
      in_.Release();
      break;
    }
    case kCmdSetTexCoordTransform: {
      const TexCoordTransformRecord r = in_.Get<TexCoordTransformRecord>();
      real->SetTexCoordTransform(r.unit, r.dimension, r.texGenMode, r.identity != 0, r.matrix);
      break;
    }
    case kCmdSetPropertyOverrides: {
      const PropertyOverridesRecord r = in_.Get<PropertyOverridesRecord>();
      if (r.entryCount == ~0u) {
        real->SetPropertyOverrides(nullptr);
        break;
      }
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
      const CreateGpuProgramRecord r = in_.Get<CreateGpuProgramRecord>();
      *r.result = real->CreateGpuProgram(r.owner, *r.text, r.errors);
      FullMemoryFence();
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdSetResolvedGpuPrograms: {
      const ResolvedProgramsRecord r = in_.Get<ResolvedProgramsRecord>();
      void* blocks[kProgramStageCount] = {};
      uint32_t total = 0;
      for (uint32_t size : r.blockSizes) total += AlignCommandSize(size);
      // The value blocks follow one another in one item.
      uint8_t* bytes = const_cast<uint8_t*>(in_.Bytes(total));
      uint32_t offset = 0;
      for (int32_t stage = 0; stage < kProgramStageCount && bytes != nullptr; ++stage) {
        if (r.blockSizes[stage] == 0) continue;
        blocks[stage] = bytes + offset;
        offset += AlignCommandSize(r.blockSizes[stage]);
      }
      real->SetResolvedGpuPrograms(r.programs, blocks);
      break;
    }
    case kCmdPrepareGpuProgramLayout: {
      const PrepareLayoutRecord r = in_.Get<PrepareLayoutRecord>();
      real->PrepareGpuProgramLayout(r.program, r.variant);
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdReleaseProgramConstantBlock:
      real->ReleaseProgramConstantBlock(
          static_cast<ProgramConstantBlockHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdCreateProgramConstantBlock: {
      const ConstantBlockRecord r = in_.Get<ConstantBlockRecord>();
      real->CreateProgramConstantBlock(r.block, r.byteSize);
      break;
    }
    case kCmdTurnOffLightsFrom: real->TurnOffLightsFrom(in_.Get<int32_t>()); break;
    case kCmdSetLight: {
      const LightRecord r = in_.Get<LightRecord>();
      real->SetLight(r.index, r.hasLight != 0 ? &r.light : nullptr);
      break;
    }
    case kCmdSetAmbientLight: real->SetAmbientLight(in_.Get<Vector4Record>().v); break;
    case kCmdConfigureFog: {
      const FogDesc fog = in_.Get<FogDesc>();
      real->ConfigureFog(&fog);
      break;
    }
    case kCmdTurnOffFog: real->TurnOffFog(); break;
    case kCmdCreateColorTargetSurface: {
      const ColorSurfaceRecord r = in_.Get<ColorSurfaceRecord>();
      real->CreateColorTargetSurface(&r.proxy->realHandle, r.textureId, r.width, r.height, r.depth, r.format,
                                     r.dimension, r.flags);
      in_.Release();
      break;
    }
    case kCmdCreateDepthTargetSurface: {
      const DepthSurfaceRecord r = in_.Get<DepthSurfaceRecord>();
      real->CreateDepthTargetSurface(&r.proxy->realHandle, r.textureId, r.width, r.height, r.depthFormat, r.flags);
      in_.Release();
      break;
    }
    case kCmdDestroyTargetSurface: {
      auto* proxy = static_cast<SurfaceProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (proxy != nullptr) {
        real->DestroyTargetSurface(&proxy->realHandle);
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      in_.Release();
      break;
    }
    case kCmdDiscardTargetSurface:
      real->DiscardTargetSurface(
          RealSurface(reinterpret_cast<TargetSurfaceHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer))));
      in_.Release();
      break;
    case kCmdBindTargetSurfaces: {
      const BindTargetsRecord r = in_.Get<BindTargetsRecord>();
      TargetSurfaceHandle colors[4] = {};
      for (int32_t i = 0; i < 4; ++i) colors[i] = r.color[i] != nullptr ? r.color[i]->realHandle : nullptr;
      TargetSurfaceHandle depth = r.depth != nullptr ? r.depth->realHandle : nullptr;
      if (r.simple != 0) {
        real->BindTargetSurfacesSimple(r.colorCount, colors, depth, r.mipLevel);
      } else {
        real->BindTargetSurfaces(r.colorCount, colors, depth, r.mipLevel, r.faceAndFlags);
      }
      in_.Release();
      break;
    }
    case kCmdResolveTargetSurface: {
      const ResolveRecord r = in_.Get<ResolveRecord>();
      real->ResolveTargetSurface(r.color != nullptr ? r.color->realHandle : nullptr,
                                 r.depth != nullptr ? r.depth->realHandle : nullptr);
      in_.Release();
      break;
    }
    case kCmdSetTargetSurfaceFlags: {
      const SurfaceFlagsRecord r = in_.Get<SurfaceFlagsRecord>();
      real->SetTargetSurfaceFlags(r.surface != nullptr ? r.surface->realHandle : nullptr, r.value, r.keepMask);
      in_.Release();
      break;
    }
    case kCmdLoadTexture2DData: {
      const Texture2DRecord r = in_.Get<Texture2DRecord>();
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.dataSize) : 0, staging_,
                                              stagingSize_);
      real->LoadTexture2DData(r.textureId, r.dimension, r.hasData != 0 ? data : nullptr, r.dataSize, r.width, r.height,
                              r.format, r.mipCount, r.uploadFlags, r.skipMips, r.usage, r.colorSpace);
      in_.Release();
      break;
    }
    case kCmdUpdateTexture2DRegion: {
      const TextureRegionRecord r = in_.Get<TextureRegionRecord>();
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.dataSize) : 0, staging_,
                                              stagingSize_);
      real->UpdateTexture2DRegion(r.textureId, r.hasData != 0 ? data : nullptr, r.dataSize, r.mip, r.x, r.y, r.width,
                                  r.height, r.format, r.colorSpace);
      in_.Release();
      break;
    }
    case kCmdLoadCubeTextureData: {
      const CubeTextureRecord r = in_.Get<CubeTextureRecord>();
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.totalSize) : 0, staging_,
                                              stagingSize_);
      real->LoadCubeTextureData(r.textureId, r.hasData != 0 ? data : nullptr, r.totalSize, r.faceSize, r.edge,
                                r.format, r.mipCount, r.uploadFlags, r.colorSpace);
      in_.Release();
      break;
    }
    case kCmdLoadVolumeTextureData: {
      const VolumeTextureRecord r = in_.Get<VolumeTextureRecord>();
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.dataSize) : 0, staging_,
                                              stagingSize_);
      real->LoadVolumeTextureData(r.textureId, r.hasData != 0 ? data : nullptr, r.dataSize, r.width, r.height,
                                  r.depth, r.format, r.mipCount, r.uploadFlags);
      in_.Release();
      break;
    }
    case kCmdReleaseTexture:
      real->ReleaseTexture(in_.Get<int32_t>());
      in_.Release();
      break;
    case kCmdFreeTextureId: real->FreeTextureId(in_.Get<int32_t>()); break;
    case kCmdBeginFrame: real->BeginFrame(); break;
    case kCmdEndFrame: real->EndFrame(); break;
    case kCmdPresentFrame: {
      const PresentRecord r = in_.Get<PresentRecord>();
      real->PresentFrame();
      in_.Release();
      lastPresentedFrame_.store(r.frame, std::memory_order_release);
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
      executedFence_.fetch_add(1, std::memory_order_acq_rel);
      break;
    case kCmdAddRecordedVertex: {
      const Float3Record r = in_.Get<Float3Record>();
      real->AddRecordedVertex(r.x, r.y, r.z);
      in_.Release();
      break;
    }
    case kCmdSetRecordedNormal: {
      const Float3Record r = in_.Get<Float3Record>();
      real->SetRecordedNormal(r.x, r.y, r.z);
      break;
    }
    case kCmdSetRecordedColor: {
      const Float4Record r = in_.Get<Float4Record>();
      real->SetRecordedColor(r.x, r.y, r.z, r.w);
      break;
    }
    case kCmdSetRecordedTexCoordAllUnits: {
      const Float3Record r = in_.Get<Float3Record>();
      real->SetRecordedTexCoordAllUnits(r.x, r.y, r.z);
      break;
    }
    case kCmdSetRecordedTexCoord: {
      const TexCoordRecord r = in_.Get<TexCoordRecord>();
      real->SetRecordedTexCoord(r.unit, r.s, r.t, r.r);
      break;
    }
    case kCmdBeginRecordedPrimitives:
      real->BeginRecordedPrimitives(static_cast<PrimitiveTopology>(in_.Get<int32_t>()));
      break;
    case kCmdEndRecordedPrimitives:
      real->EndRecordedPrimitives();
      in_.Release();
      break;
    case kCmdCopyPixelsToImage: {
      const CopyPixelsRecord r = in_.Get<CopyPixelsRecord>();
      *r.result = real->CopyPixelsToImage(r.x, r.y, r.width, r.height, r.image) ? 1 : 0;
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdCopyPixelsToTextureImage: {
      const CopyPixelsToTextureRecord r = in_.Get<CopyPixelsToTextureRecord>();
      *r.result = real->CopyPixelsToTextureImage(r.x, r.y, r.width, r.height, r.destination, r.destinationX,
                                                 r.destinationY)
                      ? 1
                      : 0;
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdCopyFramebufferToTargetSurface: {
      const CopyFramebufferRecord r = in_.Get<CopyFramebufferRecord>();
      real->CopyFramebufferToTargetSurface(r.color != nullptr ? r.color->realHandle : nullptr,
                                           r.depth != nullptr ? r.depth->realHandle : nullptr, r.x, r.y, r.width,
                                           r.height);
      in_.Release();
      break;
    }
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
      statsLock_.Lock();
      statsSnapshot_ = real->GetFrameStats();
      statsLock_.Unlock();
      break;
    case kCmdSetFramebufferSrgbConversion: real->SetFramebufferSrgbConversion(in_.Get<int32_t>() != 0); break;
    case kCmdQuit:
      quit_ = true;
      in_.Release();
      doneSemaphore_.Signal();
      break;
    case kCmdUpdateVertexData: {
      const VertexDataRecord r = in_.Get<VertexDataRecord>();
      VertexBufferData data = {};
      data.layout = r.layout;
      data.dataSize = r.dataSize;
      data.vertexCount = r.vertexCount;
      data.data = r.hasData != 0 ? in_.AdaptiveBlock(r.dataSize, staging_, stagingSize_) : nullptr;
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->UpdateVertexData(data);
      in_.Release();
      break;
    }
    case kCmdUpdateIndexData: {
      const IndexDataRecord r = in_.Get<IndexDataRecord>();
      const uint32_t bytes = r.hasIndices != 0 && r.indexCount > 0 ? static_cast<uint32_t>(r.indexCount) * 2u : 0;
      const uint8_t* indices = in_.AdaptiveBlock(bytes, staging_, stagingSize_);
      IndexBufferData data = {};
      data.indices = r.hasIndices != 0 ? reinterpret_cast<const uint16_t*>(indices) : nullptr;
      data.indexCount = r.indexCount;
      data.topologyMask = r.topologyMask;
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->UpdateIndexData(data);
      in_.Release();
      break;
    }
    case kCmdDrawIndexed: {
      const DrawIndexedRecord r = in_.Get<DrawIndexedRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) {
        buffer->DrawIndexed(r.layout, r.firstIndexByteOffset, r.indexCount, static_cast<PrimitiveTopology>(r.topology),
                            r.firstVertex, r.vertexCount);
      }
      in_.Release();
      break;
    }
    case kCmdDrawCustomIndexed: {
      const DrawCustomIndexedRecord r = in_.Get<DrawCustomIndexedRecord>();
      const uint32_t bytes = r.indexCount > 0 ? static_cast<uint32_t>(r.indexCount) * 2u : 0;
      if (bytes > stagingSize_) {
        void* grown = std::realloc(staging_, bytes);
        if (grown != nullptr) {
          staging_ = static_cast<uint8_t*>(grown);
          stagingSize_ = bytes;
        }
      }
      const bool haveRoom = bytes <= stagingSize_;
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      GpuVertexBuffer* buffer = RealBufferOf(r.buffer);
      if (buffer != nullptr && haveRoom) {
        buffer->DrawCustomIndexed(r.layout, reinterpret_cast<const uint16_t*>(staging_), r.indexCount,
                                  static_cast<PrimitiveTopology>(r.topology), r.lowestVertex, r.vertexEnd,
                                  r.vertexCountForStatistics);
      }
      break;
    }
    case kCmdRecreateVertexBuffer:
      if (GpuVertexBuffer* buffer = RealBufferOf(static_cast<const BufferProxy*>(in_.Get<PointerRecord>().pointer))) {
        buffer->RecreateAfterContextLoss();
      }
      break;
    case kCmdUploadMappedStream: {
      const StreamUploadRecord r = in_.Get<StreamUploadRecord>();
      in_.Release();
      GpuVertexBuffer* buffer = RealBufferOf(r.buffer);
      VertexStreamMapping mapping = {};
      bool mapped = false;
      if (buffer != nullptr && real->IsDeviceValid()) {
        mapped = buffer->MapStream(mapping, r.stream);
        if (!mapped) ReportError(kStreamMapFailed, r.stream, __FILE__, __LINE__, kReportError);
      }
      // A mapping smaller than the bytes sent takes what fits.
      const uint32_t room = mapped ? mapping.stride * mapping.vertexCount : 0;
      if (mapped && room >= r.byteCount) {
        in_.ChunkedBlock(mapping.data, r.byteCount);
      } else {
        in_.ChunkedBlock(nullptr, r.byteCount);
      }
      if (mapped) buffer->UnmapStream(r.stream);
      break;
    }
    case kCmdSetStreamMode: {
      const StreamModeRecord r = in_.Get<StreamModeRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->SetStreamMode(r.stream, static_cast<uint8_t>(r.mode));
      break;
    }
    case kCmdSetIndicesDynamic: {
      const IndicesDynamicRecord r = in_.Get<IndicesDynamicRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->SetIndicesDynamic(r.dynamic != 0);
      break;
    }
    case kCmdCreateVertexBuffer: {
      auto* cell = static_cast<BufferProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (cell != nullptr) cell->realBuffer = real->CreateVertexBuffer();
      break;
    }
    case kCmdDeleteVertexBuffer: {
      auto* cell = static_cast<BufferProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (cell != nullptr) {
        real->DeleteVertexBuffer(cell->realBuffer);
        ORRERY_DELETE(cell, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdDynamicChunk: {
      const DynamicChunkRecord r = in_.Get<DynamicChunkRecord>();
      DynamicVertexBufferBase* dynamic = real->GetDynamicVertexBuffer();
      void* vertices = nullptr;
      uint16_t* indices = nullptr;
      const bool got = dynamic != nullptr &&
                       dynamic->GetChunk(r.channelMask, r.vertexCount, r.indexCount, r.primitiveKind, &vertices,
                                         r.indexCount != 0 ? &indices : nullptr);
      if (!got) {
        vertices = nullptr;
        indices = nullptr;
      }
      const bool strideMatches = got && dynamic->GetStride() == r.stride;
      in_.ChunkedBlock(strideMatches ? vertices : nullptr,
                       static_cast<uint32_t>(r.vertexCount) * static_cast<uint32_t>(r.stride));
      if (r.indexCount != 0) in_.ChunkedBlock(strideMatches ? indices : nullptr, static_cast<uint32_t>(r.indexCount) * 2u);
      if (got) dynamic->ReleaseChunk(strideMatches ? r.vertexCount : 0, strideMatches ? r.indexCount : 0);
      in_.Release();
      break;
    }
    case kCmdDrawDynamicChunk: {
      const VertexBatchLayout layout = in_.Get<VertexBatchLayout>();
      if (DynamicVertexBufferBase* dynamic = real->GetDynamicVertexBuffer()) dynamic->DrawChunk(layout);
      in_.Release();
      break;
    }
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
    case kCmdSetComputeOption: real->SetComputeOption(in_.Get<int32_t>()); break;
    case kCmdSetStructuredBufferData: {
      const StructuredDataRecord r = in_.Get<StructuredDataRecord>();
      const uint32_t bytes = static_cast<uint32_t>(r.size > 0 ? r.size : 0);
      const bool haveRoom = GrowStaging(bytes);
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      if (haveRoom) real->SetStructuredBufferData(r.buffer, staging_, r.size);
      break;
    }
    case kCmdGetStructuredBufferData: {
      const StructuredReadRecord r = in_.Get<StructuredReadRecord>();
      in_.Release();
      real->GetStructuredBufferData(r.buffer, r.destination, r.size);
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
      real->BindShaderWriteBuffer(r.index, static_cast<StructuredBufferHandle>(r.value));
      break;
    }
    case kCmdClearShaderWriteBindings: real->ClearShaderWriteBindings(); break;
    case kCmdCreateComputeProgram: {
      const ComputeProgramRecord r = in_.Get<ComputeProgramRecord>();
      const uint32_t bytes = static_cast<uint32_t>(r.codeSize > 0 ? r.codeSize : 0);
      const bool haveRoom = GrowStaging(bytes);
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      if (r.proxy != nullptr && haveRoom) {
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
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdCreateComputeConstantBuffers: {
      const ComputeBuffersRecord r = in_.Get<ComputeBuffersRecord>();
      in_.Release();
      const int32_t count = ComputeSlots(r.count);
      int32_t sizes[16] = {};
      ComputeConstantBufferHandle handles[16] = {};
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
      if (!haveRoom) break;
      const int32_t count = ComputeSlots(r.count);
      ComputeConstantBufferHandle handles[16] = {};
      for (int32_t i = 0; i < count; ++i) {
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
      real->SetComputeResources(ComputeSlots(r.textureCount), r.textureIds, r.textureBindIndices,
                                ComputeSlots(r.samplerCount), r.samplerWords, ComputeSlots(r.bufferCount),
                                r.bufferHandles, r.bufferBindIndices, ComputeSlots(r.writableCount),
                                r.writableBuffers, r.writableTextureIds, r.writableBindIndices);
      break;
    }
    case kCmdDispatchComputeProgram: {
      const DispatchRecord r = in_.Get<DispatchRecord>();
      in_.Release();
      if (r.program != nullptr) {
        real->DispatchComputeProgram(static_cast<ComputeProgramHandle>(r.program->realHandle), r.groupsX, r.groupsY,
                                     r.groupsZ);
      }
      break;
    }
    case kCmdDrawWithoutVertexDataIndirect: {
      const IndirectDrawRecord r = in_.Get<IndirectDrawRecord>();
      real->DrawWithoutVertexDataIndirect(r.topology, r.argumentsBuffer, r.byteOffset);
      break;
    }
    case kCmdDrawWithoutVertexData: {
      const DrawWithoutVertexDataRecord r = in_.Get<DrawWithoutVertexDataRecord>();
      real->DrawWithoutVertexData(r.topology, r.vertexCount, r.instanceCount);
      break;
    }
    case kCmdSetInverseUniformScale: real->SetInverseUniformScale(in_.Get<float>()); break;
    case kCmdResetCameraState: real->ResetCameraState(); break;
    case kCmdPrepareDraw: real->PrepareDraw(in_.Get<int32_t>() != 0); break;
    case kCmdSetTargetSize: {
      const SizeRecord r = in_.Get<SizeRecord>();
      real->SetTargetSize(r.width, r.height);
      break;
    }
    case kCmdSetScreenSize: {
      const SizeRecord r = in_.Get<SizeRecord>();
      real->SetScreenSize(r.width, r.height);
      break;
    }
    case kCmdReleaseMeshBuffers:
      real->ReleaseMeshBuffers(static_cast<MeshBuffersHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer)));
      break;
    case kCmdPlayRecording: {
      const PlayRecordingRecord r = in_.Get<PlayRecordingRecord>();
      if (r.valueBytes != 0) {
        // This replay's values go into the recorded bytes right before they
        // are read; each pending replay carries its own.
        const uint8_t* values = in_.Bytes(r.valueBytes);
        if (values != nullptr && r.buffer != nullptr) r.buffer->StoreReplayValues(values, r.valueBytes);
        in_.Release();
      }
      PushRecording(stack, r.buffer, r.takesReference != 0);
      break;
    }
    case kCmdEndOfRecording: PopRecording(stack); break;
    case kCmdRunOnRenderThread: {
      const RunOnRenderThreadRecord r = in_.Get<RunOnRenderThreadRecord>();
      in_.Release();
      if (r.fn != nullptr) r.fn(real, r.context);
      doneSemaphore_.Signal();
      break;
    }
    default:
      unknownCommands_.fetch_add(1, std::memory_order_acq_rel);
      LogPrintf(kUnknownCommandFormat, id, lastCommand_);
      ReportError("The render thread read an unknown command", static_cast<int32_t>(id), __FILE__, __LINE__,
                  kReportError);
      break;
  }
}

}  // namespace orrery
