// SEAM (not the navigation subsystem): the navigation module, the default
// feature module. Its class registration adds the class-list entries of the
// navigation classes (126, 194, 195, 196, 191, 208), registered as
// placeholders (id, name, parent; bare objects of the nearest built base);
// the hooks of 195, 196 and 208 are empty. Its script-binding registration
// registers nothing yet. The navigation subsystem's own implementation
// replaces this file.
#pragma once

#include "physics/FeatureModules.h"

namespace orrery {

// Registers the module (its class and binding callbacks) in the
// feature-module table. The program's start-up makes it the default
// module: SetDefaultFeatureModuleRegistrar(&RegisterNavigationModule)
// (physics/FeatureModules.h).
void RegisterNavigationModule();

}  // namespace orrery
