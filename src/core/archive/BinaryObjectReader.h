// Reads the binary form of objects in the machine's byte order.
#pragma once

#include "core/archive/BinaryReaderBase.h"

namespace orrery {

class BinaryObjectReader final : public BinaryReaderBase<BinaryObjectReader, false> {
 public:
  explicit BinaryObjectReader(uint32_t flags = 0) : BinaryReaderBase(flags) {}
};

}  // namespace orrery
