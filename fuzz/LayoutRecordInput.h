// The input of the targets that read one object through a stored field
// layout: one option byte (bit 0 byte-swapped, bits 2-3 the block size: 4,
// 8, 16 or 256 bytes; the other bits are the target's own), one field-layout
// record, then the object's stored bytes, served in blocks of that size.
// Also the seed tools' side: such an input made from a layout and an
// object. Include from one source file per program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/PageProviders.h"

namespace orrery::fuzz {

struct LayoutRecordInput {
  // False when the input is empty or its layout record does not parse in
  // `format`.
  bool Read(const uint8_t* data, size_t size, int32_t format) {
    if (size < 1) return false;
    options = data[0];
    swapped = (options & 1) != 0;
    static const uint32_t kBlockSizes[4] = {4, 8, 16, 256};
    blockSize = kBlockSizes[(options >> 2) & 3];
    const uint8_t* cursor = data + 1;
    const uint8_t* end = data + size;
    if (ReadFieldLayoutRecord(cursor, end, format, swapped, layout) != FieldLayoutParseResult::kOk) return false;
    objectSize = static_cast<uint32_t>(end - cursor);
    // Whole blocks, so that a reader mapping the last one stays inside.
    const size_t blockCount = (objectSize + blockSize - 1) / blockSize;
    storage.resize(blockCount * blockSize);
    if (objectSize != 0) std::memcpy(storage.data(), cursor, objectSize);
    for (size_t i = 0; i < blockCount; ++i) blocks.push_back(storage.data() + i * blockSize);
    return true;
  }

  MemoryBlockPageSource Source() const { return MemoryBlockPageSource(blocks, objectSize, blockSize); }

  uint8_t options = 0;
  bool swapped = false;
  uint32_t blockSize = 0;
  FieldLayoutNode layout;
  uint32_t objectSize = 0;
  std::vector<uint8_t> storage;
  std::vector<const uint8_t*> blocks;
};

// The bytes `write(writer)` stores through the binary writer.
template <class Write>
std::vector<uint8_t> StoredBytes(uint32_t flags, Write write) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(flags);
  writer.Open(sink);
  write(writer);
  writer.Close();
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

// A seed: the option byte, the layout record in the byte order `swapped`
// asks, then the stored bytes.
inline std::vector<uint8_t> LayoutRecordSeed(uint8_t options, const FieldLayoutNode& layout, bool swapped,
                                             const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> seed{options};
  WriteFieldLayoutRecord(layout, swapped, seed);
  seed.insert(seed.end(), stored.begin(), stored.end());
  return seed;
}

inline bool WriteSeedFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace orrery::fuzz
