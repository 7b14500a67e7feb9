// Pictures whose sides are not powers of two, drawn on a quad through the
// built-in unlit textured material (read from its shader file) on the
// desktop OpenGL device (Mesa), directly and behind the command queue with
// its render thread, and on the OpenGL ES 2 device. A streaming frame texture keeps its picture in the
// corner of a power-of-two device texture, so the material must sample
// only the picture's share of it; an image texture is resampled to the
// device size and samples all of it. Either way the picture, four
// differently coloured quadrants, fills the whole 96 x 64 target with each
// colour where the picture has it. The lit surface (under a known light)
// with the picture as albedo, emission or detail, a sky face and the
// cut-out depth and shadow-map passes (whose alpha hole, the top-right
// quadrant, keeps the cleared colour) sample the same share through the
// material's scale and offset.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/lighting/LightComponent.h"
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

namespace orrery::gl_picture_share_test {
namespace {

constexpr int32_t kWidth = 96, kHeight = 64;
const float kClear[4] = {0.5f, 0.5f, 0.5f, 1.0f};
// Distinct channels, which a depth pass's output of equal channels (or its
// depth spread over them) does not match.
const float kCutoutClear[4] = {0.1f, 0.9f, 0.3f, 1.0f};
// The lit cases' light: a white directional light along the quad's normal
// plus the same ambient light from every side, so a lit texel is the
// texel times their sum.
constexpr float kLightShare = 0.6f, kAmbientShare = 0.2f;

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
// The built-in material of a material quad and the pass drawn.
enum class Look {
  kFlat,           // Flat/Texture
  kLit,            // Surface/Lit's main light pass
  kLitEmission,    // Surface/Lit Emissive's main light pass, in the dark
  kLitDetail,      // Surface/Lit Detail's main light pass, the picture as both textures
  kSkyFront,       // Sky/Six Faces' front face
  kDepthCutout,    // Engine/Shadow Caster Cut-out (the depth program)
  kShadowCutout,   // Surface/Lit Cut-out's shadow caster pass
};

struct PictureCase {
  const char* name;
  Kind kind;
  int32_t width, height;
  Device device;
  // The material's texture scale and offset (x, y, x, y).
  float scaleOffset[4] = {1, 1, 0, 0};
  Path path = Path::kMaterialQuad;
  Look look = Look::kFlat;
};

bool IsCutout(Look look) { return look == Look::kDepthCutout || look == Look::kShadowCutout; }

// Cut-out pictures have a hole (alpha 0) in their top-right quadrant.
uint8_t PictureAlpha(Look look, int32_t x, int32_t y, int32_t width, int32_t height) {
  return IsCutout(look) && x >= width / 2 && y >= height / 2 ? 0 : 255;
}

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
    DestroyMaterialAndShader(material_);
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
          p[0] = PictureAlpha(c.look, x, y, c.width, c.height);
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
        image_->SetPixel(0, x, y,
                         ColorRGBA{q.r / 255.0f, q.g / 255.0f, q.b / 255.0f,
                                   PictureAlpha(c.look, x, y, c.width, c.height) / 255.0f});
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

  // A quad over the whole target facing the camera, its coordinates
  // running from 0 to 1, drawn with one pass of one of the material's
  // alternatives.
  void DrawQuad(MaterialAsset* material, int32_t pass, int32_t alternative) {
    LoadUnitOrthoMatrix(*device_, -1.0f, kScreenProjectionFar, false);
    ASSERT_NE(material->ApplyPass(pass, alternative, true), nullptr);
    const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    device_->BeginRecordedPrimitives(kTopologyQuads);
    for (const auto& corner : corners) {
      device_->SetRecordedColor(1.0f, 1.0f, 1.0f, 1.0f);
      device_->SetRecordedNormal(0.0f, 0.0f, 1.0f);
      device_->SetRecordedTexCoord(0, corner[0], corner[1], 0.0f);
      device_->AddRecordedVertex(corner[0], corner[1], 0.1f);
    }
    device_->EndRecordedPrimitives();
  }

  // The lit cases' lights, as the forward renderer hands them to the pass
  // of the main light: a direction towards the light and its colour, and
  // the surrounding light as spherical harmonics of which only the constant
  // term is left.
  void SetLights(float lightShare, float ambientShare) {
    BuiltinShaderValues& values = device_->GetBuiltinValues();
    const float direction[4] = {0, 0, 1, 0};
    const float colour[4] = {lightShare, lightShare, lightShare, 1};
    std::memcpy(values.vectors[kBuiltinLightPositionVector], direction, sizeof(direction));
    std::memcpy(values.vectors[kBuiltinLightColorVector], colour, sizeof(colour));
    for (const char* name : {"orr_IrradianceLinearR", "orr_IrradianceLinearG", "orr_IrradianceLinearB",
                             "orr_IrradianceQuadR", "orr_IrradianceQuadG", "orr_IrradianceQuadB",
                             "orr_IrradianceQuadFinal"}) {
      int32_t index = 0;
      ASSERT_TRUE(FindBuiltinVector(name, &index)) << name;
      const bool linear = std::string(name).find("Linear") != std::string::npos;
      const float term[4] = {0, 0, 0, linear ? ambientShare : 0.0f};
      std::memcpy(values.vectors[index], term, sizeof(term));
    }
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
  // The shader file of the case's look and the texture property it samples.
  const char* shaderFile = "flat-texture.shader";
  const char* textureName = kBlitMainTextureName;
  if (c.look == Look::kLit) shaderFile = "lit.shader";
  if (c.look == Look::kLitEmission) shaderFile = "lit-emissive.shader", textureName = "emission_map";
  if (c.look == Look::kLitDetail) shaderFile = "lit-detail.shader", textureName = "detail";
  if (c.look == Look::kSkyFront) shaderFile = "sky-six-faces.shader", textureName = "front_face";
  if (c.look == Look::kDepthCutout) shaderFile = "engine-shadow-caster-cutout.shader";
  if (c.look == Look::kShadowCutout) shaderFile = "lit-cutout.shader";
  const int32_t textureId = MakePropertyNameId(textureName);
  if (c.path == Path::kMaterialQuad) {
    std::string text;
    LabeledString error;
    ASSERT_TRUE(ReadExpandedTextFile(shaderFile, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
    material_ = MaterialAsset::CreateFromShaderText(text.c_str(), 0);
    ASSERT_NE(material_, nullptr);
    material_->SetTextureScale(textureId, c.scaleOffset);
    material_->SetTextureOffset(textureId, c.scaleOffset + 2);
  } else if (c.path == Path::kScreenBuiltin) {
    RegisterBuiltinScreenShader();
  } else {
    ASSERT_EQ(GetShaderNameRegistry(), nullptr);
  }
  TextureBase* picture = MakePicture(c);
  ASSERT_NE(picture, nullptr);

  device_->BeginFrame();
  device_->SetViewport(0, 0, kWidth, kHeight);
  const float* clear = IsCutout(c.look) ? kCutoutClear : kClear;
  device_->Clear(kClearColor | kClearDepth | kClearStencil, clear, 1.0f, 0);
  // The quad covers the target, its coordinates running from 0 to 1.
  if (c.look != Look::kFlat) {
    material_->SetTexture(textureId, picture);
    if (c.look == Look::kLit) SetLights(kLightShare, kAmbientShare);
    // Unlit, the surface shows its emission alone.
    if (c.look == Look::kLitEmission) SetLights(0.0f, 0.0f);
    // The detail doubles the colour: half the light leaves texel x texel.
    if (c.look == Look::kLitDetail) {
      material_->SetTexture(MakePropertyNameId(kBlitMainTextureName), picture);
      SetLights(0.5f - kAmbientShare, kAmbientShare);
    }
    // Surface/Lit Cut-out's shadow passes are its third alternative, after
    // the program and the fixed-function ones.
    DrawQuad(material_, 0, c.look == Look::kShadowCutout ? 2 : 0);
  } else if (c.path == Path::kMaterialQuad) {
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
      // The detail texture repeats four times before its own scale.
      const double repeats = c.look == Look::kLitDetail ? 4.0 : 1.0;
      const double u = (tx + 0.5) / kWidth * repeats * c.scaleOffset[0] + c.scaleOffset[2];
      const double v = (ty + 0.5) / kHeight * repeats * c.scaleOffset[1] + c.scaleOffset[3];
      const double px = u * c.width, py = v * c.height;
      if (std::abs(px - c.width / 2) < 3.0 || std::abs(py - c.height / 2) < 3.0) continue;
      const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
      Colour want = PictureColour(ix, iy, c.width, c.height);
      const uint8_t* p = &pixels[(static_cast<size_t>(ty) * kWidth + tx) * 4];
      ++checked;
      if (IsCutout(c.look)) {
        // The hole keeps the cleared colour; the rest is drawn over.
        const Colour cleared = {static_cast<uint8_t>(std::lround(clear[0] * 255)),
                                static_cast<uint8_t>(std::lround(clear[1] * 255)),
                                static_cast<uint8_t>(std::lround(clear[2] * 255))};
        const bool kept = std::abs(p[0] - cleared.r) <= 2 && std::abs(p[1] - cleared.g) <= 2 &&
                          std::abs(p[2] - cleared.b) <= 2;
        const bool hole = PictureAlpha(c.look, ix, iy, c.width, c.height) == 0;
        if (kept != hole && ++wrong <= 5) {
          ADD_FAILURE() << "target pixel (" << tx << ", " << ty << ") is " << int(p[0]) << "," << int(p[1]) << ","
                        << int(p[2]) << (hole ? ", where the picture has its hole" : ", where the picture is solid");
        }
        continue;
      }
      if (c.look == Look::kLit) {
        const double lit = kLightShare + kAmbientShare;
        want = {static_cast<uint8_t>(std::lround(want.r * lit)), static_cast<uint8_t>(std::lround(want.g * lit)),
                static_cast<uint8_t>(std::lround(want.b * lit))};
      }
      if (c.look == Look::kLitDetail) {
        // The cases scale the detail back onto the albedo's coordinates.
        want = {static_cast<uint8_t>(std::lround(want.r * want.r / 255.0)),
                static_cast<uint8_t>(std::lround(want.g * want.g / 255.0)),
                static_cast<uint8_t>(std::lround(want.b * want.b / 255.0))};
      }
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
                                  {1, 1, 0, 0}, Path::kScreenFallback},
                      // The lit surface: texel x (light + ambient).
                      PictureCase{"LitImage100x60", Kind::kImage, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kLit},
                      PictureCase{"LitMovie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kLit},
                      PictureCase{"LitImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60, Device::kOpenGL,
                                  {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kLit},
                      PictureCase{"QueuedLitMovie128x72", Kind::kStreaming, 128, 72, Device::kQueued, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kLit},
                      PictureCase{"Gles2LitMovie100x60", Kind::kStreaming, 100, 60, Device::kGles2, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kLit},
                      PictureCase{"Gles2LitImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60,
                                  Device::kGles2, {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kLit},
                      // The emission's own scale and offset.
                      PictureCase{"LitEmissionImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60,
                                  Device::kOpenGL, {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kLitEmission},
                      PictureCase{"Gles2LitEmissionMovie100x60", Kind::kStreaming, 100, 60, Device::kGles2,
                                  {1, 1, 0, 0}, Path::kMaterialQuad, Look::kLitEmission},
                      // The detail's own scale undoes its four repeats, so
                      // that it lies on the albedo's picture.
                      PictureCase{"LitDetailImage100x60QuarterScale", Kind::kImage, 100, 60, Device::kOpenGL,
                                  {0.25f, 0.25f, 0, 0}, Path::kMaterialQuad, Look::kLitDetail},
                      PictureCase{"Gles2LitDetailImage100x60QuarterScale", Kind::kImage, 100, 60, Device::kGles2,
                                  {0.25f, 0.25f, 0, 0}, Path::kMaterialQuad, Look::kLitDetail},
                      // A sky face's picture, scaled and moved.
                      PictureCase{"SkyFaceImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60,
                                  Device::kOpenGL, {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kSkyFront},
                      PictureCase{"SkyFaceMovie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kSkyFront},
                      // The alpha hole moves with the scale and offset: it
                      // starts a quarter of the way across.
                      PictureCase{"DepthCutoutImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60,
                                  Device::kOpenGL, {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kDepthCutout},
                      PictureCase{"DepthCutoutMovie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL,
                                  {1, 1, 0, 0}, Path::kMaterialQuad, Look::kDepthCutout},
                      PictureCase{"ShadowCutoutImage100x60", Kind::kImage, 100, 60, Device::kOpenGL, {1, 1, 0, 0},
                                  Path::kMaterialQuad, Look::kShadowCutout},
                      PictureCase{"ShadowCutoutImage100x60HalfWidthFromThreeEighths", Kind::kImage, 100, 60,
                                  Device::kOpenGL, {0.5f, 1, 0.375f, 0}, Path::kMaterialQuad, Look::kShadowCutout},
                      PictureCase{"ShadowCutoutMovie100x60", Kind::kStreaming, 100, 60, Device::kOpenGL,
                                  {1, 1, 0, 0}, Path::kMaterialQuad, Look::kShadowCutout}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_picture_share_test
