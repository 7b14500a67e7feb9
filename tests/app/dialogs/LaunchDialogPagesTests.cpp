// The launch dialog's pages without their window: the listed screen sizes
// and the selected one, the bindings rows and their cells, what a capture
// stores and how the next start reads it back, the moved-axis search, what
// OK writes, and the banner's control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/DialogNames.h"
#include "app/dialogs/LaunchDialogPages.h"
#include "app/input/KeyNames.h"
#include "LaunchDialogTestSupport.h"

namespace orrery::launch_dialog_pages_tests {
namespace {

using testing::LaunchDialogFixture;

// Checks the launch dialog's page functions by direct calls, with no window or event loop. The
// fixture tests fill the shared managers and the settings store, call a page function, then read
// back the store, the choices or the axis records. Their order is the dialog's own: preparing
// writes the defaults, the first page turns stored values into choices, and accepting writes the
// choices out. The nearest-size, moved-axis and banner calculations depend on their arguments
// alone, so tables of named cases drive them.
constexpr int32_t kEscape = 27;
// Mouse buttons share one code range with keys: 323 is the left button, 324 the right and 325 the
// middle one, as the cell test expects.
constexpr int32_t kLeftMouse = 323;

// --- Screen sizes ---

struct NearestCase {
  const char* name;
  std::vector<Resolution> list;
  int32_t width;
  int32_t height;
  // Index into list, or -1 when the list is empty.
  int32_t expected;
};

class NearestResolutionTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestResolutionTest, TheSmallestSumOfDifferencesWinsTheFirstOnTies) {
  const NearestCase& c = GetParam();
  EXPECT_EQ(FindNearestResolution(c.list, c.width, c.height), c.expected);
}

// The tests refer to these sizes by index, so the order matters: 1 is 1280 x 720 and 2 is the
// portrait 720 x 1280.
const std::vector<Resolution> kModes = {{640, 480, 60}, {1280, 720, 60}, {720, 1280, 60}, {1920, 1080, 60}};

// PortraitStored: 700 x 1300 is 20 + 20 = 40 away from 720 x 1280. BeyondTheLargest: 4000 x 3000
// is 2080 + 1920 = 4000 away from 1920 x 1080 and 5000 away from 1280 x 720, so the largest size
// wins without any clamping.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearestResolutionTest,
    ::testing::Values(NearestCase{"Exact", kModes, 1280, 720, 1},
                      // 1000 x 1000: |1000-1280|+|1000-720| = 560 both ways.
                      NearestCase{"TieTakesTheFirst", kModes, 1000, 1000, 1},
                      NearestCase{"PortraitStored", kModes, 700, 1300, 2},
                      NearestCase{"BeyondTheLargest", kModes, 4000, 3000, 3},
                      NearestCase{"EmptyList", {}, 800, 600, -1}),
    [](const ::testing::TestParamInfo<NearestCase>& info) { return std::string(info.param.name); });

// Portrait means strictly higher than wide, so the square 900 x 900 gets no suffix.
TEST(LaunchDialogText, APortraitSizeCarriesTheSuffixAndOthersDoNot) {
  EXPECT_EQ(FormatResolutionText({1024, 768, 60}), "1024 x 768");
  EXPECT_EQ(FormatResolutionText({768, 1024, 60}), std::string("768 x 1024") + kPortraitSuffix);
  EXPECT_EQ(FormatResolutionText({900, 900, 60}), "900 x 900");
}

TEST_F(LaunchDialogFixture, PreparingStoresTheDefaultsAndTheStoredSizeIsSelectedByNearness) {
  // A size the user chose on an earlier run is overwritten by the defaults
  // before the dialog shows.
  RegistrySetInt(kScreenWidthSettingName, 640);
  // Preparing must store the level the manager is using, so one is picked here before the call.
  levels->SetQualityLevel(1, false);
  LaunchDialogChoices choices;
  PrepareLaunchDialog(choices, kModes);
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 1280);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 720);
  // The fallback -1 differs from both stored values, 0 and 1, so a missing entry cannot pass for
  // "windowed".
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 0);
  EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), levels->GetCurrentLevelIndex());

  // 1270 x 1300 lies nearest to the portrait 720 x 1280 (570) and 1280 x
  // 720 (590).
  RegistrySetInt(kScreenWidthSettingName, 1270);
  RegistrySetInt(kScreenHeightSettingName, 1300);
  // The store was changed after preparing, so a selection of 2 shows that this call reads the
  // stored size itself and does not reuse the defaults.
  InitialiseFirstPage(choices, kModes);
  ASSERT_EQ(choices.resolutionTexts.size(), kModes.size());
  EXPECT_EQ(choices.resolutionTexts[2], std::string("720 x 1280") + kPortraitSuffix);
  EXPECT_EQ(choices.resolutionSelection, 2);
  EXPECT_EQ(choices.qualityNames.size(), levels->levels.size());
  EXPECT_EQ(choices.qualitySelection, levels->GetCurrentLevelIndex());
  // Windowed is the inverse of the stored full-screen value, which preparing set to 0.
  EXPECT_TRUE(choices.windowed);
}

TEST_F(LaunchDialogFixture, OkWithoutASelectedSizeKeepsTheStoredSizeAndWritesTheRest) {
  // Full screen is stored as 1 first, so the 0 expected after OK can only come from accepting the
  // windowed choice.
  settings->defaultFullScreen = true;
  LaunchDialogChoices choices;
  PrepareLaunchDialog(choices, kModes);
  InitialiseFirstPage(choices, kModes);
  EXPECT_FALSE(choices.windowed);
  // With -1 there is no size to look up, and the 1280 x 720 written by preparing must survive.
  choices.resolutionSelection = -1;
  choices.qualitySelection = 99;  // out of range: the level in use is stored
  choices.windowed = true;
  AcceptLaunchDialog(choices);
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 1280);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 720);
  EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), levels->GetCurrentLevelIndex());
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 0);

  // Accepting takes no mode list, so index 2 is resolved through what the earlier calls left in
  // choices: kModes[2], 720 x 1280.
  choices.resolutionSelection = 2;
  choices.qualitySelection = 0;
  choices.windowed = false;
  AcceptLaunchDialog(choices);
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 720);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 1280);
  EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), 0);
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 1);
}

// --- Bindings rows ---

struct RowCase {
  int32_t row;
  const char* axis;  // null: no axis
  // Not compared when axis is null.
  bool negative;
};

// A side of a key axis gets a row only if it has a key: Steer takes rows 0 and 1, Jump only row 2.
// The mouse axis Look takes none, so Throttle follows at row 3 and Zoom at 4 and 5.
TEST_F(LaunchDialogFixture, RowsCountBothSidesOfKeyAxesAndOneSideOfJoystickAxesOnly) {
  AddKeyAxis("Steer", 'd', 'a', 276, 275);
  AddOtherAxis("Look", kInputAxisMouse, 0, 0);
  AddKeyAxis("Jump", ' ', 0);
  AddOtherAxis("Throttle", kInputAxisJoystick, 2, 5);
  AddKeyAxis("Zoom", 'w', 's');
  EXPECT_EQ(CountInputBindingRows(*input), 2 + 1 + 1 + 2);
  const RowCase cases[] = {{0, "Steer", false}, {1, "Steer", true},  {2, "Jump", false}, {3, "Throttle", false},
                           {4, "Zoom", false},  {5, "Zoom", true},   {6, nullptr, false}, {-1, nullptr, false}};
  for (const RowCase& c : cases) {
    // Starts as true so that a lookup which forgets to write the flag fails on the positive rows.
    bool negative = true;
    const InputAxisRecord* axis = AxisForBindingRow(*input, c.row, negative);
    if (c.axis == nullptr) {
      EXPECT_EQ(axis, nullptr) << "row " << c.row;
      continue;
    }
    ASSERT_NE(axis, nullptr) << "row " << c.row;
    EXPECT_EQ(std::string(axis->name.CStr()), c.axis) << "row " << c.row;
    EXPECT_EQ(negative, c.negative) << "row " << c.row;
  }
}

TEST_F(LaunchDialogFixture, CellsShowKeyNamesMouseButtonNamesAndTheJoystickAxis) {
  // The arguments run positive, negative, alternate positive, alternate negative. Row 0 therefore
  // pairs the first and third codes (left and right button), and row 1 the second and fourth
  // (middle button and x).
  AddKeyAxis("Fire", kLeftMouse, kLeftMouse + 2, kLeftMouse + 1, 'x');
  AddOtherAxis("Throttle", kInputAxisJoystick, 3, 7);
  const std::vector<BindingRowCells> rows = FillInputBindingList(*input);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].action, input->axes[0].GetDisplayName(false).CStr());
  EXPECT_EQ(rows[0].main, kLeftMouseButtonName);
  EXPECT_EQ(rows[0].spare, kRightMouseButtonName);
  EXPECT_EQ(rows[1].action, input->axes[0].GetDisplayName(true).CStr());
  EXPECT_EQ(rows[1].main, kMiddleMouseButtonName);
  EXPECT_EQ(rows[1].spare, KeyNameFromCode('x').CStr());
  // Joystick number and axis index appear as stored, 3 and 7, with no offset added for display.
  EXPECT_EQ(rows[2].main, std::string("3") + kJoystickCellStickText + kJoystickCellAxisText + "7");
  EXPECT_EQ(rows[2].spare, "");
}

// Steer fills rows 0 and 1 and Throttle row 2, so row 3 lies past the end and must be refused.
// Column 0 is the action name, 1 the main cell and 2 the spare one.
TEST_F(LaunchDialogFixture, OnlyTheKeyColumnsAndAJoysticksFirstColumnAreEditable) {
  AddKeyAxis("Steer", 'd', 'a');
  AddOtherAxis("Throttle", kInputAxisJoystick, 1, 0);
  struct Cell {
    int32_t row, column;
    bool editable;
  };
  const Cell cells[] = {{0, 0, false}, {0, 1, true}, {0, 2, true},  {1, 2, true},
                        {2, 0, false}, {2, 1, true}, {2, 2, false}, {3, 1, false}};
  for (const Cell& c : cells)
    EXPECT_EQ(BindingCellIsEditable(*input, c.row, c.column), c.editable) << c.row << "," << c.column;
}

TEST_F(LaunchDialogFixture, ACapturedKeyStoresAllFourKeysAndTheNextStartReadsThemBack) {
  InputAxisRecord& steer = AddKeyAxis("Steer", 'd', 'a', 276, 275);
  ApplyCapturedKey(steer, true, true, kEscape);  // the negative side's spare key
  EXPECT_EQ(steer.altNegativeKey, kEscape);
  EXPECT_EQ(std::string(RegistryGetString(std::string(kAltNegativeKeyPrefix) + "Steer", "").CStr()), "ESCAPE");
  // The positive key was not captured, yet it is stored too: one capture writes the whole axis.
  EXPECT_EQ(std::string(RegistryGetString(std::string(kPositiveKeyPrefix) + "Steer", "").CStr()),
            KeyNameFromCode('d').CStr());

  // The next start: the content's own keys, replaced by the stored ones.
  input->axes.clear();
  // All four keys differ from the stored ones, so each expected value below has to come from the
  // store. Entries are matched by axis name, which is why the name is Steer again.
  InputAxisRecord& fresh = AddKeyAxis("Steer", 'p', 'q', 0, 0);
  LoadInputBindingsFromRegistry(*input);
  EXPECT_EQ(fresh.positiveKey, 'd');
  EXPECT_EQ(fresh.negativeKey, 'a');
  EXPECT_EQ(fresh.altPositiveKey, 276);
  EXPECT_EQ(fresh.altNegativeKey, kEscape);
}

TEST_F(LaunchDialogFixture, ACapturedJoystickAxisIsStoredAndBadStoredNumbersAreLeftAlone) {
  InputAxisRecord& throttle = AddOtherAxis("Throttle", kInputAxisJoystick, 1, 0);
  // 4 and 9 differ from the content's 1 and 0, to which the recreated axis starts again.
  ApplyCapturedJoystickAxis(throttle, 4, 9);
  input->axes.clear();
  InputAxisRecord& fresh = AddOtherAxis("Throttle", kInputAxisJoystick, 1, 0);
  LoadInputBindingsFromRegistry(*input);
  EXPECT_EQ(fresh.joystickNumber, 4);
  EXPECT_EQ(fresh.axisIndex, 9);

  struct Stored {
    const char* number;
    const char* axis;
  };
  // Not integers, or past the rows and axes the input layer keeps.
  for (const Stored& s : {Stored{"2x", "3.5"}, Stored{"12", "20"}, Stored{"-1", ""}}) {
    RegistrySetString(std::string(kJoystickNumberPrefix) + "Throttle", s.number);
    RegistrySetString(std::string(kJoystickAxisPrefix) + "Throttle", s.axis);
    LoadInputBindingsFromRegistry(*input);
    // A rejected entry keeps what the record holds at that moment, the 4 and 9 of the earlier
    // load, and does not return to the content's 1 and 0.
    EXPECT_EQ(fresh.joystickNumber, 4) << s.number;
    EXPECT_EQ(fresh.axisIndex, 9) << s.axis;
  }
}

// --- The moved axis ---

struct MoveCase {
  const char* name;
  // The value is the axis's new position, not the distance moved.
  std::vector<std::tuple<int32_t, int32_t, float>> moves;  // row, axis, value now
  bool found;
  int32_t joystick;
  int32_t axis;
};

class MovedAxisTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovedAxisTest, TheLargestMoveAboveTheThresholdWinsTheFirstOnTies) {
  JoystickRows snapshot{};
  snapshot[2][1] = 0.25f;  // a stick resting off centre
  // Everything not listed in the case stays equal to the snapshot, so the off-centre stick at row
  // 2, axis 1 counts as unmoved.
  JoystickRows current = snapshot;
  for (const auto& [row, axis, value] : GetParam().moves) current[row][axis] = value;
  int32_t joystick = -1;
  int32_t axis = -1;
  EXPECT_EQ(FindMovedJoystickAxis(current, snapshot, joystick, axis), GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(joystick, GetParam().joystick);
    EXPECT_EQ(axis, GetParam().axis);
  }
}

// Moves are measured from the snapshot and compared by size: -0.5 from a rest of 0.25 is a move of
// 0.75, and -0.9 beats 0.7. On ties the lowest row wins whatever the order of the list, so row 1
// is taken although row 4 is written first. Row 0 stands for any joystick and would duplicate a
// real one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovedAxisTest,
    ::testing::Values(MoveCase{"NothingMoved", {}, false, 0, 0},
                      MoveCase{"BelowTheThreshold", {{3, 0, kJoystickMoveThreshold * 0.9f}}, false, 0, 0},
                      MoveCase{"TheAnyJoystickRowIsSkipped", {{0, 4, 1.0f}}, false, 0, 0},
                      MoveCase{"AMoveFromARestingPosition", {{2, 1, -0.5f}}, true, 2, 1},
                      MoveCase{"TheLargestWins", {{1, 3, 0.6f}, {5, 2, -0.9f}, {7, 0, 0.7f}}, true, 5, 2},
                      MoveCase{"TiesTakeTheFirst", {{4, 6, 0.75f}, {1, 9, -0.75f}}, true, 1, 9},
                      MoveCase{"TheLastRowAndAxis", {{11, 19, 1.0f}}, true, 11, 19}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// --- Banner ---

struct BannerCase {
  const char* name;
  int32_t imageWidth, imageHeight;
  BannerRect expected;
};

class BannerFitTest : public ::testing::TestWithParam<BannerCase> {};

// A smaller picture is centred by half the spare room: (500 - 300) / 2 = 100 across and (80 - 60)
// / 2 = 10 down. One of 640 x 40 keeps the left edge and its own width but is still centred in
// height, 6 + (80 - 40) / 2 = 26. One larger both ways leaves the control as it was.
TEST_P(BannerFitTest, TheControlShrinksToThePictureCentredInItsPlace) {
  const BannerRect control{10, 6, 500, 80};
  EXPECT_EQ(FitBannerControl(control, GetParam().imageWidth, GetParam().imageHeight), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BannerFitTest,
                         ::testing::Values(BannerCase{"Smaller", 300, 60, {10 + 100, 6 + 10, 300, 60}},
                                           BannerCase{"Equal", 500, 80, {10, 6, 500, 80}},
                                           BannerCase{"WiderButLower", 640, 40, {10, 6 + 20, 640, 40}},
                                           BannerCase{"Larger", 800, 100, {10, 6, 500, 80}}),
                         [](const ::testing::TestParamInfo<BannerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::launch_dialog_pages_tests
