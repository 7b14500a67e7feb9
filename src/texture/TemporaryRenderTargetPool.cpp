#include "texture/TemporaryRenderTargetPool.h"

#include <vector>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

constexpr uint32_t kPoolNodeBlockBytes = 4096;

TemporaryRenderTargetPool* gPool = nullptr;

RenderTargetTexture* LiveTarget(InstanceId id) { return ObjectCast<RenderTargetTexture>(ResolveHandle(id)); }

int32_t DeviceFormat(bool highRange, int32_t fallback) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return fallback;
  return highRange ? device->GetDefaultHighRangeTargetFormat() : device->GetDefaultTargetFormat();
}

}  // namespace

TemporaryRenderTargetPool::TemporaryRenderTargetPool()
    : listNodes_{"temporary target list", kPoolNodeBlockBytes, kLabelTextureAssets, nullptr},
      setNodes_{"temporary target set", kPoolNodeBlockBytes, kLabelTextureAssets, nullptr},
      free_(PooledNodeAllocator<FreeEntry>(&listNodes_)),
      inUse_(std::less<InstanceId>(), PooledNodeAllocator<InstanceId>(&setNodes_)) {}

TemporaryRenderTargetPool::~TemporaryRenderTargetPool() { DestroyAll(); }

bool TemporaryRenderTargetPool::IsInUse(const RenderTargetTexture* texture) const {
  return texture != nullptr && inUse_.count(texture->GetInstanceId()) != 0;
}

RenderTargetTexture* TemporaryRenderTargetPool::GetTemporary(int32_t width, int32_t height, int32_t depthSetting,
                                                             int32_t format, int32_t flags, int32_t colorSpaceMode,
                                                             int32_t samples) {
  if (format == kTargetFormatDefault) format = DeviceFormat(false, format);
  if (format == kTargetFormatDefaultHighRange) format = DeviceFormat(true, format);
  const int32_t colorSpace = GetColorSpaceSetting();
  const bool srgb = (colorSpaceMode == kTemporarySrgb || (colorSpaceMode == kTemporaryFollowProject && colorSpace == 1)) &&
                    format != DeviceFormat(true, kTargetFormatDefaultHighRange) && colorSpace == 1;
  const bool cube = (flags & kTemporaryCube) != 0;
  if (width <= 0 || height <= 0) {
    if (cube) return nullptr;
    CameraComponent* camera = GetCurrentCamera();
    if (camera == nullptr) return nullptr;
    const Rect viewport = camera->GetPixelViewportRect(false);
    if (width == -1) width = TruncateSaturated(viewport.width + 0.5f);
    if (height == -1) height = TruncateSaturated(viewport.height + 0.5f);
  }
  if (cube && (!IsPowerOfTwo(width) || width != height)) return nullptr;
  const int32_t dimension = cube ? kTargetDimensionCube : kTargetDimension2D;
  const bool depthOption = (flags & kTemporaryDepthSurfaceOption) != 0;
  const bool discardable = (flags & kTemporaryDiscardable) != 0;
  if (samples < 1) samples = 1;

  for (auto entry = free_.begin(); entry != free_.end();) {
    RenderTargetTexture* texture = LiveTarget(entry->id);
    if (texture == nullptr) {
      // Destroyed by someone else: the entry is dropped.
      entry = free_.erase(entry);
      continue;
    }
    if (texture->GetDepthBufferFormat() == depthSetting && texture->GetFormat() == format &&
        texture->GetDimension() == dimension && texture->IsSRGB() == srgb &&
        texture->GetDepthSurfaceOption() == depthOption && texture->GetWidth() == width &&
        texture->GetHeight() == height && texture->GetAntiAliasing() == samples) {
      free_.erase(entry);
      inUse_.insert(texture->GetInstanceId());
      texture->ResetSamplerToClampedDefaults();
      texture->SetContentsDiscardable(discardable);
      if (discardable) texture->DiscardContents();
      return texture;
    }
    ++entry;
  }

  RenderTargetTexture* texture = MakeTarget(width, height, depthSetting, format, dimension, srgb, flags, samples);
  if (texture != nullptr) inUse_.insert(texture->GetInstanceId());
  return texture;
}

RenderTargetTexture* TemporaryRenderTargetPool::MakeTarget(int32_t width, int32_t height, int32_t depthSetting,
                                                           int32_t format, int32_t dimension, bool srgb,
                                                           int32_t flags, int32_t samples) {
  ++createdCount_;
  auto* texture = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  if (texture == nullptr) return nullptr;
  texture->Reset();
  texture->SetObjectFlags(kTemporaryObjectFlags);
  texture->SetName(FormatString(kPoolTargetNameFormat, createdCount_).View());
  // Joined to the list before the description is set, so that a size below
  // 1 asked for by the caller stays and is reported when the target is made.
  texture->AfterLoad(kAfterLoadCreatedAtRuntime);
  texture->SetWidth(width);
  texture->SetHeight(height);
  texture->SetFormat(format);
  texture->SetDepthBufferFormat(depthSetting);
  texture->SetDimension(dimension);
  texture->SetSRGB(srgb);
  texture->SetAntiAliasing(samples);
  texture->SetDepthSurfaceOption((flags & kTemporaryDepthSurfaceOption) != 0);
  texture->SetContentsDiscardable((flags & kTemporaryDiscardable) != 0);
  return texture;
}

void TemporaryRenderTargetPool::ReleaseTemporary(RenderTargetTexture* texture) {
  if (texture == nullptr) return;
  auto found = inUse_.find(texture->GetInstanceId());
  if (found == inUse_.end()) {
    ReportErrorString(FormatString(kMessagePoolForeignTarget, texture->GetName()), 0, __FILE__, __LINE__,
                      kReportError, texture->GetInstanceId());
    return;
  }
  inUse_.erase(found);
  free_.push_front(FreeEntry{frameCounter_, texture->GetInstanceId()});
}

void TemporaryRenderTargetPool::AgeFreeTextures() {
  ++frameCounter_;
  for (auto entry = free_.begin(); entry != free_.end();) {
    const bool old = frameCounter_ - entry->releaseFrame > kTemporaryMaxFreeFrames;
    if (old || entry->releaseFrame > frameCounter_) {
      const InstanceId id = entry->id;
      entry = free_.erase(entry);
      DestroyObjectAndFree(LiveTarget(id));
    } else {
      ++entry;
    }
  }
}

void TemporaryRenderTargetPool::DestroyAll() {
  // A pool target may still be the one drawn into: the back buffer first,
  // so that no destroyed target stays recorded or bound.
  RenderTargetTexture* active = GetActiveRenderTarget();
  if (active != nullptr && (IsInUse(active) || active->HasAnyObjectFlags(kTemporaryObjectFlags))) {
    RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  }
  std::vector<InstanceId> ids(inUse_.begin(), inUse_.end());
  for (const FreeEntry& entry : free_) ids.push_back(entry.id);
  inUse_.clear();
  free_.clear();
  for (InstanceId id : ids) DestroyObjectAndFree(LiveTarget(id));
}

void CreateTemporaryRenderTargetPool() {
  if (gPool == nullptr) gPool = new TemporaryRenderTargetPool;
}

void DestroyTemporaryRenderTargetPool() {
  delete gPool;
  gPool = nullptr;
}

TemporaryRenderTargetPool* GetTemporaryRenderTargetPool() { return gPool; }

}  // namespace orrery
