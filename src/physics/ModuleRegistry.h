// TRANSITIONAL: the names the program's start-up still calls
// (src/app/ApplicationMain.cpp) until it calls FeatureModules.h directly:
// InstallModuleRegistry is InstallFeatureModuleRunner, and
// SetDefaultModuleProvider makes the provider's module the default module.
#pragma once

#include "physics/FeatureModules.h"

namespace orrery {

struct ModuleRegistration {
  void (*registerClasses)() = nullptr;
  void (*registerScriptBindings)() = nullptr;
};
using DefaultModuleProvider = ModuleRegistration (*)();

inline void InstallModuleRegistry() { InstallFeatureModuleRunner(); }

namespace module_registry_detail {
inline DefaultModuleProvider& Provider() {
  static DefaultModuleProvider provider = nullptr;
  return provider;
}
inline void RunProvidedClasses(ClassInitTable&) {
  if (Provider() != nullptr && Provider()().registerClasses != nullptr) Provider()().registerClasses();
}
inline void RegisterProvidedModule() {
  if (Provider() != nullptr) RegisterFeatureModule(&RunProvidedClasses, Provider()().registerScriptBindings);
}
}  // namespace module_registry_detail

inline void SetDefaultModuleProvider(DefaultModuleProvider provider) {
  module_registry_detail::Provider() = provider;
  SetDefaultFeatureModuleRegistrar(provider != nullptr ? &module_registry_detail::RegisterProvidedModule : nullptr);
}

}  // namespace orrery
