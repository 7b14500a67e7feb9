// The default look as C# controls draw it on the desktop OpenGL device
// (Mesa, SDL's offscreen driver), read back from a 160 x 48 target cleared
// to the colour of the default window's body, as a control inside a window
// stands: a toggle shows whether it is on and its label reads against what
// lies behind it, a button's too long text stays inside the button, and a
// text field as tall as content makes one-line controls shows its
// descenders. Nothing a control draws lies outside its rectangle.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/FrameTickServices.h"
#include "app/window/MainWindow.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiStyle.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"
#include "GlGuiTarget.h"
#include "GuiInputPath.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/BuiltinTextures.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"

#ifdef ORRERY_BUILTIN_RESOURCES_FILE

namespace orrery::gl_gui_default_look_runtime_tests {
namespace {

using test::ScriptTestWorld;

constexpr int32_t kWidth = test::GlGuiTarget::kTargetWidth, kHeight = test::GlGuiTarget::kTargetHeight;
// The default window's body (its panel's fill).
constexpr int32_t kBehind[3] = {50, 52, 58};
const float kClear[4] = {kBehind[0] / 255.0f, kBehind[1] / 255.0f, kBehind[2] / 255.0f, 1.0f};
// The built-in font: DejaVu Sans at 16 pixels, ascent 15, line spacing 19.
constexpr int32_t kAscent = 15, kLineHeight = 19;

struct Box {
  int32_t x0, y0, x1, y1;  // end exclusive, GUI pixels from the top
  bool Holds(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

using Picture = std::vector<uint8_t>;  // RGBA, rows from the top

const uint8_t* PixelAt(const Picture& p, int32_t x, int32_t y) {
  return p.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
}

bool IsBehind(const uint8_t* pixel) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(pixel[c]) - kBehind[c]) > 2) return false;
  return true;
}

// Pixels outside the box that are not the cleared colour, the first few
// reported.
int32_t DrawnOutside(const Picture& p, const Box& box, const char* what) {
  int32_t outside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (box.Holds(x, y) || IsBehind(PixelAt(p, x, y))) continue;
      if (++outside <= 5) ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") drawn outside the control";
    }
  }
  return outside;
}

// Relative luminance of a gamma-encoded colour (sRGB), as contrast ratios
// are reckoned.
double Luminance(const uint8_t* pixel) {
  double sum = 0.0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int c = 0; c < 3; ++c) {
    const double v = pixel[c] / 255.0;
    sum += weights[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// The contrast of a text inside the box: between the pixels most of the box
// shows (the background behind the letters) and the pixel farthest from it
// in luminance (the core of a stroke).
double TextContrast(const Picture& p, const Box& box) {
  std::vector<double> values;
  for (int32_t y = box.y0; y < box.y1; ++y)
    for (int32_t x = box.x0; x < box.x1; ++x) values.push_back(Luminance(PixelAt(p, x, y)));
  std::sort(values.begin(), values.end());
  const double background = values[values.size() / 2];
  const double darkest = values.front(), lightest = values.back();
  const double ink = std::abs(lightest - background) > std::abs(darkest - background) ? lightest : darkest;
  return (std::max(ink, background) + 0.05) / (std::min(ink, background) + 0.05);
}

class GlGuiDefaultLook : public test::GlGuiTarget {
 protected:
  void SetUp() override {
    OpenGuiTarget("default look");
    if (device == nullptr || HasFatalFailure()) return;
    entity_ = ScriptTestWorld::MakeEntity("Look");
    ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiDefaultLookProbe"), nullptr);
  }
  void TearDown() override {
    if (device != nullptr && entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
    CloseGuiTarget();
  }

  // The probe shows one control; the GUI passes of a frame run and the
  // repaint into the cleared target is read back.
  Picture Show(int control, bool on) {
    int32_t which = control, value = on ? 1 : 0;
    EXPECT_EQ(test::TextOf(test::CallTestStatic("GuiDefaultLookProbe", "Show", {&which, &value})), "ok");
    return RunGuiFrame(kClear);
  }

  EntityObject* entity_ = nullptr;
};

// The first repaint of a process, which makes the GUI's materials, looks
// as every later one does.
TEST_F(GlGuiDefaultLook, TheFirstRepaintLooksAsTheNextOnes) {
  ASSERT_NE(device, nullptr);
  const Picture first = Show(0, false);
  const Picture second = Show(0, false);
  int32_t differing = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* a = PixelAt(first, x, y);
      const uint8_t* b = PixelAt(second, x, y);
      if (std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) > 6)
        ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

// The probe's toggle: (10, 13) 110 x 20, its label "Sound" after the mark's
// square at the left.
constexpr Box kToggle{10, 13, 120, 33};
constexpr Box kToggleLabel{30, 13, 120, 33};

TEST_F(GlGuiDefaultLook, AToggleOnDiffersFromOffAndItsLabelReadsAgainstWhatLiesBehind) {
  ASSERT_NE(device, nullptr);
  const Picture off = Show(0, false);
  const Picture on = Show(0, true);
  EXPECT_EQ(DrawnOutside(off, kToggle, "toggle off"), 0);
  EXPECT_EQ(DrawnOutside(on, kToggle, "toggle on"), 0);
  // The mark: a clear difference, all of it in the square left of the label.
  int32_t changed = 0, changedInLabel = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* a = PixelAt(off, x, y);
      const uint8_t* b = PixelAt(on, x, y);
      if (std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) <= 6)
        continue;
      ++changed;
      if (kToggleLabel.Holds(x, y)) ++changedInLabel;
    }
  }
  EXPECT_GE(changed, 20);
  EXPECT_EQ(changedInLabel, 0);
  // Readable text: at least the 4.5 : 1 of ordinary text, on and off.
  EXPECT_GE(TextContrast(off, kToggleLabel), 4.5);
  EXPECT_GE(TextContrast(on, kToggleLabel), 4.5);
}

TEST_F(GlGuiDefaultLook, AButtonsTooLongTextStaysInsideTheButton) {
  ASSERT_NE(device, nullptr);
  const Picture button = Show(1, false);
  constexpr Box kButton{40, 12, 100, 34};
  EXPECT_EQ(DrawnOutside(button, kButton, "button"), 0);
  // The text is there, readable on the button's face, and cut at its
  // sides only: the g of "game" keeps its descender below the baseline (the
  // line centred in the content, 1 below the top).
  EXPECT_GE(TextContrast(button, Box{44, 16, 96, 30}), 4.5);
  const int32_t baseline = 12 + 1 + kAscent;
  int32_t descenderInk = 0;
  for (int32_t y = baseline + 1; y < baseline + 5; ++y)
    for (int32_t x = 44; x < 96; ++x)
      if (Luminance(PixelAt(button, x, y)) < 0.3) ++descenderInk;
  EXPECT_GE(descenderInk, 4);
}

TEST_F(GlGuiDefaultLook, ATextFieldIsOneLineOfTheFontTallAndShowsItsDescenders) {
  ASSERT_NE(device, nullptr);
  const Picture field = Show(2, false);
  // The field at (10, 11) 110 wide is as tall as the font's line and the
  // look's content inset of 3 above and below, whatever height it was
  // given.
  const Box control{10, 11, 120, 11 + kLineHeight + 6};
  EXPECT_EQ(DrawnOutside(field, control, "text field"), 0);
  EXPECT_FALSE(IsBehind(PixelAt(field, 60, control.y1 - 1)));
  // "gjpqy": ink in the rows below the baseline (the content's top plus the
  // ascent), dark on the field's white.
  const int32_t baseline = 11 + 3 + kAscent;
  int32_t descenderInk = 0;
  for (int32_t y = baseline; y < baseline + 4; ++y)
    for (int32_t x = control.x0 + 3; x < control.x1 - 3; ++x)
      if (Luminance(PixelAt(field, x, y)) < 0.3) ++descenderInk;
  EXPECT_GE(descenderInk, 8);
}

}  // namespace
}  // namespace orrery::gl_gui_default_look_runtime_tests

#endif  // ORRERY_BUILTIN_RESOURCES_FILE
