// Typing into a C# text field on the desktop OpenGL device (Mesa, SDL's
// offscreen driver): SDL events go through the main window's handling and
// the frame's GUI passes, the repaint draws into a 160 x 48 target with the
// built-in look and font, and the pictures before and after each edit
// differ only where the glyphs stand. Where they stand is worked out here
// with FreeType alone, by the plain rule of a left-aligned line: the pen
// starts at the content's left edge and moves by each glyph's rounded
// unhinted advance, the baseline lies the font's ascent below the content's
// top, each bitmap sits at its bearing. The composition underline is the
// one difference between composed and committed text: a line under the
// composed character, at the rows its fractions of the line height give.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ApplicationState.h"
#include "app/FrameTickServices.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputDeviceGlue.h"
#include "app/window/MainWindow.h"
#include "app/wiring/GuiServices.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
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

namespace orrery::gl_gui_typing_runtime_tests {
namespace {

using test::ScriptTestWorld;

constexpr int32_t kWidth = test::GlGuiTarget::kTargetWidth, kHeight = test::GlGuiTarget::kTargetHeight;
const float kClear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
// The field (GuiGlTypingProbe): (8, 10) 144 x 26; the default look's
// content inset is 3 on each side.
constexpr int32_t kContentLeft = 8 + 3, kContentTop = 10 + 3;
constexpr int32_t kFieldTop = 10, kFieldBottom = 36;
// The built-in font ("Default Text"): DejaVu Sans at 16 pixels, ascent 15,
// line spacing 19.
constexpr int32_t kFontPixels = 16, kAscent = 15;
constexpr float kLineHeight = 19.0f;
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Box {
  int32_t x0, y0, x1, y1;  // end exclusive, GUI pixels from the top
  bool Holds(int32_t x, int32_t y, int32_t margin) const {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
  }
};

// Where each character of a line stands: the pen before it and its ink.
struct Line {
  std::vector<int32_t> pens;  // one more than characters: the end
  std::vector<Box> ink;       // empty boxes for blank glyphs
};

Line LayOut(const std::u32string& text) {
  Line line;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Face(library, kFontFile, 0, &face), 0);
  if (face == nullptr) return line;
  FT_Set_Pixel_Sizes(face, 0, kFontPixels);
  int32_t pen = kContentLeft;
  const int32_t baseline = kContentTop + kAscent;
  for (char32_t c : text) {
    line.pens.push_back(pen);
    EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    const FT_GlyphSlot g = face->glyph;
    Box box{pen + g->bitmap_left, baseline - g->bitmap_top, pen + g->bitmap_left + static_cast<int32_t>(g->bitmap.width),
            baseline - g->bitmap_top + static_cast<int32_t>(g->bitmap.rows)};
    if (g->bitmap.width == 0 || g->bitmap.rows == 0) box = Box{0, 0, 0, 0};
    line.ink.push_back(box);
    pen += static_cast<int32_t>(std::lround(g->advance.x / 64.0));
  }
  line.pens.push_back(pen);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return line;
}

// The cursor of a focused field: one column at the pen, over the line.
Box CursorAt(int32_t pen) { return Box{pen, kFieldTop, pen + 1, kFieldBottom}; }

using Picture = std::vector<uint8_t>;  // RGBA, rows from the top

struct Changed {
  int32_t x, y;
};

std::vector<Changed> Differences(const Picture& a, const Picture& b) {
  std::vector<Changed> out;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[i + c]) - int(b[i + c])) > 2) {
          out.push_back({x, y});
          break;
        }
      }
    }
  }
  return out;
}

int32_t CountInside(const std::vector<Changed>& changed, const Box& box) {
  return static_cast<int32_t>(
      std::count_if(changed.begin(), changed.end(), [&](const Changed& c) { return box.Holds(c.x, c.y, 0); }));
}

// Changed pixels that lie in none of the boxes, reported.
int32_t Outside(const std::vector<Changed>& changed, const std::vector<Box>& allowed) {
  int32_t outside = 0;
  for (const Changed& c : changed) {
    const bool in = std::any_of(allowed.begin(), allowed.end(), [&](const Box& b) { return b.Holds(c.x, c.y, 0); });
    if (!in && ++outside <= 5) ADD_FAILURE() << "pixel (" << c.x << ", " << c.y << ") changed";
  }
  return outside;
}

class GlGuiTyping : public test::GlGuiTarget {
 protected:
  void SetUp() override {
    OpenGuiTarget("typing");
    if (device == nullptr || HasFatalFailure()) return;
    window_ = path_.window;
    entity_ = ScriptTestWorld::MakeEntity("Typing");
    ASSERT_NE(ScriptTestWorld::AddBehaviour(entity_, "GuiGlTypingProbe"), nullptr);
    ASSERT_EQ(test::TextOf(test::CallTestStatic("GuiGlTypingProbe", "Reset")), "ok");
  }
  void TearDown() override {
    if (device != nullptr && entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
    CloseGuiTarget();
  }

  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void PushClick(int x, int y) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(window_);
    motion.motion.x = x;
    motion.motion.y = y;
    Push(motion);
    for (bool down : {true, false}) {
      SDL_Event event{};
      event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      event.button.windowID = SDL_GetWindowID(window_);
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      event.button.x = x;
      event.button.y = y;
      Push(event);
    }
  }
  void PushKey(SDL_Keycode key, Uint16 mod, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = mod;
    Push(event);
  }
  void PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window_);
    std::snprintf(event.text.text, sizeof(event.text.text), "%s", text);
    Push(event);
  }
  void PushComposition(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTEDITING;
    event.edit.windowID = SDL_GetWindowID(window_);
    std::snprintf(event.edit.text, sizeof(event.edit.text), "%s", text);
    event.edit.start = 1;
    Push(event);
  }
  // The window system's events, the GUI input pass, then the repaint into
  // the cleared target, read back.
  Picture Frame() { return RunGuiFrame(kClear); }
  static std::string Text() { return test::TextOf(test::CallTestStatic("GuiGlTypingProbe", "Text")); }

  SDL_Window* window_ = nullptr;
  EntityObject* entity_ = nullptr;
};

TEST_F(GlGuiTyping, TypedTextAndTheCompositionUnderlineStandWhereTheGlyphsAre) {
  ASSERT_NE(device, nullptr);
  // A click into the field focuses it; the repaint asks for text input.
  PushClick(60, 20);
  Frame();
  const Picture empty = Frame();
  ASSERT_TRUE(path_.input->IsImeEnabled());

  const char* typed = "Orrery 42";
  for (const char* c = typed; *c != 0; ++c) {
    const bool upper = *c >= 'A' && *c <= 'Z';
    const SDL_Keycode key = upper ? static_cast<SDL_Keycode>(*c - 'A' + 'a') : static_cast<SDL_Keycode>(*c);
    PushKey(key, upper ? KMOD_LSHIFT : KMOD_NONE, true);
    const char one[2] = {*c, 0};
    PushText(one);
    PushKey(key, upper ? KMOD_LSHIFT : KMOD_NONE, false);
  }
  const Picture full = Frame();
  ASSERT_EQ(Text(), typed);
  const Line line = LayOut(U"Orrery 42\u00e9");
  ASSERT_EQ(line.pens.size(), 11u);

  // Every glyph's ink appeared at its place and nothing changed elsewhere
  // but the cursor, which went from the start to the end.
  {
    const std::vector<Changed> changed = Differences(empty, full);
    std::vector<Box> allowed(line.ink.begin(), line.ink.begin() + 9);
    allowed.push_back(CursorAt(line.pens[0]));
    allowed.push_back(CursorAt(line.pens[9]));
    EXPECT_EQ(Outside(changed, allowed), 0);
    for (int i = 0; i < 9; ++i) {
      if (line.ink[i].x1 == 0) continue;  // the space
      EXPECT_GE(CountInside(changed, line.ink[i]), 4) << "glyph " << i << " of \"" << typed << "\"";
    }
  }

  // Backspace: only the '2' and the cursor's two places change.
  PushKey(SDLK_BACKSPACE, KMOD_NONE, true);
  PushKey(SDLK_BACKSPACE, KMOD_NONE, false);
  const Picture shorter = Frame();
  EXPECT_EQ(Text(), "Orrery 4");
  {
    const std::vector<Changed> changed = Differences(full, shorter);
    EXPECT_EQ(Outside(changed, {line.ink[8], CursorAt(line.pens[8]), CursorAt(line.pens[9])}), 0);
    EXPECT_GE(CountInside(changed, line.ink[8]), 10);
    // The '4' left of it stays as it was, away from its right edge (the
    // cursor now stands there).
    const Box four{line.ink[7].x0, line.ink[7].y0, std::min(line.ink[7].x1, line.pens[8]) - 1, line.ink[7].y1};
    EXPECT_EQ(CountInside(changed, four), 0);
  }

  // An e with acute accent being composed, then committed: the pictures
  // differ by the underline alone, a line under the composed character at
  // the rows the underline's fractions of the line height give (its top
  // 0.95 of the line height, less its thickness, below the line's top).
  PushComposition("\xc3\xa9");
  const Picture composing = Frame();
  EXPECT_EQ(Text(), "Orrery 4");
  PushText("\xc3\xa9");
  const Picture committed = Frame();
  EXPECT_EQ(Text(), "Orrery 4\xc3\xa9");
  const Line edited = LayOut(U"Orrery 4\u00e9");
  const std::vector<Changed> changed = Differences(composing, committed);
  const float thickness = std::max(kLineHeight * 0.08f, 1.0f);
  const float top = kContentTop + kLineHeight * 0.95f - thickness;
  // Rows whose centres lie within the underline.
  const int32_t row0 = static_cast<int32_t>(std::ceil(top - 0.5f));
  const int32_t row1 = static_cast<int32_t>(std::ceil(top + thickness - 0.5f));  // exclusive
  ASSERT_LT(row0, row1);
  const Box underline{edited.pens[8], row0, edited.pens[9] + 1, row1};
  int32_t outside = 0;
  for (const Changed& c : changed) {
    if (!underline.Holds(c.x, c.y, 0) && ++outside <= 5)
      ADD_FAILURE() << "pixel (" << c.x << ", " << c.y << ") changed outside the underline";
  }
  EXPECT_EQ(outside, 0);
  // The whole line is there, every pixel of it but those of its last
  // column: the cursor stands at the composition's end in both pictures
  // and is drawn over the underline.
  EXPECT_EQ(static_cast<int32_t>(changed.size()), (underline.x1 - 1 - underline.x0) * (underline.y1 - underline.y0));
  EXPECT_EQ(CountInside(changed, Box{underline.x1 - 1, row0, underline.x1, row1}), 0);
}

}  // namespace
}  // namespace orrery::gl_gui_typing_runtime_tests

#endif  // ORRERY_BUILTIN_RESOURCES_FILE
