#include "app/wiring/PreferenceBindingServices.h"

#include "app/platform/RegistrySettingsStore.h"
#include "app/settings/RegistrySettings.h"
#include "bindings/PreferencesHelpers.h"

namespace orrery {

// The binding layer refuses what the store could not keep, so that a script
// gets an exception rather than a quiet false.
static_assert(kMaxPreferenceKeyBytes + 11 <= kMaxRegistryValueNameBytes);
static_assert(kMaxPreferenceTextBytes + 1 <= kMaxRegistryValueDataBytes);

void InstallPreferenceBindingServices() {
  PreferenceServices services;
  services.setInt = &RegistrySetInt;
  services.setFloat = &RegistrySetFloat;
  services.setString = &RegistrySetString;
  services.getInt = &RegistryGetInt;
  services.getFloat = &RegistryGetFloat;
  services.getString = &RegistryGetString;
  services.hasKey = &RegistryHasKey;
  services.deleteKey = &RegistryDeleteKey;
  services.deleteAll = &RegistryDeleteAll;
  SetPreferenceServices(services);
}

}  // namespace orrery
