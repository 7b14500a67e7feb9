// The navigation module, the default feature module. Its class
// registration fills the class-list entries of the navigation classes in
// this order: the area table (126), the data asset (194), the agent
// component (195, whose start-up hook registers its transform handler),
// the level settings (196, whose start-up and clean-up hooks make and
// destroy the navigation manager), and the link (191) and obstacle (208)
// components. Its script-binding registration calls the registrar the
// binding layer installs (the four navigation tables).
#pragma once

#include "physics/FeatureModules.h"

namespace orrery {

class ClassInitTable;

void RegisterNavigationClasses(ClassInitTable& table);

// Registers the module (its class and binding callbacks) in the
// feature-module table. The program's start-up makes it the default
// module: SetDefaultFeatureModuleRegistrar(&RegisterNavigationModule)
// (physics/FeatureModules.h).
void RegisterNavigationModule();

// What the module's binding callback calls: the binding layer's generated
// registration of the navigation tables, installed at start-up
// (InstallNavigationBindingHook); none registers nothing.
using NavigationBindingRegistrar = void (*)();
void SetNavigationBindingRegistrar(NavigationBindingRegistrar registrar);

}  // namespace orrery
