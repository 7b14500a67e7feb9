// Pictures whose sides are not powers of two, drawn on a quad through the
// built-in unlit textured material (read from its shader file) on the
// desktop OpenGL device (Mesa), directly and behind the command queue with
// its render thread, and on the OpenGL ES 2 device. A streaming frame texture keeps its picture in the
// corner of a power-of-two device texture, so the material must sample
// only the picture's share of it; an image texture is resampled to the
// device size and samples all of it. Either way the picture, four
// differently coloured quadrants, fills the whole 96 x 64 target with each
// colour where the picture has it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentTextFiles.h"
#include "content/ContentToolStartup.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"
#include "texture/ImageTexture.h"
#include "texture/MaterialBlit.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/StreamingTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {
namespace {

constexpr int32_t kWidth = 96, kHeight = 64;
const float kClear[4] = {0.5f, 0.5f, 0.5f, 1.0f};

struct Colour {
  uint8_t r, g, b;
};
// By quadrant: bottom left, bottom right, top left, top right.
constexpr Colour kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {230, 220, 20}};

Colour PictureColour(int32_t x, int32_t y, int32_t width, int32_t height) {
  return kQuadrants[(x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2)];
}

// A streaming texture whose one frame the test writes.
class StillFrame final : public StreamingTexture {
 public:
  StillFrame() : StreamingTexture(kLabelTextureAssets, ObjectCreationMode::kDefault) {}
  void UpdateFrame() override {}
};

enum class Kind { kStreaming, kImage };
// The desktop OpenGL device, the same behind the command queue, and the
// OpenGL ES 2 device (whose programs are the GLSL ES forms).
enum class Device { kOpenGL, kQueued, kGles2 };
// The quad: a full-target blit through the unlit material, or a screen
// picture drawn over the whole target in pixels through the default screen
// material, made from the built-in interface shader (read from its file)
// or, without it, from the player's own text.
enum class Path { kMaterialQuad, kScreenBuiltin, kScreenFallback };

struct PictureCase {
  const char* name;
  Kind kind;
  int32_t width, height;
  Device device;
  // The material's texture scale and offset (x, y, x, y).
  float scaleOffset[4] = {1, 1, 0, 0};
  Path path = Path::kMaterialQuad;
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

class PictureShare : public ::testing::TestWithParam<PictureCase> {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    SetColorSpaceSetting(0);
    savedContextService_ = GetGlWindowContextService();
    if (GetParam().device == Device::kGles2) {
      ASSERT_TRUE(LoadGlesLibraryPair());
      InstallShaderPropertyServices();
      window_ = std::make_unique<OffscreenWindowService>(kWidth, kHeight);
      device_ = CreateGles2RenderDevice();
    } else {
      InstallOpenGLDeviceServices();
      RenderDevice* real = CreateOpenGLRenderDevice();
      ASSERT_NE(real, nullptr);
      device_ = GetParam().device == Device::kQueued ? WrapInQueuedRenderDevice(real, true) : real;
    }
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    device_->CreateTextureId(&colorTexture_);
    ASSERT_NE(device_->CreateColorTargetSurface(&color_, colorTexture_, kWidth, kHeight, 1, 0, 2, 0), nullptr);
    ASSERT_NE(device_->CreateDepthTargetSurface(&depth_, 0, kWidth, kHeight, 2, 0), nullptr);
    device_->BindTargetSurfacesSimple(1, &color_, depth_, 0);
    device_->SetScreenSize(kWidth, kHeight);
  }
  void TearDown() override {
    if (material_ != nullptr) DestroyObjectAndFree(material_);
    if (GetParam().path != Path::kMaterialQuad) {
      ShaderAsset* shader = GetDefaultScreenShader();
      if (MaterialAsset* screen = GetDefaultScreenMaterial()) DestroyObjectAndFree(screen);
      if (shader != nullptr) DestroyObjectAndFree(shader);
      ForgetDefaultScreenMaterial();
    }
    if (registry_ != nullptr) {
      SetManagerByIndex(kManagerSlotShaderNames, nullptr);
      DestroyObjectAndFree(registry_);
    }
    if (image_ != nullptr) DestroyObjectAndFree(image_);
    frame_.reset();
    if (device_ != nullptr) {
      device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      device_->DestroyTargetSurface(&color_);
      device_->DestroyTargetSurface(&depth_);
      SetRenderDevice(nullptr);
      device_->Destroy(true);
      SetRenderThreadingMode(kThreadingDirect);
    }
    window_.reset();
    SetGlWindowContextService(savedContextService_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // The picture of the case in the texture kind of the case.
  TextureBase* MakePicture(const PictureCase& c) {
    if (c.kind == Kind::kStreaming) {
      frame_ = std::make_unique<StillFrame>();
      frame_->SetName("Movie");
      frame_->InitBuffer(c.width, c.height);
      uint8_t* buffer = frame_->GetFrameBuffer();
      if (buffer == nullptr) return nullptr;
      // ARGB bytes, row 0 at the bottom.
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          const Colour q = PictureColour(x, y, c.width, c.height);
          uint8_t* p = buffer + (static_cast<int64_t>(y) * frame_->GetBufferWidth() + x) * 4;
          p[0] = 255;
          p[1] = q.r;
          p[2] = q.g;
          p[3] = q.b;
        }
      }
      frame_->UploadFrame();
      return frame_.get();
    }
    image_ = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    image_->Reset();
    if (!image_->InitTexture(c.width, c.height, kFormatRGBA32, 0, 1)) return nullptr;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const Colour q = PictureColour(x, y, c.width, c.height);
        image_->SetPixel(0, x, y, ColorRGBA{q.r / 255.0f, q.g / 255.0f, q.b / 255.0f, 1.0f});
      }
    }
    // Clamped, as pictures drawn whole are: a repeating texture's filter
    // blends the opposite edge into the first and last rows.
    image_->SetWrapMode(kWrapClamp);
    image_->Apply(false, false);
    return image_;
  }

  // As the content tool stores a built-in shader: the expanded text under
  // the entry's name, in a registry of its own.
  void RegisterBuiltinScreenShader() {
    ASSERT_EQ(GetShaderNameRegistry(), nullptr);
    registry_ = ProduceObjectOfClass<ShaderNameRegistry>();
    SetManagerByIndex(kManagerSlotShaderNames, registry_);
    std::string text;
    LabeledString error;
    ASSERT_TRUE(ReadExpandedTextFile("interface-texture.shader", ORRERY_TEST_SHADER_FOLDER, text, error))
        << error.CStr();
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetName(kDefaultScreenShaderName);
    shader->SetText(text.c_str());
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    ASSERT_TRUE(shader->IsSupported());
    registry_->SetEntry(shader->GetInstanceId(), shader->GetName());
  }

  RenderDevice* device_ = nullptr;
  ShaderNameRegistry* registry_ = nullptr;
  const GlWindowContextService* savedContextService_ = nullptr;
  int32_t colorTexture_ = 0;
  TargetSurfaceHandle color_ = nullptr;
  TargetSurfaceHandle depth_ = nullptr;
  MaterialAsset* material_ = nullptr;
  ImageTexture* image_ = nullptr;
  std::unique_ptr<StillFrame> frame_;
  std::unique_ptr<OffscreenWindowService> window_;
};

TEST_P(PictureShare, FillsTheWholeQuadWithEachQuadrantWhereThePictureHasIt) {
  const PictureCase& c = GetParam();
  if (c.path == Path::kMaterialQuad) {
    std::string text;
    LabeledString error;
    ASSERT_TRUE(ReadExpandedTextFile("flat-texture.shader", ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
    material_ = MaterialAsset::CreateFromShaderText(text.c_str(), 0);
    ASSERT_NE(material_, nullptr);
    const int32_t albedo = MakePropertyNameId(kBlitMainTextureName);
    material_->SetTextureScale(albedo, c.scaleOffset);
    material_->SetTextureOffset(albedo, c.scaleOffset + 2);
  } else if (c.path == Path::kScreenBuiltin) {
    RegisterBuiltinScreenShader();
  } else {
    ASSERT_EQ(GetShaderNameRegistry(), nullptr);
  }
  TextureBase* picture = MakePicture(c);
  ASSERT_NE(picture, nullptr);

  device_->BeginFrame();
  device_->SetViewport(0, 0, kWidth, kHeight);
  device_->Clear(kClearColor | kClearDepth | kClearStencil, kClear, 1.0f, 0);
  // The quad covers the target, its coordinates running from 0 to 1.
  if (c.path == Path::kMaterialQuad) {
    BlitMaterial(picture, nullptr, material_, 0, false);
  } else {
    // Pixels with y downward, as scripts load them.
    SetPixelProjection(Rect(0, static_cast<float>(kHeight), static_cast<float>(kWidth), -static_cast<float>(kHeight)),
                       *device_, true, true);
    DrawScreenTextureEx(Rect(0, 0, kWidth, kHeight), picture, Rect(0, 0, 1, 1), 0, 0, 0, 0,
                        ColorRGBA32(255, 255, 255, 255), nullptr);
  }
  device_->EndFrame();
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(pixels.data())));

  // Each target pixel's centre seen in the picture through the material's
  // scale and offset; pixels within three picture pixels of a quadrant
  // boundary may blend two quadrants.
  int32_t checked = 0, wrong = 0;
  for (int32_t ty = 0; ty < kHeight; ++ty) {
    for (int32_t tx = 0; tx < kWidth; ++tx) {
      const double u = (tx + 0.5) / kWidth * c.scaleOffset[0] + c.scaleOffset[2];
      const double v = (ty + 0.5) / kHeight * c.scaleOffset[1] + c.scaleOffset[3];
      const double px = u * c.width, py = v * c.height;
      if (std::abs(px - c.width / 2) < 3.0 || std::abs(py - c.height / 2) < 3.0) continue;
      const Colour want = PictureColour(static_cast<int32_t>(px), static_cast<int32_t>(py), c.width, c.height);
      const uint8_t* p = &pixels[(static_cast<size_t>(ty) * kWidth + tx) * 4];
      ++checked;
      if (std::abs(p[0] - want.r) > 2 || std::abs(p[1] - want.g) > 2 || std::abs(p[2] - want.b) > 2) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "target pixel (" << tx << ", " << ty << ") is " << int(p[0]) << "," << int(p[1]) << ","
                        << int(p[2]) << ", the picture has " << int(want.r) << "," << int(want.g) << ","
                        << int(want.b);
        }
      }
    }
  }
  EXPECT_GT(checked, kWidth * kHeight * 2 / 3);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureShare,
    ::testing::Values(PictureCase{"Movie128x72", Kind::kStreaming, 128, 72, Device::kOpenGL},
                      PictureCase{"Movie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL},
                      PictureCase{"Image100x60", Kind::kImage, 100, 60, Device::kOpenGL},
                      PictureCase{"Image128x72", Kind::kImage, 128, 72, Device::kOpenGL},
                      // Half the picture's width from 3/8 on: the quadrants
                      // meet a quarter of the way across the quad.
                      PictureCase{"Image100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60, Device::kOpenGL,
                                  {0.5f, 1, 0.375f, 0}},
                      // The bottom half, times the picture's share.
                      PictureCase{"Movie100x60BottomHalf", Kind::kStreaming, 100, 60, Device::kOpenGL,
                                  {1, 0.5f, 0, 0}},
                      PictureCase{"QueuedMovie128x72", Kind::kStreaming, 128, 72, Device::kQueued},
                      PictureCase{"QueuedMovie100x60", Kind::kStreaming, 100, 60, Device::kQueued},
                      PictureCase{"QueuedImage100x60", Kind::kImage, 100, 60, Device::kQueued},
                      PictureCase{"Gles2Movie128x72", Kind::kStreaming, 128, 72, Device::kGles2},
                      PictureCase{"Gles2Movie100x60", Kind::kStreaming, 100, 60, Device::kGles2},
                      PictureCase{"Gles2Image100x60", Kind::kImage, 100, 60, Device::kGles2},
                      PictureCase{"ScreenImage100x60", Kind::kImage, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kScreenBuiltin},
                      PictureCase{"ScreenMovie128x72", Kind::kStreaming, 128, 72, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kScreenBuiltin},
                      PictureCase{"FallbackScreenImage100x60", Kind::kImage, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kScreenFallback},
                      PictureCase{"FallbackScreenMovie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL,
                                  {1, 1, 0, 0}, Path::kScreenFallback}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery
