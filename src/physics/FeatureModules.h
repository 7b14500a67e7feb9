// The table of optional feature modules: each adds classes and script
// bindings at start-up through two callbacks. RegisterAllClasses (core)
// runs the class callbacks last, through the runner this file installs;
// the binding layer runs the binding callbacks after its own tables. When
// no module is registered by then, the default registrar (the navigation
// module's RegisterNavigationModule, installed by the program's start-up:
// navigation sits above physics) registers first.
//
// Start-up only, on the main thread.
#pragma once

#include <cstdint>

namespace orrery {

class ClassInitTable;

// The class callback gets the table it adds its entries to.
using FeatureModuleClassCallback = void (*)(ClassInitTable& context);
using FeatureModuleBindingCallback = void (*)();
using DefaultFeatureModuleRegistrar = void (*)();

inline constexpr int32_t kFeatureModuleCapacity = 10;

// Appends a module; either callback may be null. Returns the new count; a
// full table refuses the module (reported) and returns the count unchanged.
int32_t RegisterFeatureModule(FeatureModuleClassCallback classCallback, FeatureModuleBindingCallback bindingCallback);
int32_t GetFeatureModuleCount();

// With an empty table the default registrar runs first; then every entry's
// class callback, in table order, with the context.
void RegisterFeatureModuleClasses(ClassInitTable& context);
// The same for the binding callbacks.
void RegisterFeatureModuleBindings();

void SetDefaultFeatureModuleRegistrar(DefaultFeatureModuleRegistrar registrar);
// Makes RegisterAllClasses run RegisterFeatureModuleClasses on the
// process's class table.
void InstallFeatureModuleRunner();
// Empties the table (start-up tests).
void ClearFeatureModules();

}  // namespace orrery
