// Image effects of a camera on the desktop OpenGL device (Mesa): a camera
// drawing into a 48 x 32 render texture, its "scene" two render-queue hooks
// (a pattern of coloured cells in the opaque range, a white square in the
// transparent range), and effects written in the shader language: an
// inversion drawn through a material blit and a five-tap blur drawn
// through the multi-tap blit. Every picture is checked against the same
// operation done here on pictures captured without the effect: the
// inversion run after the opaque geometry leaves the transparent square
// as it is, two final effects run in the order of their behaviours on the
// entity, and what each effect reads is what the one before wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/ImageEffectChain.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/camera/VisibilityAreaBox.h"
#include "shader/ImageEffectShaderText.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "texture/ImageBuffer.h"
#include "texture/MaterialBlit.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery::gl_image_effect_test {
namespace {

constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 32;
constexpr int32_t kTolerance = 2;

// The scene's colours come through the vertex colour of a fixed-function
// pass that neither blends nor tests depth.
constexpr const char* kVertexColourShader = R"(shader "Test/Vertex Colour" {
  alternative { pass { depth_test always; depth_write off; cull off; } }
})";

// 1 - colour, alpha kept.
const std::string kInvertShader = test::ImageEffectShaderText("Test/Invert", R"(uniform sampler2D albedo;
void main() { vec4 c = texture2D(albedo, v_uv); gl_FragColor = vec4(1.0 - c.rgb, c.a); }
)");

// The average of five taps: the texel and its four neighbours, each tap's
// coordinates on its own texture unit (the multi-tap blit shifts them).
#define ORRERY_BLUR_PROGRAM                                                                              \
  "!!GLSL\n"                                                                                             \
  "uniform mat4 orr_MatrixMVP;\n"                                                                        \
  "varying vec2 t0; varying vec2 t1; varying vec2 t2; varying vec2 t3; varying vec2 t4;\n"               \
  "#ifdef VERTEX\n"                                                                                      \
  "void main() {\n"                                                                                      \
  "  t0 = gl_MultiTexCoord0.xy; t1 = gl_MultiTexCoord1.xy; t2 = gl_MultiTexCoord2.xy;\n"                 \
  "  t3 = gl_MultiTexCoord3.xy; t4 = gl_MultiTexCoord4.xy;\n"                                            \
  "  gl_Position = orr_MatrixMVP * gl_Vertex;\n"                                                         \
  "}\n"                                                                                                  \
  "#endif\n"                                                                                             \
  "#ifdef FRAGMENT\n"                                                                                    \
  "uniform sampler2D albedo;\n"                                                                          \
  "void main() {\n"                                                                                      \
  "  vec4 sum = texture2D(albedo, t0) + texture2D(albedo, t1) + texture2D(albedo, t2)\n"                 \
  "           + texture2D(albedo, t3) + texture2D(albedo, t4);\n"                                        \
  "  gl_FragColor = sum / 5.0;\n"                                                                        \
  "}\n"                                                                                                  \
  "#endif\n"
const std::string kBlurShader = test::ImageEffectShaderTextOfProgram("Test/Blur", ORRERY_BLUR_PROGRAM);
#undef ORRERY_BLUR_PROGRAM

struct Picture {
  std::vector<uint8_t> rgba = std::vector<uint8_t>(kWidth * kHeight * 4);
  uint8_t* At(int32_t x, int32_t y) { return &rgba[static_cast<size_t>((y * kWidth + x) * 4)]; }
  const uint8_t* At(int32_t x, int32_t y) const { return &rgba[static_cast<size_t>((y * kWidth + x) * 4)]; }
};

Picture Inverted(const Picture& in) {
  Picture out = in;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>(255 - in.rgba[i + c]);
  }
  return out;
}

// The five-tap average, edges clamped as the targets sample them.
Picture Blurred(const Picture& in) {
  Picture out = in;
  const int32_t taps[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t c = 0; c < 4; ++c) {
        int32_t sum = 0;
        for (const auto& tap : taps) {
          sum += in.At(std::clamp(x + tap[0], 0, kWidth - 1), std::clamp(y + tap[1], 0, kHeight - 1))[c];
        }
        out.At(x, y)[c] = static_cast<uint8_t>((sum + 2) / 5);
      }
    }
  }
  return out;
}

// `over` where it differs from `under`, `base` elsewhere: the transparent
// square drawn over a picture.
Picture WithSquareOf(const Picture& base, const Picture& under, const Picture& over) {
  Picture out = base;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    if (!std::equal(&under.rgba[i], &under.rgba[i] + 3, &over.rgba[i])) {
      std::copy(&over.rgba[i], &over.rgba[i] + 4, &out.rgba[i]);
    }
  }
  return out;
}

::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected) {
  int32_t mismatches = 0;
  std::string first;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        if (std::abs(actual.At(x, y)[c] - expected.At(x, y)[c]) <= kTolerance) continue;
        if (mismatches++ == 0) {
          first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                  ": " + std::to_string(actual.At(x, y)[c]) + " instead of " + std::to_string(expected.At(x, y)[c]);
        }
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " channel values differ; " << first;
}

// Draws in clip space through a material's first pass.
class QuadHook : public RenderQueueHook {
 public:
  explicit QuadHook(MaterialAsset*& material) : material_(material) {}
  struct Quad {
    float x0, y0, x1, y1;
    float color[4];
  };
  void DrawAtQueue() override {
    ++calls;
    RenderDevice* device = GetRenderDevice();
    if (device == nullptr || material_ == nullptr) return;
    DeviceMatrixSnapshot saved;
    saved.Capture(*device);
    const Matrix4x4 identity = Matrix4x4::Identity();
    device->SetWorldMatrix(identity.m);
    device->SetViewMatrix(identity.m);
    device->SetProjectionMatrix(identity.m);
    material_->ApplyPass(0, 0, false);
    for (const Quad& quad : quads) {
      device->BeginRecordedPrimitives(kTopologyQuads);
      device->SetRecordedColor(quad.color[0], quad.color[1], quad.color[2], quad.color[3]);
      device->AddRecordedVertex(quad.x0, quad.y0, 0.0f);
      device->AddRecordedVertex(quad.x1, quad.y0, 0.0f);
      device->AddRecordedVertex(quad.x1, quad.y1, 0.0f);
      device->AddRecordedVertex(quad.x0, quad.y1, 0.0f);
      device->EndRecordedPrimitives();
    }
    saved.Restore(*device);
  }
  std::vector<Quad> quads;
  int32_t calls = 0;

 private:
  MaterialAsset*& material_;
};

MaterialAsset* gInvert = nullptr;
MaterialAsset* gBlur = nullptr;
std::vector<ObjectBase*> gCalls;

void InvertEffect(ObjectBase* self, ObjectBase* source, ObjectBase* destination) {
  gCalls.push_back(self);
  BlitMaterial(source, destination, gInvert, -1, true);
}

void BlurEffect(ObjectBase* self, ObjectBase* source, ObjectBase* destination) {
  gCalls.push_back(self);
  const Vector2 taps[5] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  BlitMaterialMultiTap(source, destination, gBlur, 5, taps);
}

class GlImageEffects : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    SetColorSpaceSetting(0);
    vertexColour_ = Keep(MaterialAsset::CreateFromShaderText(kVertexColourShader, 0));
    gInvert = Keep(MaterialAsset::CreateFromShaderText(kInvertShader.c_str(), 0));
    gBlur = Keep(MaterialAsset::CreateFromShaderText(kBlurShader.c_str(), 0));
    // The shaders made with them go after them.
    for (MaterialAsset* material : {vertexColour_, gInvert, gBlur})
      if (material != nullptr) Keep(material->GetShader());
    ASSERT_GT(gInvert->GetPassCount(), 0);
    ASSERT_GT(gBlur->GetPassCount(), 0);

    target_ = Keep(ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault));
    target_->Reset();
    target_->SetName("Camera picture");
    target_->AfterLoad(kAfterLoadCreatedAtRuntime);
    target_->SetWidth(kWidth);
    target_->SetHeight(kHeight);
    target_->SetDepthBufferFormat(kDepthBuffer24);

    entity_ = ProduceObjectOfClass<EntityObject>();
    entity_->SetName("Eye");
    testing::AttachNew<TransformComponent>(entity_);
    camera_ = testing::AttachNew<CameraComponent>(entity_);
    // Two components that stand for the script behaviours defining the
    // effects (any component orders its effects by its place).
    first_ = testing::AttachNew<VisibilityAreaBox>(entity_);
    second_ = testing::AttachNew<VisibilityAreaBox>(entity_);
    camera_->SetClearMode(kClearToColor);
    camera_->SetBackgroundColor(ColorRGBA{0.0f, 0.0f, 0.0f, 1.0f});
    camera_->SetTargetTexture(target_);
    entity_->Activate();

    // A 4 x 4 pattern of cells, each its own colour, over the whole view.
    for (int32_t row = 0; row < 4; ++row) {
      for (int32_t column = 0; column < 4; ++column) {
        const float x0 = -1.0f + 0.5f * static_cast<float>(column);
        const float y0 = -1.0f + 0.5f * static_cast<float>(row);
        opaque_.quads.push_back({x0, y0, x0 + 0.5f, y0 + 0.5f,
                                 {0.15f + 0.22f * static_cast<float>(column), 0.1f + 0.25f * static_cast<float>(row),
                                  static_cast<float>((row + 2 * column) % 4) / 3.0f, 1.0f}});
      }
    }
    transparent_.quads.push_back({-0.25f, -0.125f, 0.5f, 0.5f, {1.0f, 1.0f, 1.0f, 1.0f}});
    GetCameraRegistry().AddQueueHook(&opaque_, 2000);
    GetCameraRegistry().AddQueueHook(&transparent_, 3000);
  }

  void TearDown() override {
    GetCameraRegistry().RemoveQueueHook(&opaque_);
    GetCameraRegistry().RemoveQueueHook(&transparent_);
    if (device != nullptr) {
      RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->DestroyAll();
      std::vector<ComponentBase*> components;
      for (int32_t i = 0; i < entity_->GetComponentCount(); ++i) components.push_back(entity_->GetComponentAt(i));
      for (ComponentBase* component : components) DestroyObjectAndFree(component);
      DestroyObjectAndFree(entity_);
      for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
      // The effect chain's copies made the copy material on this device.
      DestroyBlitCopyMaterial();
    }
    gInvert = gBlur = nullptr;
    gCalls.clear();
    GlDeviceTest::TearDown();
  }

  template <class T>
  T* Keep(T* object) {
    if (object != nullptr) owned_.push_back(object->GetInstanceId());
    return object;
  }

  ImageEffectEntry Effect(ComponentBase* behaviour, ImageEffectCallback callback, bool afterOpaque) {
    ImageEffectEntry entry;
    entry.userData = behaviour;
    entry.callback = callback;
    entry.afterOpaque = afterOpaque ? 1 : 0;
    return entry;
  }

  // One frame of the camera, then its target read back.
  Picture Render() {
    CameraRegistry& registry = GetCameraRegistry();
    registry.SetCurrentCamera(camera_);
    camera_->CullSelf();
    camera_->Render(kRenderSetupTarget, nullptr, "");
    Picture picture;
    RenderTargetTexture::SetActive(target_, 0, -1, 0);
    EXPECT_TRUE(device->ReadPixelsRgba(0, 0, kWidth, kHeight, picture.rgba.data()));
    return picture;
  }
  // The scene without effects: the opaque pattern alone, and with the
  // transparent square over it.
  void CaptureReferences() {
    const std::vector<QuadHook::Quad> square = transparent_.quads;
    transparent_.quads.clear();
    opaqueOnly_ = Render();
    transparent_.quads = square;
    scene_ = Render();
  }

  MaterialAsset* vertexColour_ = nullptr;
  QuadHook opaque_{vertexColour_};
  QuadHook transparent_{vertexColour_};
  RenderTargetTexture* target_ = nullptr;
  EntityObject* entity_ = nullptr;
  CameraComponent* camera_ = nullptr;
  ComponentBase* first_ = nullptr;
  ComponentBase* second_ = nullptr;
  Picture opaqueOnly_;
  Picture scene_;
  std::vector<InstanceId> owned_;
};

TEST_F(GlImageEffects, TheSceneDrawsTheSamePictureWithoutEffects) {
  CaptureReferences();
  EXPECT_TRUE(SamePicture(Render(), scene_));
  // The square covers part of the pattern, so the references differ.
  EXPECT_FALSE(SamePicture(scene_, opaqueOnly_));
  EXPECT_EQ(GetTemporaryRenderTargetPool()->CountInUse(), 0);
}

TEST_F(GlImageEffects, AFinalInversionInvertsTheWholePicture) {
  CaptureReferences();
  camera_->AddImageEffect(Effect(first_, &InvertEffect, false));
  EXPECT_TRUE(SamePicture(Render(), Inverted(scene_)));
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(GetTemporaryRenderTargetPool()->CountInUse(), 0);
}

TEST_F(GlImageEffects, AFinalBlurAveragesEachPixelWithItsFourNeighbours) {
  CaptureReferences();
  camera_->AddImageEffect(Effect(first_, &BlurEffect, false));
  EXPECT_TRUE(SamePicture(Render(), Blurred(scene_)));
}

TEST_F(GlImageEffects, AnInversionAfterTheOpaqueGeometryLeavesTheTransparentSquareAsItIs) {
  CaptureReferences();
  camera_->AddImageEffect(Effect(first_, &InvertEffect, true));
  const Picture expected = WithSquareOf(Inverted(opaqueOnly_), opaqueOnly_, scene_);
  EXPECT_TRUE(SamePicture(Render(), expected));
  EXPECT_EQ(opaque_.calls, transparent_.calls);
  EXPECT_EQ(GetTemporaryRenderTargetPool()->CountInUse(), 0);
}

TEST_F(GlImageEffects, BothStagesRunTheOpaqueInversionThenTheFinalBlur) {
  CaptureReferences();
  camera_->AddImageEffect(Effect(first_, &BlurEffect, false));
  camera_->AddImageEffect(Effect(second_, &InvertEffect, true));
  const Picture expected = Blurred(WithSquareOf(Inverted(opaqueOnly_), opaqueOnly_, scene_));
  EXPECT_TRUE(SamePicture(Render(), expected));
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0], second_);
  EXPECT_EQ(gCalls[1], first_);
}

TEST_F(GlImageEffects, TwoFinalEffectsRunInTheOrderOfTheirBehavioursWhateverOrderTheyWereAddedIn) {
  CaptureReferences();
  // The blur's behaviour comes second on the entity, so the inversion runs
  // first, though it was added last.
  camera_->AddImageEffect(Effect(second_, &BlurEffect, false));
  camera_->AddImageEffect(Effect(first_, &InvertEffect, false));
  EXPECT_TRUE(SamePicture(Render(), Blurred(Inverted(scene_))));
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0], first_);
  EXPECT_EQ(gCalls[1], second_);
  // Removed, the effects leave the scene as it was.
  camera_->RemoveImageEffect(Effect(first_, &InvertEffect, false));
  camera_->RemoveImageEffect(Effect(second_, &BlurEffect, false));
  EXPECT_TRUE(SamePicture(Render(), scene_));
  EXPECT_EQ(gCalls.size(), 2u);
}

}  // namespace
}  // namespace orrery::gl_image_effect_test
