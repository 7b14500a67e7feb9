// Screen text elements on the desktop OpenGL device (Mesa): a camera with a
// screen-element layer draws a text in DejaVu Sans at 24 pixels into a
// 160 x 48 render texture, plain and with bold, italic, tint and size
// tags. Each capture is compared with a picture composed here from the
// layout's quads (placed as the element places them, pixel-snapped) and
// the glyph bitmaps the font holds (kept in the atlas image, which the
// atlas test checks against FreeType's own bitmaps), blended by coverage
// over the black background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/UnicodeConversion.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/ScreenTextElement.h"
#include "gui/fonts/TextLayout.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/screen/ScreenElements.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery::gl_screen_text_test {
namespace {

// The render texture, the read-back buffer and the composed picture all take this size, so pixel
// index i means the same place in each of them.
constexpr int32_t kWidth = 160, kHeight = 48;

// Vertex colour for the colour, the glyph coverage times the vertex alpha
// for the alpha, blended over what is there.
constexpr const char* kGlyphShader = R"(shader "Test/Glyphs" {
  params { glyphs "Glyphs" texture 2d = "white"; }
  alternative {
    pass {
      cull off; depth_test always; depth_write off;
      blend src_alpha one_minus_src_alpha;
      inputs { vertex -> position; color -> color; texcoord -> texcoord0; }
      stage glyphs { combine primary, texture * primary; }
    }
  }
})";

// One text to draw. The name becomes the test's suffix, so it must be unique and hold only
// characters gtest accepts. The anchor goes unchanged to both the element and the layout request,
// and the position is a fraction of the target.
struct TextCase {
  const char* name;
  const char* text;
  int16_t anchor;
  Vector3 position;
};

// Positions end on whole pixels after rounding: (0.05, 0.8) on 160 x 48 gives 8 and 38.4, so the
// text is placed from (8, 38); (0.95, 0.1) gives 152 and 4.8, so (152, 5).
const TextCase kCases[] = {
    {"Plain", "Hello, world", 0, Vector3(0.05f, 0.8f, 0)},
    {"Bold", "<bold>Hello</bold>, world", 0, Vector3(0.05f, 0.8f, 0)},
    {"Italic", "<italic>Hello</italic>, world", 0, Vector3(0.05f, 0.8f, 0)},
    {"Tint", "<tint=#ff4020>Hello</tint>, world", 4, Vector3(0.5f, 0.5f, 0)},
    {"Size", "<px=16>Hello</px>, world", 8, Vector3(0.95f, 0.1f, 0)},
};

class GlScreenTexts : public GlDeviceTest, public ::testing::WithParamInterface<TextCase> {
 protected:
  // The base class makes the device, so it runs first. Without a device the rest is skipped, and
  // the test body and TearDown check for the same null. The font library is started only if no
  // earlier case has done so.
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    if (device == nullptr) return;
    SetColorSpaceSetting(0);
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    InstallTextLayoutHooks();
    DestroyCachedTextLayouts();
    // The glyphs go through the atlas image too, so the test reads them.
    SetGlyphUpdatesThroughImage(true);
  }
  // Undoes the case from the users down to what they use: layouts, active target, elements, then
  // the owned assets. The base class goes last, because the objects are destroyed while the device
  // still exists.
  void TearDown() override {
    if (device != nullptr) {
      DestroyCachedTextLayouts();
      SetGlyphUpdatesThroughImage(false);
      RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      for (EntityObject* entity : entities_) entity->Deactivate(0);
      GetScreenElementRegistry().ApplyPending();
      for (EntityObject* entity : entities_) {
        // The components are copied out first, so the walk by index is over before the first of
        // them is destroyed.
        std::vector<ComponentBase*> components;
        for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
        for (ComponentBase* component : components) DestroyObjectAndFree(component);
        DestroyObjectAndFree(entity);
      }
      // Runs from the newest object to the oldest: material, shader, font, atlas, target. The test
      // in the loop header compares before it decrements, so index 0 is still visited and an empty
      // list does nothing.
      for (size_t i = owned_.size(); i-- > 0;) DestroyObjectAndFree(FindObjectByIdLocked(owned_[i]));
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
  // Notes an object for TearDown and hands it back, so it can wrap the call that makes it. The id
  // is kept rather than the pointer, and TearDown looks the object up again.
  template <class T>
  T* Own(T* object) {
    owned_.push_back(object->GetInstanceId());
    return object;
  }
  // Builds a dynamic font by hand: the atlas texture, the metrics, the bytes of the font file and
  // a material that draws with the atlas. The size of 24 is what text without a size tag is drawn
  // at.
  FontAsset* DejaVu24() {
    auto* atlas = Own(ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault));
    atlas->Reset();
    auto* font = Own(ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault));
    font->Reset();
    font->SetName("DejaVu Sans 24");
    font->characterMode = kDynamicCharacterMode;
    font->fontSize = 24;
    font->ascent = 22.0f;
    font->lineSpacing = 28.0f;
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    font->fontData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    font->fontNames = {LabeledString("DejaVu Sans")};
    font->texture = ObjectRef(atlas->GetInstanceId());
    font->AfterLoad(1);
    // Compose takes a single texel for each pixel, so the device has to sample the atlas the same
    // way for the channels to agree.
    atlas->SetFilterMode(0);
    MaterialAsset* material = MaterialAsset::CreateFromShaderText(kGlyphShader, 0);
    // The list goes last first: the shader made with the material after it.
    Own(material->GetShader());
    Own(material);
    // The name must match the parameter declared in kGlyphShader; otherwise the stage would not
    // read this atlas.
    material->SetTexture(MakePropertyNameId("glyphs"), atlas);
    font->defaultMaterial = ObjectRef(material->GetInstanceId());
    return font;
  }
  RenderTargetTexture* Target() {
    auto* target = Own(ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault));
    target->Reset();
    target->SetName("Screen");
    target->AfterLoad(kAfterLoadCreatedAtRuntime);
    target->SetWidth(kWidth);
    target->SetHeight(kHeight);
    return target;
  }

  std::vector<EntityObject*> entities_;
  std::vector<InstanceId> owned_;
};

// The picture the element should make: every quad of the layout placed as
// the element places it, each covered pixel taking the atlas texel under
// its centre (point sampled; the quads and texels line up), rows from the
// bottom as the device reads them.
std::vector<float> Compose(const TextLayout& layout, const FontAsset& font, const Vector2& origin, float x0, float y0) {
  // Three floats a pixel, starting at zero to match the black the camera clears to. They stay
  // floats until the comparison, so overlapping quads add no rounding error of their own.
  std::vector<float> out(static_cast<size_t>(kWidth) * kHeight * 3, 0.0f);
  const auto* atlas = dynamic_cast<const ImageTexture*>(font.texture.Resolve());
  const uint8_t* texels = const_cast<ImageTexture*>(atlas)->GetPixelData();
  const int32_t aw = static_cast<int32_t>(font.textureWidth), ah = static_cast<int32_t>(font.textureHeight);
  const std::vector<uint16_t>& indices = layout.materialIndices[0];
  // Six indices make one quad. The third of them names the quad's first vertex, and the other
  // three corners follow it in the vertex array.
  for (size_t t = 0; t < indices.size(); t += 6) {
    const TextGlyphVertex* q = &layout.vertices[indices[t + 2]];
    auto sx = [&](float vx) { return x0 + origin.x + vx; };
    // Layout y grows downwards and target rows grow upwards, hence the minus: with y0 + origin.y
    // at 38, a vertex at y 10 lands on row 28.
    auto sy = [&](float vy) { return y0 + origin.y - vy; };
    const float left = sx(q[0].x), right = sx(q[1].x), top = sy(q[0].y), bottom = sy(q[3].y);
    for (int32_t py = static_cast<int32_t>(std::floor(bottom)); py < static_cast<int32_t>(std::ceil(top)); ++py) {
      for (int32_t px = static_cast<int32_t>(std::floor(left)); px < static_cast<int32_t>(std::ceil(right)); ++px) {
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
        const float fx = (static_cast<float>(px) + 0.5f - left) / (right - left);
        const float fy = (static_cast<float>(py) + 0.5f - bottom) / (top - bottom);
        // The loops visit each pixel the quad touches, but only those whose centre lies inside
        // count. With left at 10.6, pixel 10 has its centre at 10.5, so fx is negative and it is
        // skipped.
        if (fx < 0 || fx > 1 || fy < 0 || fy > 1) continue;
        // Bottom-left q3, bottom-right q2, top-right q1, top-left q0.
        const float u = (q[3].u + (q[2].u - q[3].u) * fx) * (1 - fy) + (q[0].u + (q[1].u - q[0].u) * fx) * fy;
        // Interpolating between all four corners, not just two, keeps the lookup right for a glyph
        // whose texture coordinates are flipped or turned in the atlas.
        const float v = (q[3].v + (q[2].v - q[3].v) * fx) * (1 - fy) + (q[0].v + (q[1].v - q[0].v) * fx) * fy;
        // A coordinate of exactly 1 would give aw, one past the last column, so it is clamped to
        // aw - 1.
        const int32_t tx = std::clamp(static_cast<int32_t>(std::floor(u * aw)), 0, aw - 1);
        const int32_t ty = std::clamp(static_cast<int32_t>(std::floor(v * ah)), 0, ah - 1);
        const float a = texels[static_cast<size_t>(ty) * aw + tx] / 255.0f * (q[0].color.a / 255.0f);
        float* p = &out[(static_cast<size_t>(py) * kWidth + px) * 3];
        const uint8_t rgb[3] = {q[0].color.r, q[0].color.g, q[0].color.b};
        // Coverage 128 at full alpha gives a = 0.502, so a red of 255 over black becomes 128. A
        // later quad blends over that result, as on the device.
        for (int32_t c = 0; c < 3; ++c) p[c] = rgb[c] * a + p[c] * (1 - a);
      }
    }
  }
  return out;
}

// Draws first and composes afterwards, so the atlas already holds the glyphs the draw used when
// Compose reads it. The two pictures are then compared channel by channel.
TEST_P(GlScreenTexts, DrawWhatTheLayoutAndTheGlyphsCompose) {
  if (device == nullptr) GTEST_SKIP() << "no OpenGL device";
  const TextCase& c = GetParam();
  RenderTargetTexture* target = Target();
  EntityObject* eye = Entity("Eye");
  auto* camera = testing::AttachNew<CameraComponent>(eye);
  testing::AttachNew<ScreenElementLayer>(eye);
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA{0, 0, 0, 1});
  camera->SetTargetTexture(target);
  eye->Activate();

  FontAsset* font = DejaVu24();
  EntityObject* label = Entity("Label");
  auto* transform = static_cast<TransformComponent*>(label->FindComponentExactClass(TransformComponent::kClassId));
  transform->SetLocalPosition(c.position);
  auto* element = testing::AttachNew<ScreenTextElement>(label);
  element->SetFont(font->GetInstanceId());
  element->SetText(LabeledString(c.text));
  element->anchorPoint = c.anchor;
  label->Activate();

  GetCameraRegistry().SetCurrentCamera(camera);
  camera->CullSelf();
  camera->Render(kRenderSetupTarget, nullptr, "");
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  // The read takes its pixels from the active target, so the texture is made active again after
  // the render.
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  ASSERT_TRUE(device->ReadPixelsRgba(0, 0, kWidth, kHeight, pixels.data()));

  // The same layout from the cache, placed as the element places it.
  WideString wide;
  Utf8ToWide(c.text, wide);
  TextLayoutRequest request;
  request.font = font;
  request.anchor = static_cast<uint32_t>(c.anchor);
  // The request has to repeat the element's own settings; a different tab size or snapping would
  // give other quads than those drawn.
  request.tabSize = element->tabWidth;
  request.markupEnabled = true;
  request.snapToPixels = true;
  const TextLayout* layout =
      GetCachedTextLayout(reinterpret_cast<const uint16_t*>(wide.data()), static_cast<int32_t>(wide.size()), request);
  ASSERT_NE(layout, nullptr);
  // The rectangle is made from the layout's own size, so the origin depends only on the layout and
  // its anchor.
  const Vector2 origin = layout->AnchorOrigin(Rect(0, 0, -layout->rect.width, 2 * layout->rect.height));
  const float x0 = std::floor(kWidth * c.position.x + 0.5f), y0 = std::floor(kHeight * c.position.y + 0.5f);
  const std::vector<float> expected = Compose(*layout, *font, origin, x0, y0);

  int32_t lit = 0, off = 0, worst = 0;
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t got = pixels[static_cast<size_t>(i) * 4 + k];
      // The capture has four channels a pixel and the composed picture three, hence the different
      // strides; alpha is not compared.
      const int32_t want = static_cast<int32_t>(std::lround(expected[static_cast<size_t>(i) * 3 + k]));
      const int32_t diff = std::abs(got - want);
      worst = std::max(worst, diff);
      if (diff > 6) ++off;
      // Counted once a pixel, on red, which is also full in the tint ff4020, so tinted glyphs
      // count too.
      if (k == 0 && want > 128) ++lit;
    }
  }
  // Without this, a blank capture would match a blank composed picture and the test would pass
  // with no text at all.
  EXPECT_GT(lit, 60) << "the composed text has ink";
  // Allows three channels out of 160 * 48 * 3 = 23040 to differ by more than 6.
  EXPECT_LE(off, 3) << "channels further than 6 from the composed picture (worst " << worst << ")";
}

INSTANTIATE_TEST_SUITE_P(Texts, GlScreenTexts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_screen_text_test
