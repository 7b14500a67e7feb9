// The render thread's side of the target and texture commands
// (QueuedTargetsAndTextures.cpp writes them).
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDevice.h"

namespace orrery {

// Performs the clear, target surface, texture and pixel copy commands on the real device. The
// client knows a surface by a SurfaceProxy; creation stores the real handle in it, and later
// commands take the handle from it when they run, so stream order alone guarantees that it is
// there. Texture data follows its record and is fetched through the reader, with a staging buffer
// shared by the upload cases. Only the two pixel copies have a caller waiting: they write its
// result and then signal.
void RenderCommandWorker::PerformTargetsAndTextures(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdClear: {
      const ClearRecord r = in_.Get<ClearRecord>();
      real->Clear(r.flags, r.color, r.depth, r.stencil);
      in_.Release();
      break;
    }
    case kCmdSetTexture: {
      const TextureRecord r = in_.Get<TextureRecord>();
      real->SetTexture(r.shaderStage, r.unit, r.samplerIndex, r.textureId, r.dimension, r.mipBias);
      break;
    }
    case kCmdApplySamplerSettings: {
      const SamplerRecord r = in_.Get<SamplerRecord>();
      // hasMipMaps travels as an integer and becomes a bool; the other settings go on as recorded.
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
    case kCmdCreateColorTargetSurface: {
      const ColorSurfaceRecord r = in_.Get<ColorSurfaceRecord>();
      // The device writes the handle into the client's proxy. The proxy must stay alive until
      // then, which holds when its destruction is queued behind this command.
      real->CreateColorTargetSurface(&r.proxy->realHandle, r.textureId, r.width, r.height, r.depth, r.format,
                                     r.dimension, r.flags);
      in_.Release();
      break;
    }
    case kCmdCreateDepthTargetSurface: {
      const DepthSurfaceRecord r = in_.Get<DepthSurfaceRecord>();
      // Depth surfaces use the same kind of proxy as colour ones, so one destroy command serves
      // both.
      real->CreateDepthTargetSurface(&r.proxy->realHandle, r.textureId, r.width, r.height, r.depthFormat, r.flags);
      in_.Release();
      break;
    }
    case kCmdDestroyTargetSurface: {
      auto* proxy = static_cast<SurfaceProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      // Destroying a null surface does nothing. Otherwise the device object goes before the proxy,
      // since the device is given the address of the handle inside it. Commands queued earlier
      // that name the proxy have already run.
      if (proxy != nullptr) {
        real->DestroyTargetSurface(&proxy->realHandle);
        ORRERY_DELETE(proxy, kLabelDeviceObjects);
      }
      in_.Release();
      break;
    }
    case kCmdDiscardTargetSurface:
      // The queued pointer is the client's handle for the surface; RealSurface turns it into the
      // one the device knows.
      real->DiscardTargetSurface(
          RealSurface(reinterpret_cast<TargetSurfaceHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer))));
      in_.Release();
      break;
    case kCmdBindTargetSurfaces: {
      const BindTargetsRecord r = in_.Get<BindTargetsRecord>();
      TargetSurfaceHandle colors[4] = {};
      // All four slots are translated whatever colorCount says, so the writer must set unused ones
      // to null. With two targets, slots 0 and 1 get real handles and slots 2 and 3 stay null.
      for (int32_t i = 0; i < 4; ++i) colors[i] = r.color[i] != nullptr ? r.color[i]->realHandle : nullptr;
      TargetSurfaceHandle depth = r.depth != nullptr ? r.depth->realHandle : nullptr;
      // The simple form has no face and flags argument, so r.faceAndFlags is ignored on this path.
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
      // Either side may be missing; a null proxy reaches the device as a null handle.
      real->ResolveTargetSurface(r.color != nullptr ? r.color->realHandle : nullptr,
                                 r.depth != nullptr ? r.depth->realHandle : nullptr);
      in_.Release();
      break;
    }
    case kCmdSetTargetSurfaceFlags: {
      const SurfaceFlagsRecord r = in_.Get<SurfaceFlagsRecord>();
      // The value and the mask are passed on together; combining them with the surface's present
      // flags is left to the device.
      real->SetTargetSurfaceFlags(r.surface != nullptr ? r.surface->realHandle : nullptr, r.value, r.keepMask);
      in_.Release();
      break;
    }
    case kCmdLoadTexture2DData: {
      const Texture2DRecord r = in_.Get<Texture2DRecord>();
      // Without data, zero bytes are asked for. The staging members are handed to the other
      // uploads as well, so the bytes may lie in memory that the next upload reuses, and the
      // device must be done with them when its call returns.
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.dataSize) : 0, staging_,
                                              stagingSize_);
      // The size is passed even without data: with hasData 0 and dataSize 4096, no bytes are read
      // and the device gets null together with 4096.
      real->LoadTexture2DData(r.textureId, r.dimension, r.hasData != 0 ? data : nullptr, r.dataSize, r.width, r.height,
                              r.format, r.mipCount, r.uploadFlags, r.skipMips, r.usage, r.colorSpace);
      // Released only after the upload, because data may point into the stream.
      in_.Release();
      break;
    }
    case kCmdUpdateTexture2DRegion: {
      const TextureRegionRecord r = in_.Get<TextureRegionRecord>();
      // The size read must be the one the writer sent. A different length would leave the reader
      // in the middle of the pixels, and the next command would be read from there.
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.dataSize) : 0, staging_,
                                              stagingSize_);
      real->UpdateTexture2DRegion(r.textureId, r.hasData != 0 ? data : nullptr, r.dataSize, r.mip, r.x, r.y, r.width,
                                  r.height, r.format, r.colorSpace);
      in_.Release();
      break;
    }
    case kCmdLoadCubeTextureData: {
      const CubeTextureRecord r = in_.Get<CubeTextureRecord>();
      // The length to read is totalSize; faceSize is only passed on for the device to divide the
      // data.
      const uint8_t* data = in_.AdaptiveBlock(r.hasData != 0 ? static_cast<uint32_t>(r.totalSize) : 0, staging_,
                                              stagingSize_);
      real->LoadCubeTextureData(r.textureId, r.hasData != 0 ? data : nullptr, r.totalSize, r.faceSize, r.edge,
                                r.format, r.mipCount, r.uploadFlags, r.colorSpace);
      in_.Release();
      break;
    }
    case kCmdLoadVolumeTextureData: {
      const VolumeTextureRecord r = in_.Get<VolumeTextureRecord>();
      // dataSize covers the whole volume, which arrives as one block and not slice by slice.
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
    // The id is freed in stream order, so commands queued earlier that use it have already run.
    case kCmdFreeTextureId: real->FreeTextureId(in_.Get<int32_t>()); break;
    case kCmdCopyPixelsToImage: {
      // The image and the result belong to the waiting caller, so both must stay valid until the
      // signal. The device's bool is stored as 1 or 0.
      const CopyPixelsRecord r = in_.Get<CopyPixelsRecord>();
      *r.result = real->CopyPixelsToImage(r.x, r.y, r.width, r.height, r.image) ? 1 : 0;
      in_.Release();
      doneSemaphore_.Signal();
      break;
    }
    case kCmdCopyPixelsToTextureImage: {
      // The destination is used here while its caller waits, so the caller must not change or free
      // it before it is woken.
      const CopyPixelsToTextureRecord r = in_.Get<CopyPixelsToTextureRecord>();
      *r.result = real->CopyPixelsToTextureImage(r.x, r.y, r.width, r.height, r.destination, r.destinationX,
                                                 r.destinationY)
                      ? 1
                      : 0;
      in_.Release();
      // Comes after the result is written, so the caller does not read an old value.
      doneSemaphore_.Signal();
      break;
    }
    case kCmdCopyFramebufferToTargetSurface: {
      const CopyFramebufferRecord r = in_.Get<CopyFramebufferRecord>();
      // Either surface may be null, and the rectangle is the same for both.
      real->CopyFramebufferToTargetSurface(r.color != nullptr ? r.color->realHandle : nullptr,
                                           r.depth != nullptr ? r.depth->realHandle : nullptr, r.x, r.y, r.width,
                                           r.height);
      in_.Release();
      break;
    }
    case kCmdSetTargetSize: {
      const SizeRecord r = in_.Get<SizeRecord>();
      // The size goes on as recorded, with no check here for zero or negative values.
      real->SetTargetSize(r.width, r.height);
      break;
    }
    case kCmdSetScreenSize: {
      const SizeRecord r = in_.Get<SizeRecord>();
      real->SetScreenSize(r.width, r.height);
      break;
    }
    default: break;
  }
}

}  // namespace orrery
