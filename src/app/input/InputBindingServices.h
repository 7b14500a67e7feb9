// The input state as the script binding layer reads it: the input axis
// manager's keys, axes, texts and input-method switches, the key-name table
// and the input devices, handed to the input binding module at start-up.
#pragma once

namespace orrery {

void InstallInputBindingServices();

}  // namespace orrery
