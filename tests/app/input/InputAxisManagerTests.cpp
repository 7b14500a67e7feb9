/*
 * Drives an input axis manager through the steps of a frame and checks its state after them. Keys,
 * joystick readings and mouse movement go in first, UpdateAxes turns them into axis values, and
 * EndFrame drops presses, releases, typed text and movement, while held keys stay. Name queries
 * then read the axes, merging those that share a name. The fixture holds the manager in its global
 * slot, so the global getter and the frame tick's services reach the same object. Two
 * parameterized suites run one frame per table row for key and joystick axes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../settings/SettingsManagersTestSupport.h"
#include "app/FrameTickServices.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"

namespace input_axis_manager_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// The expected values of the key-axis table depend on this step: a sensitivity of 2 moves a value
// by 0.2 in one frame, and a gravity of 3 by 0.3.
constexpr float kDt = 0.1f;

struct InputAxisManagerTest : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so axes and keys set by one test do not carry
  // over through this member.
  ScopedManager<InputAxisManager> input{kManagerSlotInputAxes};

  // Appends behind the axes already there. The returned reference points into the vector, so it
  // holds only until another axis is added. The name should differ from the default ones, since
  // queries combine axes of the same name.
  InputAxisRecord& AddKeyAxis(const char* name, float sensitivity, float gravity, bool snap) {
    InputAxisRecord& axis = input->axes.emplace_back(name);
    axis.positiveKey = 'p';
    axis.negativeKey = 'n';
    axis.sensitivity = sensitivity;
    axis.gravity = gravity;
    axis.snap = snap;
    return axis;
  }
  void Frame(float dt = kDt) {
    input->UpdateAxes(dt);
    input->EndFrame();
  }
};

TEST_F(InputAxisManagerTest, IsGlobalManagerOneWithItsInitialState) {
  EXPECT_EQ(GetInputAxisManager(), input.Get());
  EXPECT_EQ(InputAxisManager::kClassId, 13);
  // Key codes run from 0 to 569. 570 bits fill 17 words of 32 bits and part of an 18th.
  EXPECT_EQ(input->heldKeys.BitCount(), 570u);
  EXPECT_EQ(input->heldKeys.WordCount(), 18u);
  EXPECT_EQ(input->pressedKeys.BitCount(), 570u);
  EXPECT_EQ(input->releasedKeys.BitCount(), 570u);
  EXPECT_TRUE(input->blockKeysWhileTextFocused);
  EXPECT_FALSE(input->textFieldFocused);
  EXPECT_FALSE(input->quitRequested);
  EXPECT_EQ(input->imeModeRequest, 0);
  ASSERT_NE(FindClassInfo(13), nullptr);
  EXPECT_FALSE(FindClassInfo(13)->isAbstract);
}

TEST_F(InputAxisManagerTest, TheFifteenDefaultAxesPairKeyboardAndJoystickByName) {
  const std::vector<InputAxisRecord>& axes = input->axes;
  ASSERT_EQ(axes.size(), 15u);
  // These arrays run parallel to the axes, so the order of the defaults is checked too. The names
  // are pinned by length here; the rows of kind 1 and 2 have no positive key. The size assertion
  // above keeps the indices in range.
  const size_t nameLengths[] = {10, 8, 5, 5, 5, 4, 7, 7, 17, 10, 8, 5, 5, 5, 4};
  const int32_t kinds[] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 0, 0, 0, 0};
  const int32_t positive[] = {275, 273, 306, 308, 310, 32, 0, 0, 0, 0, 0, 330, 331, 332, 333};
  for (size_t i = 0; i < axes.size(); ++i) {
    EXPECT_EQ(axes[i].name.Size(), nameLengths[i]) << i;
    EXPECT_EQ(axes[i].kind, kinds[i]) << i;
    EXPECT_EQ(axes[i].positiveKey, positive[i]) << i;
  }
  EXPECT_EQ(axes[0].negativeKey, 276);
  EXPECT_EQ(axes[0].altPositiveKey, 'd');
  EXPECT_EQ(axes[0].altNegativeKey, 'a');
  EXPECT_TRUE(axes[0].snap);
  EXPECT_EQ(axes[2].altPositiveKey, 323);
  EXPECT_EQ(axes[8].axisIndex, 2);
  EXPECT_FALSE(axes[9].invert);
  EXPECT_TRUE(axes[10].invert);
  // The later axis repeats the earlier one's name, so one query by name covers both devices.
  EXPECT_EQ(axes[9].name, axes[0].name);
  EXPECT_EQ(axes[14].name, axes[5].name);
  // Reset restores them after content replaced them.
  input->axes.clear();
  // Set to show that Reset clears text being composed as well as restoring the axes.
  input->compositionText = "ka";
  input->Reset();
  EXPECT_EQ(input->axes.size(), 15u);
  EXPECT_TRUE(input->compositionText.Empty());
}

TEST_F(InputAxisManagerTest, AKeyPressedAndReleasedBetweenTwoFramesCountsForThatFrame) {
  InputAxisRecord& axis = AddKeyAxis("Test", 2.0f, 0.0f, false);
  input->SetKeyState('p', true);
  input->SetKeyState('p', true);  // a repeat
  input->SetKeyState('p', false);
  // The key is already up again, as the cleared bit in heldKeys shows, yet the query counts a
  // press made in this frame. Without that, a tap shorter than a frame would be lost.
  EXPECT_TRUE(input->IsKeyHeld('p'));
  EXPECT_TRUE(input->IsKeyDown('p'));
  EXPECT_TRUE(input->IsKeyUp('p'));
  EXPECT_FALSE(input->heldKeys.Test('p'));
  EXPECT_TRUE(input->IsKeyHeldByName("p"));
  input->UpdateAxes(kDt);
  // One frame at sensitivity 2 gives 2 * 0.1 = 0.2, while the raw value goes straight to 1.
  EXPECT_FLOAT_EQ(axis.value, 0.2f);
  EXPECT_FLOAT_EQ(input->GetAxisRawValue("Test"), 1.0f);
  input->EndFrame();
  EXPECT_FALSE(input->IsKeyHeld('p'));
  EXPECT_FALSE(input->AnyKey());
  // Out of range and code 0 are held by nobody.
  input->SetKeyState(570, true);
  input->SetKeyState(-1, true);
  EXPECT_FALSE(input->IsKeyHeld(570));
  EXPECT_FALSE(input->IsKeyHeld(0));
  EXPECT_FALSE(input->IsKeyHeldByName("no such key"));
}

// One frame of a key axis: start value, keys, settings, expected value and
// raw value.
struct KeyAxisCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  float start;
  bool positive;
  bool negative;
  float sensitivity;
  float gravity;
  bool snap;
  float value;
  // 1 for the positive key, -1 for the negative one, and 0 when both or neither are held, whatever
  // the start value.
  float raw;
};

class KeyAxisFrame : public InputAxisManagerTest, public ::testing::WithParamInterface<KeyAxisCase> {};

TEST_P(KeyAxisFrame, MovesTheValueAsTheSettingsSay) {
  const KeyAxisCase& c = GetParam();
  InputAxisRecord& axis = AddKeyAxis("Test", c.sensitivity, c.gravity, c.snap);
  // Written directly, so that a case can begin in mid-travel without running earlier frames.
  axis.value = c.start;
  if (c.positive) input->SetKeyState('p', true);
  if (c.negative) input->SetKeyState('n', true);
  input->UpdateAxes(kDt);
  EXPECT_NEAR(axis.value, c.value, 1e-6f);
  EXPECT_EQ(axis.rawValue, c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAxisFrame,
    ::testing::Values(KeyAxisCase{"BothKeysKeepTheValue", 0.4f, true, true, 2, 3, false, 0.4f, 0},
                      KeyAxisCase{"SnapJumpsToZero", -0.6f, true, false, 2, 3, true, 0.0f, 1},
                      KeyAxisCase{"WithoutSnapGravityHelpsBack", -0.6f, true, false, 2, 3, false, -0.1f, 1},
                      KeyAxisCase{"ClampsAtOne", 0.95f, true, false, 2, 0, false, 1.0f, 1},
                      KeyAxisCase{"NegativeClampsAtMinusOne", -0.95f, false, true, 2, 0, false, -1.0f, -1},
                      KeyAxisCase{"NegativeSnap", 0.3f, false, true, 2, 3, true, 0.0f, -1},
                      KeyAxisCase{"GravityReturnsTowardZero", 0.5f, false, false, 2, 3, false, 0.2f, 0},
                      KeyAxisCase{"GravityStopsAtZero", -0.1f, false, false, 2, 3, false, 0.0f, 0},
                      KeyAxisCase{"NoGravityKeepsTheValue", 0.5f, false, false, 2, 0, false, 0.5f, 0}),
    [](const ::testing::TestParamInfo<KeyAxisCase>& info) { return std::string(info.param.name); });

struct JoystickCase {
  const char* name;
  float raw;
  float sensitivity;
  float value;
};

class JoystickAxisFrame : public InputAxisManagerTest, public ::testing::WithParamInterface<JoystickCase> {};

TEST_P(JoystickAxisFrame, AppliesSensitivityAndDeadZone) {
  const JoystickCase& c = GetParam();
  InputAxisRecord& axis = input->axes.emplace_back("Stick");
  axis.kind = kInputAxisJoystick;
  // Joystick and axis index must match the SetJoystickAxis call below, or the axis would read a
  // different, untouched entry.
  axis.joystickNumber = 3;
  axis.axisIndex = 4;
  axis.deadZone = 0.2f;
  axis.sensitivity = c.sensitivity;
  input->SetJoystickAxis(3, 4, c.raw);
  input->UpdateAxes(kDt);
  EXPECT_NEAR(axis.value, c.value, 1e-6f);
  // For a joystick axis GetRawValue answers the processed value; the stick's unprocessed reading
  // is in the rawValue field, checked next.
  EXPECT_EQ(axis.GetRawValue(), axis.value);
  EXPECT_EQ(axis.rawValue, c.raw);
}

// What remains beyond the dead zone is stretched back to the full range, then scaled and clamped.
// A reading of 0.6 gives (0.6 - 0.2) / (1 - 0.2) = 0.5. A reading of 0.5 at sensitivity 3 gives
// 0.375 * 3 = 1.125, cut to 1. A reading exactly at the dead zone still gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, JoystickAxisFrame,
                         ::testing::Values(JoystickCase{"InsideTheDeadZone", 0.1f, 1, 0.0f},
                                           JoystickCase{"AtTheDeadZone", 0.2f, 1, 0.0f},
                                           JoystickCase{"Positive", 0.6f, 1, 0.5f},
                                           JoystickCase{"Negative", -0.6f, 1, -0.5f},
                                           JoystickCase{"ScaledBeyondOne", 0.5f, 3, 1.0f},
                                           JoystickCase{"ScaledBelowMinusOne", -0.5f, 3, -1.0f}),
                         [](const ::testing::TestParamInfo<JoystickCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(InputAxisManagerTest, MouseAxesScaleThisFramesMovementAndInvertFlipsBoth) {
  input->axes.clear();
  InputAxisRecord& x = input->axes.emplace_back("X");
  x.kind = kInputAxisMouse;
  x.sensitivity = 0.5f;
  // Adding this axis may move the vector's elements, so x must not be used from here on; the
  // checks read that axis by name.
  InputAxisRecord& wheel = input->axes.emplace_back("Wheel");
  wheel.kind = kInputAxisMouse;
  // With this index the axis takes its movement from wheelDelta rather than mouseDelta.
  wheel.axisIndex = 7;
  wheel.invert = true;
  input->mouseDelta = Vector2(4.0f, 2.0f);
  input->wheelDelta = 1.0f;
  input->UpdateAxes(kDt);
  EXPECT_FLOAT_EQ(input->GetAxisValue("X"), 2.0f);
  EXPECT_FLOAT_EQ(input->GetAxisRawValue("X"), 2.0f);  // the value for a mouse axis
  EXPECT_FLOAT_EQ(wheel.value, -1.0f);
  EXPECT_FLOAT_EQ(wheel.rawValue, -1.0f);
  // EndFrame zeroes the movement, so the next update without new input gives 0 instead of
  // repeating the last motion.
  input->EndFrame();
  input->UpdateAxes(kDt);
  EXPECT_FLOAT_EQ(input->GetAxisValue("X"), 0.0f);
  EXPECT_FLOAT_EQ(wheel.value, 0.0f);
}

TEST_F(InputAxisManagerTest, TheAnyJoystickRowTakesTheStrongestValueAndTheLowerRowOnATie) {
  // Joysticks 2 and 5 are equally strong with opposite signs, so the sign of the result shows
  // which one won the tie.
  input->SetJoystickAxis(2, 0, -0.8f);
  input->SetJoystickAxis(5, 0, 0.8f);
  input->SetJoystickAxis(7, 1, 0.3f);
  // This reading is stronger than the accepted ones, so it would show up in row 0 if it took part
  // in the search.
  input->SetJoystickAxis(12, 0, 1.0f);  // out of range: not stored
  input->SetJoystickAxis(1, 20, 1.0f);
  // Row 0, the any-joystick row, is read only after this update, which is when the readings set
  // above are combined.
  input->UpdateAxes(kDt);
  EXPECT_EQ(input->GetJoystickAxis(0, 0), -0.8f);
  EXPECT_EQ(input->GetJoystickAxis(0, 1), 0.3f);
  EXPECT_EQ(input->GetJoystickAxis(12, 0), 0.0f);
  EXPECT_EQ(input->GetJoystickAxis(-1, 0), 0.0f);
  EXPECT_EQ(input->GetJoystickAxis(1, 20), 0.0f);
}

TEST_F(InputAxisManagerTest, QueriesByNameCombineAxesOfTheSameName) {
  input->axes.clear();
  // Values are set directly and no update runs, so the queries are tested alone. The larger
  // magnitude wins with its sign kept, giving -0.7 over 0.3; on a tie the axis added first wins.
  // Names are case-sensitive, and an unknown name answers 0 or false.
  input->axes.emplace_back("Both").value = 0.3f;
  input->axes.emplace_back("Both").value = -0.7f;
  input->axes.emplace_back("Tie").value = 0.5f;
  input->axes.emplace_back("Tie").value = -0.5f;
  EXPECT_FLOAT_EQ(input->GetAxisValue("Both"), -0.7f);
  EXPECT_FLOAT_EQ(input->GetAxisValue("Tie"), 0.5f);
  EXPECT_EQ(input->GetAxisValue("tie"), 0.0f);
  EXPECT_EQ(input->GetAxisValue("No Such Axis"), 0.0f);
  EXPECT_EQ(input->GetAxisRawValue("No Such Axis"), 0.0f);
  EXPECT_FALSE(input->IsAxisButtonHeld("No Such Axis"));
  EXPECT_FALSE(input->IsAxisButtonPressed("No Such Axis"));
  EXPECT_FALSE(input->IsAxisButtonReleased("No Such Axis"));
}

TEST_F(InputAxisManagerTest, ButtonQueriesOfPressAndReleaseLookOnlyAtKeyAxes) {
  input->axes.clear();
  InputAxisRecord& stick = input->axes.emplace_back("Fire");
  stick.kind = kInputAxisJoystick;
  // A joystick axis may still carry a key. The held query honours it, but the press query skips
  // the axis until a key axis of the same name is added below.
  stick.positiveKey = 'f';
  input->SetKeyState('f', true);
  EXPECT_TRUE(input->IsAxisButtonHeld("Fire"));
  EXPECT_FALSE(input->IsAxisButtonPressed("Fire"));
  input->axes.emplace_back("Fire").positiveKey = 'f';
  EXPECT_TRUE(input->IsAxisButtonPressed("Fire"));
  // The press has to be over before the release: a key pressed in the current frame counts as held
  // even once it is up, and the last check would fail.
  input->EndFrame();
  input->SetKeyState('f', false);
  EXPECT_TRUE(input->IsAxisButtonReleased("Fire"));
  EXPECT_FALSE(input->IsAxisButtonHeld("Fire"));
}

TEST_F(InputAxisManagerTest, TheFirstPressedKeySkipsTheAnyJoystickButtons) {
  int32_t code = -1;
  EXPECT_FALSE(input->GetFirstPressedKey(code));
  // Joystick 0 stands for any joystick. Its button has the lower code, 332, yet the search must
  // answer the real joystick's 330 + 2 * 20 + 2 = 372.
  input->SetKeyState(JoystickButtonKeyCode(0, 2), true);
  input->SetKeyState(JoystickButtonKeyCode(2, 2), true);
  ASSERT_TRUE(input->GetFirstPressedKey(code));
  EXPECT_EQ(code, 330 + 40 + 2);
  // Pressed last but found first: the search goes by key code, and 324 comes before 372.
  input->SetKeyState(MouseButtonKeyCode(1), true);
  ASSERT_TRUE(input->GetFirstPressedKey(code));
  EXPECT_EQ(code, 324);
  EXPECT_TRUE(input->AnyKeyDown());
  // The presses are forgotten here while the keys stay held, which is why AnyKeyDown and AnyKey
  // now differ.
  input->EndFrame();
  EXPECT_FALSE(input->AnyKeyDown());
  EXPECT_TRUE(input->AnyKey());
  EXPECT_TRUE(input->IsMouseButtonHeld(1));
}

TEST_F(InputAxisManagerTest, TypedTextLastsUntilTheEndOfItsFrame) {
  input->AppendTypedText("h\xC3\xA9");
  input->mouseDelta = Vector2(1, 1);
  // Updating the axes does not consume typed text; it remains readable until EndFrame.
  input->UpdateAxes(kDt);
  EXPECT_STREQ(input->typedText.CStr(), "h\xC3\xA9");
  input->EndFrame();
  EXPECT_TRUE(input->typedText.Empty());
  EXPECT_EQ(input->mouseDelta, Vector2());
}

TEST_F(InputAxisManagerTest, ClearingTheFrameStateReleasesEverything) {
  // Relies on the default axes, which are left in place here, to turn this input into a non-zero
  // value.
  input->SetKeyState('w', true);
  input->SetJoystickAxis(1, 1, 0.9f);
  input->UpdateAxes(kDt);
  EXPECT_NE(input->GetAxisValue(kAxisNameForeAft), 0.0f);
  // No update follows, so the clear itself must zero the computed axis values along with the keys
  // and joystick readings.
  input->ClearFrameState();
  EXPECT_FALSE(input->AnyKey());
  EXPECT_EQ(input->GetJoystickAxis(1, 1), 0.0f);
  EXPECT_EQ(input->GetAxisValue(kAxisNameForeAft), 0.0f);
}

TEST_F(InputAxisManagerTest, CompositionIsWantedAsTheModeRequestSays) {
  EXPECT_FALSE(input->IsImeEnabled());
  input->textFieldFocused = true;
  EXPECT_TRUE(input->IsImeEnabled());
  // Request 0 follows the text field's focus, 1 turns composition on even without focus, and 2
  // turns it off despite focus. An unknown request such as 7 also counts as off.
  input->imeModeRequest = 2;
  EXPECT_FALSE(input->IsImeEnabled());
  input->imeModeRequest = 7;
  EXPECT_FALSE(input->IsImeEnabled());
  input->imeModeRequest = 1;
  input->textFieldFocused = false;
  EXPECT_TRUE(input->IsImeEnabled());
}

// The frame tick reaches the manager through its services: the axes'
// update, the text-field test, the end of the frame and the full reset.
TEST_F(InputAxisManagerTest, TheFrameTicksInputServicesReachTheManager) {
  const FrameTickServices services = MakeDefaultFrameTickServices();
  input->SetKeyState('x', true);
  input->AppendTypedText("x");
  EXPECT_FALSE(services.input.isTextFieldFocused());
  input->textFieldFocused = true;
  EXPECT_TRUE(services.input.isTextFieldFocused());
  // This service takes no time step, so the test checks key and text state rather than axis
  // values.
  services.input.updateAxes();
  services.input.endFrame();
  EXPECT_FALSE(input->IsKeyDown('x'));
  EXPECT_TRUE(input->IsKeyHeld('x'));
  EXPECT_TRUE(input->typedText.Empty());
  // Unlike the end of the frame, which left the key held, this releases it.
  services.input.clearFrameState();
  EXPECT_FALSE(input->AnyKey());
}

// An axis with no negative key shows its plain name. Once it has one, each side gets a suffix,
// added to the descriptive name if there is one and to the axis name otherwise. When both sides
// have descriptive names, these stand alone without suffixes.
TEST(InputAxisRecord, DisplayNamesOfBothSides) {
  InputAxisRecord axis("Steer");
  EXPECT_STREQ(axis.GetDisplayName(false).CStr(), "Steer");
  axis.negativeKey = 'a';
  EXPECT_EQ(std::string(axis.GetDisplayName(false).CStr()), std::string("Steer") + kAxisPositiveSideSuffix);
  EXPECT_EQ(std::string(axis.GetDisplayName(true).CStr()), std::string("Steer") + kAxisNegativeSideSuffix);
  axis.descriptiveName = "Right";
  EXPECT_EQ(std::string(axis.GetDisplayName(false).CStr()), std::string("Right") + kAxisPositiveSideSuffix);
  EXPECT_EQ(std::string(axis.GetDisplayName(true).CStr()), std::string("Right") + kAxisNegativeSideSuffix);
  axis.descriptiveNegativeName = "Left";
  EXPECT_STREQ(axis.GetDisplayName(false).CStr(), "Right");
  EXPECT_STREQ(axis.GetDisplayName(true).CStr(), "Left");
}

}  // namespace

}  // namespace input_axis_manager_tests
