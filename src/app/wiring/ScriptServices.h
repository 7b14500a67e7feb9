// The script bridge's view of the application shell: the data folder and
// its files, the background loader and message boxes for the bridge, and the
// binding layer's registration, installed once at start-up.
#pragma once

namespace orrery {

void InstallScriptServices();

}  // namespace orrery
