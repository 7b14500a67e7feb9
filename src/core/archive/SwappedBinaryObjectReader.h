// Reads the binary form of objects written in the other byte order: every
// 2-, 4- and 8-byte value is reversed as a whole; raw byte blocks and the
// bytes of strings are not.
#pragma once

#include "core/archive/BinaryReaderBase.h"

namespace orrery {

class SwappedBinaryObjectReader final : public BinaryReaderBase<SwappedBinaryObjectReader, true> {
 public:
  explicit SwappedBinaryObjectReader(uint32_t flags = kArchiveSwapped) : BinaryReaderBase(flags) {}
};

}  // namespace orrery
