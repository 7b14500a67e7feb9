// Reads of a Win32 window that the tests make through the shell's platform
// layer (the units behind it are compiled by Wine's driver).
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::test {

// The window's title as UTF-16 code units (empty for a null window).
std::vector<uint16_t> ReadWin32WindowTitle(void* window);
void DestroyWin32Window(void* window);

}  // namespace orrery::test
