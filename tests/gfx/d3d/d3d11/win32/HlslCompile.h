// Wine's HLSL compiler (D3DCompile of d3dcompiler_47), asked directly by
// the tests and the seed tool. No Win32 header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

// The compiled container of the text for the profile (entry point "main");
// false with the compiler's message otherwise.
bool CompileHlsl(const std::string& text, const char* profile, std::vector<uint8_t>& container,
                 std::string* message);

}  // namespace orrery::test
