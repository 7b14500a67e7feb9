#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gui/GuiState.h"
#include "gui/GuiStyle.h"
#include "texture/ImageTexture.h"

namespace orrery::gui_style_tests {
namespace {

enum Look { kIdle, kHovered, kPressed, kKeyFocused, kIdleOn, kHoveredOn, kPressedOn, kKeyFocusedOn, kLookCount };

class GuiStyleStates : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    DestroyGuiSingletons();
    CreateGuiSingletons();
  }
  void TearDown() override {
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    DestroyGuiSingletons();
  }
  InstanceId MakeTexture() {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    owned_.push_back(texture->GetInstanceId());
    return texture->GetInstanceId();
  }
  // A texture id that once named a texture and no longer resolves.
  InstanceId MakeGoneTexture() {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    const InstanceId id = texture->GetInstanceId();
    DestroyObjectAndFree(texture);
    return id;
  }
  std::vector<InstanceId> owned_;
};

// The state each combination should draw, by priority: a pressed look
// beats a focused one, which beats a hovered one; disabled draws the idle
// (or, when on, the idle-on) look; a look without a resolving background
// falls back to idle.
int ExpectedLook(const bool has[kLookCount], const bool resolves[kLookCount], bool hover, bool active, bool on,
                 bool focus, bool enabled) {
  const int base = on ? kIdleOn : kIdle;
  int look = -1;
  if (!enabled) {
    look = on ? kIdleOn : kIdle;
  } else if (active && hover && has[base + 2]) {
    look = base + 2;
  } else if (focus && has[base + 3]) {
    look = base + 3;
  } else if ((focus || hover) && has[base + 1]) {
    look = base + 1;
  } else {
    look = on ? kIdleOn : kIdle;
  }
  if (!resolves[look]) look = kIdle;
  return look;
}

struct LookSet {
  const char* name;
  // 0 none, 1 a texture, 2 a handle that no longer resolves.
  int kinds[kLookCount];
};

class GuiStyleChooseState : public GuiStyleStates, public ::testing::WithParamInterface<LookSet> {};

TEST_P(GuiStyleChooseState, EveryCombinationOfTheFiveFlags) {
  GuiStyle style;
  bool has[kLookCount], resolves[kLookCount];
  for (int i = 0; i < kLookCount; ++i) {
    const int kind = GetParam().kinds[i];
    style.looks[i].backgroundImage = ObjectRef(kind == 1 ? MakeTexture() : kind == 2 ? MakeGoneTexture() : 0);
    has[i] = kind != 0;
    resolves[i] = kind == 1;
  }
  GuiState& gui = *GetGuiState();
  for (int bits = 0; bits < 32; ++bits) {
    const bool hover = bits & 1, active = bits & 2, on = bits & 4, focus = bits & 8, enabled = bits & 16;
    gui.enabled = enabled ? 1 : 0;
    const GuiStyleLook& chosen = style.ChooseState(gui, hover, active, on, focus);
    const int expected = ExpectedLook(has, resolves, hover, active, on, focus, enabled);
    EXPECT_EQ(&chosen - style.looks, expected) << "hover " << hover << " active " << active << " on " << on
                                               << " focus " << focus << " enabled " << enabled;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, GuiStyleChooseState,
    ::testing::Values(LookSet{"AllButTheFocusedLooks", {1, 1, 1, 0, 1, 0, 1, 1}},
                      LookSet{"EveryLook", {1, 1, 1, 1, 1, 1, 1, 1}},
                      LookSet{"AHoveredLookThatNoLongerResolves", {1, 2, 1, 1, 1, 2, 1, 0}},
                      LookSet{"OnlyIdle", {1, 0, 0, 0, 0, 0, 0, 0}},
                      LookSet{"NoLookResolves", {2, 2, 0, 0, 2, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<LookSet>& info) { return std::string(info.param.name); });

struct PlaceCase {
  const char* name;
  int32_t imageLayout;
  int32_t alignment;
  Vector2 image;
  Vector2 text;
  Rect expectedImage;
  Rect expectedText;
};

class GuiStylePlaceContent : public ::testing::TestWithParam<PlaceCase> {};

// The content rectangle of every case: wider than high, off the origin.
constexpr Rect kContent(10.0f, 20.0f, 100.0f, 40.0f);

TEST_P(GuiStylePlaceContent, PlacesImageAndText) {
  const PlaceCase& c = GetParam();
  GuiStyle style;
  style.imageLayout = c.imageLayout;
  style.alignment = c.alignment;
  Rect image, text;
  style.PlaceContent(kContent, c.image, c.text, image, text);
  EXPECT_EQ(image, c.expectedImage) << image.x << "," << image.y << " " << image.width << "x" << image.height;
  EXPECT_EQ(text, c.expectedText) << text.x << "," << text.y << " " << text.width << "x" << text.height;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiStylePlaceContent,
    ::testing::Values(
        // Scale min(100/200, 40/50) = 0.5.
        PlaceCase{"ImageOnlyLargerIsScaledDown", 2, 0, {200, 50}, {0, 0}, {10, 20, 100, 25}, {}},
        // Never enlarged; centred: x = 10 + (100 - 30) / 2, y = 20 + (40 - 10) / 2.
        PlaceCase{"ImageOnlySmallerIsNotEnlarged", 2, 4, {30, 10}, {0, 0}, {45, 35, 30, 10}, {}},
        // (100 - 120) / 20 < 0: the image shrinks to nothing, the text starts at the corner.
        PlaceCase{"TextWiderThanTheRectangleScalesTheImageToZero", 0, 0, {20, 20}, {120, 14}, {}, {10, 20, 120, 14}},
        // Total 56 x 16 at the middle right: x = 10 + 44, y = 20 + 12; the text one pixel right of the image.
        PlaceCase{"ImageLeftOfTextMiddleRight", 0, 5, {16, 16}, {40, 14}, {54, 32, 16, 16}, {71, 33, 40, 14}},
        // Total 40 x 30 at the lower centre: x = 10 + 30, y = 20 + 10; the image centred above the text.
        PlaceCase{"ImageAboveTextLowerCentre", 1, 7, {16, 16}, {40, 14}, {52, 30, 16, 16}, {40, 46, 40, 14}},
        PlaceCase{"TextOnlyLowerRight", 3, 8, {16, 16}, {40, 14}, {}, {70, 46, 40, 14}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

class GuiStyleAlignment : public ::testing::TestWithParam<int32_t> {};

TEST_P(GuiStyleAlignment, TextOnlyFollowsTheAnchor) {
  const int32_t anchor = GetParam();
  GuiStyle style;
  style.imageLayout = 3;
  style.alignment = anchor;
  style.contentShift = Vector2(3.0f, -2.0f);
  Rect image, text;
  style.PlaceContent(kContent, Vector2(), Vector2(37.0f, 15.0f), image, text);
  // Column and row of the anchor: 0, 1/2 or all of the free space.
  const float fx = static_cast<float>(anchor % 3) / 2.0f;
  const float fy = static_cast<float>(anchor / 3) / 2.0f;
  EXPECT_EQ(text.x, std::floor(10.0f + 3.0f + (100.0f - 37.0f) * fx + 0.5f));
  EXPECT_EQ(text.y, std::floor(20.0f - 2.0f + (40.0f - 15.0f) * fy + 0.5f));
  EXPECT_EQ(text.width, 37.0f);
}

INSTANTIATE_TEST_SUITE_P(Anchors, GuiStyleAlignment, ::testing::Range(0, 9));

TEST(GuiStyleFixedImageSize, ReplacesEveryImageSizeWhenBothAreSet) {
  GuiStyle style;
  style.imageLayout = 2;
  Rect image, text;
  SetGuiFixedImageSize(Vector2(12.0f, 0.0f));  // one side only: not used
  style.PlaceContent(kContent, Vector2(200.0f, 50.0f), Vector2(), image, text);
  EXPECT_EQ(image.width, 100.0f);
  SetGuiFixedImageSize(Vector2(12.0f, 9.0f));
  style.PlaceContent(kContent, Vector2(200.0f, 50.0f), Vector2(), image, text);
  EXPECT_EQ(image, Rect(10.0f, 20.0f, 12.0f, 9.0f));
  SetGuiFixedImageSize(Vector2());
}

// Insets are any 32-bit values (stored, or set by scripts): the content
// rectangle and the measured size take their sums in 64 bits, never as an
// int that wraps (two edges of 2^31 - 1 once gave a rectangle two pixels
// wider instead of one some 4.3e9 narrower).
TEST(GuiStyleInsets, SumsOfHugeEdgesDoNotWrap) {
  GuiStyle style;
  style.insets[2] = EdgeInsets{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  const Rect c = style.ContentRect(Rect(10.0f, 20.0f, 300.0f, 200.0f));
  const double huge = 2.0 * static_cast<double>(INT32_MAX);
  EXPECT_NEAR(c.width, 300.0 - huge, 1e3);
  EXPECT_NEAR(c.height, 200.0 + 2.0 * 2147483648.0, 1e3);
  EXPECT_FLOAT_EQ(style.insets[2].Horizontal(), static_cast<float>(huge));
  const EdgeInsets mixed{-3, 5, 7, -11};
  EXPECT_FLOAT_EQ(mixed.Vertical(), -4.0f);
}

}  // namespace
}  // namespace orrery::gui_style_tests
