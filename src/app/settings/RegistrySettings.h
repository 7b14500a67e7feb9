// The per-user settings store of the player and its content's scripts: the
// screen size, full-screen choice and quality level, and any integer, float
// or text value stored under a name of the script's choosing. The values
// live in the product's settings folder (platform/RegistrySettingsStore.h),
// named after the company and product of the application settings. Value
// names are stored with a hash of the name appended; reads, existence tests
// and deletions fall back to the plain name, which older writers used.
//
// Without application settings there is no store: getters give their
// default, setters give false and the rest do nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// Setting names of the player itself.
inline constexpr const char* kScreenWidthSettingName = "player-screen-resolution-width";
inline constexpr const char* kScreenHeightSettingName = "player-screen-resolution-height";
inline constexpr const char* kFullScreenSettingName = "player-screen-fullscreen-enabled";
inline constexpr const char* kQualityLevelSettingName = "player-quality-level";
static_assert(std::string_view(kScreenWidthSettingName).size() == 30);
static_assert(std::string_view(kScreenHeightSettingName).size() == 31);
static_assert(std::string_view(kFullScreenSettingName).size() == 32);
static_assert(std::string_view(kQualityLevelSettingName).size() == 20);

// Between a setting's name and its hash in the stored value name.
inline constexpr const char* kStoredSettingNameSeparator = "#";

// h = 5381; per byte c, sign-extended from 8 bits: h = (h * 33) ^ c (mod 2^32).
uint32_t SettingNameHash(std::string_view name);
// name + separator + the hash in unsigned decimal.
LabeledString StoredSettingName(std::string_view name);

// True once the value was written under the stored name.
bool RegistrySetInt(std::string_view name, int32_t value);
bool RegistrySetFloat(std::string_view name, float value);
bool RegistrySetString(std::string_view name, std::string_view value);

// The stored value when it has the kind's type and size; otherwise default.
int32_t RegistryGetInt(std::string_view name, int32_t defaultValue);
float RegistryGetFloat(std::string_view name, float defaultValue);
LabeledString RegistryGetString(std::string_view name, std::string_view defaultValue);

bool RegistryHasKey(std::string_view name);
// Removes the value under the stored and under the plain name.
void RegistryDeleteKey(std::string_view name);
// Removes every value of the product.
void RegistryDeleteAll();

}  // namespace orrery
