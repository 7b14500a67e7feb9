// What the Direct3D devices ask of the shell, installed by graphics start-up
// before the device is chosen (the devices sit below the shell and never
// call it): the video memory of the adapter's monitor, and the start-up
// error text with its fatal end for a reference device that cannot be made.
#pragma once

#include <cstdint>

namespace orrery {

void InstallDirect3DShellServices();

// The video-memory figure handed to the Direct3D 9 device
// (QueryVideoMemoryMegabytes for the monitor).
int32_t QueryVideoMemoryForDirect3D(const void* monitor);

}  // namespace orrery
