// The Win32 thread system of Winelib programs: every PlatformThread is made
// with CreateThread, so that a thread that calls Win32 or Direct3D has Wine
// thread data of its own (a thread made by pthread_create in a Winelib
// process shares its creator's). This header includes no Win32 header.
#pragma once

#include "core/threads/PlatformThread.h"

namespace orrery {

const PlatformThreadSystem& GetWin32ThreadSystem();
// Installs it; called first thing by a Winelib program's start-up.
void InstallWin32ThreadSystem();

}  // namespace orrery
