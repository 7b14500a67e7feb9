/*
 * Creates, binds and destroys the pair of colour and depth surfaces behind a drawable texture, and
 * keeps the device's memory total in step with them. The size and format setters store values
 * while no surfaces exist; Create checks them against the device and makes the surfaces, SetActive
 * and CopyFromCurrentTarget call it on demand, and Release undoes it. Shared state sits in the
 * on/off switch, the linked list that mass release walks, and the map from surface numbers to
 * owners. Every bind made here goes through SetRenderTargetSurfaces, which also records the active
 * target.
 */
#include "texture/RenderTargetTexture.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(RenderTargetTexture)

void RenderTargetTexture::RegisterClass() { RegisterConcreteClass<RenderTargetTexture>(); }

namespace {

// Bytes per pixel of the render-texture format codes (unknown codes: 4).
constexpr int32_t kFormatBytes[kRenderTargetFormatSlots] = {4, 4, 8, 4, 2, 2, 2, 4, 8, 8,
                                                            4, 16, 8, 4, 4, 8, 16, 4, 8, 16};
// Bytes per depth sample of the depth-buffer settings 0, 1 and 2.
constexpr int32_t kDepthBytes[3] = {0, 2, 4};

// The switch behind RenderTargetsAvailable. While it is off, Create fails without a report and
// every bind is turned into one of the back buffer.
bool gRenderTexturesEnabled = true;

template <class... Args>
void ReportAbout(const ObjectBase& texture, const char* format, Args... args) {
  // __LINE__ expands here, so a report carries this helper's position and not the caller's; the
  // message text and the instance id are what tell reports apart.
  ReportErrorString(FormatString(format, args...), 0, __FILE__, __LINE__, kReportError, texture.GetInstanceId());
}

// The limit is tested by division before each multiplication, so the product itself cannot
// overflow. A factor of zero or below gives 0, unless an earlier factor has already saturated the
// result and returned.
int64_t SaturatingProduct(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (int64_t factor : factors) {
    if (factor <= 0) return 0;
    if (product > std::numeric_limits<int64_t>::max() / factor) return std::numeric_limits<int64_t>::max();
    product *= factor;
  }
  return product;
}

// Expects b to be zero or more: with a negative b the subtraction from the maximum would itself
// overflow.
int64_t SaturatingSum(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

bool FormatInTable(int32_t format) { return format >= 0 && format < kRenderTargetFormatSlots; }

// The range test has to come first because the format code indexes the capability table.
bool DeviceRendersFormat(int32_t format) {
  return FormatInTable(format) && GetGraphicsCapabilities().renderTextureFormats[format] != 0;
}

// A depth format whose depth the device samples as a depth texture: the
// colour surface then holds nothing of its own.
bool DepthFormatSampledAsDepth(int32_t format) {
  return IsDepthRenderTargetFormat(format) && GetGraphicsCapabilities().renderTargetFlagA != 0 &&
         DeviceRendersFormat(format);
}

int32_t DeviceDefaultFormat(bool highRange) {
  RenderDevice* device = GetRenderDevice();
  // Without a device the placeholder code comes back unchanged, so the format stays unresolved
  // until a later call, such as the one in Create, asks again.
  if (device == nullptr) return highRange ? kTargetFormatDefaultHighRange : kTargetFormatDefault;
  return highRange ? device->GetDefaultHighRangeTargetFormat() : device->GetDefaultTargetFormat();
}

// 7 and 9 replaced by the device's answers.
int32_t ResolveDefaultFormat(int32_t format) {
  if (format == kTargetFormatDefault) return DeviceDefaultFormat(false);
  if (format == kTargetFormatDefaultHighRange) return DeviceDefaultFormat(true);
  return format;
}

// The sample count a request stands for: a power of two from 1 to 8, the
// nearest below the request.
int32_t SanitizedSamples(int32_t samples) {
  if (samples <= 1) return 1;
  // For a request of 6 the result goes 1, 2, 4 and stops because 8 exceeds 6; for 16 the cap
  // kMaxTargetSamples stops it at 8.
  int32_t result = 1;
  while (result * 2 <= std::min(samples, kMaxTargetSamples)) result *= 2;
  return result;
}

// Counts the levels down to a side of 1: a side of 8 is halved to 4, 2 and 1 and gives 4. A side
// of 1 or less gives 1.
int32_t MipCountForSide(int32_t side) {
  int32_t count = 1;
  while (side > 1) {
    side >>= 1;
    ++count;
  }
  return count;
}

// The numbers of live surfaces and the texture holding each. Numbers come
// from one counter for both kinds, so a colour number is never also a depth
// number; after wrapping around, numbers still held are skipped.
std::unordered_map<uint32_t, RenderTargetTexture*>& SurfaceOwners() {
  // A function-local static is built at the first call, so the map does not depend on the order in
  // which source files initialise their globals.
  static std::unordered_map<uint32_t, RenderTargetTexture*> owners;
  return owners;
}
uint32_t gNextSurfaceId = 1;

// 0 is skipped when the counter wraps because it stands for "no surface" in GiveBackSurfaceId and
// FindRenderTargetOfSurface. A new number must be entered in the map at once, or it could be
// handed out twice.
uint32_t TakeSurfaceId(RenderTargetTexture* owner) {
  auto& owners = SurfaceOwners();
  while (gNextSurfaceId == 0 || owners.count(gNextSurfaceId) != 0) ++gNextSurfaceId;
  const uint32_t id = gNextSurfaceId++;
  owners.emplace(id, owner);
  return id;
}

// Accepts 0, which is what DestroySurfaces passes when Create failed before numbers were taken.
// Clearing the caller's field keeps a second call from erasing a number that has since gone to
// another texture.
void GiveBackSurfaceId(uint32_t& id) {
  if (id != 0) SurfaceOwners().erase(id);
  id = 0;
}

}  // namespace

// The list of all render targets: intrusive, newest last.
class RenderTargetList {
 public:
  static void Add(RenderTargetTexture* texture) {
    // A repeated AfterLoad must not link the same node twice, which would corrupt the chain and
    // the count.
    if (texture->listed_) return;
    texture->listPrevious_ = last_;
    texture->listNext_ = nullptr;
    if (last_ != nullptr) last_->listNext_ = texture;
    if (first_ == nullptr) first_ = texture;
    last_ = texture;
    texture->listed_ = true;
    ++count_;
  }
  static void Remove(RenderTargetTexture* texture) {
    // A texture destroyed before AfterLoad ran was never linked, and unlinking it would make the
    // count wrong.
    if (!texture->listed_) return;
    if (texture->listPrevious_ != nullptr) texture->listPrevious_->listNext_ = texture->listNext_;
    if (texture->listNext_ != nullptr) texture->listNext_->listPrevious_ = texture->listPrevious_;
    if (first_ == texture) first_ = texture->listNext_;
    if (last_ == texture) last_ = texture->listPrevious_;
    texture->listPrevious_ = texture->listNext_ = nullptr;
    texture->listed_ = false;
    --count_;
  }
  // Releasing never unlinks, so the walk may read the next link afterwards.
  static void ReleaseAll() {
    for (RenderTargetTexture* texture = first_; texture != nullptr; texture = texture->listNext_) texture->Release();
  }
  static int32_t Count() { return count_; }

 private:
  static inline RenderTargetTexture* first_ = nullptr;
  static inline RenderTargetTexture* last_ = nullptr;
  static inline int32_t count_ = 0;
};

// --- Construction ---

RenderTargetTexture::RenderTargetTexture(AllocationLabel label, ObjectCreationMode mode) : TextureBase(label, mode) {
  samplingSettings_.wrapMode = kWrapClamp;
  // The second id is taken up front, whether or not a depth texture is ever made under it. Without
  // a device it stays 0 and the destructor has nothing to free.
  if (RenderDevice* device = GetRenderDevice()) device->CreateTextureId(&depthTextureId_);
}

// The order matters: the pool is told first, then Release moves the device off this target and
// destroys the surfaces, and the depth id is freed last because the depth surface may have been
// made under it.
RenderTargetTexture::~RenderTargetTexture() {
  if (pool_ != nullptr) pool_->Forget(this);
  Release();
  RenderTargetList::Remove(this);
  if (depthTextureId_ != 0) {
    if (RenderDevice* device = GetRenderDevice()) device->FreeTextureId(depthTextureId_);
  }
}

// Repairs the fields directly instead of through the setters. The format code is not checked here:
// Create resolves the two default codes and refuses a format the device cannot render.
void RenderTargetTexture::AfterLoad(int32_t mode) {
  TextureBase::AfterLoad(mode);
  // Stored settings come from content: unknown values are reported once and
  // replaced by ones the rest of the code knows.
  if (width_ < 1 || height_ < 1 || volumeDepth_ < 1) {
    ReportAbout(*this, kMessageTargetSize, GetName(), width_, height_);
    width_ = std::max(width_, 1);
    height_ = std::max(height_, 1);
    volumeDepth_ = std::max(volumeDepth_, 1);
  }
  if (dimension_ != kTargetDimension2D && dimension_ != kTargetDimensionVolume &&
      dimension_ != kTargetDimensionCube) {
    ReportAbout(*this, kMessageTargetDimension, GetName(), dimension_);
    dimension_ = kTargetDimension2D;
  }
  if (depthBufferFormat_ < kDepthBufferNone || depthBufferFormat_ > kDepthBuffer24) {
    ReportAbout(*this, kMessageTargetDepthBuffer, GetName(), depthBufferFormat_);
    depthBufferFormat_ = kDepthBuffer24;
  }
  if (SanitizedSamples(antiAliasing_) != antiAliasing_) {
    ReportAbout(*this, kMessageTargetSamples, GetName(), antiAliasing_, SanitizedSamples(antiAliasing_));
    antiAliasing_ = SanitizedSamples(antiAliasing_);
  }
  if (IsDepthRenderTargetFormat(format_)) useMipMap_ = false;
  // The width wins: a stored cube of 128 x 64 becomes 128 x 128, as Create refuses cubes with
  // unequal sides.
  if (dimension_ == kTargetDimensionCube) height_ = width_;
  // Other wrap modes are kept for such sizes; depth formats are clamped below whatever their size.
  if ((!IsPowerOfTwo(width_) || !IsPowerOfTwo(height_)) && samplingSettings_.wrapMode == kWrapRepeat) {
    samplingSettings_.wrapMode = kWrapClamp;
  }
  if (IsDepthRenderTargetFormat(format_)) samplingSettings_.wrapMode = kWrapClamp;
  // Joins the list only after the settings are repaired; mass release and the count do not see the
  // texture before this point.
  RenderTargetList::Add(this);
  ResetScaleAndTexelSize();
}

// Computed from the settings whether or not surfaces exist. It can differ from
// createdMemoryBytes_, which counts the samples and mip maps that Create really used.
size_t RenderTargetTexture::GetExtraMemoryBytes() const {
  return static_cast<size_t>(ComputeRenderTextureMemory(width_, height_, volumeDepth_, format_, depthBufferFormat_,
                                                        dimension_, useMipMap_, antiAliasing_));
}

int64_t RenderTargetTexture::GetRuntimeMemorySize() const {
  return SaturatingSum(static_cast<int64_t>(GetExtraMemoryBytes()), static_cast<int64_t>(sizeof(*this)));
}

int32_t RenderTargetTexture::GetDeviceMipCount() const {
  // The longer side decides the count: a 256 x 64 target created with mip maps has 9 levels.
  return createdWithMipMaps_ ? MipCountForSide(std::max(width_, height_)) : 1;
}

void RenderTargetTexture::ApplySettings() {
  // This overwrites the stored level, so a target that once had a depth texture keeps 0 after its
  // surfaces are gone, until something sets the level again.
  if (IsDepthRenderTargetFormat(format_) || hasDepthTexture_) samplingSettings_.anisoLevel = 0;
  const int32_t colorSpace = GetDeviceColorSpace();
  samplingSettings_.ApplyToDevice(textureId_, GetDimension(), HasMipMaps(), colorSpace);
  // The depth texture shares the sampler settings under its own id. Its mip map argument is fixed
  // to false because Create passes the mip map flag to the colour surface alone.
  if (hasDepthTexture_) samplingSettings_.ApplyToDevice(depthTextureId_, GetDimension(), false, colorSpace);
  PushMipBiasToUsers();
}

void RenderTargetTexture::ResetScaleAndTexelSize() {
  SetUVScale(1.0f, 1.0f);
  PushUVScaleToUsers();
  // A side of zero would divide by zero, so the previous texel size is then left in place. A 256 x
  // 128 target gets 1/256 and 1/128.
  if (width_ != 0 && height_ != 0) {
    SetTexelSize(1.0f / static_cast<float>(width_), 1.0f / static_cast<float>(height_));
  }
}

// --- Settings ---

bool RenderTargetTexture::RefuseWhileCreated(const char* setting) {
  // A setter has to ask this before it touches its field: live surfaces were made from the old
  // values, and SetActive uses width_ and height_ as the viewport of those surfaces.
  if (!IsCreated()) return false;
  ReportAbout(*this, kMessageTargetSettingWhileCreated, setting, GetName());
  return true;
}

void RenderTargetTexture::SetWidth(int32_t width) {
  if (RefuseWhileCreated("width")) return;
  // Stored without a range check; Create refuses a side of zero or below.
  width_ = width;
  ResetScaleAndTexelSize();
}

void RenderTargetTexture::SetHeight(int32_t height) {
  if (RefuseWhileCreated("height")) return;
  height_ = height;
  ResetScaleAndTexelSize();
}

void RenderTargetTexture::SetDepthBufferFormat(int32_t setting) {
  if (RefuseWhileCreated("depth buffer")) return;
  if (setting < kDepthBufferNone || setting > kDepthBuffer24) {
    ReportAbout(*this, kMessageTargetDepthBuffer, GetName(), setting);
    setting = kDepthBuffer24;
  }
  depthBufferFormat_ = setting;
}

void RenderTargetTexture::SetFormat(int32_t format) {
  if (RefuseWhileCreated("format")) return;
  format_ = ResolveDefaultFormat(format);
  if (IsDepthRenderTargetFormat(format_)) samplingSettings_.anisoLevel = 0;
}

void RenderTargetTexture::SetDimension(int32_t dimension) {
  // An equal value returns before the refusal, so repeating the current dimension on a created
  // target gives no report. The width, height and format setters report even then.
  if (dimension == dimension_) return;
  if (RefuseWhileCreated("dimension")) return;
  if (dimension != kTargetDimension2D && dimension != kTargetDimensionVolume && dimension != kTargetDimensionCube) {
    ReportAbout(*this, kMessageTargetDimension, GetName(), dimension);
    dimension = kTargetDimension2D;
  }
  dimension_ = dimension;
}

void RenderTargetTexture::SetVolumeDepth(int32_t depth) {
  if (depth == volumeDepth_) return;
  if (RefuseWhileCreated("slice count")) return;
  volumeDepth_ = depth;
}

void RenderTargetTexture::SetRandomWrite(bool randomWrite) {
  if (randomWrite == randomWrite_) return;
  if (RefuseWhileCreated("random-write setting")) return;
  randomWrite_ = randomWrite;
}

void RenderTargetTexture::SetUseMipMap(bool use) {
  // Applied before the comparison, so asking for mip maps on a device without them does nothing,
  // and reports nothing, when the flag is already false.
  if (GetGraphicsCapabilities().hasMipmappedRenderTextures == 0) use = false;
  if (use == useMipMap_) return;
  if (RefuseWhileCreated("mip map setting")) return;
  useMipMap_ = use;
}

void RenderTargetTexture::SetSRGB(bool srgb) {
  if (RefuseWhileCreated("sRGB setting")) return;
  // Judged against the format held at this moment, so SetFormat has to come before this call; a
  // later change of format does not evaluate the flag again.
  isSRGB_ = srgb && GetColorSpaceSetting() == 1 && format_ != DeviceDefaultFormat(true);
}

void RenderTargetTexture::SetColorSurfaceOption(bool option) {
  if (option == colorSurfaceOption_) return;
  if (RefuseWhileCreated("colour surface option")) return;
  colorSurfaceOption_ = option;
}

void RenderTargetTexture::ResetSamplerToClampedDefaults() {
  TextureSamplingSettings defaults;
  defaults.wrapMode = kWrapClamp;
  if (samplingSettings_ == defaults) return;
  samplingSettings_ = defaults;
  ApplySettings();
}

void RenderTargetTexture::SetAntiAliasing(int32_t samples) {
  if (RefuseWhileCreated("sample count")) return;
  const int32_t sanitized = SanitizedSamples(samples);
  if (sanitized != samples) ReportAbout(*this, kMessageTargetSamples, GetName(), samples, sanitized);
  antiAliasing_ = sanitized;
}

// --- Surfaces ---

bool RenderTargetTexture::FitSizeToDevice() {
  // Used without a null test: Create returns before this point when there is no device.
  RenderDevice* device = GetRenderDevice();
  const int32_t maximum = GetGraphicsCapabilities().maxRenderTextureSize;
  if (device->IsTargetSurfaceSizeSupported(width_, height_, format_, depthBufferFormat_)) return true;
  // The capability maximum does not choose the size. It rules out halving when it lies below the
  // floor and appears in the report; the device's answer to each size tried decides.
  if (!IsPowerOfTwo(width_) || !IsPowerOfTwo(height_) || maximum < kMinHalvedTargetSide) {
    ReportAbout(*this, kMessageTargetSizeRefused, GetName(), width_, height_, maximum);
    return false;
  }
  // Each step halves at least one side that is above the floor, so the
  // loop ends after at most 2 x 31 steps; a device that refuses even the
  // floor size ends it with a report.
  int32_t width = width_;
  int32_t height = height_;
  for (;;) {
    // A request of 4096 x 16 goes on to 2048 x 8, 1024 x 4 and 512 x 4: the short side stops at
    // the floor while the long one shrinks, so the aspect ratio can change. A side of 1 or 2 is
    // raised to 4.
    const int32_t nextWidth = std::max(width / 2, kMinHalvedTargetSide);
    const int32_t nextHeight = std::max(height / 2, kMinHalvedTargetSide);
    if (nextWidth == width && nextHeight == height) {
      ReportAbout(*this, kMessageTargetNoSizeAccepted, GetName(), width, height);
      return false;
    }
    width = nextWidth;
    height = nextHeight;
    if (device->IsTargetSurfaceSizeSupported(width, height, format_, depthBufferFormat_)) break;
  }
  // Written only on success, and for good: a later Create starts from the reduced size and not
  // from the one first asked for.
  width_ = width;
  height_ = height;
  return true;
}

bool RenderTargetTexture::Create() {
  RenderDevice* device = GetRenderDevice();
  if (!RenderTargetsAvailable() || device == nullptr) return false;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Old surfaces go before any setting is checked, so a refused re-creation leaves the target with
  // no surfaces at all. The stored byte count is subtracted because it is exactly what was added
  // when they were made.
  if (IsCreated()) {
    device->ChangeRenderTargetMemory(-createdMemoryBytes_);
    createdMemoryBytes_ = 0;
    DestroySurfaces();
  }
  if (width_ <= 0 || height_ <= 0) {
    ReportAbout(*this, kMessageTargetSize, GetName(), width_, height_);
    return false;
  }
  // Checked before the size is fitted. Fitting treats both sides alike, so equal powers of two
  // stay equal powers of two.
  if (dimension_ == kTargetDimensionCube && (!IsPowerOfTwo(width_) || width_ != height_)) {
    ReportAbout(*this, kMessageTargetCubeSize, GetName(), width_, height_);
    return false;
  }
  // Has to come before the size and format checks, which pass the code to the device and look it
  // up in the capability table.
  format_ = ResolveDefaultFormat(format_);
  if (!FitSizeToDevice()) return false;
  if (!DeviceRendersFormat(format_)) {
    ReportAbout(*this, kMessageTargetFormat, GetName(), format_);
    return false;
  }
  const bool powerOfTwo = IsPowerOfTwo(width_) && IsPowerOfTwo(height_);
  if (!powerOfTwo && caps.npotSupport == 0) {
    ReportAbout(*this, kMessageTargetNonPowerOfTwo, GetName(), width_, height_);
    return false;
  }
  if (dimension_ == kTargetDimensionCube &&
      (caps.hasCubeRenderTargets == 0 || caps.hasCubeMaps == 0 || IsDepthRenderTargetFormat(format_))) {
    ReportAbout(*this, kMessageTargetCubeUnsupported, GetName(), format_);
    return false;
  }
  if (dimension_ == kTargetDimensionVolume && (caps.has3DTextures == 0 || caps.hasVolumeRenderTargets == 0)) {
    ReportAbout(*this, kMessageTargetVolumeUnsupported, GetName());
    return false;
  }
  // Multisampling: two-dimensional colour targets only, within what the
  // device offers.
  int32_t samples = antiAliasing_;
  if (samples > 1) {
    // The device's limit is itself rounded down to a power of two: with a limit of 6, a request
    // for 8 samples is made with 4. antiAliasing_ keeps the 8, so a later Create tries and reports
    // again.
    int32_t offered = dimension_ == kTargetDimension2D && !IsDepthRenderTargetFormat(format_)
                          ? SanitizedSamples(caps.maxRenderTargetSamples)
                          : 1;
    if (offered < samples) {
      ReportAbout(*this, kMessageTargetSamples, GetName(), samples, offered);
      samples = offered;
    }
  }

  int32_t colorId = textureId_;
  int32_t depthId = 0;
  hasDepthTexture_ = false;
  // The texture's own id goes to the depth surface, so sampling the texture reads depth. The
  // colour surface is still made, with id 0, because the check below needs both handles.
  if (DepthFormatSampledAsDepth(format_)) {
    colorId = 0;
    depthId = textureId_;
  } else if (dimension_ == kTargetDimension2D && depthBufferFormat_ != kDepthBufferNone &&
             caps.renderTargetFlagA != 0 && DeviceRendersFormat(kTargetFormatDepth) && samples == 1) {
    // Reached with one sample only, counted after the reduction above. A target that stays
    // multisampled has no depth texture and its depth surface gets id 0.
    depthId = depthTextureId_;
    hasDepthTexture_ = true;
  }
  // Sides that are not powers of two lose their mip maps without a report. useMipMap_ keeps the
  // request, while this field records what was made and drives HasMipMaps.
  createdWithMipMaps_ = useMipMap_ && caps.hasMipmappedRenderTextures != 0 && powerOfTwo;
  // The count fills bits 8-15 of both flag words, so 4 samples give 0x400; a single sample is
  // passed as 0.
  const int32_t sampleFlags = samples > 1 ? samples << kSurfaceSampleShift : 0;
  int32_t colorFlags = sampleFlags;
  if (createdWithMipMaps_) colorFlags |= kColorSurfaceMipMaps;
  if (isSRGB_) colorFlags |= kColorSurfaceSrgb;
  if (colorSurfaceOption_) colorFlags |= kColorSurfaceOption;
  device->CreateColorTargetSurface(&colorSurface_, colorId, width_, height_, volumeDepth_, format_, dimension_,
                                   colorFlags);
  int32_t depthFlags = sampleFlags;
  if (format_ == kTargetFormatShadowMap) depthFlags |= kDepthSurfaceShadowMap;
  if (depthSurfaceOption_) depthFlags |= kDepthSurfaceOption;
  // Called for kDepthBufferNone too, and a null depth handle counts as failure below, so the
  // device has to return a surface even for that setting.
  device->CreateDepthTargetSurface(&depthSurface_, depthId, width_, height_, depthBufferFormat_, depthFlags);
  // A target needs both: a colour surface the device drew nothing into
  // would leave the camera drawing into the back buffer unnoticed.
  if (colorSurface_ == nullptr || depthSurface_ == nullptr) {
    ReportAbout(*this, kMessageTargetSurfaces, GetName());
    DestroySurfaces();
    return false;
  }

  // Uses the actual sample count and mip map state, not the requested ones, and is stored so that
  // the same amount can be subtracted later.
  createdMemoryBytes_ = ComputeRenderTextureMemory(width_, height_, volumeDepth_, format_, depthBufferFormat_,
                                                   dimension_, createdWithMipMaps_, samples);
  device->ChangeRenderTargetMemory(createdMemoryBytes_);
  // Taken only after both surfaces are known to exist, so no failure path leaves a number
  // registered to a texture without surfaces.
  colorSurfaceId_ = TakeSurfaceId(this);
  depthSurfaceId_ = TakeSurfaceId(this);
  // SetContentsDiscardable only stores the flag, so a change made on a created target waits for
  // the next Create.
  if (contentsDiscardable_) {
    device->SetTargetSurfaceFlags(colorSurface_, kSurfaceContentsDiscardable, ~kSurfaceContentsDiscardable);
    device->SetTargetSurfaceFlags(depthSurface_, kSurfaceContentsDiscardable, ~kSurfaceContentsDiscardable);
  }
  SetColorSpaceNoApply(isSRGB_ ? 1 : 0);
  // Has to follow the lines that set hasDepthTexture_ and createdWithMipMaps_, since it reads both
  // to decide which ids get sampler settings and whether they have mip maps.
  ApplySettings();
  // Fitting may have halved the sides: going from 4096 to 2048 doubles the texel size.
  ResetScaleAndTexelSize();
  return true;
}

// Does not touch the device's memory total. Release and a repeated Create subtract their amount
// themselves, and a failed Create has not added one yet.
void RenderTargetTexture::DestroySurfaces() {
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) {
    if (colorSurface_ != nullptr) device->DestroyTargetSurface(&colorSurface_);
    if (depthSurface_ != nullptr) device->DestroyTargetSurface(&depthSurface_);
  }
  // Cleared even without a device, so that IsCreated answers false from here on.
  colorSurface_ = nullptr;
  depthSurface_ = nullptr;
  GiveBackSurfaceId(colorSurfaceId_);
  GiveBackSurfaceId(depthSurfaceId_);
  hasDepthTexture_ = false;
  createdWithMipMaps_ = false;
}

void RenderTargetTexture::Release() {
  RenderDevice* device = GetRenderDevice();
  // Has to happen before the surfaces go: otherwise the device would keep destroyed surfaces
  // bound, and GetActiveRenderTarget could return a texture whose destructor is running.
  if (device != nullptr && device->GetActiveRenderTexture() == this) {
    ReportAbout(*this, kMessageTargetReleasedWhileActive, GetName());
    SetActive(nullptr, 0, -1, kActivateKeepViewport);
    device->SetActiveRenderTexture(nullptr);
  }
  if (!IsCreated()) return;
  if (device != nullptr) device->ChangeRenderTargetMemory(-createdMemoryBytes_);
  createdMemoryBytes_ = 0;
  DestroySurfaces();
}

void RenderTargetTexture::DiscardContents() {
  if (!IsCreated()) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  device->DiscardTargetSurface(colorSurface_);
  device->DiscardTargetSurface(depthSurface_);
}

void RenderTargetTexture::CopyFromCurrentTarget(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!IsCreated() && !Create()) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // Cuts off the part left of the origin: x = -10 with a width of 100 becomes x = 0 with a width
  // of 90. The same holds for y.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  // The rectangle is limited by the size of this target, the destination; the size of the source
  // is not consulted here.
  device->CopyFramebufferToTargetSurface(colorSurface_, depthSurface_, x, y, std::min(width_, width),
                                         std::min(height_, height));
  DeviceFrameStats& stats = device->GetFrameStats();
  if (stats.collecting != 0) ++stats.counters.renderTargetCopies;
}

bool RenderTargetTexture::SetActive(RenderTargetTexture* target, int32_t mipLevel, int32_t cubeFace, int32_t flags) {
  if (GetRenderDevice() == nullptr) return false;
  if (target != nullptr && RenderTargetsAvailable()) {
    if (!target->IsCreated() && !target->Create()) target = nullptr;
  } else {
    target = nullptr;
  }
  TargetSurfaceHandle color = target != nullptr ? target->colorSurface_ : nullptr;
  TargetSurfaceHandle depth = target != nullptr ? target->depthSurface_ : nullptr;
  const int32_t width = target != nullptr ? target->width_ : 0;
  const int32_t height = target != nullptr ? target->height_ : 0;
  // -1 tells SetRenderTargetSurfaces that no face is involved, which allows its early return for
  // unchanged surfaces. All faces of a cube share the same two handles, so a real face must not
  // take that exit.
  const int32_t face = target != nullptr && target->dimension_ == kTargetDimensionCube ? cubeFace : -1;
  return SetRenderTargetSurfaces(1, &color, depth, target, width, height, mipLevel, face, flags);
}

// --- Global operations ---

bool RenderTargetsAvailable() { return gRenderTexturesEnabled && GetGraphicsCapabilities().hasFramebufferObjects != 0; }

bool AreRenderTexturesEnabled() { return gRenderTexturesEnabled; }

// Textures stay listed and keep their settings. Turning the switch on again creates nothing by
// itself; surfaces come back at the next SetActive or copy.
void SetRenderTexturesEnabled(bool enabled) {
  if (!enabled && gRenderTexturesEnabled) {
    // Unbinding first keeps Release from reporting the active target as released while in use.
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
    RenderTargetList::ReleaseAll();
  }
  gRenderTexturesEnabled = enabled;
}

RenderTargetTexture* FindRenderTargetOfSurface(uint32_t surfaceId, TargetSurfaceKind kind) {
  if (surfaceId == 0) return nullptr;
  const auto& owners = SurfaceOwners();
  const auto found = owners.find(surfaceId);
  if (found == owners.end()) return nullptr;
  RenderTargetTexture* texture = found->second;
  // Both kinds share one number range, so a hit in the map is not enough: a depth number asked for
  // as colour finds its texture but fails this comparison and gives null.
  const uint32_t held = kind == TargetSurfaceKind::kColor ? texture->GetColorSurfaceId() : texture->GetDepthSurfaceId();
  return held == surfaceId ? texture : nullptr;
}

RenderTargetTexture* FindRenderTargetOfDeviceSurface(TargetSurfaceHandle surface, TargetSurfaceKind kind) {
  if (surface == nullptr) return nullptr;
  // A walk over the whole map, unlike the direct lookup by number. A created target has two
  // entries, and the id test lets only the one of the requested kind match.
  for (const auto& [id, texture] : SurfaceOwners()) {
    const bool color = kind == TargetSurfaceKind::kColor;
    if ((color ? texture->GetColorSurface() : texture->GetDepthSurface()) == surface &&
        (color ? texture->GetColorSurfaceId() : texture->GetDepthSurfaceId()) == id) {
      return texture;
    }
  }
  return nullptr;
}

RenderTargetTexture* GetActiveRenderTarget() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetActiveRenderTexture() : nullptr;
}

bool SetRenderTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* colors, TargetSurfaceHandle depth,
                             RenderTargetTexture* target, int32_t width, int32_t height, int32_t mipLevel,
                             int32_t cubeFace, int32_t flags) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return false;
  TargetSurfaceHandle none = nullptr;
  // With targets unavailable, whatever was asked for becomes a bind of the back buffer, so callers
  // need no test of their own.
  if (!RenderTargetsAvailable()) {
    colorCount = 1;
    colors = &none;
    depth = nullptr;
    target = nullptr;
  }
  TargetSurfaceHandle previousColor = nullptr;
  TargetSurfaceHandle previousDepth = nullptr;
  // Read before the bind, which replaces them.
  device->GetBoundColorTargetSurface(&previousColor, 0);
  device->GetBoundDepthTargetSurface(&previousDepth);
  // Done even when the handles are unchanged, because the mip level may differ. A face of -1 is
  // passed on as 0.
  device->BindTargetSurfaces(colorCount, colors, depth, mipLevel, cubeFace >= 0 ? cubeFace : 0);
  const TargetSurfaceHandle first = colorCount > 0 ? colors[0] : nullptr;
  // Only colour slot 0 and the depth are compared. This exit leaves the active record, the
  // viewport and the flip as they were. The back buffer has a null colour and so does not take it:
  // its viewport and flip are set anew each time.
  if (first == previousColor && depth == previousDepth && first != nullptr && cubeFace < 0) return false;
  device->SetActiveRenderTexture(target);
  const bool surfaceBound = first != nullptr || depth != nullptr;
  if ((flags & kActivateKeepViewport) == 0) {
    if (surfaceBound) {
      device->SetViewport(0, 0, width, height);
    } else {
      // The width and height arguments are ignored here; SetActive passes 0 for both when it
      // selects the back buffer.
      ViewportRect viewport = GetCameraRegistry().CurrentViewport();
      MirrorViewportForBackBuffer(*device, viewport);
      device->SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    }
  }
  // Set outside the viewport test, so kActivateKeepViewport does not suppress it. Going back to
  // the back buffer clears a flip left by the previous target.
  device->SetFlipProjectionY(surfaceBound && !device->UsesOpenGLClipSpace());
  return true;
}

void UpdateFramebufferSrgbWrite(RenderTargetTexture* target) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  device->SetFramebufferSrgbConversion(GetColorSpaceSetting() == 1 && (target == nullptr || target->IsSRGB()));
}

// Leaves the switch as it is, unlike SetRenderTexturesEnabled(false), so targets can be created
// again at their next use.
void ReleaseAllRenderTargetTextures() {
  RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
  RenderTargetList::ReleaseAll();
}

int32_t CountRenderTargetTextures() { return RenderTargetList::Count(); }

int32_t RenderTextureBytesPerPixel(int32_t format) { return FormatInTable(format) ? kFormatBytes[format] : 4; }

int32_t DepthBufferBytesPerPixel(int32_t depthSetting) {
  // Settings outside the range count as the largest, 4 bytes, in line with SetDepthBufferFormat,
  // which replaces them by kDepthBuffer24.
  return depthSetting >= 0 && depthSetting <= 2 ? kDepthBytes[depthSetting] : kDepthBytes[2];
}

bool IsDepthRenderTargetFormat(int32_t format) { return format == kTargetFormatDepth || format == kTargetFormatShadowMap; }

// A 256 x 256 target of 4-byte colour with depth setting 2, 4 samples and no mip maps: colour is
// 262144 bytes, plus four times that for the samples, giving 1310720; depth is 256 x 256 x 4 x 4 =
// 1048576; together 2359296.
int64_t ComputeRenderTextureMemory(int32_t width, int32_t height, int32_t volumeDepth, int32_t format,
                                   int32_t depthSetting, int32_t dimension, bool mipMaps, int32_t samples) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t sampleCount = std::max(samples, 1);
  int64_t color = DepthFormatSampledAsDepth(format)
                      ? 0
                      : SaturatingProduct({width, height, RenderTextureBytesPerPixel(format)});
  if (dimension == kTargetDimensionVolume) color = SaturatingProduct({color, std::max(volumeDepth, 1)});
  if (dimension == kTargetDimensionCube) color = SaturatingProduct({color, 6});
  // The smaller levels add 1/4 + 1/16 + ... of the base, which approaches one third: 262144 bytes
  // become 349525.
  if (mipMaps && GetGraphicsCapabilities().hasMipmappedRenderTextures != 0) color = SaturatingSum(color, color / 3);
  // A multisampled target holds its samples besides the resolved texture.
  if (sampleCount > 1) color = SaturatingSum(color, SaturatingProduct({color, sampleCount}));
  // Counted once, with its samples but without slices or faces, whatever the dimension.
  const int64_t depth = SaturatingProduct({width, height, DepthBufferBytesPerPixel(depthSetting), sampleCount});
  return SaturatingSum(color, depth);
}

bool IsRenderTexturePowerOfTwo(const RenderTargetTexture& texture) {
  return IsPowerOfTwo(texture.GetWidth()) && IsPowerOfTwo(texture.GetHeight());
}

int32_t ChooseAntialiasingSampleCount(int32_t width, int32_t height, int32_t multisampledBytesA,
                                      int32_t singleSampledBytes, int32_t multisampledBytesB,
                                      int32_t requestedSamples) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasMultisample == 0) return 0;
  const int64_t videoKilobytes = static_cast<int64_t>(caps.videoMemoryMB) * 1024;
  // In kilobytes, the least of the video memory minus 16 MB, 256 MB, and half the video memory.
  // For 128 MB that is min(114688, 262144, 65536) = 65536. With 16 MB or less it is zero or
  // negative, so no size fits and the result is 0.
  const int64_t budget = std::min({videoKilobytes - 16384, static_cast<int64_t>(262144), videoKilobytes / 2});
  int32_t samples = requestedSamples;
  const int64_t pixels = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
  // With 1920 x 1080 pixels, 4 bytes for each of the three sizes, 8 samples requested and a budget
  // of 65536: 8 samples need 68 bytes per pixel or 137700 KB, 4 need 72900 KB, 2 need 40500 KB, so
  // the answer is 2. A saturated product is still far above the budget after the division and
  // cannot pass as fitting.
  for (;;) {
    const int64_t s = std::max(samples, 1);
    const int64_t bytesPerPixel =
        SaturatingSum(SaturatingProduct({s, static_cast<int64_t>(multisampledBytesA) + multisampledBytesB}),
                      std::max(singleSampledBytes, 0));
    const int64_t size = SaturatingProduct({bytesPerPixel, pixels}) / 1024;
    if (size < budget || samples <= 1) break;
    samples /= 2;
  }
  return samples <= 1 ? 0 : samples;
}

}  // namespace orrery
