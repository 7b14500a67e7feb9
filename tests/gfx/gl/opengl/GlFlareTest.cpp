// Lens flares and glows on the desktop OpenGL device (Mesa): a camera with
// a flare layer draws into a 96 x 64 render texture a dark-blue scene in
// which a grey occluder moves across in front of a flare. While the flare
// is in view and nothing blocks the line to it, it fades in by a quarter a
// frame (frames 1/40 s, fade rate 10/s) and its element is added over the
// scene at the point the source projects to; once the occluder blocks the
// line it fades out at half the rate, drawn over the occluder, until only
// the occluder is left. The occlusion ray is answered by the occluder's
// rectangle (standing in for the physics world's ray test). A glow sprite
// is drawn among the transparent objects as an octagon of its colour added
// to the scene, centred where its position projects to.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "render/screen/ScreenFlare.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/FlareAsset.h"
#include "texture/FlareDrawing.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"

namespace orrery::gl_flare_test {
namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr int32_t kTolerance = 3;
// The scene: dark blue; the occluder: grey, a 2 x 2 square at depth 5.
constexpr int32_t kBackground[3] = {0, 0, 51};
constexpr int32_t kOccluderGrey = 102;
constexpr float kOccluderDepth = 5.0f;
constexpr float kOccluderHalf = 1.0f;
// The flare element's tint: its colour at full fade is added to the scene.
constexpr float kElement[3] = {0.8f, 0.4f, 0.0f};

constexpr const char* kVertexColourShader = R"(shader "Test/Vertex Colour" {
  alternative { pass { depth_test always; depth_write off; cull off; } }
})";

// The occluder: a grey square facing the camera, drawn among the opaque
// objects with the camera's matrices; its rectangle also answers the
// flare's occlusion ray.
struct Occluder : RenderQueueHook {
  MaterialAsset* material = nullptr;
  float centerX = 100.0f;

  void DrawAtQueue() override {
    RenderDevice* device = GetRenderDevice();
    if (device == nullptr || material == nullptr) return;
    const Matrix4x4 identity = Matrix4x4::Identity();
    device->SetWorldMatrix(identity.m);
    material->ApplyPass(0, 0, false);
    const float grey = static_cast<float>(kOccluderGrey) / 255.0f;
    device->BeginRecordedPrimitives(kTopologyQuads);
    device->SetRecordedColor(grey, grey, grey, 1.0f);
    device->AddRecordedVertex(centerX - kOccluderHalf, -kOccluderHalf, kOccluderDepth);
    device->AddRecordedVertex(centerX + kOccluderHalf, -kOccluderHalf, kOccluderDepth);
    device->AddRecordedVertex(centerX + kOccluderHalf, kOccluderHalf, kOccluderDepth);
    device->AddRecordedVertex(centerX - kOccluderHalf, kOccluderHalf, kOccluderDepth);
    device->EndRecordedPrimitives();
  }
  bool Blocks(const Vector3& origin, const Vector3& direction, float length) const {
    if (!(direction.z > 0.0f)) return false;
    const float t = (kOccluderDepth - origin.z) / direction.z;
    if (t < 0.0f || t > length) return false;
    const float x = origin.x + direction.x * t;
    const float y = origin.y + direction.y * t;
    return std::fabs(x - centerX) <= kOccluderHalf && std::fabs(y) <= kOccluderHalf;
  }
};

Occluder gOccluder;

bool OccluderBlocks(const Vector3& origin, const Vector3& direction, float length, uint32_t) {
  return gOccluder.Blocks(origin, direction, length);
}

class GlFlares : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    SetColorSpaceSetting(0);
    FlareList::Get().Clear();
    savedFlareServices_ = GetFlareListServices();
    FlareListServices services = savedFlareServices_;
    ASSERT_NE(services.drawEntries, nullptr) << "the texture classes install the flare drawing";
    services.raycastBlocks = &OccluderBlocks;
    services.fogAmountAt = nullptr;
    SetFlareListServices(services);

    gOccluder.material = MaterialAsset::CreateFromShaderText(kVertexColourShader, 0);
    owned_.push_back(gOccluder.material->GetInstanceId());
    owned_.push_back(gOccluder.material->GetShader()->GetInstanceId());
    gOccluder.centerX = 100.0f;
    GetCameraRegistry().AddQueueHook(&gOccluder, 2000);

    time_ = ProduceObjectOfClass<FrameTimeManager>();
    time_->Reset();
    time_->SetCaptureFrameRate(40);
    SetManagerByIndex(kManagerSlotFrameTime, time_);
    SetRuntimePlaying(true);

    target_ = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    target_->Reset();
    target_->SetName("Flare picture");
    target_->AfterLoad(kAfterLoadCreatedAtRuntime);
    target_->SetWidth(kWidth);
    target_->SetHeight(kHeight);
    owned_.push_back(target_->GetInstanceId());

    eye_ = Entity("Eye", Vector3());
    camera_ = testing::AttachNew<CameraComponent>(eye_);
    camera_->SetClearMode(kClearToColor);
    camera_->SetBackgroundColor(ColorRGBA{kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f, 1});
    camera_->SetTargetTexture(target_);
    camera_->SetFieldOfView(60.0f);
    camera_->SetNearClip(0.3f);
    camera_->SetFarClip(100.0f);
    testing::AttachNew<FlareLayerBehaviour>(eye_);
    eye_->Activate();
  }
  void TearDown() override {
    SetRuntimePlaying(false);
    if (device != nullptr) {
      RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      for (EntityObject* entity : entities_) entity->Deactivate(0);
      for (EntityObject* entity : entities_) {
        std::vector<ComponentBase*> components;
        for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
        for (ComponentBase* component : components) DestroyObjectAndFree(component);
        DestroyObjectAndFree(entity);
      }
      if (glows_ != nullptr) DestroyObjectAndFree(glows_);
      for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
      // The two materials' programs belong to this test's device.
      for (MaterialAsset* material : {GetFlareMaterial(), GetGlowMaterial()}) {
        ShaderAsset* shader = material->GetShader();
        DestroyObjectAndFree(material);
        DestroyObjectAndFree(shader);
      }
      ForgetFlareAndGlowMaterials();
      if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->DestroyAll();
    }
    GetCameraRegistry().RemoveQueueHook(&gOccluder);
    SetManagerByIndex(kManagerSlotFrameTime, nullptr);
    if (time_ != nullptr) DestroyObjectAndFree(time_);
    SetFlareListServices(savedFlareServices_);
    FlareList::Get().Clear();
    GlDeviceTest::TearDown();
  }
  EntityObject* Entity(const char* name, const Vector3& position) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    auto* transform = testing::AttachNew<TransformComponent>(entity);
    transform->SetLocalPosition(position);
    entities_.push_back(entity);
    return entity;
  }
  ImageTexture* WhiteTexture() {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture->Reset();
    texture->SetName("White");
    owned_.push_back(texture->GetInstanceId());
    EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) texture->SetPixel(0, x, y, ColorRGBA{1, 1, 1, 1});
    texture->Apply(false, false);
    return texture;
  }
  // One frame: time advances by 1/40 s, the camera culls and renders.
  std::vector<uint8_t> Frame() {
    time_->Update();
    GetCameraRegistry().SetCurrentCamera(camera_);
    camera_->CullSelf();
    camera_->Render(kRenderSetupTarget, nullptr, "");
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4));
    RenderTargetTexture::SetActive(target_, 0, -1, 0);
    EXPECT_TRUE(device->ReadPixelsRgba(0, 0, kWidth, kHeight, pixels.data()));
    return pixels;
  }
  // Where a world point lands in the picture (in the camera's viewport).
  void PixelOf(const Vector3& world, int32_t& x, int32_t& y) {
    const Vector3 v = camera_->WorldToViewport(world);
    const Rect viewport = camera_->GetPixelViewportRect(true);
    x = static_cast<int32_t>(std::floor(viewport.x + v.x * viewport.width));
    y = static_cast<int32_t>(std::floor(viewport.y + v.y * viewport.height));
  }
  FlareAsset* SparkAsset();

  std::vector<EntityObject*> entities_;
  std::vector<InstanceId> owned_;
  FlareListServices savedFlareServices_;
  FrameTimeManager* time_ = nullptr;
  RenderTargetTexture* target_ = nullptr;
  EntityObject* eye_ = nullptr;
  CameraComponent* camera_ = nullptr;
  LevelGlowManager* glows_ = nullptr;
};

Rgba PixelAt(const std::vector<uint8_t>& pixels, int32_t x, int32_t y) {
  const uint8_t* p = &pixels[static_cast<size_t>((y * kWidth + x) * 4)];
  return Rgba{p[0], p[1], p[2], 255};
}

// The scene colour with the flare element added at the given fade.
Rgba WithFlare(const int32_t base[3], float fade) {
  Rgba out{0, 0, 0, 255};
  for (int32_t c = 0; c < 3; ++c) {
    out[static_cast<size_t>(c)] =
        std::min(255, base[c] + static_cast<int32_t>(std::lround(kElement[c] * fade * 255.0f)));
  }
  return out;
}

// One element of the element tint over the whole (white) texture, its size
// not following the brightness.
FlareAsset* GlFlares::SparkAsset() {
  FlareAsset* asset = ProduceObjectOfClass<FlareAsset>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  asset->Reset();
  asset->SetName("Spark");
  owned_.push_back(asset->GetInstanceId());
  asset->SetTexture(WhiteTexture());
  asset->SetCellLayout(2);  // one cell: the whole texture
  FlareElement element;
  element.elementSize = 20.0f;
  element.elementColor = ColorRGBA(kElement[0], kElement[1], kElement[2], 1.0f);
  element.zoomWithBrightness = 0;
  asset->SetElements({element});
  return asset;
}

TEST_F(GlFlares, AFlareFadesInOverTheSceneAndFadesOutWhenTheOccluderMovesInFront) {
  FlareAsset* asset = SparkAsset();

  // A point source ahead, a little up and right of the centre.
  const Vector3 source(1.0f, 0.5f, 10.0f);
  EntityObject* lamp = Entity("Lamp", source);
  auto* flare = testing::AttachNew<ScreenFlare>(lamp);
  flare->SetFlare(asset);
  lamp->Activate();
  int32_t sx = 0;
  int32_t sy = 0;
  PixelOf(source, sx, sy);
  ASSERT_GT(sx, kWidth / 2);
  ASSERT_GT(sy, kHeight / 2);
  // The element's half side on screen: 0.01 x size x depth world units at
  // the source's depth, against the half height tan(30 deg) x depth.
  const float halfPixels = 0.01f * 20.0f * 10.0f / (std::tan(30.0f * 3.14159265f / 180.0f) * 10.0f) * kHeight * 0.5f;
  const int32_t outside = static_cast<int32_t>(std::ceil(halfPixels)) + 2;
  const int32_t inside = static_cast<int32_t>(std::floor(halfPixels)) - 2;
  ASSERT_GT(inside, 2);

  // The occluder is away to the side: the flare fades in, a quarter a frame.
  const float fadesIn[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
  for (float fade : fadesIn) {
    const std::vector<uint8_t> picture = Frame();
    EXPECT_FLOAT_EQ(FlareList::Get().GetFade(camera_, flare->GetFlareIndex()), fade);
    EXPECT_TRUE(NearColor(PixelAt(picture, sx, sy), WithFlare(kBackground, fade), kTolerance)) << "fade " << fade;
    EXPECT_TRUE(NearColor(PixelAt(picture, sx + inside, sy - inside), WithFlare(kBackground, fade), kTolerance));
    // Beyond the element the scene is untouched.
    const Rgba background{kBackground[0], kBackground[1], kBackground[2], 255};
    EXPECT_TRUE(NearColor(PixelAt(picture, sx + outside, sy), background, kTolerance));
    EXPECT_TRUE(NearColor(PixelAt(picture, sx, sy - outside), background, kTolerance));
  }

  // The occluder moves in front of the source: the flare, drawn over it,
  // fades out at half the rate until only the occluder is left.
  gOccluder.centerX = source.x * kOccluderDepth / source.z;
  const int32_t grey[3] = {kOccluderGrey, kOccluderGrey, kOccluderGrey};
  float fade = 1.0f;
  for (int32_t frame = 0; frame < 9; ++frame) {
    fade = std::max(0.0f, fade - 0.125f);
    const std::vector<uint8_t> picture = Frame();
    EXPECT_NEAR(FlareList::Get().GetFade(camera_, flare->GetFlareIndex()), fade, 1e-5f);
    EXPECT_TRUE(NearColor(PixelAt(picture, sx, sy), WithFlare(grey, fade), kTolerance)) << "fade " << fade;
  }
  EXPECT_EQ(fade, 0.0f);

  // Moved away again, it comes back.
  gOccluder.centerX = -100.0f;
  const std::vector<uint8_t> back = Frame();
  EXPECT_TRUE(NearColor(PixelAt(back, sx, sy), WithFlare(kBackground, 0.25f), kTolerance));
}

TEST_F(GlFlares, ACameraWithAViewportAwayFromTheOriginDrawsItsFlareInTheViewport) {
  camera_->SetViewportRect(Rect(0.5f, 0.25f, 0.5f, 0.75f));
  const Vector3 source(-0.5f, 0.5f, 10.0f);
  EntityObject* lamp = Entity("Lamp", source);
  testing::AttachNew<ScreenFlare>(lamp)->SetFlare(SparkAsset());
  lamp->Activate();
  for (int32_t frame = 0; frame < 3; ++frame) Frame();
  const std::vector<uint8_t> picture = Frame();
  int32_t sx = 0;
  int32_t sy = 0;
  PixelOf(source, sx, sy);
  // The viewport covers x 48..95, y 16..63.
  ASSERT_GE(sx, 50);
  ASSERT_GE(sy, 18);
  EXPECT_TRUE(NearColor(PixelAt(picture, sx, sy), WithFlare(kBackground, 1.0f), kTolerance));
  // Drawn where the whole-picture projection would put it, there is only
  // what the target held outside the viewport (not the scene colour).
  const int32_t wrongX = static_cast<int32_t>(std::floor(camera_->WorldToViewport(source).x * kWidth));
  ASSERT_LT(wrongX, 44);
  const Rgba outside = PixelAt(picture, wrongX, sy);
  EXPECT_FALSE(NearColor(outside, WithFlare(kBackground, 1.0f), kTolerance));
}

TEST_F(GlFlares, AGlowIsAddedAmongTheTransparentObjectsAtItsProjectedPoint) {
  glows_ = ProduceObjectOfClass<LevelGlowManager>();
  SetManagerByIndex(kManagerSlotGlow, glows_);
  glows_->AfterLoad(0);
  // A flat texture instead of the soft spot, so that every pixel of the
  // octagon has the glow's colour.
  MaterialAsset* material = GetGlowMaterial();
  ASSERT_NE(material, nullptr);
  material->SetTexture(MakePropertyNameId(kFlareTextureProperty), WhiteTexture());
  const Vector3 where(-1.5f, -0.5f, 12.0f);
  EntityObject* lamp = Entity("Glow", where);
  auto* sprite = testing::AttachNew<GlowSprite>(lamp);
  sprite->SetColor(ColorRGBA32(60, 120, 30, 255));
  sprite->SetGlowSize(1.0f);
  lamp->Activate();
  ASSERT_EQ(glows_->GetGlows().size(), 1u);
  const std::vector<uint8_t> picture = Frame();
  int32_t gx = 0;
  int32_t gy = 0;
  PixelOf(where, gx, gy);
  const Rgba added{kBackground[0] + 60, kBackground[1] + 120, kBackground[2] + 30, 255};
  EXPECT_TRUE(NearColor(PixelAt(picture, gx, gy), added, kTolerance));
  // A size to the side at the glow's depth is the octagon's edge: two sizes
  // away is the scene.
  int32_t ox = 0;
  int32_t oy = 0;
  PixelOf(Vector3(where.x + 2.0f, where.y, where.z), ox, oy);
  EXPECT_TRUE(NearColor(PixelAt(picture, ox, oy), Rgba{kBackground[0], kBackground[1], kBackground[2], 255}, kTolerance));
  SetManagerByIndex(kManagerSlotGlow, nullptr);
}

}  // namespace
}  // namespace orrery::gl_flare_test
