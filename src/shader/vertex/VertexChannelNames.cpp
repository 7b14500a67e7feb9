/*
 * Finds a vertex channel by comparing an upper-cased copy of the name with the fixed table, so
 * letter case does not matter.
 */
#include "shader/vertex/VertexChannelNames.h"

#include <cstring>

#include "core/text/StringUtilities.h"

namespace orrery {

LabeledString StringToUpperAscii(const LabeledString& text) {
  LabeledString upper(text.View(), text.Label());
  for (size_t i = 0; i < upper.Size(); ++i) upper[i] = AsciiToUpper(upper[i]);
  return upper;
}

int32_t VertexChannelNameIndex(const LabeledString& name) {
  const LabeledString upper = StringToUpperAscii(name);
  for (int32_t i = 0; i < 6; ++i) {
    const size_t length = std::strlen(kVertexChannelNames[i]);
    // Lengths must agree, so "TEXCOORD1" is not taken for "TEXCOORD".
    if (upper.Size() == length && std::memcmp(upper.CStr(), kVertexChannelNames[i], length) == 0) return i;
  }
  return -1;
}

}  // namespace orrery
