/*
 * Reads and writes single settings in the registry folder named after the application's company
 * and product. Each call opens the folder afresh through OpenProductKey, so no state is held
 * between calls. Setters turn a value into bytes and write it under the hashed name; getters look
 * there first, then under the plain name, and check type and size before decoding. Any step that
 * fails ends in the caller's default or false.
 */
#include "app/settings/RegistrySettings.h"

#include <cstring>

#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/RegistrySettingsStore.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Fails when there is no identity, no folder name or the key does not open. Setters pass create as
// true; reads and deletions pass false so that they leave no new folder behind.
bool OpenProductKey(RegistrySettingsKey& key, bool create) {
  LabeledString company;
  LabeledString product;
  if (!GetApplicationIdentity(company, product)) return false;
  LabeledString folder = GetRegistrySettingsFolder(company.View(), product.View());
  if (folder.Empty()) return false;
  return key.Open(folder.View(), create);
}

// The value under the stored name, else under the plain name.
const RegistryStoredValue* FindWithFallback(const RegistrySettingsKey& key, std::string_view name) {
  // The hashed name wins whatever its type: if that value does not suit the getter, the caller
  // gets its default and the plain name is not tried.
  LabeledString stored = StoredSettingName(name);
  if (const RegistryStoredValue* value = key.FindValue(stored.View())) return value;
  return key.FindValue(name);
}

bool SetValue(std::string_view name, uint32_t type, const void* data, size_t size) {
  RegistrySettingsKey key;
  if (!OpenProductKey(key, true)) return false;
  LabeledString stored = StoredSettingName(name);
  return key.SetValue(stored.View(), type, data, size);
}

bool IsNumberType(uint32_t type) { return type == kRegistryTypeBinary || type == kRegistryTypeDword; }

}  // namespace

// The result is part of the stored value name, so a change here would hide values already written.
// For "a": 5381 * 33 = 177573, and 177573 ^ 97 = 177604, stored as "a#177604". The signed char
// cast keeps bytes above 127 the same on platforms where char is unsigned.
uint32_t SettingNameHash(std::string_view name) {
  uint32_t h = 5381;
  for (char c : name) {
    uint32_t extended = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    h = (h * 33u) ^ extended;
  }
  return h;
}

LabeledString StoredSettingName(std::string_view name) {
  LabeledString stored(name);
  stored += kStoredSettingNameSeparator;
  stored += FormatString("%u", SettingNameHash(name)).View();
  return stored;
}

bool RegistrySetInt(std::string_view name, int32_t value) {
  uint8_t bytes[4];
  uint32_t bits = static_cast<uint32_t>(value);
  // Lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return SetValue(name, kRegistryTypeDword, bytes, sizeof(bytes));
}

bool RegistrySetFloat(std::string_view name, float value) {
  // Stored widened to a double, as the settings always have been.
  double widened = value;
  uint64_t bits = 0;
  std::memcpy(&bits, &widened, sizeof(bits));
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return SetValue(name, kRegistryTypeDword, bytes, sizeof(bytes));
}

bool RegistrySetString(std::string_view name, std::string_view value) {
  std::vector<uint8_t> bytes(value.begin(), value.end());
  // The terminating zero also makes an empty text one byte long, so RegistryGetString returns it
  // as empty instead of giving the default.
  bytes.push_back(0);
  return SetValue(name, kRegistryTypeString, bytes.data(), bytes.size());
}

int32_t RegistryGetInt(std::string_view name, int32_t defaultValue) {
  RegistrySettingsKey key;
  if (!OpenProductKey(key, false)) return defaultValue;
  const RegistryStoredValue* value = FindWithFallback(key, name);
  // Floats are written with the same type but 8 bytes, so the size check is what keeps a stored
  // float from being read as an integer.
  if (value == nullptr || !IsNumberType(value->type) || value->data.size() != 4) return defaultValue;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(value->data[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

float RegistryGetFloat(std::string_view name, float defaultValue) {
  RegistrySettingsKey key;
  if (!OpenProductKey(key, false)) return defaultValue;
  const RegistryStoredValue* value = FindWithFallback(key, name);
  if (value == nullptr || !IsNumberType(value->type) || value->data.size() != 8) return defaultValue;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(value->data[i]) << (8 * i);
  double widened = 0.0;
  std::memcpy(&widened, &bits, sizeof(widened));
  return static_cast<float>(widened);
}

LabeledString RegistryGetString(std::string_view name, std::string_view defaultValue) {
  RegistrySettingsKey key;
  if (!OpenProductKey(key, false)) return LabeledString(defaultValue);
  const RegistryStoredValue* value = FindWithFallback(key, name);
  if (value == nullptr || value->type != kRegistryTypeString || value->data.empty()) {
    return LabeledString(defaultValue);
  }
  const char* text = reinterpret_cast<const char*>(value->data.data());
  // Bounded by the data size because stored text may lack a terminating zero; text after an
  // embedded zero is dropped.
  size_t length = strnlen(text, value->data.size());
  return LabeledString(text, length);
}

bool RegistryHasKey(std::string_view name) {
  RegistrySettingsKey key;
  if (!OpenProductKey(key, false)) return false;
  // Type and size are not checked, so this can be true where a getter still gives its default.
  return FindWithFallback(key, name) != nullptr;
}

void RegistryDeleteKey(std::string_view name) {
  // Nothing to delete where the product has no folder yet: none is made.
  RegistrySettingsKey key;
  if (!OpenProductKey(key, false)) return;
  LabeledString stored = StoredSettingName(name);
  // Both names must go: with only the hashed one removed, the fallback would bring an older plain
  // value back.
  key.DeleteValues({stored.View(), name});
}

void RegistryDeleteAll() {
  LabeledString company;
  LabeledString product;
  if (!GetApplicationIdentity(company, product)) return;
  LabeledString folder = GetRegistrySettingsFolder(company.View(), product.View());
  if (folder.Empty()) return;
  DeleteRegistrySettingsFolder(folder.View());
}

}  // namespace orrery
