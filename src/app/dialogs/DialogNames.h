// The texts, sizes and stored names of the player's own dialogs: the
// launch dialog with its pages and binding capture, and the capture
// permission dialog. One place, so the dialogs, the tests and the README
// use the same spelling.
#pragma once

#include <cstdint>

namespace orrery {

// --- The launch dialog ---
inline constexpr const char* kLaunchDialogTitleSuffix = " - start settings";
inline constexpr const char* kDisplayPageTitle = "Picture";
inline constexpr const char* kInputPageTitle = "Controls";
inline constexpr const char* kResolutionCaption = "Screen size";
inline constexpr const char* kQualityCaption = "Detail";
inline constexpr const char* kWindowedCaption = "Run in a window";
inline constexpr const char* kAcceptCaption = "Play";
inline constexpr const char* kCancelCaption = "Quit";
// "<width> x <height>" and, for a portrait size, the suffix.
inline constexpr const char* kResolutionFormat = "%d x %d%s";
inline constexpr const char* kPortraitSuffix = " (upright)";
inline constexpr int32_t kResolutionTextLimit = 100;

// The three columns of the bindings list.
inline constexpr const char* kBindingActionColumnTitle = "Action";
inline constexpr const char* kBindingMainColumnTitle = "Main";
inline constexpr const char* kBindingSpareColumnTitle = "Spare";
// The first three mouse buttons, which the key-name table spells tersely.
inline constexpr const char* kLeftMouseButtonName = "Left mouse button";
inline constexpr const char* kRightMouseButtonName = "Right mouse button";
inline constexpr const char* kMiddleMouseButtonName = "Middle mouse button";
// A joystick-axis cell: "<joystick> stick, axis <axis>".
inline constexpr const char* kJoystickCellStickText = " stick, ";
inline constexpr const char* kJoystickCellAxisText = "axis ";
// The capture prompts: the joystick one is "<before><name><after>".
inline constexpr const char* kJoystickPromptBefore = "Move the stick for ";
inline constexpr const char* kJoystickPromptAfter = " (Esc: keep it)";
inline constexpr const char* kKeyPromptBefore = "Press the key for ";

// The settings-store names of the bindings: a prefix, then the axis name.
inline constexpr const char* kPositiveKeyPrefix = "binding-key-up:";
inline constexpr const char* kNegativeKeyPrefix = "binding-key-down:";
inline constexpr const char* kAltPositiveKeyPrefix = "binding-spare-key-up:";
inline constexpr const char* kAltNegativeKeyPrefix = "binding-spare-key-down:";
inline constexpr const char* kJoystickNumberPrefix = "binding-stick:";
inline constexpr const char* kJoystickAxisPrefix = "binding-stick-axis:";

// The picture shown at the top of the launch dialog, in the data folder.
inline constexpr const char* kLaunchBannerFileName = "start-banner.bmp";

// A joystick axis counts as moved when it left its value at the start of
// the capture by at least this much (axis values run from -1 to 1).
inline constexpr float kJoystickMoveThreshold = 0.5f;
// The capture loop's longest wait for input per pass, in milliseconds.
inline constexpr int32_t kCaptureWaitMilliseconds = 20;

inline constexpr const char* kLaunchDialogUnseenLine =
    "The launch dialog is not shown: the window system shows its windows to nobody (the stored settings are used)";
inline constexpr const char* kLaunchDialogShownLine = "The launch dialog is shown";
inline constexpr const char* kLaunchDialogQuitLine = "The launch dialog was quit: the player ends";

// --- The capture permission dialog ---
// The player's own class that draws the dialog and alone may answer it.
inline constexpr const char* kCaptureAccessDialogClassName = "CaptureAccessDialog";
inline constexpr const char* kCaptureAccessQuestionBefore = "The content asks to use ";
inline constexpr const char* kCaptureAccessCamera = "your camera";
inline constexpr const char* kCaptureAccessMicrophone = "your microphone";
inline constexpr const char* kCaptureAccessBoth = "your camera and your microphone";
inline constexpr const char* kCaptureAccessQuestionAfter = ". Allow it for this run?";
inline constexpr const char* kCaptureAccessAllowCaption = "Allow";
inline constexpr const char* kCaptureAccessDenyCaption = "Deny";
inline constexpr const char* kCaptureAccessShownLine = "The capture permission dialog asks the user";
inline constexpr const char* kCaptureAccessAllowedLine = "The user allowed the capture devices asked for";
inline constexpr const char* kCaptureAccessDeniedLine = "The user denied the capture devices asked for";
// The dialog's entity carries this object flag (its components take it on).
inline constexpr uint32_t kCaptureAccessDialogObjectFlags = 1;
inline constexpr int32_t kCaptureAccessDialogWidth = 380;
inline constexpr int32_t kCaptureAccessDialogHeight = 130;

// --- Sizes of the launch dialog (pixels) ---
inline constexpr int32_t kLaunchDialogWidth = 520;
inline constexpr int32_t kLaunchDialogHeight = 430;
inline constexpr int32_t kBannerAreaHeight = 80;
inline constexpr int32_t kTabWidth = 96;
inline constexpr int32_t kTabHeight = 22;
inline constexpr int32_t kDialogRowHeight = 24;

}  // namespace orrery
