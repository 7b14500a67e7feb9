// SEAM (not the physics subsystem): the list of optional feature modules,
// each a pair of callbacks {class registration, script-binding
// registration}. RegisterAllClasses (core) runs every module's class
// registration last, through the runner this file installs; when no module
// was registered, the default modules (the navigation module) are
// registered first. The physics subsystem's own implementation replaces
// this file.
#pragma once

namespace orrery {

struct ModuleRegistration {
  void (*registerClasses)() = nullptr;
  void (*registerScriptBindings)() = nullptr;
};

// Appends a module to the list.
void RegisterModule(const ModuleRegistration& module);
// With an empty list, RegisterDefaultModules first; then every module's class
// registration in list order.
void RunModuleClassRegistrations();
// Every module's script-binding registration in list order.
void RunModuleScriptRegistrations();
// Registers the default module that the provider gives (the navigation
// module: navigation sits above physics, so the program's start-up installs
// GetNavigationModule as the provider); nothing without a provider.
void RegisterDefaultModules();
using DefaultModuleProvider = ModuleRegistration (*)();
void SetDefaultModuleProvider(DefaultModuleProvider provider);
// Makes RegisterAllClasses run RunModuleClassRegistrations.
void InstallModuleRegistry();
// Empties the list (start-up tests).
void ClearModuleList();

}  // namespace orrery
