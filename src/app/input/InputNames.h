// Fixed texts of the input system: key names, the formats of the joystick
// button names, the default axis names, the side suffixes of the axes' shown
// names, the stored type and field names of the input axes, and the texts of
// the input layer's reports and log lines. Content stores keys by name, so
// the key-name table, the content tool and the tests all take their texts
// from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

// --- Key names ---------------------------------------------------------------
// Named keys are spelled as the legends on the keys; letters, digits and
// punctuation are named by their own (lower-case) character.

struct FixedKeyName {
  int32_t code;
  const char* name;
};

inline constexpr FixedKeyName kNamedKeys[] = {
    {8, "BACKSPACE"},   {9, "TAB"},          {12, "CLEAR"},      {13, "RETURN"},     {19, "PAUSE"},
    {27, "ESCAPE"},     {32, "SPACE"},       {127, "DELETE"},
    {256, "KP0"},       {257, "KP1"},        {258, "KP2"},       {259, "KP3"},       {260, "KP4"},
    {261, "KP5"},       {262, "KP6"},        {263, "KP7"},       {264, "KP8"},       {265, "KP9"},
    {266, "KP."},       {267, "KP/"},        {268, "KP*"},       {269, "KP-"},       {270, "KP+"},
    {271, "KPENT"},     {272, "KPEQLS"},
    {273, "UP"},        {274, "DOWN"},       {275, "RIGHT"},     {276, "LEFT"},
    {277, "INSERT"},    {278, "HOME"},       {279, "END"},       {280, "PAGE UP"},   {281, "PAGE DOWN"},
    {282, "F1"},        {283, "F2"},         {284, "F3"},        {285, "F4"},        {286, "F5"},
    {287, "F6"},        {288, "F7"},         {289, "F8"},        {290, "F9"},        {291, "F10"},
    {292, "F11"},       {293, "F12"},        {294, "F13"},       {295, "F14"},       {296, "F15"},
    {300, "KP LOCK"},   {301, "CAPS LOCK"},  {302, "SCROLL LOCK"},
    {303, "SHIFT RIGHT"}, {304, "SHIFT LEFT"}, {305, "CTRL RIGHT"}, {306, "CTRL LEFT"},
    {307, "ALT RIGHT"}, {308, "ALT LEFT"},   {309, "WIN RIGHT"}, {310, "WIN LEFT"},
    {311, "SUPER LEFT"}, {312, "SUPER RIGHT"},
    {313, "MODESW"},    {314, "COMPOSE"},    {315, "HELP"},      {316, "PRINT SCREEN"}, {317, "SYS REQ"},
    {318, "BREAK"},     {319, "MENU"},       {320, "POWER"},     {321, "EURO"},      {322, "UNDO"},
    {323, "M BTN 0"},   {324, "M BTN 1"},    {325, "M BTN 2"},   {326, "M BTN 3"},   {327, "M BTN 4"},
    {328, "M BTN 5"},   {329, "M BTN 6"},
};

// The keys 160 to 255 (characters beyond ASCII on national layouts) are
// named by this format applied to code - 160 (0 to 95).
inline constexpr const char* kInternationalKeyNameFormat = "GLYPH %d";
inline constexpr int32_t kFirstInternationalKeyCode = 160;
inline constexpr int32_t kLastInternationalKeyCode = 255;

// Button b of any joystick, and button b of joystick g (1 to 11).
inline constexpr const char* kAnyJoystickButtonNameFormat = "ANY GAMEPAD BTN %d";
inline constexpr const char* kJoystickButtonNameFormat = "GAMEPAD %d BTN %d";

// --- Input axes --------------------------------------------------------------

// The nine names of the default axes (the joystick records reuse the first
// six).
inline constexpr const char* kAxisNameLeftRight = "Left/Right";
inline constexpr const char* kAxisNameForeAft = "Fore/Aft";
inline constexpr const char* kAxisNameActionA = "Act A";
inline constexpr const char* kAxisNameActionB = "Act B";
inline constexpr const char* kAxisNameActionC = "Act C";
inline constexpr const char* kAxisNameLeap = "Leap";
inline constexpr const char* kAxisNameTrackX = "Track X";
inline constexpr const char* kAxisNameTrackY = "Track Y";
inline constexpr const char* kAxisNameTrackWheel = "Track Wheel Steps";
static_assert(std::string_view(kAxisNameLeftRight).size() == 10 && std::string_view(kAxisNameForeAft).size() == 8 &&
              std::string_view(kAxisNameActionA).size() == 5 && std::string_view(kAxisNameActionB).size() == 5 &&
              std::string_view(kAxisNameActionC).size() == 5 && std::string_view(kAxisNameLeap).size() == 4 &&
              std::string_view(kAxisNameTrackX).size() == 7 && std::string_view(kAxisNameTrackY).size() == 7 &&
              std::string_view(kAxisNameTrackWheel).size() == 17);

// Appended to an axis's name for the launch dialog's rows of its two sides.
inline constexpr const char* kAxisNegativeSideSuffix = " (negative)";
inline constexpr const char* kAxisPositiveSideSuffix = " (positive)";

// Stored layout of the axes.
inline constexpr const char* kInputAxisRecordTypeName = "InputAxisRecord";
inline constexpr const char* kInputAxesFieldName = "axes";

// --- Reports and log lines ---------------------------------------------------

// A stored axis that cannot be used; the axis's name and the reason follow.
inline constexpr const char* kBadStoredAxisFormat = "The input axis \"%s\" in the content is skipped: %s";
inline constexpr const char* kTooManyStoredAxesFormat =
    "The content holds %u input axes; only the first %u are kept";
inline constexpr const char* kInputDevicesStartingLine = "Starting the input devices\n";
inline constexpr const char* kInputDevicesLeftOutLine = "This player reads no input devices\n";
inline constexpr const char* kInputDevicesFailedLine = "The input devices could not be started; keyboard and mouse still work\n";
inline constexpr const char* kInputDevicesReadyFormat = "Input devices ready: %d game controller(s)\n";
inline constexpr const char* kControllerLibraryMissingFormat = "Game controllers are read without their trigger mappings: %s\n";
inline constexpr const char* kJoystickSubsystemFailedFormat = "Game controllers cannot be read: %s";
inline constexpr const char* kControllerOpenFailedFormat = "The game controller %d could not be opened: %s";
inline constexpr const char* kControllerConnectedFormat = "Game controller %d connected: %s\n";
inline constexpr const char* kControllerReconnectedFormat = "Game controller %d connected again: %s\n";
inline constexpr const char* kControllerRemovedFormat = "Game controller %d removed: %s";
inline constexpr const char* kControllerDisconnectedFormat = "Game controller %d stopped answering: %s";
inline constexpr const char* kMousePositionUnreadable = "The mouse position could not be read";

}  // namespace orrery
