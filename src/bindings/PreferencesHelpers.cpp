/*
 * Checks the preference calls of scripts and forwards them to a table of functions installed
 * through SetPreferenceServices. Each keyed call checks the key first and the table entry second,
 * so an overlong key raises an exception even when no store is installed. A missing entry ends the
 * call with its neutral result.
 */
#include "bindings/PreferencesHelpers.h"

#include <cstring>

#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

// Built on first use, so the table exists whenever it is first asked for, with its pointers null
// until the setter fills them.
PreferenceServices& Services() {
  static PreferenceServices services;
  return services;
}

// The limit itself is allowed: 16383 - 11 = 16372 bytes pass and 16373 raise. Callers must stop on
// false, or the refused key would reach the store.
bool KeyAccepted(const LabeledString& key) {
  if (key.Size() > kMaxPreferenceKeyBytes) {
    RaiseArgumentScriptException(kPreferenceKeyTooLongText, kMaxPreferenceKeyBytes, static_cast<size_t>(key.Size()));
    return false;
  }
  return true;
}

}  // namespace

// Replaces the table as a whole, so an entry left null in the new one switches that operation off.
void SetPreferenceServices(const PreferenceServices& services) { Services() = services; }
const PreferenceServices& GetPreferenceServices() { return Services(); }

bool PreferenceSetInt(const LabeledString& key, int32_t value) {
  if (!KeyAccepted(key) || Services().setInt == nullptr) return false;
  return Services().setInt(key.View(), value);
}

bool PreferenceSetFloat(const LabeledString& key, float value) {
  if (!KeyAccepted(key) || Services().setFloat == nullptr) return false;
  return Services().setFloat(key.View(), value);
}

bool PreferenceSetString(const LabeledString& key, const LabeledString& value) {
  if (!KeyAccepted(key)) return false;
  if (value.Size() > kMaxPreferenceTextBytes) {
    RaiseArgumentScriptException(kPreferenceTextTooLongText, kMaxPreferenceTextBytes,
                                 static_cast<size_t>(value.Size()));
    return false;
  }
  // Searches the full counted length, since a C string scan would stop at the very character
  // sought.
  if (std::memchr(value.View().data(), '\0', value.View().size()) != nullptr) {
    RaiseArgumentScriptException("%s", kPreferenceTextNulText);
    return false;
  }
  if (Services().setString == nullptr) return false;
  return Services().setString(key.View(), value.View());
}

int32_t PreferenceGetInt(const LabeledString& key, int32_t defaultValue) {
  if (!KeyAccepted(key) || Services().getInt == nullptr) return defaultValue;
  return Services().getInt(key.View(), defaultValue);
}

float PreferenceGetFloat(const LabeledString& key, float defaultValue) {
  if (!KeyAccepted(key) || Services().getFloat == nullptr) return defaultValue;
  return Services().getFloat(key.View(), defaultValue);
}

LabeledString PreferenceGetString(const LabeledString& key, const LabeledString& defaultValue) {
  if (!KeyAccepted(key) || Services().getString == nullptr) return defaultValue;
  return Services().getString(key.View(), defaultValue.View());
}

bool PreferenceHasKey(const LabeledString& key) {
  if (!KeyAccepted(key) || Services().hasKey == nullptr) return false;
  return Services().hasKey(key.View());
}

void PreferenceDeleteKey(const LabeledString& key) {
  if (!KeyAccepted(key) || Services().deleteKey == nullptr) return;
  Services().deleteKey(key.View());
}

void PreferenceDeleteAll() {
  if (Services().deleteAll != nullptr) Services().deleteAll();
}

}  // namespace orrery
