// What the preference binding module's rows call.
//
// Preferences: the per-user settings store of the content (one per company
// and product) lives in the application shell, above the binding layer; the
// shell installs the store's functions at start-up. Without them the
// setters give false, the getters their default, and the rest does nothing.
// Keys and texts longer than the store keeps are refused with an argument
// exception before anything is written, and so is a text holding a NUL
// character (the store ends texts there, so it would come back cut short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

struct PreferenceServices {
  bool (*setInt)(std::string_view key, int32_t value) = nullptr;
  bool (*setFloat)(std::string_view key, float value) = nullptr;
  bool (*setString)(std::string_view key, std::string_view value) = nullptr;
  int32_t (*getInt)(std::string_view key, int32_t defaultValue) = nullptr;
  float (*getFloat)(std::string_view key, float defaultValue) = nullptr;
  LabeledString (*getString)(std::string_view key, std::string_view defaultValue) = nullptr;
  bool (*hasKey)(std::string_view key) = nullptr;
  void (*deleteKey)(std::string_view key) = nullptr;
  void (*deleteAll)() = nullptr;
};

void SetPreferenceServices(const PreferenceServices& services);
const PreferenceServices& GetPreferenceServices();

// The store keeps value names of at most 16383 bytes, and a key is stored
// with '#' and up to ten digits of its hash appended.
inline constexpr size_t kMaxPreferenceKeyBytes = 16383 - 11;
// The store keeps at most 16 MiB of data per value; a text takes its NUL.
inline constexpr size_t kMaxPreferenceTextBytes = (size_t{16} << 20) - 1;

inline constexpr const char* kPreferenceKeyTooLongText = "A preference key is at most %zu bytes long, not %zu";
inline constexpr const char* kPreferenceTextTooLongText = "A preference text is at most %zu bytes long, not %zu";
inline constexpr const char* kPreferenceTextNulText = "A preference text cannot hold a NUL character";

bool PreferenceSetInt(const LabeledString& key, int32_t value);
bool PreferenceSetFloat(const LabeledString& key, float value);
bool PreferenceSetString(const LabeledString& key, const LabeledString& value);
int32_t PreferenceGetInt(const LabeledString& key, int32_t defaultValue);
float PreferenceGetFloat(const LabeledString& key, float defaultValue);
LabeledString PreferenceGetString(const LabeledString& key, const LabeledString& defaultValue);
bool PreferenceHasKey(const LabeledString& key);
void PreferenceDeleteKey(const LabeledString& key);
void PreferenceDeleteAll();

}  // namespace orrery
