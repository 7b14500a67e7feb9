// Start-up of the Winelib test program: the Win32 thread system goes in
// before any test starts a thread, as in every Winelib program of ours.
#include <gtest/gtest.h>

#include "core/threads/win32/Win32ThreadSystem.h"

int main(int argc, char** argv) {
  orrery::InstallWin32ThreadSystem();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
