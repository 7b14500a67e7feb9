// Random GUIDs and their plain hexadecimal text, for names that must not
// collide across processes and machines (cache file names, for one).
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

struct Guid {
  uint32_t words[4] = {0, 0, 0, 0};
};

// Four words from the system's random source.
Guid NewGuid();
// 32 lower-case hexadecimal digits: the four words in order, each from its
// most significant nibble down.
LabeledString GuidToHexText(const Guid& guid);

}  // namespace orrery
