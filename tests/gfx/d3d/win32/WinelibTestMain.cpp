// Start-up of the Winelib test program, as in every Winelib program of
// ours: the program's allocator goes into the global scope and the Win32
// thread system goes in before any test starts a thread.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/memory/win32/WinelibProgramScope.h"
#include "core/threads/ThreadIds.h"

int main(int argc, char** argv) {
  if (!orrery::StartWinelibProgram()) {
    std::fprintf(stderr, "the Winelib program could not enter the global scope\n");
    return 1;
  }
  // As the core's start-up does: the thread that runs the tests is the main
  // thread (the Direct3D device's loss handling asks).
  orrery::SetMainThreadId(orrery::GetCurrentThreadId());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
