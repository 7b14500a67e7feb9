// Wine's D3DX assembler, asked directly by the tests: whether a text
// assembles, and the assembler's message when it does not. No Win32 header.
#pragma once

#include <string>

namespace orrery::test {

// True when D3DXAssembleShader takes the text; `message` gets the
// assembler's errors otherwise.
bool AssemblesWithD3DX(const std::string& text, std::string* message);

}  // namespace orrery::test
