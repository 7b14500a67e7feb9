// Screen image elements on the desktop OpenGL device (Mesa): a camera with
// a screen-element layer draws into render textures of several sizes and
// viewports an element placed by its entity's position and scale (as
// fractions of the viewport) and moved by pixel insets. The element's
// pixels must be exactly the rectangle its rounded edges give (checked one
// pixel inside and one pixel outside each edge), in the camera's viewport,
// in the element's tint; an element on a layer the camera does not see is
// not drawn. A camera whose viewport lies away from the origin of the
// texture it draws into clears only its viewport and places the element in
// it.
#include <gtest/gtest.h>

#include <cmath>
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
#include "render/screen/ScreenElements.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/ScreenImageElement.h"
#include "texture/ScreenTextureDrawing.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"

namespace orrery::gl_screen_element_test {
namespace {

struct ElementCase {
  const char* name;
  int32_t targetWidth, targetHeight;
  Rect viewport;  // normalised
  Vector3 position;
  Vector3 scale;
  Rect inset;
};

const ElementCase kCases[] = {
    {"CentredOnASquareTarget", 64, 64, Rect(0, 0, 1, 1), Vector3(0.5f, 0.5f, 0), Vector3(0.5f, 0.5f, 1), Rect()},
    {"WideTargetWithInsets", 100, 60, Rect(0, 0, 1, 1), Vector3(0.3f, 0.6f, 0), Vector3(0.25f, 0.3f, 1),
     Rect(3, -2, 7, 5)},
    {"TallTargetOddSizes", 37, 53, Rect(0, 0, 1, 1), Vector3(0.55f, 0.35f, 0), Vector3(0.4f, 0.2f, 1),
     Rect(-1.5f, 2.25f, 4, -3)},
    {"NegativeInsetsNearTheCorner", 64, 48, Rect(0, 0, 1, 1), Vector3(0.2f, 0.75f, 0), Vector3(0.3f, 0.4f, 1),
     Rect(-2.5f, 1.5f, -3, -4)},
    // A viewport away from the origin of a target it draws into directly:
    // the element is placed in the viewport, not stretched over the target.
    {"ViewportAwayFromTheOriginOfAWideTarget", 100, 60, Rect(0.25f, 0.5f, 0.5f, 0.4f), Vector3(0.5f, 0.5f, 0),
     Vector3(0.5f, 0.5f, 1), Rect()},
    {"ViewportInTheLowerRightOfATallTarget", 48, 80, Rect(0.5f, 0.125f, 0.375f, 0.5f), Vector3(0.3f, 0.6f, 0),
     Vector3(0.4f, 0.3f, 1), Rect(1, -1, 2, 3)},
};

class GlScreenElements : public GlDeviceTest, public ::testing::WithParamInterface<ElementCase> {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    SetColorSpaceSetting(0);
  }
  void TearDown() override {
    if (device != nullptr) {
      RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      for (EntityObject* entity : entities_) entity->Deactivate(0);
      GetScreenElementRegistry().ApplyPending();
      for (EntityObject* entity : entities_) {
        std::vector<ComponentBase*> components;
        for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
        for (ComponentBase* component : components) DestroyObjectAndFree(component);
        DestroyObjectAndFree(entity);
      }
      for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
      DestroyDefaultScreenMaterial();
      if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->DestroyAll();
    }
    GlDeviceTest::TearDown();
  }
  EntityObject* Entity(const char* name) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    testing::AttachNew<TransformComponent>(entity);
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
  RenderTargetTexture* Target(int32_t width, int32_t height) {
    auto* target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    target->Reset();
    target->SetName("Screen");
    target->AfterLoad(kAfterLoadCreatedAtRuntime);
    target->SetWidth(width);
    target->SetHeight(height);
    owned_.push_back(target->GetInstanceId());
    return target;
  }
  std::vector<uint8_t> RenderAndRead(CameraComponent* camera, RenderTargetTexture* target) {
    GetCameraRegistry().SetCurrentCamera(camera);
    camera->CullSelf();
    camera->Render(kRenderSetupTarget, nullptr, "");
    std::vector<uint8_t> pixels(static_cast<size_t>(target->GetWidth() * target->GetHeight() * 4));
    RenderTargetTexture::SetActive(target, 0, -1, 0);
    EXPECT_TRUE(device->ReadPixelsRgba(0, 0, target->GetWidth(), target->GetHeight(), pixels.data()));
    return pixels;
  }

  std::vector<EntityObject*> entities_;
  std::vector<InstanceId> owned_;
};

bool IsRed(const std::vector<uint8_t>& pixels, int32_t width, int32_t x, int32_t y) {
  const uint8_t* p = &pixels[static_cast<size_t>((y * width + x) * 4)];
  return p[0] > 200 && p[1] < 50 && p[2] < 50;
}

bool IsClearBlue(const std::vector<uint8_t>& pixels, int32_t width, int32_t x, int32_t y) {
  const uint8_t* p = &pixels[static_cast<size_t>((y * width + x) * 4)];
  return p[0] < 50 && p[1] < 50 && p[2] > 200;
}

bool IsBlack(const std::vector<uint8_t>& pixels, int32_t width, int32_t x, int32_t y) {
  const uint8_t* p = &pixels[static_cast<size_t>((y * width + x) * 4)];
  return p[0] < 50 && p[1] < 50 && p[2] < 50;
}

// The element's pixel edges, worked out here from its placement: the
// rectangle of the entity's position +- half its scale in viewport
// fractions, moved by the insets, each edge rounded to the nearest pixel.
struct Edges {
  int32_t left, right, bottom, top;
};
Edges ExpectedEdges(const ElementCase& c, float viewportWidth, float viewportHeight) {
  const float x0 = (c.position.x - 0.5f * c.scale.x) * viewportWidth + c.inset.x;
  const float x1 = (c.position.x + 0.5f * c.scale.x) * viewportWidth + c.inset.x + c.inset.width;
  const float y0 = (c.position.y - 0.5f * c.scale.y) * viewportHeight + c.inset.y;
  const float y1 = (c.position.y + 0.5f * c.scale.y) * viewportHeight + c.inset.y + c.inset.height;
  auto round = [](float v) { return static_cast<int32_t>(std::floor(v + 0.5f)); };
  return {round(x0), round(x1), round(y0), round(y1)};
}

TEST_P(GlScreenElements, TheElementCoversExactlyItsRoundedRectangleInTheViewport) {
  const ElementCase& c = GetParam();
  RenderTargetTexture* target = Target(c.targetWidth, c.targetHeight);
  EntityObject* eye = Entity("Eye");
  auto* camera = testing::AttachNew<CameraComponent>(eye);
  testing::AttachNew<ScreenElementLayer>(eye);
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA{0, 0, 1, 1});
  camera->SetTargetTexture(target);
  camera->SetViewportRect(c.viewport);
  eye->Activate();

  EntityObject* badge = Entity("Badge");
  auto* transform = static_cast<TransformComponent*>(badge->FindComponentExactClass(TransformComponent::kClassId));
  transform->SetLocalPosition(c.position);
  transform->SetLocalScale(c.scale);
  auto* element = testing::AttachNew<ScreenImageElement>(badge);
  element->SetTexture(WhiteTexture());
  element->SetColor(ColorRGBA{1, 0, 0, 1});
  element->SetInsetPixels(c.inset);
  badge->Activate();

  // The target starts black; the camera clears only its viewport to blue.
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  const float black[4] = {0, 0, 0, 1};
  device->Clear(kClearColor | kClearDepth, black, 1.0f, 0);
  const std::vector<uint8_t> pixels = RenderAndRead(camera, target);
  EXPECT_EQ(GetScreenElementRegistry().Elements().count(element->GetInstanceId()), 1u);
  const Rect viewport = camera->GetPixelViewportRect(true);
  {
    const int32_t x0 = static_cast<int32_t>(viewport.x);
    const int32_t y0 = static_cast<int32_t>(viewport.y);
    const int32_t x1 = static_cast<int32_t>(viewport.x + viewport.width) - 1;
    const int32_t y1 = static_cast<int32_t>(viewport.y + viewport.height) - 1;
    EXPECT_TRUE(IsClearBlue(pixels, c.targetWidth, x0, y0)) << "viewport's lower left corner";
    EXPECT_TRUE(IsClearBlue(pixels, c.targetWidth, x1, y1)) << "viewport's upper right corner";
    if (x0 > 0) {
      EXPECT_TRUE(IsBlack(pixels, c.targetWidth, x0 - 1, y0)) << "left of the viewport";
    }
    if (y0 > 0) {
      EXPECT_TRUE(IsBlack(pixels, c.targetWidth, x0, y0 - 1)) << "below the viewport";
    }
    if (x1 + 1 < c.targetWidth) {
      EXPECT_TRUE(IsBlack(pixels, c.targetWidth, x1 + 1, y1)) << "right of the viewport";
    }
    if (y1 + 1 < c.targetHeight) {
      EXPECT_TRUE(IsBlack(pixels, c.targetWidth, x1, y1 + 1)) << "above the viewport";
    }
  }
  const Edges e = ExpectedEdges(c, viewport.width, viewport.height);
  const int32_t ox = static_cast<int32_t>(viewport.x);
  const int32_t oy = static_cast<int32_t>(viewport.y);
  const int32_t w = c.targetWidth;
  const int32_t midX = ox + (e.left + e.right) / 2;
  const int32_t midY = oy + (e.bottom + e.top) / 2;
  ASSERT_LT(e.left + 1, e.right);
  ASSERT_LT(e.bottom + 1, e.top);
  EXPECT_TRUE(IsRed(pixels, w, ox + e.left, midY)) << "left edge, inside";
  EXPECT_FALSE(IsRed(pixels, w, ox + e.left - 1, midY)) << "left edge, outside";
  EXPECT_TRUE(IsRed(pixels, w, ox + e.right - 1, midY)) << "right edge, inside";
  EXPECT_FALSE(IsRed(pixels, w, ox + e.right, midY)) << "right edge, outside";
  EXPECT_TRUE(IsRed(pixels, w, midX, oy + e.bottom)) << "bottom edge, inside";
  EXPECT_FALSE(IsRed(pixels, w, midX, oy + e.bottom - 1)) << "bottom edge, outside";
  EXPECT_TRUE(IsRed(pixels, w, midX, oy + e.top - 1)) << "top edge, inside";
  EXPECT_FALSE(IsRed(pixels, w, midX, oy + e.top)) << "top edge, outside";

  // On a layer the camera does not see, the element is not drawn.
  badge->SetLayer(5);
  LayerMask mask = camera->GetLayerFilter();
  mask.bits &= ~(1u << 5);
  camera->SetLayerFilter(mask);
  const std::vector<uint8_t> hidden = RenderAndRead(camera, target);
  EXPECT_FALSE(IsRed(hidden, w, midX, midY));
}

INSTANTIATE_TEST_SUITE_P(Placements, GlScreenElements, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_screen_element_test
