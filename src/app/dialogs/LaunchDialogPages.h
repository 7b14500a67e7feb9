// What the launch dialog shows and changes, without its window: the screen
// sizes and quality levels of the first page, the input bindings of the
// second (one row per side of every key axis and joystick axis), the
// bindings kept in the per-user settings store, the search for the
// joystick axis the user moved, and what OK writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/input/InputAxisRecord.h"
#include "core/text/LabeledString.h"
#include "texture/DisplayManager.h"

namespace orrery {

class InputAxisManager;

using JoystickRows = std::array<std::array<float, kJoystickAxisCount>, kJoystickRowCount>;

// The entry with the smallest |width - w| + |height - h|, the first on
// ties; -1 for an empty list.
int32_t FindNearestResolution(const std::vector<Resolution>& list, int32_t width, int32_t height);
// "<w> x <h>", with the portrait suffix when the width is below the height.
std::string FormatResolutionText(const Resolution& resolution);

// The first page's choices.
struct LaunchDialogChoices {
  std::vector<Resolution> resolutions;
  std::vector<std::string> resolutionTexts;
  int32_t resolutionSelection = -1;
  std::vector<std::string> qualityNames;
  int32_t qualitySelection = -1;
  bool windowed = true;
};

// Steps before the dialog shows: the stored screen values set to the
// content's defaults and the current quality level, the stored bindings
// read into the axes, and the resolution list taken.
void PrepareLaunchDialog(LaunchDialogChoices& choices, const std::vector<Resolution>& resolutions);
// The first page filled from the store.
void FillResolutionCombo(LaunchDialogChoices& choices, const std::vector<Resolution>& freshList);
void FillQualityCombo(LaunchDialogChoices& choices);
void InitialiseFirstPage(LaunchDialogChoices& choices, const std::vector<Resolution>& freshList);
// OK: the choices written to the store.
void AcceptLaunchDialog(const LaunchDialogChoices& choices);

// --- Bindings ---
int32_t CountInputBindingRows(const InputAxisManager& input);
// The axis of a row (null past the last row) and whether the row is its
// negative side.
InputAxisRecord* AxisForBindingRow(InputAxisManager& input, int32_t row, bool& negativeSide);
LabeledString BindingKeyName(int32_t code);
// The name a key is stored under (the key-name table's, which reads back).
LabeledString BindingStoredKeyName(int32_t code);
// A joystick row's second column.
std::string JoystickCellText(int32_t joystickNumber, int32_t axisIndex);

struct BindingRowCells {
  std::string action;
  std::string main;
  std::string spare;
};
std::vector<BindingRowCells> FillInputBindingList(InputAxisManager& input);

void LoadInputBindingsFromRegistry(InputAxisManager& input);
// A captured key on a row's main (false) or spare (true) column; all four
// keys of the axis are stored.
void ApplyCapturedKey(InputAxisRecord& axis, bool negativeSide, bool spareColumn, int32_t keyCode);
// A captured joystick axis; both numbers are stored.
void ApplyCapturedJoystickAxis(InputAxisRecord& axis, int32_t joystickNumber, int32_t axisIndex);
// Whether a double click on (row, column) starts a capture: never on column
// 0, never on the spare column of a joystick row, never for mouse axes.
bool BindingCellIsEditable(InputAxisManager& input, int32_t row, int32_t column);

// Over joystick rows 1 to 11 and their axes in order: the axis that moved
// most from the snapshot by at least the threshold, the first on ties.
bool FindMovedJoystickAxis(const JoystickRows& current, const JoystickRows& snapshot, int32_t& joystickNumber,
                           int32_t& axisIndex);

// The prompt of a capture.
std::string CapturePromptText(const InputAxisRecord& axis, bool negativeSide);

// --- Banner ---
struct BannerRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const BannerRect&, const BannerRect&) = default;
};
// The picture control shrunk to the picture where it is larger, centred in
// its former rectangle.
BannerRect FitBannerControl(const BannerRect& control, int32_t imageWidth, int32_t imageHeight);

}  // namespace orrery
