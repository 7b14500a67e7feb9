// RenderTargetTexture (class 84): a texture that cameras, shadows and image
// effects draw into. It owns a colour surface and a depth surface on the
// graphics device (RenderDevice::CreateColorTargetSurface and
// CreateDepthTargetSurface), made on first use and sampled afterwards like
// any texture under its textureId (the colour) and, for two-dimensional
// targets with a depth buffer on devices that can sample depth, under a
// second id (the depth).
//
// The interface the rest of the engine uses:
//   - the settings (size, format, depth buffer, dimension, mip maps, sRGB,
//     sample count), which can change only while the surfaces do not exist;
//   - Create / Release / IsCreated: the surfaces themselves;
//   - RenderTargetTexture::SetActive: makes a target (or, with null, the
//     back buffer) the one the device draws into, creating it on demand;
//   - the global operations below: the render-textures switch, the list of
//     all render targets and their release, the active-target record;
//   - the temporary pool for per-frame intermediate targets lives in
//     TemporaryRenderTargetPool.h.
//
// Every created target adds its memory estimate (ComputeRenderTextureMemory)
// to the device's running total (RenderDevice::GetRenderTargetMemory) and
// takes exactly that amount away again when its surfaces go. Sizes, formats
// and sample counts come from content and scripts: each refusal is one
// error report that names the texture. Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/ObjectTransfer.h"
#include "render/device/RenderDeviceTypes.h"
#include "texture/TextureBase.h"
#include "texture/TextureNames.h"

namespace orrery {

class TemporaryRenderTargetPool;

// --- Render-texture formats (the format codes of render targets) ---
inline constexpr int32_t kTargetFormatColor32 = 0;    // 8 bits per channel, RGBA
inline constexpr int32_t kTargetFormatDepth = 1;      // depth only
inline constexpr int32_t kTargetFormatHalfFloat = 2;  // 16-bit float RGBA
inline constexpr int32_t kTargetFormatShadowMap = 3;  // depth with comparison sampling
inline constexpr int32_t kTargetFormatRGB565 = 4;
inline constexpr int32_t kTargetFormatARGB4444 = 5;
inline constexpr int32_t kTargetFormatARGB1555 = 6;
// Stand for the device's default colour and default high-range formats;
// replaced by the device's answer wherever they are set.
inline constexpr int32_t kTargetFormatDefault = 7;
inline constexpr int32_t kTargetFormatDefaultHighRange = 9;

// --- Depth-buffer settings ---
inline constexpr int32_t kDepthBufferNone = 0;
inline constexpr int32_t kDepthBuffer16 = 1;
inline constexpr int32_t kDepthBuffer24 = 2;  // more than 16 bits, with stencil where the device has it

// --- Dimensions of render targets (TextureDimension) ---
inline constexpr int32_t kTargetDimension2D = 2;
inline constexpr int32_t kTargetDimensionVolume = 3;
inline constexpr int32_t kTargetDimensionCube = 4;

// --- Flags of the device's surface operations ---
// Colour surfaces: mip maps regenerated after rendering, sRGB storage, the
// caller's colour-surface option.
inline constexpr int32_t kColorSurfaceMipMaps = 2;
inline constexpr int32_t kColorSurfaceSrgb = 4;
inline constexpr int32_t kColorSurfaceOption = 0x10;
// Depth surfaces: the shadow-map depth format, the caller's option.
inline constexpr int32_t kDepthSurfaceShadowMap = 8;
inline constexpr int32_t kDepthSurfaceOption = 0x20;
// Both kinds: the sample count in bits 8-15 (kSurfaceSampleShift,
// RenderDeviceTypes.h).
// SetTargetSurfaceFlags: the contents need not survive between uses.
inline constexpr int32_t kSurfaceContentsDiscardable = 2;

// The largest sample count a render texture may ask for.
inline constexpr int32_t kMaxTargetSamples = 8;
// SetActive flag: leave the viewport as it is.
inline constexpr int32_t kActivateKeepViewport = 1;
// The smallest side the halving of an over-large size goes down to.
inline constexpr int32_t kMinHalvedTargetSide = 4;

class RenderTargetTexture : public TextureBase {
  ORRERY_DECLARE_OBJECT_CLASS(RenderTargetTexture, TextureBase, 84)
  ORRERY_DECLARE_TRANSFER(RenderTargetTexture)
 public:
  RenderTargetTexture(AllocationLabel label, ObjectCreationMode mode);
  // Releases the surfaces, leaves the list of render targets and returns
  // the depth texture id.
  ~RenderTargetTexture() override;

  // --- ObjectBase ---
  // Sizes raised to at least 1, cube targets made square, the wrap mode
  // clamped where repeating cannot work; joins the list of render targets.
  void AfterLoad(int32_t mode) override;
  size_t GetExtraMemoryBytes() const override;

  // --- TextureBase ---
  int32_t GetDimension() const override { return dimension_; }
  int32_t GetDataWidth() const override { return width_; }
  int32_t GetDataHeight() const override { return height_; }
  // True while the colour surface was created with mip maps.
  bool HasMipMaps() const override { return createdWithMipMaps_; }
  int32_t GetDeviceMipCount() const override;
  void ApplySettings() override;
  // A render target's contents live only on the device: nothing to send.
  void Reupload() override {}

  // --- Settings (each refused, with a report and no change, while created) ---
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetDepthBufferFormat(int32_t setting);
  // kTargetFormatDefault becomes the device's default format; a depth
  // format turns anisotropic filtering off.
  void SetFormat(int32_t format);
  void SetDimension(int32_t dimension);
  void SetVolumeDepth(int32_t depth);
  // Whether pixel programs may write the texture at random places (a
  // random-write target); refused, reported, once the surfaces exist.
  void SetRandomWrite(bool randomWrite);
  bool GetRandomWrite() const { return randomWrite_; }
  // Forced to false on devices without mip-mapped render targets.
  void SetUseMipMap(bool use);
  // Taken only in linear colour space and for formats other than the
  // device's default high-range one.
  void SetSRGB(bool srgb);
  void SetColorSurfaceOption(bool option);
  void SetDepthSurfaceOption(bool option) { depthSurfaceOption_ = option; }
  void SetContentsDiscardable(bool discardable) { contentsDiscardable_ = discardable; }
  // The default sampler settings with clamping (what a pooled target is
  // handed out with); sent to the device only when something changed.
  void ResetSamplerToClampedDefaults();
  // 1 (one sample), 2, 4 or 8. Other values are reported and replaced by
  // the nearest count below them (1 for values below 1).
  void SetAntiAliasing(int32_t samples);

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetVolumeDepth() const { return volumeDepth_; }
  int32_t GetFormat() const { return format_; }
  int32_t GetDepthBufferFormat() const { return depthBufferFormat_; }
  bool GetUseMipMap() const { return useMipMap_; }
  bool IsSRGB() const { return isSRGB_; }
  bool GetColorSurfaceOption() const { return colorSurfaceOption_; }
  bool GetDepthSurfaceOption() const { return depthSurfaceOption_; }
  bool IsContentsDiscardable() const { return contentsDiscardable_; }
  int32_t GetAntiAliasing() const { return antiAliasing_; }
  int32_t GetDepthTextureId() const { return depthTextureId_; }
  bool HasDepthTexture() const { return hasDepthTexture_; }

  // --- Surfaces ---
  // Makes the surfaces (again); false, with a report naming the texture for
  // every refusal, when they cannot be made. Without render textures on
  // the device: false and no report.
  bool Create();
  // Destroys the surfaces (nothing when there are none). Releasing the
  // active target is reported and makes the back buffer current first.
  void Release();
  bool IsCreated() const { return colorSurface_ != nullptr || depthSurface_ != nullptr; }
  TargetSurfaceHandle GetColorSurface() const { return colorSurface_; }
  TargetSurfaceHandle GetDepthSurface() const { return depthSurface_; }
  // Numbers that stand for the surfaces outside the engine (scripts never
  // see device handles): given afresh each time the surfaces are made,
  // never reused while a surface holds one, 0 while there is no surface.
  // FindRenderTargetOfSurface turns a number back into its texture.
  uint32_t GetColorSurfaceId() const { return colorSurfaceId_; }
  uint32_t GetDepthSurfaceId() const { return depthSurfaceId_; }
  // The contents need not be kept (the device may drop them).
  void DiscardContents();
  // Copies a rectangle of the current target into this one (created on
  // demand); a negative origin shrinks the rectangle.
  void CopyFromCurrentTarget(int32_t x, int32_t y, int32_t width, int32_t height);
  // Estimate of the device memory plus the object itself.
  int64_t GetRuntimeMemorySize() const;
  // The bytes this target added to the device's total (0 while not created).
  int64_t GetCreatedMemoryBytes() const { return createdMemoryBytes_; }

  // Makes `target` the device's current target (created on demand; null, or
  // a target that cannot be created, gives the back buffer). `cubeFace` is
  // the face (0-5) of a cube target, ignored otherwise; flags:
  // kActivateKeepViewport. False when nothing changed.
  static bool SetActive(RenderTargetTexture* target, int32_t mipLevel, int32_t cubeFace, int32_t flags);

 private:
  // Reports a refused setter (the texture is created) and answers true.
  bool RefuseWhileCreated(const char* setting);
  void ResetScaleAndTexelSize();
  void DestroySurfaces();
  // Step 4 of Create: asks the device until it accepts a size, halving
  // power-of-two sizes; false (reported) when no size is accepted.
  bool FitSizeToDevice();

  int32_t width_ = 256;
  int32_t height_ = 256;
  int32_t volumeDepth_ = 1;
  bool randomWrite_ = false;
  int32_t format_ = kTargetFormatColor32;
  int32_t depthBufferFormat_ = kDepthBuffer24;
  int32_t dimension_ = kTargetDimension2D;
  int32_t antiAliasing_ = 1;
  bool useMipMap_ = false;
  bool isSRGB_ = false;
  bool colorSurfaceOption_ = false;
  bool contentsDiscardable_ = false;
  bool depthSurfaceOption_ = false;
  bool hasDepthTexture_ = false;
  bool createdWithMipMaps_ = false;
  int32_t depthTextureId_ = 0;
  TargetSurfaceHandle colorSurface_ = nullptr;
  TargetSurfaceHandle depthSurface_ = nullptr;
  uint32_t colorSurfaceId_ = 0;
  uint32_t depthSurfaceId_ = 0;
  int64_t createdMemoryBytes_ = 0;
  // Membership in the list of all render targets.
  RenderTargetTexture* listPrevious_ = nullptr;
  RenderTargetTexture* listNext_ = nullptr;
  bool listed_ = false;
  friend class RenderTargetList;
  // Membership in the temporary pool: one of its two lists (free or in
  // use), kept by the pool; a pooled target destroyed by anyone leaves it.
  TemporaryRenderTargetPool* pool_ = nullptr;
  RenderTargetTexture* poolPrevious_ = nullptr;
  RenderTargetTexture* poolNext_ = nullptr;
  uint64_t poolReleaseFrame_ = 0;
  bool poolInUse_ = false;
  friend class TemporaryRenderTargetPool;
};

template <class TransferFunction>
void RenderTargetTexture::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(width_, kFieldWidth, 0);
  transfer.Transfer(height_, kFieldHeight, 0);
  transfer.Transfer(antiAliasing_, kFieldSampleCount, 0);
  transfer.Transfer(depthBufferFormat_, kFieldDepthBuffer, 0);
  transfer.Transfer(format_, kFieldTargetFormat, 0);
  transfer.Transfer(dimension_, kFieldDimension, 0);
  transfer.Transfer(volumeDepth_, kFieldSliceCount, 0);
  transfer.Transfer(useMipMap_, kFieldMipMapped, 0);
  transfer.Transfer(isSRGB_, kFieldWritesSrgb, 0);
  transfer.Align();
  transfer.Transfer(samplingSettings_, kFieldSampling, 0);
}

// --- Global operations ---

// The two surfaces of a render texture.
enum class TargetSurfaceKind { kColor, kDepth };
// The render texture whose live surface of that kind has the number; null
// when the number names no surface, a released one, or one of the other
// kind.
RenderTargetTexture* FindRenderTargetOfSurface(uint32_t surfaceId, TargetSurfaceKind kind);
// The render texture that owns the device surface as a surface of that
// kind (null for none, the back buffer).
RenderTargetTexture* FindRenderTargetOfDeviceSurface(TargetSurfaceHandle surface, TargetSurfaceKind kind);

// The device has render textures and the render-textures switch is on.
bool RenderTargetsAvailable();
// Turning render textures off makes the back buffer current and releases
// every render target first.
void SetRenderTexturesEnabled(bool enabled);
bool AreRenderTexturesEnabled();
// The target recorded by the last change of the current target; null for
// the back buffer.
RenderTargetTexture* GetActiveRenderTarget();
// Binds the surfaces (null colour and depth: the back buffer) and records
// `target` as the active one; sets the viewport unless flags has
// kActivateKeepViewport (the target's size, or the current camera's
// back-buffer rectangle) and the projection flip. False when the same
// surfaces were bound already.
bool SetRenderTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* colors, TargetSurfaceHandle depth,
                             RenderTargetTexture* target, int32_t width, int32_t height, int32_t mipLevel,
                             int32_t cubeFace, int32_t flags);
// sRGB writing for the target (null: the back buffer): on in linear colour
// space for the back buffer and for sRGB targets.
void UpdateFramebufferSrgbWrite(RenderTargetTexture* target);
// Makes the back buffer current, then releases every render target.
void ReleaseAllRenderTargetTextures();
// The number of render targets in the list (every loaded or made target).
int32_t CountRenderTargetTextures();

// Bytes of a render texture: colour (0 for a depth format the device samples
// as depth) times the slices of a volume or the six faces of a cube, one
// third more for mip maps on devices that make them, times the sample
// count, plus the depth buffer. Saturates instead of overflowing.
int64_t ComputeRenderTextureMemory(int32_t width, int32_t height, int32_t volumeDepth, int32_t format,
                                   int32_t depthSetting, int32_t dimension, bool mipMaps, int32_t samples = 1);
int32_t RenderTextureBytesPerPixel(int32_t format);
int32_t DepthBufferBytesPerPixel(int32_t depthSetting);
bool IsRenderTexturePowerOfTwo(const RenderTargetTexture& texture);
bool IsDepthRenderTargetFormat(int32_t format);

// The sample count of an anti-aliased back buffer that fits the video
// memory budget: the requested count, halved while (samples x (A + B) +
// single) bytes per pixel reach the budget; 0 for one sample or without
// multisampling. The loop ends at one sample.
int32_t ChooseAntialiasingSampleCount(int32_t width, int32_t height, int32_t multisampledBytesA,
                                      int32_t singleSampledBytes, int32_t multisampledBytesB,
                                      int32_t requestedSamples);

}  // namespace orrery
