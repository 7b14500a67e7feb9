// The start-up of a Winelib program of ours. Wine's loader opens the
// program as a shared object whose symbols stay out of the process's global
// scope; the C++ libraries opened later (Mesa's rasteriser with LLVM, under
// Wine's OpenGL) would then take the C++ runtime's global operator new and
// delete while the C++ runtime itself, opened with the program, took the
// core's, and a block would be made by one allocator and freed by the
// other. Promoting the program into the global scope gives every later
// library the core's operators, as in the ordinary executable.
#pragma once

namespace orrery {

// True when the program's symbols are in the global scope afterwards.
bool PromoteWinelibProgramToGlobalScope();

// The promotion and the Win32 thread system: what every Winelib program
// of ours runs first thing in main.
bool StartWinelibProgram();

}  // namespace orrery
