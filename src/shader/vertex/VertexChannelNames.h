// The names by which shader text and the OpenGL devices' attribute binding
// name the six vertex channels, and the lookup of a name.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

// Upper-case texts in VertexChannel order.
inline constexpr const char* kVertexChannelNames[6] = {"VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1",
                                                       "TANGENT"};

// A copy (same label) with 'a'-'z' turned into 'A'-'Z'.
LabeledString StringToUpperAscii(const LabeledString& text);
// The channel index 0-5 of a name in any letter case, or -1.
int32_t VertexChannelNameIndex(const LabeledString& name);

}  // namespace orrery
