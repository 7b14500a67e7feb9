// What the render-target tests share: a recording device whose target
// surfaces are real records (so that binding, the bound surfaces and
// destruction can be checked) and whose size limit a test chooses, and a
// fixture that gives it the render-target capabilities of a desktop device.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "TextureTestSupport.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/camera/CameraRegistry.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery::texture_test {

// What a surface handle points at. A destroyed surface is only marked, so a test can still read
// its record. Make fills the fields by position, so their order matters.
struct SurfaceRecord {
  bool color = false;
  int32_t textureId = 0, width = 0, height = 0, depth = 0, format = 0, dimension = 0, flags = 0;
  bool destroyed = false;
  int32_t discards = 0;
};

// One call of BindTargetSurfaces. The first four members are filled by position there; color
// repeats the first of colors, or is null when no colour surface is bound.
struct BindRecord {
  int32_t count = 0;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  int32_t faceAndFlags = 0;
  // Every colour surface of the binding (up to four).
  std::array<TargetSurfaceHandle, 4> colors{};
};

// Surfaces live as long as the device. Each record has its own allocation, so handles stay valid
// while the vector of records grows.
class TargetRecordingDevice : public TextureRecordingDevice {
 public:
  // With refuseColor set, the caller gets null and no record is made. Depth surfaces ignore that
  // switch, so a test can have the depth surface succeed and the colour one fail.
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* out, int32_t textureId, int32_t width,
                                               int32_t height, int32_t depth, int32_t format, int32_t dimension,
                                               int32_t flags) override {
    *out = refuseColor ? nullptr : Make(true, textureId, width, height, depth, format, dimension, flags);
    return *out;
  }
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* out, int32_t textureId, int32_t width,
                                               int32_t height, int32_t depthFormat, int32_t flags) override {
    *out = Make(false, textureId, width, height, 0, depthFormat, 2, flags);
    return *out;
  }
  // Follows the device contract the tests rely on: null is ignored, a bound surface is unbound,
  // and the caller's handle is cleared so that it cannot be used again.
  void DestroyTargetSurface(TargetSurfaceHandle* surface) override {
    if (*surface == nullptr) return;
    Record(*surface).destroyed = true;
    if (*surface == boundColor) boundColor = nullptr;
    if (*surface == boundDepth) boundDepth = nullptr;
    *surface = nullptr;
  }
  // Every call is kept in binds, while boundColor and boundDepth hold the latest state. Colours
  // beyond the fourth are not recorded.
  void BindTargetSurfaces(int32_t count, TargetSurfaceHandle* colors, TargetSurfaceHandle depth, int32_t,
                          int32_t faceAndFlags) override {
    BindRecord bind{count, count > 0 ? colors[0] : nullptr, depth, faceAndFlags};
    for (int32_t i = 0; i < std::min(count, 4); ++i) bind.colors[static_cast<size_t>(i)] = colors[i];
    binds.push_back(bind);
    boundColor = count > 0 ? colors[0] : nullptr;
    boundDepth = depth;
  }
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* out, int32_t index) override {
    *out = index == 0 ? boundColor : nullptr;
    return *out;
  }
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* out) override {
    *out = boundDepth;
    return *out;
  }
  // Bits inside keepMask survive and value is added on top: flags 5 with mask 4 and value 2 become
  // 6.
  void SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) override {
    SurfaceRecord& record = Record(surface);
    record.flags = (record.flags & keepMask) | value;
  }
  void DiscardTargetSurface(TargetSurfaceHandle surface) override {
    if (surface != nullptr) ++Record(surface).discards;
  }
  // Counted before the refusal, so that a test can tell how many sizes were tried even when each
  // one is turned down.
  bool IsTargetSurfaceSizeSupported(int32_t width, int32_t height, int32_t, int32_t) override {
    ++sizeQuestions;
    if (refuseEverySize) return false;
    return RenderDevice::IsTargetSurfaceSizeSupported(width, height, 0, 0);
  }
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
  }
  void SetFlipProjectionY(bool flip) override { flipProjectionY = flip; }
  void SetFramebufferSrgbConversion(bool on) override { srgbWrite = on; }
  int32_t GetDefaultHighRangeTargetFormat() override { return kTargetFormatHalfFloat; }

  // Only for handles this device made and not for null: the handle is the address of a
  // SurfaceRecord, with no check.
  static SurfaceRecord& Record(TargetSurfaceHandle surface) { return *reinterpret_cast<SurfaceRecord*>(surface); }
  int32_t LiveSurfaces() const {
    return static_cast<int32_t>(std::count_if(surfaces.begin(), surfaces.end(),
                                              [](const std::unique_ptr<SurfaceRecord>& s) { return !s->destroyed; }));
  }

  std::vector<std::unique_ptr<SurfaceRecord>> surfaces;
  std::vector<BindRecord> binds;
  TargetSurfaceHandle boundColor = nullptr;
  TargetSurfaceHandle boundDepth = nullptr;
  bool refuseColor = false;
  bool refuseEverySize = false;
  bool srgbWrite = false;
  int32_t sizeQuestions = 0;

 private:
  TargetSurfaceHandle Make(bool color, int32_t textureId, int32_t width, int32_t height, int32_t depth,
                           int32_t format, int32_t dimension, int32_t flags) {
    auto record = std::make_unique<SurfaceRecord>();
    *record = SurfaceRecord{color, textureId, width, height, depth, format, dimension, flags};
    surfaces.push_back(std::move(record));
    return reinterpret_cast<TargetSurfaceHandle>(surfaces.back().get());
  }
};

// The render-target capabilities of a desktop device: colour, depth and
// half-float targets, cube targets, mip maps, non-power-of-two sides,
// depth textures and up to 4 samples, at most 512 pixels per side.
class RenderTargetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // The capabilities are global, so they are saved before the first change. The values are in
    // the order of the members of Saved, which TearDown reads back by name.
    saved_ = Saved{caps.hasFramebufferObjects, caps.hasCubeRenderTargets, caps.hasCubeMaps, caps.has3DTextures,
                   caps.hasMipmappedRenderTextures, caps.renderTargetFlagA, caps.npotSupport,
                   caps.maxRenderTextureSize, caps.maxRenderTargetSamples, caps.hasMultisample, caps.videoMemoryMB};
    std::copy(std::begin(caps.renderTextureFormats), std::end(caps.renderTextureFormats), savedFormats_);
    caps.hasFramebufferObjects = caps.hasCubeRenderTargets = caps.hasCubeMaps = caps.has3DTextures = 1;
    caps.hasMipmappedRenderTextures = caps.renderTargetFlagA = 1;
    caps.npotSupport = 2;
    caps.maxRenderTextureSize = 512;
    caps.maxRenderTargetSamples = 4;
    // Every format is switched off before the three below are switched on, so that asking for
    // another known format is refused whatever the real device can do.
    std::fill(std::begin(caps.renderTextureFormats), std::end(caps.renderTextureFormats), 0);
    for (int32_t format : {kTargetFormatColor32, kTargetFormatDepth, kTargetFormatHalfFloat}) {
      caps.renderTextureFormats[format] = 1;
    }
    device = new TargetRecordingDevice;
    SetRenderDevice(device);
    ResetGlobalTextureSettings();
    SetColorSpaceSetting(0);
    CreateTemporaryRenderTargetPool();
    // Taken after the pool exists, so that Created counts only what the test itself causes.
    createdAtStart_ = Pool().GetCreatedCount();
  }
  void TearDown() override {
    // The pool's targets and the fixture's own go first, while the device is still set, because
    // destroying a created target destroys its surfaces through the device.
    GetTemporaryRenderTargetPool()->DestroyAll();
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    // A test may have left render textures switched off, and that switch is global too.
    SetRenderTexturesEnabled(true);
    ResetGlobalTextureSettings();
    SetRenderDevice(nullptr);
    delete device;
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.hasFramebufferObjects = saved_.framebufferObjects;
    caps.hasCubeRenderTargets = saved_.cubeTargets;
    caps.hasCubeMaps = saved_.cubeMaps;
    caps.has3DTextures = saved_.volumes;
    caps.hasMipmappedRenderTextures = saved_.mipTargets;
    caps.renderTargetFlagA = saved_.depthTextures;
    caps.npotSupport = saved_.npot;
    caps.maxRenderTextureSize = saved_.maxSize;
    caps.maxRenderTargetSamples = saved_.maxSamples;
    // SetUp leaves this and the video memory alone, but the sample-count tests change both, so
    // they are put back as well.
    caps.hasMultisample = saved_.multisample;
    caps.videoMemoryMB = saved_.videoMemory;
    std::copy(std::begin(savedFormats_), std::end(savedFormats_), caps.renderTextureFormats);
  }

  // Gives a texture with its settings but without surfaces: those are made by Create or the first
  // SetActive, so a test can change settings in between. The id is kept, and TearDown destroys the
  // object by it.
  RenderTargetTexture* Make(const char* name, int32_t width, int32_t height, int32_t format = kTargetFormatColor32) {
    auto* texture = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture->Reset();
    texture->SetName(name);
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetFormat(format);
    texture->AfterLoad(kAfterLoadCreatedAtRuntime);
    owned_.push_back(texture->GetInstanceId());
    return texture;
  }
  TemporaryRenderTargetPool& Pool() { return *GetTemporaryRenderTargetPool(); }
  // Targets the pool made during this test.
  int32_t Created() { return Pool().GetCreatedCount() - createdAtStart_; }

  TargetRecordingDevice* device = nullptr;

 private:
  struct Saved {
    uint8_t framebufferObjects, cubeTargets, cubeMaps, volumes, mipTargets, depthTextures;
    int32_t npot, maxSize, maxSamples;
    uint8_t multisample;
    float videoMemory;
  } saved_{};
  // One slot per format, copied whole on the way in and out, since SetUp overwrites all of them.
  uint8_t savedFormats_[kRenderTargetFormatSlots] = {};
  std::vector<InstanceId> owned_;
  int32_t createdAtStart_ = 0;
};

}  // namespace orrery::texture_test
