/*
 * Carries the launch dialog's choices between the per-user settings store, the running managers
 * and plain structures a window can draw, without touching a window itself. Before showing,
 * PrepareLaunchDialog seeds the store and the input axes. InitialiseFirstPage then reads the store
 * into a LaunchDialogChoices, and AcceptLaunchDialog writes that structure back. Bindings skip the
 * structure: a capture changes the axis record and is stored at once. A binding row is only a
 * number, turned into an axis and a side by walking the axes, so it holds only while the axes and
 * their negative keys stay as they are.
 */
#include "app/dialogs/LaunchDialogPages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/dialogs/DialogNames.h"
#include "app/input/InputAxisManager.h"
#include "app/input/KeyNames.h"
#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/RegistrySettings.h"
#include "core/text/NumberText.h"

namespace orrery {

namespace {

// The store entry is the prefix followed by the axis name, so two axes of the same name share
// their entries: the last one stored wins, and both read it back.
std::string StoredName(const char* prefix, const InputAxisRecord& axis) {
  std::string name = prefix;
  name += axis.name.CStr();
  return name;
}

// An optional sign, then at least one digit and nothing else.
bool IsIntegerText(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Empty text and a lone sign end here, so "" and "-" are no integers while "+3" is one.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Row counting and row lookup both rest on this test; if they differed, row numbers would point at
// the wrong axis.
bool HasBindingRows(const InputAxisRecord& axis) {
  return axis.kind == kInputAxisKeys || axis.kind == kInputAxisJoystick;
}

// Writes names rather than codes, because LoadInputBindingsFromRegistry turns them back with
// KeyCodeFromName. The names come from BindingStoredKeyName, not from BindingKeyName, whose mouse
// button texts are for display.
void StoreKeys(const InputAxisRecord& axis) {
  RegistrySetString(StoredName(kPositiveKeyPrefix, axis), BindingStoredKeyName(axis.positiveKey).View());
  RegistrySetString(StoredName(kNegativeKeyPrefix, axis), BindingStoredKeyName(axis.negativeKey).View());
  RegistrySetString(StoredName(kAltPositiveKeyPrefix, axis), BindingStoredKeyName(axis.altPositiveKey).View());
  RegistrySetString(StoredName(kAltNegativeKeyPrefix, axis), BindingStoredKeyName(axis.altNegativeKey).View());
}

}  // namespace

LabeledString BindingStoredKeyName(int32_t code) { return KeyNameFromCode(code); }

// For 1024 x 768 against 800 x 600 and 1280 x 720 the distances are 224 + 168 = 392 and 256 + 48 =
// 304, so the answer is index 1.
int32_t FindNearestResolution(const std::vector<Resolution>& list, int32_t width, int32_t height) {
  int32_t best = -1;
  int64_t bestDistance = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Widened before the subtraction, so that extreme stored sizes cannot overflow 32 bits.
    const int64_t distance = std::llabs(static_cast<int64_t>(width) - list[i].width) +
                             std::llabs(static_cast<int64_t>(height) - list[i].height);
    // `best < 0` takes the first entry whatever its distance; the strict comparison then keeps the
    // earlier entry on a tie.
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int32_t>(i);
      bestDistance = distance;
    }
  }
  return best;
}

// snprintf cuts the text at kResolutionTextLimit characters and always ends it. Equal width and
// height get no suffix.
std::string FormatResolutionText(const Resolution& resolution) {
  char text[kResolutionTextLimit + 1];
  std::snprintf(text, sizeof(text), kResolutionFormat, resolution.width, resolution.height,
                resolution.width < resolution.height ? kPortraitSuffix : "");
  return text;
}

// Must run before InitialiseFirstPage, which reads the values written here. Without app settings
// or quality levels the matching stored values stay as they were.
void PrepareLaunchDialog(LaunchDialogChoices& choices, const std::vector<Resolution>& resolutions) {
  if (const AppSettingsManager* settings = GetAppSettings()) {
    RegistrySetInt(kScreenWidthSettingName, settings->defaultScreenWidth);
    RegistrySetInt(kScreenHeightSettingName, settings->defaultScreenHeight);
    RegistrySetInt(kFullScreenSettingName, settings->defaultFullScreen ? 1 : 0);
  }
  if (const QualityLevelManager* levels = GetQualityLevels())
    RegistrySetInt(kQualityLevelSettingName, levels->GetCurrentLevelIndex());
  // Bindings go the other way: the stored ones overwrite those in the axes.
  if (InputAxisManager* input = GetInputAxisManager()) LoadInputBindingsFromRegistry(*input);
  choices.resolutions = resolutions;
}

void FillResolutionCombo(LaunchDialogChoices& choices, const std::vector<Resolution>& freshList) {
  choices.resolutionTexts.clear();
  for (const Resolution& resolution : choices.resolutions)
    choices.resolutionTexts.push_back(FormatResolutionText(resolution));
  // With neither a stored size nor app settings the target is 0 x 0, for which the entry with the
  // smallest width plus height is nearest.
  const AppSettingsManager* settings = GetAppSettings();
  const int32_t width = RegistryGetInt(kScreenWidthSettingName, settings != nullptr ? settings->defaultScreenWidth : 0);
  const int32_t height =
      RegistryGetInt(kScreenHeightSettingName, settings != nullptr ? settings->defaultScreenHeight : 0);
  choices.resolutionSelection = FindNearestResolution(freshList, width, height);
  // The fresh list may differ from the one shown: a selection past the
  // shown entries is none.
  if (choices.resolutionSelection >= static_cast<int32_t>(choices.resolutions.size())) choices.resolutionSelection = -1;
}

// Without quality levels the list stays empty, and AcceptLaunchDialog then treats every selection
// as out of range.
void FillQualityCombo(LaunchDialogChoices& choices) {
  choices.qualityNames.clear();
  if (const QualityLevelManager* levels = GetQualityLevels())
    for (const LabeledString& name : levels->GetQualityLevelNames()) choices.qualityNames.emplace_back(name.CStr());
}

void InitialiseFirstPage(LaunchDialogChoices& choices, const std::vector<Resolution>& freshList) {
  const AppSettingsManager* settings = GetAppSettings();
  const bool defaultFullScreen = settings != nullptr && settings->defaultFullScreen;
  const bool fullScreen = RegistryGetInt(kFullScreenSettingName, defaultFullScreen ? 1 : 0) != 0;
  FillResolutionCombo(choices, freshList);
  FillQualityCombo(choices);
  const QualityLevelManager* levels = GetQualityLevels();
  const int32_t current = levels != nullptr ? levels->GetCurrentLevelIndex() : 0;
  // Taken from the store unchecked, so it may lie outside the names; AcceptLaunchDialog does the
  // range check.
  choices.qualitySelection = RegistryGetInt(kQualityLevelSettingName, current);
  choices.windowed = !fullScreen;
}

void AcceptLaunchDialog(const LaunchDialogChoices& choices) {
  const int32_t count = static_cast<int32_t>(choices.resolutions.size());
  // With no valid selection the stored width and height are left alone instead of being
  // overwritten.
  if (choices.resolutionSelection >= 0 && choices.resolutionSelection < count) {
    const Resolution& chosen = choices.resolutions[static_cast<size_t>(choices.resolutionSelection)];
    RegistrySetInt(kScreenWidthSettingName, chosen.width);
    RegistrySetInt(kScreenHeightSettingName, chosen.height);
  }
  const QualityLevelManager* levels = GetQualityLevels();
  // A selection outside the listed names is replaced by the current level, or by 0 without levels,
  // so a stale index is not written back.
  int32_t quality = choices.qualitySelection;
  if (quality < 0 || quality >= static_cast<int32_t>(choices.qualityNames.size()))
    quality = levels != nullptr ? levels->GetCurrentLevelIndex() : 0;
  RegistrySetInt(kQualityLevelSettingName, quality);
  RegistrySetInt(kFullScreenSettingName, choices.windowed ? 0 : 1);
}

// --- Bindings ---

int32_t CountInputBindingRows(const InputAxisManager& input) {
  int32_t rows = 0;
  for (const InputAxisRecord& axis : input.axes) {
    if (!HasBindingRows(axis)) continue;
    // A negative key adds a second row, for joystick axes as well. AxisForBindingRow repeats this
    // rule and has to change together with it.
    rows += axis.negativeKey != kNoKeyCode ? 2 : 1;
  }
  return rows;
}

// Walks the axes, keeping in `first` the row at which the current axis starts. With a two-row axis
// followed by a one-row axis, row 1 is the first axis's negative side; row 2 fails 2 < 0 + 2,
// `first` becomes 2, and 2 < 3 picks the second axis's positive side. The result points into
// `input.axes`, so changes made through it reach the live axis.
InputAxisRecord* AxisForBindingRow(InputAxisManager& input, int32_t row, bool& negativeSide) {
  negativeSide = false;
  if (row < 0) return nullptr;
  int32_t first = 0;
  for (InputAxisRecord& axis : input.axes) {
    if (!HasBindingRows(axis)) continue;
    const int32_t rows = axis.negativeKey != kNoKeyCode ? 2 : 1;
    if (row < first + rows) {
      negativeSide = row - first == 1;
      return &axis;
    }
    first += rows;
  }
  return nullptr;
}

// Display text only: three consecutive mouse button codes get names of their own, and every other
// code gets the key table's name.
LabeledString BindingKeyName(int32_t code) {
  switch (code) {
    case kFirstMouseButtonKeyCode:
      return LabeledString(kLeftMouseButtonName);
    case kFirstMouseButtonKeyCode + 1:
      return LabeledString(kRightMouseButtonName);
    case kFirstMouseButtonKeyCode + 2:
      return LabeledString(kMiddleMouseButtonName);
    default:
      return KeyNameFromCode(code);
  }
}

std::string JoystickCellText(int32_t joystickNumber, int32_t axisIndex) {
  std::string text = std::to_string(joystickNumber);
  text += kJoystickCellStickText;
  text += kJoystickCellAxisText;
  text += std::to_string(axisIndex);
  return text;
}

std::vector<BindingRowCells> FillInputBindingList(InputAxisManager& input) {
  std::vector<BindingRowCells> rows;
  const int32_t count = CountInputBindingRows(input);
  rows.reserve(static_cast<size_t>(count));
  for (int32_t row = 0; row < count; ++row) {
    bool negative = false;
    // Looks each row up from the first axis again, so that the list and a later click on a row
    // agree on what the row means.
    const InputAxisRecord* axis = AxisForBindingRow(input, row, negative);
    if (axis == nullptr) break;
    BindingRowCells cells;
    cells.action = axis->GetDisplayName(negative).CStr();
    if (axis->kind == kInputAxisKeys) {
      cells.main = BindingKeyName(negative ? axis->negativeKey : axis->positiveKey).CStr();
      cells.spare = BindingKeyName(negative ? axis->altNegativeKey : axis->altPositiveKey).CStr();
    } else {
      // `spare` stays empty, matching BindingCellIsEditable, which refuses that column for
      // joystick rows.
      cells.main = JoystickCellText(axis->joystickNumber, axis->axisIndex);
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

void LoadInputBindingsFromRegistry(InputAxisManager& input) {
  for (InputAxisRecord& axis : input.axes) {
    if (axis.kind == kInputAxisKeys) {
      // The two arrays run in parallel: a key and its prefix must keep the same position, or keys
      // would be read into the wrong side.
      int32_t* keys[] = {&axis.positiveKey, &axis.negativeKey, &axis.altPositiveKey, &axis.altNegativeKey};
      const char* prefixes[] = {kPositiveKeyPrefix, kNegativeKeyPrefix, kAltPositiveKeyPrefix, kAltNegativeKeyPrefix};
      for (size_t k = 0; k < 4; ++k) {
        const LabeledString stored = RegistryGetString(StoredName(prefixes[k], axis), "");
        const int32_t code = KeyCodeFromName(stored.View());
        // A name that gives no key code keeps the axis's present key, so a missing or unknown
        // entry cannot unbind it.
        if (code != kNoKeyCode) *keys[k] = code;
      }
    } else if (axis.kind == kInputAxisJoystick) {
      const LabeledString number = RegistryGetString(StoredName(kJoystickNumberPrefix, axis), "");
      const LabeledString index = RegistryGetString(StoredName(kJoystickAxisPrefix, axis), "");
      // Stored values outside the rows and axes the input layer has would
      // index past its tables: they are left alone.
      if (IsIntegerText(number.View())) {
        const int32_t value = StringToInt(number.CStr());
        if (value >= 0 && value < kJoystickRowCount) axis.joystickNumber = value;
      }
      if (IsIntegerText(index.View())) {
        const int32_t value = StringToInt(index.CStr());
        if (value >= 0 && value < kJoystickAxisCount) axis.axisIndex = value;
      }
    }
  }
}

void ApplyCapturedKey(InputAxisRecord& axis, bool negativeSide, bool spareColumn, int32_t keyCode) {
  // A reference to the one field that row side and column select. Giving kNoKeyCode to the main
  // negative key would remove the axis's second row and shift the rows after it.
  int32_t& key = negativeSide ? (spareColumn ? axis.altNegativeKey : axis.negativeKey)
                              : (spareColumn ? axis.altPositiveKey : axis.positiveKey);
  key = keyCode;
  StoreKeys(axis);
}

void ApplyCapturedJoystickAxis(InputAxisRecord& axis, int32_t joystickNumber, int32_t axisIndex) {
  axis.joystickNumber = joystickNumber;
  axis.axisIndex = axisIndex;
  // Stored as decimal text, since loading reads strings and checks their digits. The range is not
  // checked here, but loading ignores a number outside the tables.
  RegistrySetString(StoredName(kJoystickNumberPrefix, axis), std::to_string(joystickNumber));
  RegistrySetString(StoredName(kJoystickAxisPrefix, axis), std::to_string(axisIndex));
}

// Column 1 is the main binding and column 2 the spare one. A row past the end finds no axis and is
// refused.
bool BindingCellIsEditable(InputAxisManager& input, int32_t row, int32_t column) {
  if (column != 1 && column != 2) return false;
  bool negative = false;
  const InputAxisRecord* axis = AxisForBindingRow(input, row, negative);
  if (axis == nullptr) return false;
  if (axis->kind == kInputAxisJoystick) return column == 1;
  return axis->kind == kInputAxisKeys;
}

// The two outputs are written only when an axis qualifies; on false they keep the caller's values.
bool FindMovedJoystickAxis(const JoystickRows& current, const JoystickRows& snapshot, int32_t& joystickNumber,
                           int32_t& axisIndex) {
  float best = 0.0f;
  bool found = false;
  for (int32_t row = 1; row < kJoystickRowCount; ++row) {
    for (int32_t axis = 0; axis < kJoystickAxisCount; ++axis) {
      const float moved = std::fabs(current[static_cast<size_t>(row)][static_cast<size_t>(axis)] -
                                    snapshot[static_cast<size_t>(row)][static_cast<size_t>(axis)]);
      // Written as a negation so that a NaN difference is skipped too, since every comparison with
      // NaN is false.
      if (!(moved >= kJoystickMoveThreshold)) continue;
      // Strictly greater, so of two axes that moved equally far the lower row, then the lower
      // axis, stays chosen.
      if (!found || moved > best) {
        found = true;
        best = moved;
        joystickNumber = row;
        axisIndex = axis;
      }
    }
  }
  return found;
}

// The name stands between two texts for a joystick axis and at the end for the others.
std::string CapturePromptText(const InputAxisRecord& axis, bool negativeSide) {
  const LabeledString name = axis.GetDisplayName(negativeSide);
  std::string prompt;
  if (axis.kind == kInputAxisJoystick) {
    prompt = kJoystickPromptBefore;
    prompt += name.CStr();
    prompt += kJoystickPromptAfter;
  } else {
    prompt = kKeyPromptBefore;
    prompt += name.CStr();
  }
  return prompt;
}

BannerRect FitBannerControl(const BannerRect& control, int32_t imageWidth, int32_t imageHeight) {
  // A control that exceeds the picture on neither side is returned unchanged.
  if (control.width <= imageWidth && control.height <= imageHeight) return control;
  // A 200 x 100 control at (10, 20) with a 120 x 60 picture has 80 and 40 to spare, giving (50,
  // 40) and 120 x 60. The clamp to 0 keeps the control's own x or y where the picture is the
  // longer one.
  const int32_t spareX = control.width - imageWidth > 0 ? control.width - imageWidth : 0;
  const int32_t spareY = control.height - imageHeight > 0 ? control.height - imageHeight : 0;
  return BannerRect{control.x + spareX / 2, control.y + spareY / 2, imageWidth, imageHeight};
}

}  // namespace orrery
