// Tag texts of shader definitions (names and values of tag blocks) as small
// ids. Texts that differ only in ASCII letter case share one id; ids are
// given in order of first use (0, 1, 2, ...) and never reused. The table
// lives for the whole run and only grows; it is shared by every thread that
// parses shaders and guarded by its own lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

// -1 for a new text that the open shader-name budget refuses
// (ShaderNameBudget.h).
int32_t ShaderTagId(std::string_view text);
int32_t ShaderTagId(const char* text);
// The text registered with the id, in the spelling first seen, or
// kUnknownShaderTagText. The pointer stays valid for the whole run.
const char* ShaderTagText(int32_t id);

}  // namespace orrery
