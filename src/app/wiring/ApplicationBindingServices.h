// The application shell's side of the script bindings of the application:
// what scripts may ask of quitting, the level list and level loads, the
// settings, the display, the folders and screen captures, installed into
// the binding layer at start-up.
#pragma once

namespace orrery {

void InstallApplicationBindingServices();

}  // namespace orrery
