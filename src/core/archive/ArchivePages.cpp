/*
 * Gathers a byte range from a paged source into one buffer, holding one block mapped at a time,
 * and turns whatever the source cannot supply into zeros and a false result.
 */
#include "core/archive/ArchivePages.h"

#include <algorithm>
#include <cstring>

namespace orrery {

bool ArchivePageSource::ReadRange(ArchivePageSource& source, void* destination, uint32_t position, uint32_t size) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (size == 0) return true;
  const uint32_t blockSize = source.GetBlockSize();
  const uint64_t end = static_cast<uint64_t>(position) + size;
  if (blockSize == 0 || end > source.GetLength()) {
    std::memset(out, 0, size);
    return false;
  }
  bool complete = true;
  const uint64_t firstBlock = position / blockSize;
  // The end is exclusive, hence the -1. With blocks of 16, position 10 and size 12 give end 22 and
  // blocks 0 and 1, which supply bytes 10-15 and 16-21. If block 1 maps only 4 bytes, held is 20,
  // so bytes 20 and 21 become zeros.
  const uint64_t lastBlock = (end - 1) / blockSize;
  for (uint64_t block = firstBlock; block <= lastBlock; ++block) {
    const uint8_t* start = nullptr;
    const uint8_t* blockEnd = nullptr;
    source.MapBlock(static_cast<int32_t>(block), start, blockEnd);
    const uint64_t blockBase = block * blockSize;
    const uint64_t from = std::max<uint64_t>(position, blockBase);
    const uint64_t to = std::min<uint64_t>(end, blockBase + blockSize);
    const uint64_t available = start != nullptr ? static_cast<uint64_t>(blockEnd - start) : 0;
    // Bytes the block does not hold (a short read underneath) stay zero.
    const uint64_t held = std::min(to, blockBase + available);
    if (held > from) std::memcpy(out + (from - position), start + (from - blockBase), static_cast<size_t>(held - from));
    const uint64_t zeroFrom = std::max(from, held);
    if (zeroFrom < to) {
      std::memset(out + (zeroFrom - position), 0, static_cast<size_t>(to - zeroFrom));
      complete = false;
    }
    source.UnmapBlock(static_cast<int32_t>(block));
  }
  return complete;
}

}  // namespace orrery
