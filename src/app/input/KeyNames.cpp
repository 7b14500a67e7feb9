/*
 * Builds two maps, key code to name and name to code, and answers lookups in both directions.
 * FillTables fills codeToName from four sources in turn, then derives nameToCode from the finished
 * map, so the second can only hold what the first one kept. The joystick button formatters serve
 * both the build and outside callers, which lets a caller form a name and look up its code.
 */
#include "app/input/KeyNames.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "app/input/InputNames.h"

namespace orrery {

namespace {

// Byte-wise order of names (a prefix first), as the stored tables compare.
struct NameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

struct KeyNameTables {
  std::map<int32_t, LabeledString> codeToName;
  std::map<LabeledString, int32_t, NameOrder> nameToCode;
};

KeyNameTables& Tables() {
  static KeyNameTables tables;
  return tables;
}

std::once_flag gTablesBuilt;

// The printable ASCII characters that name their own keys.
bool IsSelfNamedCharacter(int32_t code) {
  // Leaves out 37 (the percent sign) and 65 to 90, the capitals: 'a' (97) names itself here, 'A'
  // (65) does not.
  return (code >= 33 && code <= 36) || (code >= 38 && code <= 64) || (code >= 91 && code <= 122);
}

// Runs inside call_once, so nothing called from here may use the lookups: they would enter the
// same once_flag again and hang.
void FillTables() {
  KeyNameTables& tables = Tables();
  for (int32_t code = 0; code < 128; ++code) {
    if (!IsSelfNamedCharacter(code)) continue;
    const char character = static_cast<char>(code);
    tables.codeToName[code] = LabeledString(std::string_view(&character, 1));
  }
  // Assigned after the characters, so a fixed name replaces the self-made one where both give the
  // same code.
  for (const FixedKeyName& key : kNamedKeys) tables.codeToName[key.code] = LabeledString(key.name);
  char buffer[100];
  for (int32_t code = kFirstInternationalKeyCode; code <= kLastInternationalKeyCode; ++code) {
    std::snprintf(buffer, sizeof(buffer), kInternationalKeyNameFormat, code - kFirstInternationalKeyCode);
    tables.codeToName[code] = LabeledString(buffer);
  }
  for (int32_t group = 0; group < kJoystickButtonGroupCount; ++group) {
    for (int32_t button = 0; button < kJoystickButtonsPerGroup; ++button) {
      const bool formatted = group == 0 ? FormatAnyJoystickButtonName(button, buffer, sizeof(buffer))
                                        : FormatJoystickButtonName(group, button, buffer, sizeof(buffer));
      // Group 2, button 3 lands on 330 + 20 * 2 + 3 = 373.
      if (formatted) tables.codeToName[JoystickButtonKeyCode(group, button)] = LabeledString(buffer);
    }
  }
  // Walked in ascending code order: of two codes sharing a name the higher
  // one wins.
  tables.nameToCode.clear();
  for (const auto& [code, name] : tables.codeToName) tables.nameToCode[name] = code;
}

bool FormatInto(char* buffer, size_t capacity, int written) {
  // snprintf returns the length without the terminator, so a result equal to the capacity was
  // already cut short.
  return buffer != nullptr && written >= 0 && static_cast<size_t>(written) < capacity;
}

}  // namespace

void BuildKeyNameTables() { std::call_once(gTablesBuilt, FillTables); }

LabeledString KeyNameFromCode(int32_t code) {
  BuildKeyNameTables();
  const auto& table = Tables().codeToName;
  auto found = table.find(code);
  return found != table.end() ? found->second : LabeledString();
}

int32_t KeyCodeFromName(std::string_view name) {
  BuildKeyNameTables();
  if (name.empty()) return kNoKeyCode;
  const auto& table = Tables().nameToCode;
  // NameOrder is transparent, so the string_view is compared directly and no LabeledString is
  // built for the search.
  auto found = table.find(name);
  return found != table.end() ? found->second : kNoKeyCode;
}

int32_t GetNamedKeyCount() {
  BuildKeyNameTables();
  return static_cast<int32_t>(Tables().codeToName.size());
}

bool FormatAnyJoystickButtonName(int32_t button, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  return FormatInto(buffer, capacity, std::snprintf(buffer, capacity, kAnyJoystickButtonNameFormat, button));
}

bool FormatJoystickButtonName(int32_t joystick, int32_t button, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  return FormatInto(buffer, capacity, std::snprintf(buffer, capacity, kJoystickButtonNameFormat, joystick, button));
}

}  // namespace orrery
