/*
 * Lends render textures by description and takes them back for reuse. A request searches the free
 * list for an exact match and makes a new target when there is none. The lists are linked through
 * fields in the textures themselves, and poolInUse_ tells which list holds a texture, so flag and
 * list must change together. A released target is stamped with the frame counter, and
 * AgeFreeTextures destroys those that stay free too long. One global pool is created and destroyed
 * explicitly; outside that span its getter gives null.
 */
#include "texture/TemporaryRenderTargetPool.h"

#include <vector>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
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

TemporaryRenderTargetPool* gPool = nullptr;

// Without a device the fallback comes back, so a default placeholder stays unresolved.
int32_t DeviceFormat(bool highRange, int32_t fallback) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return fallback;
  return highRange ? device->GetDefaultHighRangeTargetFormat() : device->GetDefaultTargetFormat();
}

}  // namespace

TemporaryRenderTargetPool::TemporaryRenderTargetPool() = default;

TemporaryRenderTargetPool::~TemporaryRenderTargetPool() { DestroyAll(); }

// The texture must be in neither list beforehand, since its links are overwritten. The caller sets
// poolInUse_.
void TemporaryRenderTargetPool::PushFront(TargetList& list, RenderTargetTexture* texture) {
  texture->poolPrevious_ = nullptr;
  texture->poolNext_ = list.first;
  if (list.first != nullptr) list.first->poolPrevious_ = texture;
  list.first = texture;
  ++list.count;
}

// The list must be the one that holds the texture: a texture without a predecessor is taken for
// the head, so the wrong list would lose its own head and its count.
void TemporaryRenderTargetPool::Unlink(TargetList& list, RenderTargetTexture* texture) {
  if (texture->poolPrevious_ != nullptr) {
    texture->poolPrevious_->poolNext_ = texture->poolNext_;
  } else {
    list.first = texture->poolNext_;
  }
  if (texture->poolNext_ != nullptr) texture->poolNext_->poolPrevious_ = texture->poolPrevious_;
  texture->poolPrevious_ = texture->poolNext_ = nullptr;
  --list.count;
}

bool TemporaryRenderTargetPool::IsInUse(const RenderTargetTexture* texture) const {
  // Testing both owner and flag turns a second release of the same texture into an error report
  // instead of a second link into the free list.
  return texture != nullptr && texture->pool_ == this && texture->poolInUse_;
}

// Takes the texture out of the pool without destroying it. The flag selects the list, so it is
// cleared only after unlinking.
void TemporaryRenderTargetPool::Forget(RenderTargetTexture* texture) {
  if (texture == nullptr || texture->pool_ != this) return;
  Unlink(texture->poolInUse_ ? inUse_ : free_, texture);
  texture->pool_ = nullptr;
  texture->poolInUse_ = false;
}

RenderTargetTexture* TemporaryRenderTargetPool::GetTemporary(int32_t width, int32_t height, int32_t depthSetting,
                                                             int32_t format, int32_t flags, int32_t colorSpaceMode,
                                                             int32_t samples) {
  // Placeholders are resolved before the search, because free textures are compared by their
  // concrete format.
  if (format == kTargetFormatDefault) format = DeviceFormat(false, format);
  if (format == kTargetFormatDefaultHighRange) format = DeviceFormat(true, format);
  const bool linear = GetColorSpaceSetting() == 1;
  // Outside the linear setting this is false for every mode, so requests that differ only in
  // colour space mode can share textures.
  const bool srgb = linear &&
                    (colorSpaceMode == kTemporarySrgb || colorSpaceMode == kTemporaryFollowProject) &&
                    format != DeviceFormat(true, kTargetFormatDefaultHighRange);
  const bool cube = (flags & kTemporaryCube) != 0;
  // Only a side of exactly -1 takes the viewport's size, rounded to nearest: 799.6 becomes 800. A
  // side of 0 or -2 keeps its value, yet still needs a current camera.
  if (width <= 0 || height <= 0) {
    if (cube) return nullptr;
    CameraComponent* camera = GetCurrentCamera();
    if (camera == nullptr) return nullptr;
    const Rect viewport = camera->GetPixelViewportRect(false);
    if (width == -1) width = TruncateSaturated(viewport.width + 0.5f);
    if (height == -1) height = TruncateSaturated(viewport.height + 0.5f);
  }
  // A cube of 256 x 256 passes; 256 x 128 gives null.
  if (cube && (!IsPowerOfTwo(width) || width != height)) return nullptr;
  const int32_t dimension = cube ? kTargetDimensionCube : kTargetDimension2D;
  const bool depthOption = (flags & kTemporaryDepthSurfaceOption) != 0;
  const bool discardable = (flags & kTemporaryDiscardable) != 0;
  if (samples < 1) samples = 1;

  // A larger free target is no substitute: every compared property must be equal. The discardable
  // flag is not compared, as it is set anew for each loan. Releases go to the front, so the latest
  // returned match is found first.
  for (RenderTargetTexture* texture = free_.first; texture != nullptr; texture = texture->poolNext_) {
    if (texture->width_ != width || texture->height_ != height || texture->format_ != format ||
        texture->depthBufferFormat_ != depthSetting || texture->dimension_ != dimension ||
        texture->isSRGB_ != srgb || texture->depthSurfaceOption_ != depthOption ||
        texture->antiAliasing_ != samples) {
      continue;
    }
    // Relinking changes poolNext_, which is harmless to the walk only because the function returns
    // below.
    Unlink(free_, texture);
    PushFront(inUse_, texture);
    texture->poolInUse_ = true;
    // Sampler settings left by the previous borrower are reset on every reuse, but contents are
    // dropped only for a discardable request.
    texture->ResetSamplerToClampedDefaults();
    texture->contentsDiscardable_ = discardable;
    if (discardable) texture->DiscardContents();
    return texture;
  }

  RenderTargetTexture* texture = MakeTarget(width, height, depthSetting, format, dimension, srgb, flags, samples);
  if (texture != nullptr) {
    texture->pool_ = this;
    texture->poolInUse_ = true;
    PushFront(inUse_, texture);
  }
  return texture;
}

RenderTargetTexture* TemporaryRenderTargetPool::MakeTarget(int32_t width, int32_t height, int32_t depthSetting,
                                                           int32_t format, int32_t dimension, bool srgb,
                                                           int32_t flags, int32_t samples) {
  // Counts attempts, so a failed production leaves a gap in the numbers used for names.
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
  if (!IsInUse(texture)) {
    ReportErrorString(FormatString(kMessagePoolForeignTarget, texture->GetName()), 0, __FILE__, __LINE__,
                      kReportError, texture->GetInstanceId());
    return;
  }
  Unlink(inUse_, texture);
  texture->poolInUse_ = false;
  // Ageing measures from this stamp, so each loan restarts the wait.
  texture->poolReleaseFrame_ = frameCounter_;
  PushFront(free_, texture);
}

void TemporaryRenderTargetPool::AgeFreeTextures() {
  ++frameCounter_;
  for (RenderTargetTexture* texture = free_.first; texture != nullptr;) {
    // Read ahead, because Forget clears the links and the texture is then freed.
    RenderTargetTexture* next = texture->poolNext_;
    const uint64_t released = texture->poolReleaseFrame_;
    // A target released at counter 10 survives while the counter is at most 10 +
    // kTemporaryMaxFreeFrames and goes on the next call.
    if (frameCounter_ - released > kTemporaryMaxFreeFrames || released > frameCounter_) {
      Forget(texture);
      DestroyObjectAndFree(texture);
    }
    texture = next;
  }
}

void TemporaryRenderTargetPool::DestroyAll() {
  // A pool target may still be the one drawn into: the back buffer first,
  // so that no destroyed target stays recorded or bound.
  RenderTargetTexture* active = GetActiveRenderTarget();
  if (active != nullptr && active->pool_ == this && GetRenderDevice() != nullptr) {
    RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  }
  // Collected first, since Forget clears the links a walk would follow. Targets still on loan are
  // destroyed too, so borrowers must not use their pointers afterwards.
  std::vector<RenderTargetTexture*> targets;
  for (TargetList* list : {&inUse_, &free_}) {
    for (RenderTargetTexture* texture = list->first; texture != nullptr; texture = texture->poolNext_) {
      targets.push_back(texture);
    }
  }
  for (RenderTargetTexture* texture : targets) {
    Forget(texture);
    DestroyObjectAndFree(texture);
  }
}

void CreateTemporaryRenderTargetPool() {
  // A repeated call keeps the existing pool and its loans.
  if (gPool == nullptr) gPool = new TemporaryRenderTargetPool;
}

void DestroyTemporaryRenderTargetPool() {
  // The destructor destroys the remaining targets while gPool still points to the pool; the getter
  // gives null only afterwards.
  delete gPool;
  gPool = nullptr;
}

TemporaryRenderTargetPool* GetTemporaryRenderTargetPool() { return gPool; }

}  // namespace orrery
