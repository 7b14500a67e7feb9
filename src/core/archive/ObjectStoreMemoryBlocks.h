// Bytes held in one piece, cut into the blocks ObjectStoreFile::OpenFromMemory
// reads: kObjectStoreMemoryBlockSize bytes each, the last one shorter. The
// blocks point into the bytes, which must outlive the file opened on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/archive/ObjectStoreFormat.h"

namespace orrery {

inline std::vector<const uint8_t*> ObjectStoreMemoryBlocks(const uint8_t* data, size_t size) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < size; offset += kObjectStoreMemoryBlockSize) blocks.push_back(data + offset);
  return blocks;
}

inline std::vector<const uint8_t*> ObjectStoreMemoryBlocks(const std::vector<uint8_t>& bytes) {
  return ObjectStoreMemoryBlocks(bytes.data(), bytes.size());
}

}  // namespace orrery
