// Stand-ins for the shader-definition front end's tag table until the
// front end lands: ShaderTagId maps a tag text to an id (texts that differ
// only in ASCII letter case share one), ShaderTagText maps it back.
#pragma once

#include <cstdint>

namespace orrery {

int32_t ShaderTagId(const char* text);
// The text first registered with the id, or a fixed placeholder.
const char* ShaderTagText(int32_t id);

}  // namespace orrery
