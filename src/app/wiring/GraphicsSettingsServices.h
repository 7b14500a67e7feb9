// The application shell's side of the graphics settings bindings: the
// quality levels and the per-object light limit, installed into the binding
// layer at start-up.
#pragma once

namespace orrery {

void InstallGraphicsSettingsServices();

}  // namespace orrery
