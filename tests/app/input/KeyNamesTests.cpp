#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>

#include "app/input/InputNames.h"
#include "app/input/KeyNames.h"
#include "app/input/KeyboardInput.h"

namespace key_names_tests {

using namespace orrery;

namespace {

// The lengths content relies on: the stored key names are texts of these
// lengths, and a content file written by any build must read back.
struct NamedRange {
  int32_t first;
  int32_t last;
  size_t length;
};

constexpr NamedRange kNameLengths[] = {
    {8, 8, 9},     {9, 9, 3},     {12, 12, 5},   {13, 13, 6},   {19, 19, 5},   {27, 27, 6},   {32, 32, 5},
    {33, 36, 1},   {38, 64, 1},   {91, 122, 1},  {127, 127, 6}, {160, 169, 7}, {170, 255, 8}, {256, 270, 3},
    {271, 271, 5}, {272, 272, 6}, {273, 273, 2}, {274, 274, 4}, {275, 275, 5}, {276, 276, 4}, {277, 277, 6},
    {278, 278, 4}, {279, 279, 3}, {280, 280, 7}, {281, 281, 9}, {282, 290, 2}, {291, 296, 3}, {300, 300, 7},
    {301, 301, 9}, {302, 302, 11}, {303, 303, 11}, {304, 304, 10}, {305, 305, 10}, {306, 306, 9}, {307, 307, 9},
    {308, 308, 8}, {309, 309, 9}, {310, 310, 8}, {311, 311, 10}, {312, 312, 11}, {313, 313, 6}, {314, 314, 7},
    {315, 315, 4}, {316, 316, 12}, {317, 317, 7}, {318, 318, 5}, {319, 319, 4}, {320, 320, 5}, {321, 321, 4},
    {322, 322, 4}, {323, 329, 7},
};

TEST(KeyNames, TheTableHoldsEveryNamedKeyWithItsStoredLength) {
  int32_t fixed = 0;
  for (const NamedRange& range : kNameLengths) {
    for (int32_t code = range.first; code <= range.last; ++code, ++fixed) {
      const LabeledString name = KeyNameFromCode(code);
      EXPECT_EQ(name.Size(), range.length) << "code " << code << " \"" << name.CStr() << "\"";
      EXPECT_EQ(KeyCodeFromName(name.View()), code) << name.CStr();
    }
  }
  EXPECT_EQ(fixed, 238);
  EXPECT_EQ(GetNamedKeyCount(), 238 + 240);
  // Letters are named by their lower-case character only.
  for (int32_t code : {37, 65, 90, 123, 126, 128, 159, 297, 299, 600, -1}) {
    EXPECT_TRUE(KeyNameFromCode(code).Empty()) << code;
  }
}

TEST(KeyNames, LookupsAreExactAndCaseSensitive) {
  const LabeledString d = KeyNameFromCode(100);
  EXPECT_EQ(std::string(d.CStr()), "d");
  EXPECT_EQ(KeyCodeFromName("d"), 100);
  EXPECT_EQ(KeyCodeFromName("D"), 0);
  EXPECT_EQ(KeyCodeFromName(""), 0);
  EXPECT_EQ(KeyCodeFromName("UP "), 0);
  EXPECT_EQ(KeyCodeFromName("up"), 0);
  EXPECT_EQ(KeyCodeFromName("UP"), 273);
}

TEST(KeyNames, JoystickButtonNamesGoBothWays) {
  char name[100];
  ASSERT_TRUE(FormatJoystickButtonName(3, 7, name, sizeof(name)));
  EXPECT_EQ(KeyCodeFromName(name), 330 + 60 + 7);
  EXPECT_EQ(std::string(KeyNameFromCode(397).CStr()), name);
  for (int32_t button = 0; button < 20; ++button) {
    ASSERT_TRUE(FormatAnyJoystickButtonName(button, name, sizeof(name)));
    EXPECT_EQ(KeyCodeFromName(name), 330 + button);
    ASSERT_TRUE(FormatJoystickButtonName(11, button, name, sizeof(name)));
    EXPECT_EQ(KeyCodeFromName(name), 330 + 220 + button);
  }
  // The default axes' four joystick-button names are 17 characters long.
  for (int32_t button = 0; button < 4; ++button) EXPECT_EQ(KeyNameFromCode(330 + button).Size(), 17u);
  // A twelfth joystick has no names in the table.
  ASSERT_TRUE(FormatJoystickButtonName(12, 0, name, sizeof(name)));
  EXPECT_EQ(KeyCodeFromName(name), 0);
  EXPECT_FALSE(FormatJoystickButtonName(1, 0, name, 4));
}

TEST(KeyNames, ASecondBuildChangesNothing) {
  const int32_t before = GetNamedKeyCount();
  const LabeledString name = KeyNameFromCode(306);
  BuildKeyNameTables();
  BuildKeyNameTables();
  EXPECT_EQ(GetNamedKeyCount(), before);
  EXPECT_EQ(KeyNameFromCode(306), name);
}

// Every key a key event of the window system can give has a name, so that
// it can be stored, typed in the launch dialog and asked for by scripts.
TEST(KeyNames, EveryKeyOfAKeyEventHasAName) {
  int32_t reachable = 0;
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
    const SDL_Keycode fromPosition = SDL_SCANCODE_TO_KEYCODE(scancode);
    for (SDL_Keycode key : {fromPosition, static_cast<SDL_Keycode>(scancode < 128 ? scancode : 0)}) {
      const int32_t code = KeyCodeForKey(key, scancode);
      if (code == kNoKeyCode) continue;
      ++reachable;
      EXPECT_FALSE(KeyNameFromCode(code).Empty()) << "key " << key << " scancode " << scancode << " code " << code;
    }
  }
  EXPECT_GT(reachable, 100);
}

}  // namespace

}  // namespace key_names_tests
