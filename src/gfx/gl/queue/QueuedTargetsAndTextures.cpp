// The queued device's render targets and textures: target surfaces (client
// records whose real handles the render thread fills), binding and clearing
// them, texture uploads, texture bindings and samplers, reading pixels back,
// and the target and screen sizes the client answers from
// (WorkerTargetsAndTextures.cpp performs the commands).
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Takes the place of a null matrix in SetTexCoordTransform. The identity equals its transpose, so
// it reads the same in row or column order.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

constexpr const char* kSurfaceSizeMismatch =
    "A colour surface and a depth surface of different sizes were bound together";

}  // namespace

// The quad path needs both a colour and a viewport other than the full target. With a 1024 by 768
// target, a viewport of 0, 0, 512, 768 takes it, while 0, 0, 1024, 768 goes on to the ordinary
// clear. The test relies on targetWidth_ and targetHeight_, which BindTargets, SetTargetSize and
// SetScreenSize keep up to date on the client.
void QueuedRenderDevice::Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) {
  // A device whose clear ignores the viewport clears part of the target by
  // drawing: here on the client, where the clear shader's pass is applied
  // through this device like any other pass (its calls forwarded or
  // recorded), never from the render thread.
  if (GetGraphicsCapabilities().clearHonoursViewport == 0 && color != nullptr &&
      (viewport_[0] != 0 || viewport_[1] != 0 || viewport_[2] != targetWidth_ || viewport_[3] != targetHeight_)) {
    ClearWithQuad(clearFlags, color, depth);
    return;
  }
  if (!queuing_) return real_->Clear(clearFlags, color, depth, stencil);
  // A null colour is sent as four zeros, and nothing in the record tells it apart from a real
  // colour of zeros. The clear flags go along unchanged.
  ClearRecord record{clearFlags, {0, 0, 0, 0}, depth, stencil};
  if (color != nullptr) std::memcpy(record.color, color, sizeof(record.color));
  out_.Command(kCmdClear);
  out_.Put(record);
  out_.Commit();
}

void QueuedRenderDevice::SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId,
                                    int32_t dimension, float mipBias) {
  if (!queuing_) return real_->SetTexture(shaderStage, unit, samplerIndex, textureId, dimension, mipBias);
  out_.Command(kCmdSetTexture);
  // Textures are named by plain ids, the same in both modes, so unlike surfaces and state objects
  // they need no translation from a client record.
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
  // textureFlag goes into the record as a pointer, not as the byte it points to, so that byte has
  // to stay alive until the render thread has performed the command.
  out_.Put(SamplerRecord{textureId, dimension, filterMode, wrapMode, anisoLevel,
                         static_cast<uint8_t>(hasMipMaps ? 1 : 0), textureFlag});
  out_.Commit();
}

void QueuedRenderDevice::SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                              const float matrix[16]) {
  if (!queuing_) return real_->SetTexCoordTransform(unit, dimension, texGenMode, identity, matrix);
  TexCoordTransformRecord record{unit, dimension, texGenMode, static_cast<uint8_t>(identity ? 1 : 0), {}};
  // The record needs sixteen real floats, so a null matrix is replaced by the identity. The direct
  // path passes the null on as it is.
  std::memcpy(record.matrix, matrix != nullptr ? matrix : kIdentity, sizeof(record.matrix));
  out_.Command(kCmdSetTexCoordTransform);
  out_.Put(record);
}

// The handle returned is the address of a client-side proxy, not the real surface. While queuing,
// the caller gets it before the real surface exists, so a failure on the render thread cannot show
// in the return value; in direct mode a failure gives null. The result is also written through
// outHandle when that is not null, including the null of a failure.
TargetSurfaceHandle QueuedRenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                 int32_t width, int32_t height, int32_t depth,
                                                                 int32_t format, int32_t dimension, int32_t flags) {
  auto* proxy = ORRERY_NEW(SurfaceProxy, kLabelDeviceObjects);
  if (proxy == nullptr) {
    if (outHandle != nullptr) *outHandle = nullptr;
    return nullptr;
  }
  // BindTargets reads the size from here to answer size queries and to compare colour with depth,
  // without asking the render thread.
  proxy->width = width;
  proxy->height = height;
  if (queuing_) {
    out_.Command(kCmdCreateColorTargetSurface);
    // The proxy's address is sent so that the render thread can store the real handle in it; the
    // proxy therefore has to outlive this command.
    out_.Put(ColorSurfaceRecord{proxy, textureId, width, height, depth, format, dimension, flags});
  } else if (real_->CreateColorTargetSurface(&proxy->realHandle, textureId, width, height, depth, format, dimension,
                                             flags) == nullptr) {
    // With no real surface behind it the proxy is of no use. It is freed here and the null is what
    // the caller receives below.
    ORRERY_DELETE(proxy, kLabelDeviceObjects);
    proxy = nullptr;
  }
  auto* handle = reinterpret_cast<TargetSurfaceHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Works like the colour version and makes the same kind of proxy, which is why
// DestroyTargetSurface, and the size check in BindTargets, can treat colour and depth surfaces
// alike.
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

// Takes the address of the handle so that it can null the caller's variable. A null address or a
// handle that is already null is ignored, so a second call through the same variable does nothing.
// Other copies of the handle are not reached and must not be used afterwards.
void QueuedRenderDevice::DestroyTargetSurface(TargetSurfaceHandle* surface) {
  if (surface == nullptr || *surface == nullptr) return;
  SurfaceProxy* proxy = AsSurfaceProxy(*surface);
  *surface = nullptr;
  // A destroyed surface must not stay in the client's binding record, or
  // GetBoundColorTargetSurface would hand out a dangling handle. The loop does not stop at the
  // first match, so a surface bound in two slots is removed from both.
  for (TargetSurfaceHandle& bound : boundColor_) {
    if (bound == reinterpret_cast<TargetSurfaceHandle>(proxy)) bound = nullptr;
  }
  if (boundDepth_ == reinterpret_cast<TargetSurfaceHandle>(proxy)) boundDepth_ = nullptr;
  if (queuing_) {
    out_.Command(kCmdDestroyTargetSurface);
    // The proxy is not freed on this path: commands written earlier may still refer to it, and the
    // render thread needs it to find the real handle.
    out_.Put(PointerRecord{proxy});
    out_.Commit();
    return;
  }
  real_->DestroyTargetSurface(&proxy->realHandle);
  // In direct mode no command can be waiting for the proxy, so it goes right after the real
  // surface, whose handle was read from it.
  ORRERY_DELETE(proxy, kLabelDeviceObjects);
}

// Both public bind calls end here; simple picks which of the two real methods is used. The
// client's own record of bindings and sizes is updated first, in both modes, and then the bind is
// queued or forwarded.
void QueuedRenderDevice::BindTargets(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                     int32_t mipLevel, int32_t faceAndFlags, bool simple) {
  // The client and the record have four colour slots, so 0 to 4 is the accepted range, and a null
  // array is allowed just with a count of 0. A refused call returns before the current bindings
  // are touched.
  if (colorCount < 0 || colorCount > 4 || (colorCount > 0 && color == nullptr)) {
    RefuseCall("BindTargetSurfaces", colorCount);
    return;
  }
  // Slots beyond the count are emptied, not kept from the last bind: with colorCount 2, slots 2
  // and 3 become null.
  for (int32_t i = 0; i < 4; ++i) boundColor_[i] = i < colorCount ? color[i] : nullptr;
  boundDepth_ = depth;
  // The client answers size queries itself: the bound colour surface's
  // size, or the screen's when drawing goes to the screen again.
  if (boundColor_[0] != nullptr) {
    const SurfaceProxy* first = AsSurfaceProxy(boundColor_[0]);
    const SurfaceProxy* depthProxy = AsSurfaceProxy(depth);
    if (depthProxy != nullptr && (depthProxy->width != first->width || depthProxy->height != first->height)) {
      // The mismatch is reported and the bind still goes ahead, with the colour surface's size as
      // the target size.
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
    // Reads the boundColor_ slots filled above rather than the caller's array, which may hold
    // fewer than four entries. The record carries proxies, since the real handles may not exist
    // yet at this point.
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
  // The real device needs its own handles, so they are gathered in a local array and the caller's
  // array keeps its proxies. Slots beyond colorCount stay null.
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
  // The simple real call takes no face or flags argument, so 0 merely fills the field in the
  // record.
  BindTargets(colorCount, color, depth, mipLevel, 0, true);
}

void QueuedRenderDevice::DiscardTargetSurface(TargetSurfaceHandle surface) {
  if (!queuing_) return real_->DiscardTargetSurface(RealSurface(surface));
  out_.Command(kCmdDiscardTargetSurface);
  // The handle already is the proxy's address, so it can be sent as it stands; the render thread
  // looks up the real surface.
  out_.Put(PointerRecord{surface});
}

void QueuedRenderDevice::ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth) {
  if (!queuing_) return real_->ResolveTargetSurface(RealSurface(color), RealSurface(depth));
  out_.Command(kCmdResolveTargetSurface);
  out_.Put(ResolveRecord{AsSurfaceProxy(color), AsSurfaceProxy(depth)});
}

TargetSurfaceHandle QueuedRenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) {
  // An index outside 0 to 3 gives null instead of reading past the array. The answer is the
  // client's latest bind, which the render thread may not have performed yet.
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
  // Asked of the real device directly on the calling thread, even while queuing, so the call
  // neither waits for the commands written so far nor depends on them.
  return real_->IsTargetSurfaceSizeSupported(width, height, colorFormat, depthFormat);
}

void QueuedRenderDevice::SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) {
  if (!queuing_) return real_->SetTargetSurfaceFlags(RealSurface(surface), value, keepMask);
  out_.Command(kCmdSetTargetSurfaceFlags);
  out_.Put(SurfaceFlagsRecord{AsSurfaceProxy(surface), value, keepMask});
}

void QueuedRenderDevice::FreeTextureId(int32_t textureId) {
  if (!queuing_) return real_->FreeTextureId(textureId);
  // Giving the id back goes through the same stream as the commands that use it, so it keeps its
  // place after those written earlier.
  out_.Command(kCmdFreeTextureId);
  out_.Put(textureId);
}

// The four upload methods share one pattern: forward when not queuing, otherwise check that the
// pixels fit, mark the recording, then write the command, its record and the pixel block in that
// order. The reader has to take them in the same order.
void QueuedRenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                           int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                           int32_t uploadFlags, int32_t skipMips, int32_t usage,
                                           int32_t colorSpace) {
  if (!queuing_) {
    return real_->LoadTexture2DData(textureId, dimension, data, dataSize, width, height, format, mipCount,
                                    uploadFlags, skipMips, usage, colorSpace);
  }
  // Null data means there are no pixels to send, whatever dataSize says. With null data and a
  // dataSize of 4096, the record still carries 4096, the block is 0 bytes long, and the last field
  // is 0 to tell the reader that the pointer was null.
  const int32_t bytes = data != nullptr ? dataSize : 0;
  // Tested before the command id is written, so a refused upload leaves no half-written command in
  // the stream.
  if (!out_.BlockFits(bytes)) {
    RefuseCall("LoadTexture2DData", dataSize);
    return;
  }
  // Comes after the size check, so an upload that was refused does not mark the recording.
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
  // The record gets the caller's dataSize while the block gets this count; the two differ when
  // data is null.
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
  // The block covers the whole of totalSize in one piece; faceSize goes in the record so that the
  // faces can be told apart within it.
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
  // As with the other uploads, the size check below uses the bytes really sent, so a null data
  // pointer is tested as 0 bytes.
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

// The caller needs the answer at once, so this call cannot just be queued. When SyncDirect allows
// it, the real device is called here; otherwise the command is written and the client waits until
// it has been performed.
bool QueuedRenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                           ImageReference* image) {
  if (SyncDirect()) return real_->CopyPixelsToImage(x, y, width, height, image);
  RingScope ring(*this);
  uint8_t result = 0;
  out_.Command(kCmdCopyPixelsToImage);
  // The record points at the local result. That works because CommitAndWait does not return before
  // the command is done; with a plain Commit the render thread could write to a stack frame that
  // is gone.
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
  // Starts at 0, so the method reports failure unless the render thread writes something else. The
  // destination pointer is sent as it is and stays valid for the same reason as result: the caller
  // is held until the copy is over.
  uint8_t result = 0;
  out_.Command(kCmdCopyPixelsToTextureImage);
  out_.Put(CopyPixelsToTextureRecord{x, y, width, height, destination, destinationX, destinationY, &result});
  CommitAndWait();
  return result != 0;
}

void QueuedRenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth,
                                                        int32_t x, int32_t y, int32_t width, int32_t height) {
  // The real device gets real handles here, while the queued record below carries the proxies for
  // the render thread to resolve.
  if (!queuing_) return real_->CopyFramebufferToTargetSurface(RealSurface(color), RealSurface(depth), x, y, width,
                                                              height);
  out_.Command(kCmdCopyFramebufferToTargetSurface);
  out_.Put(CopyFramebufferRecord{AsSurfaceProxy(color), AsSurfaceProxy(depth), x, y, width, height});
  out_.Commit();
}

void QueuedRenderDevice::SetTargetSize(int32_t width, int32_t height) {
  // Changes the target size but not the screen size, so the next bind without a colour surface in
  // slot 0 puts the screen's size back.
  targetWidth_ = width;
  targetHeight_ = height;
  if (!queuing_) return real_->SetTargetSize(width, height);
  out_.Command(kCmdSetTargetSize);
  out_.Put(SizeRecord{width, height});
}

void QueuedRenderDevice::SetScreenSize(int32_t width, int32_t height) {
  // Sets both sizes, even if a surface is bound at the time. After SetScreenSize(1280, 720),
  // binding a 256 by 256 surface makes the target 256 by 256, and binding none brings back 1280 by
  // 720.
  targetWidth_ = screenWidth_ = width;
  targetHeight_ = screenHeight_ = height;
  if (!queuing_) return real_->SetScreenSize(width, height);
  out_.Command(kCmdSetScreenSize);
  out_.Put(SizeRecord{width, height});
}

// Both format queries go straight to the real device from the calling thread, with no command and
// no wait.
int32_t QueuedRenderDevice::GetDefaultTargetFormat() { return real_->GetDefaultTargetFormat(); }
int32_t QueuedRenderDevice::GetDefaultHighRangeTargetFormat() { return real_->GetDefaultHighRangeTargetFormat(); }

void* QueuedRenderDevice::GetApiTextureHandle(int32_t textureId) {
  void* result = nullptr;
  // The lambda writes to a local by reference, so it has to have finished when RunOnRenderThread
  // returns; a version that returned early would leave result null and the reference dangling.
  RunOnRenderThread([&result, textureId](RenderDevice* real) { result = real->GetApiTextureHandle(textureId); });
  return result;
}

}  // namespace orrery
