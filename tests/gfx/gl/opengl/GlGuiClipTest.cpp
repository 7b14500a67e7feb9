// GUI clipping by texture on the desktop OpenGL device (Mesa): a button
// whose style has an opaque background is drawn into a 96 x 64 target
// half outside a clip rectangle; every pixel outside the rectangle keeps
// the clear colour exactly and every pixel of the button inside it is the
// background. With the GUI matrix scaling by 2 the same button covers
// twice the pixels in each direction, where the matrix puts it. No scissor
// rectangle is used; the GUI shaders are the built-in ones, read from
// their shader files.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/FrameTickServices.h"
#include "app/display/ScreenCapture.h"
#include "app/platform/GLContextWindow.h"
#include "content/ContentTextFiles.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/opengl/GlContexts.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiClipStack.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
#include "gui/GuiWindows.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/TextLayout.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/BuiltinShaderValues.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/language/ShaderStateCodes.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/DisplayManager.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageFileCodecs.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery::gl_gui_clip_test {
namespace {

constexpr int32_t kWidth = 96, kHeight = 64;
const float kClear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
const Rgba kClearBytes{64, 128, 191, 255};
const Rgba kBackground{200, 40, 20, 255};

// The display's size; a fixture drawing into a target of another size
// sets it to that target's.
int32_t gDisplayWidth = kWidth, gDisplayHeight = kHeight;

class TargetSizedDisplay : public DisplayManager {
 public:
  int32_t GetWidth() const override { return gDisplayWidth; }
  int32_t GetHeight() const override { return gDisplayHeight; }
};

class GlGuiClip : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    if (device == nullptr) return;
    SetColorSpaceSetting(0);
    device->CreateTextureId(&wideTexture_);
    ASSERT_NE(device->CreateColorTargetSurface(&wideColor_, wideTexture_, kWidth, kHeight, 1, 0, 2, 0), nullptr);
    ASSERT_NE(device->CreateDepthTargetSurface(&wideDepth_, 0, kWidth, kHeight, 2, 0), nullptr);
    device->BindTargetSurfacesSimple(1, &wideColor_, wideDepth_, 0);
    SetDisplayManagerFactory([]() -> DisplayManager* { return new TargetSizedDisplay(); });
    CreateDisplayManager();
    if (GetShaderNameRegistry() == nullptr) {
      registry_ = ProduceObjectOfClass<ShaderNameRegistry>();
      SetManagerByIndex(kManagerSlotShaderNames, registry_);
    }
    LoadShader("interface-clipped-texture.shader", kGuiTextureShaderName);
    LoadShader("interface-clipped-text.shader", kGuiTextShaderName);
    LoadShader("interface-clipped-rectangle.shader", kGuiScriptShaderName);
    CreateGuiSingletons();
    ASSERT_NE(GetGuiTextureMaterial(), nullptr);
    ASSERT_NE(GetGuiTextMaterial(), nullptr);
    ASSERT_NE(GetGuiScriptMaterial(), nullptr);
    MakeBackground();
    style_.looks[0].backgroundImage = ObjectRef(background_->GetInstanceId());
  }
  void TearDown() override {
    if (device != nullptr) {
      DestroyGuiSingletons();
      for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
      for (MaterialAsset* material : {GetGuiTextureMaterial(), GetGuiTextMaterial(), GetGuiScriptMaterial()}) {
        if (material != nullptr) DestroyObjectAndFree(material);
      }
      if (ImageTexture* clip = EnsureGuiClipTexture()) DestroyObjectAndFree(clip);
      // The GUI's draws made the default screen material from this test's
      // shaders and device.
      DestroyDefaultScreenMaterial();
      if (background_ != nullptr) DestroyObjectAndFree(background_);
      if (registry_ != nullptr) {
        SetManagerByIndex(kManagerSlotShaderNames, nullptr);
        DestroyObjectAndFree(registry_);
      }
      DestroyDisplayManager();
      SetDisplayManagerFactory(nullptr);
      device->BindTargetSurfacesSimple(1, &color, depth, 0);
      device->DestroyTargetSurface(&wideColor_);
      device->DestroyTargetSurface(&wideDepth_);
    }
    GlDeviceTest::TearDown();
  }
  // As the content tool stores a built-in shader: the expanded text under
  // the entry's name.
  void LoadShader(const char* file, const char* name) {
    std::string text;
    LabeledString error;
    ASSERT_TRUE(ReadExpandedTextFile(file, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetName(name);
    shader->SetText(text.c_str());
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    ASSERT_TRUE(shader->IsSupported()) << file;
    owned_.push_back(shader->GetInstanceId());
    GetShaderNameRegistry()->SetEntry(shader->GetInstanceId(), shader->GetName());
  }
  void MakeBackground() {
    background_ = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    background_->Reset();
    ASSERT_TRUE(background_->InitTexture(8, 8, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        background_->SetPixel(0, x, y, ColorRGBA{200.0f / 255.0f, 40.0f / 255.0f, 20.0f / 255.0f, 1.0f});
      }
    }
    background_->SetFilterMode(kFilterPoint);
    background_->Apply(false, false);
  }
  // The pixel at x, y from the target's top.
  Rgba At(int32_t x, int32_t yDown) {
    uint8_t pixel[4] = {};
    EXPECT_TRUE(device->ReadPixelsRgba(x, kHeight - 1 - yDown, 1, 1, pixel));
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
  }
  // Every pixel: the background inside `inside` (x0, y0, x1, y1 exclusive),
  // the clear colour elsewhere; the count of background pixels.
  int32_t ExpectOnly(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t painted = 0, wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        const Rgba p = At(x, y);
        const Rgba want = in ? kBackground : kClearBytes;
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) {
          if (++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1])
                                          << "," << int(p[2]) << (in ? " inside" : " outside");
        }
        if (p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2]) ++painted;
      }
    }
    EXPECT_EQ(wrong, 0);
    return painted;
  }
  // One paint call: the GUI call framing, `controls`, its end.
  template <class Controls>
  void Paint(Controls controls, Vector2 mouse = Vector2(-500.0f, -500.0f)) {
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    e.kind = kGuiPaint;
    e.pointerPosition = mouse;
    e.pointerDelta = Vector2();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&ids_);
    controls(g, e);
    g.EndGuiCall();
    g.clipStack.End(e);
  }

  int32_t wideTexture_ = 0;
  TargetSurfaceHandle wideColor_ = nullptr;
  TargetSurfaceHandle wideDepth_ = nullptr;
  ShaderNameRegistry* registry_ = nullptr;
  std::vector<InstanceId> owned_;
  ImageTexture* background_ = nullptr;
  GuiStyle style_;
  GuiControlIdList ids_;
};

TEST_F(GlGuiClip, AButtonHalfOutsideAClipIsCutExactlyAtTheClipsEdge) {
  ClearTo(kClear);
  // Clip (20, 10, 50, 30); the button at (-10, 5) in it reaches 10 pixels
  // past its left edge: on screen (10, 15) to (50, 35), cut at x = 20.
  Paint([&](GuiState& g, GuiEvent& e) {
    g.clipStack.Push(e, Rect(20.0f, 10.0f, 50.0f, 30.0f), Vector2(), Vector2(), false);
    ButtonControl(g, Rect(-10.0f, 5.0f, 40.0f, 20.0f), ControlContent(), style_);
    g.clipStack.Pop(e);
  });
  EXPECT_FALSE(device->IsScissorEnabled());
  EXPECT_EQ(ExpectOnly(20, 15, 50, 35), 30 * 20);
}

TEST_F(GlGuiClip, AScrolledClipCutsAtItsBottomAndRightEdges) {
  ClearTo(kClear);
  // Clip (8, 6, 40, 24) scrolled by (-12, -4): the button at (30, 16)
  // lands at 8 + 30 - 12 = 26, 6 + 16 - 4 = 18 and reaches past the clip's
  // right (48) and bottom (30) edges.
  Paint([&](GuiState& g, GuiEvent& e) {
    g.clipStack.Push(e, Rect(8.0f, 6.0f, 40.0f, 24.0f), Vector2(-12.0f, -4.0f), Vector2(), false);
    ButtonControl(g, Rect(30.0f, 16.0f, 40.0f, 20.0f), ControlContent(), style_);
    g.clipStack.Pop(e);
  });
  EXPECT_EQ(ExpectOnly(26, 18, 48, 30), 22 * 12);
}

TEST_F(GlGuiClip, AGuiMatrixScalingByTwoCoversTwiceThePixelsWhereItPutsThem) {
  ClearTo(kClear);
  Paint([&](GuiState& g, GuiEvent& e) {
    Matrix4x4 scale;
    scale.SetScale(Vector3(2.0f, 2.0f, 1.0f));
    g.clipStack.SetMatrix(e, scale);
    ButtonControl(g, Rect(5.0f, 4.0f, 20.0f, 10.0f), ControlContent(), style_);
  });
  EXPECT_EQ(ExpectOnly(10, 8, 50, 28), 4 * 20 * 10);
}

// A label's text in DejaVu Sans at 24 pixels, starting 10 pixels left of a
// clip's edge: no ink outside the clip, ink inside it; drawn without the
// clip, the same text has ink left of that edge.
class GlGuiClipText : public GlGuiClip {
 protected:
  void SetUp() override {
    GlGuiClip::SetUp();
    if (device == nullptr) return;
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    InstallTextLayoutHooks();
    DestroyCachedTextLayouts();
    auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    atlas->Reset();
    owned_.push_back(atlas->GetInstanceId());
    font_ = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    font_->Reset();
    font_->SetName("DejaVu Sans 24");
    font_->characterMode = kDynamicCharacterMode;
    font_->fontSize = 24;
    font_->ascent = 22.0f;
    font_->lineSpacing = 28.0f;
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    font_->fontData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    font_->fontNames = {LabeledString("DejaVu Sans")};
    font_->texture = ObjectRef(atlas->GetInstanceId());
    font_->AfterLoad(1);
    owned_.push_back(font_->GetInstanceId());
    textStyle_.font = ObjectRef(font_->GetInstanceId());
    textStyle_.looks[0].labelColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    content_.text = u"Hello";
  }
  void TearDown() override {
    if (device != nullptr) DestroyCachedTextLayouts();
    GlGuiClip::TearDown();
  }
  // Columns and rows that hold a pixel other than the clear colour.
  void Ink(int32_t& minX, int32_t& maxX, int32_t& minY, int32_t& maxY, int32_t& count) {
    minX = minY = 1 << 20;
    maxX = maxY = -1;
    count = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const Rgba p = At(x, y);
        if (p[0] == kClearBytes[0] && p[1] == kClearBytes[1] && p[2] == kClearBytes[2]) continue;
        ++count;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  FontAsset* font_ = nullptr;
  GuiStyle textStyle_;
  ControlContent content_;
};

TEST_F(GlGuiClipText, ALabelsTextIsCutAtTheClipsEdge) {
  int32_t minX, maxX, minY, maxY, count;
  ClearTo(kClear);
  Paint([&](GuiState& g, GuiEvent&) { LabelControl(g, Rect(10.0f, 12.0f, 80.0f, 30.0f), content_, textStyle_); });
  Ink(minX, maxX, minY, maxY, count);
  ASSERT_GT(count, 0);
  EXPECT_LT(minX, 20);  // the 'H' starts near x = 10
  ClearTo(kClear);
  Paint([&](GuiState& g, GuiEvent& e) {
    g.clipStack.Push(e, Rect(20.0f, 10.0f, 50.0f, 30.0f), Vector2(), Vector2(), false);
    LabelControl(g, Rect(-10.0f, 2.0f, 80.0f, 30.0f), content_, textStyle_);
    g.clipStack.Pop(e);
  });
  Ink(minX, maxX, minY, maxY, count);
  ASSERT_GT(count, 0);
  EXPECT_GE(minX, 20);
  EXPECT_LT(maxX, 70);
  EXPECT_GE(minY, 10);
  EXPECT_LT(maxY, 40);
}

#ifdef ORRERY_GUI_REFERENCE_FOLDER
// A label with a background and coloured text against the picture beside
// this test (data/gui-label-reference.png, made by the script next to it
// with FreeType alone and the plain rule of a left-aligned line: baseline
// at the ascent below the top, bitmaps at their bearings, pens moving by
// rounded advances). Every pixel is within the tolerance of the picture's,
// so a glyph moved by one pixel, a wrong colour blend, a background cut
// short or ink outside the label all fail.
TEST_F(GlGuiClipText, ALabelMatchesItsReferencePicture) {
  std::ifstream in(std::string(ORRERY_GUI_REFERENCE_FOLDER) + "/gui-label-reference.png", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto* reference = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  reference->Reset();
  owned_.push_back(reference->GetInstanceId());
  ASSERT_TRUE(DecodeImageIntoTexture(*reference, bytes.data(), bytes.size(), 0));
  ASSERT_EQ(reference->GetDataWidth(), kWidth);
  ASSERT_EQ(reference->GetDataHeight(), kHeight);
  GuiStyle style = textStyle_;
  style.looks[0].backgroundImage = ObjectRef(background_->GetInstanceId());
  style.looks[0].labelColor = ColorRGBA(1.0f, 0.85f, 0.3f, 1.0f);
  ControlContent content;
  content.text = u"Orrery";
  ClearTo(kClear);
  Paint([&](GuiState& g, GuiEvent&) { LabelControl(g, Rect(6.0f, 13.0f, 84.0f, 36.0f), content, style); });
  constexpr int32_t kTolerance = 6;
  int32_t wrong = 0, inked = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      // Texture rows count upward from the picture's bottom.
      const ColorRGBA texel = reference->GetPixel(0, x, kHeight - 1 - y);
      const Rgba want{static_cast<int32_t>(std::lround(texel.r * 255.0f)), static_cast<int32_t>(std::lround(texel.g * 255.0f)),
                      static_cast<int32_t>(std::lround(texel.b * 255.0f)), 255};
      if (want[0] != kBackground[0] && want[0] != kClearBytes[0]) ++inked;
      Rgba got = At(x, y);
      got[3] = 255;
      if (!NearColor(got, want, kTolerance) && ++wrong <= 6) {
        ADD_FAILURE() << "(" << x << ", " << y << ") " << got[0] << "," << got[1] << "," << got[2] << " not "
                      << want[0] << "," << want[1] << "," << want[2];
      }
    }
  }
  EXPECT_GT(inked, 200);  // the picture holds the text, not only the background
  EXPECT_EQ(wrong, 0);
}
#endif

#ifdef ORRERY_BUILTIN_RESOURCES_FILE
// A pressed button and a toggle in its "on" state drawn with the built-in
// interface textures, each into a rectangle of its texture's size: every
// pixel is the texture's texel there (rows of a texture count upward),
// blended over what lies below by its alpha; outside, the clear colour.
class GlGuiBuiltinLooks : public GlGuiClip {
 protected:
  void SetUp() override {
    GlGuiClip::SetUp();
    if (device == nullptr) return;
    if (GetObjectStoreManager() == nullptr) {
      createdStore_ = true;
      ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
    }
    table_.Build();
  }
  void TearDown() override {
    if (device != nullptr) {
      for (const BuiltinResourceEntry& entry : table_.Entries())
        if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
      table_.Clear();
      if (createdStore_) DestroyObjectStore();
    }
    GlGuiClip::TearDown();
  }
  ImageTexture* Builtin(const char* name) {
    auto* texture = dynamic_cast<ImageTexture*>(table_.Find(ImageTexture::kClassId, name));
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }
  // Texel (tx, ty) counted from the picture's top, over `below`.
  static Rgba Over(const ColorRGBA& texel, const Rgba& below) {
    Rgba out{};
    const float c[3] = {texel.r, texel.g, texel.b};
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(c[i] * 255.0f * texel.a + below[i] * (1.0f - texel.a)));
    out[3] = 255;
    return out;
  }
  // Compares the rectangle at (x0, y0) with the layers' texels, each layer
  // drawn in turn; counts the pixels off by more than 2 in a channel.
  int32_t Mismatches(int32_t x0, int32_t y0, const std::vector<ImageTexture*>& layers) {
    const int32_t w = layers[0]->GetDataWidth(), h = layers[0]->GetDataHeight();
    int32_t wrong = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        Rgba want = kClearBytes;
        for (ImageTexture* layer : layers) want = Over(layer->GetPixel(0, x, h - 1 - y), want);
        Rgba got = At(x0 + x, y0 + y);
        got[3] = 255;  // the target's alpha is blended too; colours are compared
        if (!NearColor(got, want, 2)) {
          if (++wrong <= 4) ADD_FAILURE() << "(" << x << ", " << y << ") " << got[0] << "," << got[1] << "," << got[2]
                                          << " not " << want[0] << "," << want[1] << "," << want[2];
        }
      }
    }
    return wrong;
  }
  bool createdStore_ = false;
  BuiltinResources table_;
};

TEST_F(GlGuiBuiltinLooks, APressedButtonAndAnOnToggleShowTheirTexturesTexelForTexel) {
  ImageTexture* pressed = Builtin("Interface Button Pressed");
  ImageTexture* toggle = Builtin("Interface Toggle");
  ImageTexture* mark = Builtin("Interface Toggle Mark");
  ASSERT_TRUE(pressed != nullptr && toggle != nullptr && mark != nullptr);
  ASSERT_TRUE(pressed->IsReadable() && toggle->IsReadable() && mark->IsReadable());
  GuiStyle button;
  button.looks[2].backgroundImage = ObjectRef(pressed->GetInstanceId());  // pressed
  button.ImageBorder() = EdgeInsets{4, 4, 4, 4};
  GuiStyle check;
  check.looks[4].backgroundImage = ObjectRef(toggle->GetInstanceId());  // idle, on
  check.imageLayout = 2;
  ControlContent marked;
  marked.image = ObjectRef(mark->GetInstanceId());
  const Rect buttonRect(10.0f, 6.0f, 32.0f, 32.0f);
  const Rect toggleRect(60.0f, 20.0f, 16.0f, 16.0f);
  ClearTo(kClear);
  // The button holds the mouse, which is over it: drawn pressed.
  Paint([&](GuiState& g, GuiEvent&) {
    const int32_t id = g.AllocateControlId(kGuiButtonHint, kGuiFocusNone);
    g.idList->cursor = 0;
    g.SetCaptureControl(id);
    ButtonControl(g, buttonRect, ControlContent(), button);
    g.SetCaptureControl(0);
    const int32_t toggleId = g.AllocateControlId(7, kGuiFocusKeyboard);
    ToggleControl(g, toggleRect, toggleId, true, marked, check);
  }, Vector2(20.0f, 20.0f));
  EXPECT_EQ(Mismatches(10, 6, {pressed}), 0);
  EXPECT_EQ(Mismatches(60, 20, {toggle, mark}), 0);
  int32_t outside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool inButton = x >= 10 && x < 42 && y >= 6 && y < 38;
      const bool inToggle = x >= 60 && x < 76 && y >= 20 && y < 36;
      Rgba got = At(x, y);
      got[3] = 255;
      if (!inButton && !inToggle && !NearColor(got, kClearBytes, 0)) ++outside;
    }
  }
  EXPECT_EQ(outside, 0);
}

// A style without a font of its own draws its text with the GUI's default
// font, here the built-in one: white ink inside the label's rectangle only.
TEST_F(GlGuiBuiltinLooks, AStyleWithoutAFontDrawsWithTheBuiltinDefaultFont) {
  auto* font = dynamic_cast<FontAsset*>(table_.Find(FontAsset::kClassId, kBuiltinFontName));
  ASSERT_NE(font, nullptr);
  if (GetFontLibrary() == nullptr) FontSystemStartup();
  InstallTextLayoutHooks();
  SetGuiDefaultFont(font->GetInstanceId());
  GuiStyle plain;
  plain.looks[0].labelColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  ControlContent content;
  content.text = u"Pause";
  ClearTo(kClear);
  for (int frame = 0; frame < 2; ++frame) {
    Paint([&](GuiState& g, GuiEvent&) { LabelControl(g, Rect(8.0f, 10.0f, 70.0f, 24.0f), content, plain); });
  }
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const Rgba p = At(x, y);
      if (p[0] == kClearBytes[0] && p[1] == kClearBytes[1] && p[2] == kClearBytes[2]) continue;
      (x >= 8 && x < 78 && y >= 10 && y < 34 ? inside : outside) += 1;
    }
  }
  SetGuiDefaultFont(0);
  DestroyCachedTextLayouts();
  EXPECT_GT(inside, 30);
  EXPECT_EQ(outside, 0);
}
#endif

// The repaint inside a super-size capture: the player's capture draws the
// picture in m x m passes and the GUI's repaint pass runs in each, so the
// GUI stands in the m times larger picture where it stands on screen, every
// pixel of it m x m times; a clip still cuts it exactly, and a second
// control elsewhere is there too. A GUI drawn only once, in one pass, or at
// its window position in the larger picture leaves pixels of the wrong
// colour.
class GlGuiCapture : public GlGuiClip, public ::testing::WithParamInterface<int32_t> {
 protected:
  static bool DrawTwoButtons(void* object, int32_t) {
    auto* self = static_cast<GlGuiCapture*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->callerIds_);
    g.clipStack.Push(e, Rect(20.0f, 10.0f, 50.0f, 30.0f), Vector2(), Vector2(), false);
    ButtonControl(g, Rect(-10.0f, 5.0f, 40.0f, 20.0f), ControlContent(), self->style_);
    g.clipStack.Pop(e);
    ButtonControl(g, Rect(74.0f, 44.0f, 16.0f, 12.0f), ControlContent(), self->style_);
    g.EndGuiCall();
    g.clipStack.End(e);
    ++self->paints_;
    return false;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<GlGuiCapture*>(object)->callerIds_; }
  static bool InsideButtons(int32_t x, int32_t y) {
    return (x >= 20 && x < 50 && y >= 15 && y < 35) || (x >= 74 && x < 90 && y >= 44 && y < 56);
  }
  GuiControlIdList callerIds_;
  int32_t paints_ = 0;
};

TEST_P(GlGuiCapture, TheRepaintStandsInTheLargerPictureWhereItStandsOnScreen) {
  const int32_t m = GetParam();
  CameraRegistry& registry = GetCameraRegistry();
  const Rect savedScreen = registry.GetScreenRect();
  registry.SetScreenRect(Rect(0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight)));
  FrameTickServices services;
  services.gui.runRepaintPass = &RunGuiRepaintPass;
  SetFrameTickServices(services);
  GuiCallerSource source;
  source.object = this;
  source.call = &DrawTwoButtons;
  source.idList = &Ids;
  source.takesLayout = false;
  GetGuiInputState()->AddBehaviour(source);
  ClearTo(kClear);
  ImageBuffer* picture = CaptureScreenImage(m);
  GetGuiInputState()->RemoveBehaviour(this);
  SetFrameTickServices(FrameTickServices());
  registry.SetScreenRect(savedScreen);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(paints_, m * m);
  ASSERT_EQ(picture->width, kWidth * m);
  ASSERT_EQ(picture->height, kHeight * m);
  int32_t wrong = 0, painted = 0;
  for (int32_t y = 0; y < kHeight * m; ++y) {
    for (int32_t x = 0; x < kWidth * m; ++x) {
      // Rows of the picture count from its bottom.
      const uint8_t* p = picture->pixels + (static_cast<size_t>(kHeight * m - 1 - y) * kWidth * m + x) * 4;
      const bool in = InsideButtons(x / m, y / m);
      const Rgba want = in ? kBackground : kClearBytes;
      if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) {
        if (++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1])
                                        << "," << int(p[2]) << (in ? " inside" : " outside");
      } else if (in) {
        ++painted;
      }
    }
  }
  delete picture;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(painted, (30 * 20 + 16 * 12) * m * m);
}

INSTANTIATE_TEST_SUITE_P(Multipliers, GlGuiCapture, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Times" + std::to_string(info.param);
                         });

// A window dragged by its title strip, drawn on desktop OpenGL: before the
// drag its background (the style's texture) covers its rectangle exactly;
// after a press on the title, two drags by (+30, +20) in all and the
// release, it covers the moved rectangle and the place it left shows the
// clear colour again. The owner passes the rectangle the last
// registration answered, as content does.
class GlGuiWindowDrag : public GlGuiClip {
 protected:
  static const GuiStyle* gStyle;
  static void Body(const GuiWindowCall& call) {
    WindowDragArea(*GetGuiState(), Rect(0.0f, 0.0f, call.width, 12.0f));
  }
  static const GuiStyle* Style(GuiScriptHandle) { return gStyle; }
  static bool Call(void* object, int32_t) {
    auto* self = static_cast<GlGuiWindowDrag*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ownerIds_);
    ControlContent title;
    self->rect_ = RegisterWindow(g, 5, self->rect_, 1, title, 2, 0, 0);
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<GlGuiWindowDrag*>(object)->ownerIds_; }
  void SetUp() override {
    GlGuiClip::SetUp();
    if (device == nullptr) return;
    gStyle = &style_;
    GuiWindowHooks hooks;
    hooks.callWindowFunction = &Body;
    hooks.resolveStyle = &Style;
    SetGuiWindowHooks(hooks);
    GuiPassHooks passHooks;
    passHooks.cursorLocked = [] { return false; };
    SetGuiPassHooks(passHooks);
    GetGuiInputState()->AddBehaviour(GuiCallerSource{this, &Call, &Ids, true, nullptr});
  }
  void TearDown() override {
    if (device != nullptr) {
      GetGuiInputState()->RemoveBehaviour(this);
      SetGuiWindowHooks(GuiWindowHooks());
      SetGuiPassHooks(GuiPassHooks());
    }
    GlGuiClip::TearDown();
  }
  void Post(uint32_t kind, float x, float y) {
    GuiEvent e;
    e.kind = kind;
    e.pointerPosition = Vector2(x, y);
    e.clickCount = 1;
    GetGuiInputState()->PostEvent(e);
  }
  GuiControlIdList ownerIds_;
  Rect rect_{10.0f, 8.0f, 40.0f, 30.0f};
};
const GuiStyle* GlGuiWindowDrag::gStyle = nullptr;

TEST_F(GlGuiWindowDrag, TheDraggedWindowsBackgroundStandsAtItsNewPlaceAndTheOldOneIsClear) {
  ClearTo(kClear);
  GetGuiInputState()->Paint();
  EXPECT_EQ(ExpectOnly(10, 8, 50, 38), 40 * 30);
  Post(kGuiPointerDown, 20.0f, 12.0f);
  Post(kGuiPointerDrag, 35.0f, 22.0f);
  Post(kGuiPointerDrag, 50.0f, 32.0f);
  Post(kGuiPointerUp, 50.0f, 32.0f);
  GetGuiInputState()->ProcessQueuedEvents();
  ClearTo(kClear);
  GetGuiInputState()->Paint();
  EXPECT_EQ(ExpectOnly(40, 28, 80, 58), 40 * 30);
}

TEST_F(GlGuiClip, TheClipTextureIsMadeAndBoundOnce) {
  ImageTexture* clip = EnsureGuiClipTexture();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(EnsureGuiClipTexture(), clip);
  EXPECT_EQ(clip->GetDataWidth(), kGuiClipTextureSize);
  EXPECT_EQ(clip->GetDataHeight(), kGuiClipTextureSize);
  EXPECT_EQ(clip->GetFormat(), kFormatAlpha8);
  const uint8_t* pixels = clip->GetPixelData();
  ASSERT_NE(pixels, nullptr);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const bool border = x == 0 || y == 0 || x == 15 || y == 15;
      EXPECT_EQ(pixels[y * 16 + x], border ? 0 : 255) << x << "," << y;
    }
  }
  MaterialPropertySheet* global = GetGlobalPropertySheet();
  ASSERT_NE(global, nullptr);
  const TexturePropertyBinding* binding = global->GetTextureBinding(MakePropertyNameId(kGuiClipTextureProperty));
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->matrixPropertyId, kBuiltinMatrixTag | kGuiClipBuiltinMatrix);
  EXPECT_EQ(binding->isIdentity, 0);
  EXPECT_EQ(binding->texGenMode, kTexGenEyeLinear);
}

// Point-sampled pictures drawn by the GUI into a 320 x 200 picture, the way
// the player's windows and the launch dialog draw them: a rectangle from x
// to x + w covers exactly the columns x .. x + w - 1 and the rows y ..
// y + h - 1 counted from the top, and each covered pixel shows the texel its
// centre falls in (a 2 x 2 texture of four colours; a centre on the line
// between two texels may show either). Pixels outside every rectangle keep
// the clear colour. The picture is a render texture made active, target
// surfaces bound directly with the display of their size, or the back
// buffer of a window of that size.
enum class GuiPixelTarget { kActiveRenderTexture, kBoundSurfaces, kWindowBackBuffer };

struct GuiPixelCase {
  const char* name;
  GuiPixelTarget target;
  bool inClip;  // drawn inside a pushed clip (the way the launch dialog draws its banner)
};
void PrintTo(const GuiPixelCase& c, std::ostream* out) { *out << c.name; }

class GlGuiPixels : public GlGuiClip, public ::testing::WithParamInterface<GuiPixelCase> {
 protected:
  static constexpr int32_t kPictureWidth = 320, kPictureHeight = 200;
  void SetUp() override {
    gDisplayWidth = kPictureWidth;
    gDisplayHeight = kPictureHeight;
    GlGuiClip::SetUp();
    if (device == nullptr) return;
    // Texture rows count from the bottom: row 1 is the picture's top.
    texture_ = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture_->Reset();
    owned_.push_back(texture_->GetInstanceId());
    ASSERT_TRUE(texture_->InitTexture(2, 2, kFormatRGBA32, 0, 1));
    for (int32_t row = 0; row < 2; ++row)
      for (int32_t column = 0; column < 2; ++column) {
        const Rgba& c = kTexels[row][column];
        texture_->SetPixel(0, column, 1 - row, ColorRGBA{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
      }
    texture_->SetFilterMode(kFilterPoint);
    texture_->Apply(false, false);
    if (GetParam().target == GuiPixelTarget::kActiveRenderTexture) {
      target_ = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
      target_->Reset();
      target_->AfterLoad(kAfterLoadCreatedAtRuntime);
      target_->SetWidth(kPictureWidth);
      target_->SetHeight(kPictureHeight);
      owned_.push_back(target_->GetInstanceId());
      ASSERT_TRUE(RenderTargetTexture::SetActive(target_, 0, -1, 0));
      ASSERT_EQ(device->GetActiveRenderTexture(), target_);
    } else if (GetParam().target == GuiPixelTarget::kWindowBackBuffer) {
      window_ = SDL_CreateWindow("gui pixels", 0, 0, kPictureWidth, kPictureHeight,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      ASSERT_NE(window_, nullptr) << SDL_GetError();
      int32_t samples = 0;
      ASSERT_NE(CreateWindowGLContext(window_, kPictureWidth, kPictureHeight, 0, samples), nullptr);
      device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
    } else {
      device->CreateTextureId(&surfaceTexture_);
      ASSERT_NE(device->CreateColorTargetSurface(&surfaceColor_, surfaceTexture_, kPictureWidth, kPictureHeight, 1, 0,
                                                 2, 0),
                nullptr);
      ASSERT_NE(device->CreateDepthTargetSurface(&surfaceDepth_, 0, kPictureWidth, kPictureHeight, 2, 0), nullptr);
      device->BindTargetSurfacesSimple(1, &surfaceColor_, surfaceDepth_, 0);
    }
  }
  void TearDown() override {
    if (device != nullptr) {
      if (target_ != nullptr) RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      if (window_ != nullptr) {
        ReturnToMainGlContext();
        SDL_DestroyWindow(window_);
        device->BindTargetSurfacesSimple(1, &color, depth, 0);
      }
      if (surfaceColor_ != nullptr) {
        device->BindTargetSurfacesSimple(1, &color, depth, 0);
        device->DestroyTargetSurface(&surfaceColor_);
        device->DestroyTargetSurface(&surfaceDepth_);
      }
    }
    GlGuiClip::TearDown();
    gDisplayWidth = kWidth;
    gDisplayHeight = kHeight;
  }
  // The texel rows or columns whose span holds the centre of pixel i of n
  // covering the texture's two: both when the centre lies on the line
  // between them (2i + 1 = n).
  static std::vector<int32_t> TexelsAt(int32_t i, int32_t n) {
    if (2 * i + 1 == n) return {0, 1};
    return {2 * i + 1 < n ? 0 : 1};
  }
  std::vector<uint8_t> ReadPicture() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
    EXPECT_TRUE(device->ReadPixelsRgba(0, 0, kPictureWidth, kPictureHeight, pixels.data()));
    return pixels;
  }
  static constexpr Rgba kTexels[2][2] = {{Rgba{220, 30, 40, 255}, Rgba{30, 200, 60, 255}},
                                         {Rgba{40, 50, 210, 255}, Rgba{230, 210, 20, 255}}};
  ImageTexture* texture_ = nullptr;
  RenderTargetTexture* target_ = nullptr;
  int32_t surfaceTexture_ = 0;
  TargetSurfaceHandle surfaceColor_ = nullptr;
  TargetSurfaceHandle surfaceDepth_ = nullptr;
  SDL_Window* window_ = nullptr;
};

TEST_P(GlGuiPixels, APointSampledPictureCoversExactlyItsRectanglesPixels) {
  // A one-pixel-wide column, an odd-sized square-ish quad and a wide flat
  // one, all at odd places.
  const bool inClip = GetParam().inClip;
  const std::array<std::array<int32_t, 4>, 3> rects = {{{37, 21, 1, 6}, {101, 53, 5, 7}, {211, 147, 9, 3}}};
  ClearTo(kClear);
  Paint([&](GuiState& g, GuiEvent& e) {
    // Inside a clip at (ox, oy) the same places are given from its corner.
    const float ox = inClip ? 31.0f : 0.0f, oy = inClip ? 17.0f : 0.0f;
    if (inClip) g.clipStack.Push(e, Rect(ox, oy, 250.0f, 160.0f), Vector2(), Vector2(), false);
    for (const auto& r : rects)
      DrawTextureWithBorders(Rect(static_cast<float>(r[0]) - ox, static_cast<float>(r[1]) - oy,
                                  static_cast<float>(r[2]), static_cast<float>(r[3])),
                             texture_, 0.0f, 0.0f, 0.0f, 0.0f, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    if (inClip) g.clipStack.Pop(e);
  });
  const std::vector<uint8_t> pixels = ReadPicture();
  int32_t wrong = 0, covered = 0;
  for (int32_t y = 0; y < kPictureHeight; ++y) {
    for (int32_t x = 0; x < kPictureWidth; ++x) {
      // Rows read back count from the bottom.
      const uint8_t* p = &pixels[(static_cast<size_t>(kPictureHeight - 1 - y) * kPictureWidth + x) * 4];
      const Rgba got{p[0], p[1], p[2], 255};
      std::vector<Rgba> allowed{kClearBytes};
      for (const auto& r : rects) {
        if (x < r[0] || x >= r[0] + r[2] || y < r[1] || y >= r[1] + r[3]) continue;
        allowed.clear();
        for (int32_t row : TexelsAt(y - r[1], r[3]))
          for (int32_t column : TexelsAt(x - r[0], r[2])) allowed.push_back(kTexels[row][column]);
      }
      const bool inside = allowed[0] != kClearBytes;
      bool match = false;
      for (const Rgba& want : allowed) match = match || NearColor(got, want, 1);
      if (!match && ++wrong <= 8)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got[0] << "," << got[1] << "," << got[2]
                      << (inside ? " inside" : " outside");
      if (match && inside) ++covered;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(covered, 1 * 6 + 5 * 7 + 9 * 3);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, GlGuiPixels,
    ::testing::Values(GuiPixelCase{"ActiveRenderTexture", GuiPixelTarget::kActiveRenderTexture, false},
                      GuiPixelCase{"ActiveRenderTextureInAClip", GuiPixelTarget::kActiveRenderTexture, true},
                      GuiPixelCase{"BoundSurfaces", GuiPixelTarget::kBoundSurfaces, false},
                      GuiPixelCase{"BoundSurfacesInAClip", GuiPixelTarget::kBoundSurfaces, true},
                      GuiPixelCase{"WindowBackBuffer", GuiPixelTarget::kWindowBackBuffer, false},
                      GuiPixelCase{"WindowBackBufferInAClip", GuiPixelTarget::kWindowBackBuffer, true}),
    [](const ::testing::TestParamInfo<GuiPixelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_gui_clip_test
