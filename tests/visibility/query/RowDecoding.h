// The consumer side of compressed visible-set rows, written in the tests
// from the row format (not the query's code): a stream reader that takes 32
// decoded bits at a time from the run-length decoder's ring, and the
// decoding of one row from its group's delta steps and the mask stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "visibility/query/PackedTables.h"

namespace orrery::visibility_test {

struct TestStreamReader {
  RunLengthDecoder decoder;
  const uint8_t* bytes = nullptr;
  uint32_t byteCount = 0, next = 0, readPosition = 0;
  bool failed = false;
  TestStreamReader(const ArrayCursor& cursor, uint32_t unit) : bytes(cursor.data), byteCount(cursor.count * 4) {
    decoder.unit = unit;
  }
  uint32_t Take() {
    while (decoder.bufferedBits < 32) {
      if (next >= byteCount) {
        failed = true;
        return 0;
      }
      ExpandCode(&decoder, bytes[next++]);
    }
    uint32_t value = 0;
    for (uint32_t b = 0; b < 32; ++b) {
      const uint32_t at = (readPosition + b) % 512;
      if ((decoder.ring[at / 32] >> (at % 32)) & 1) value |= 1u << b;
      decoder.ring[at / 32] &= ~(1u << (at % 32));
    }
    decoder.bufferedBits -= 32;
    readPosition = (readPosition + 32) % 512;
    return value;
  }
  // The next step starts at the next code byte with an empty ring.
  void DiscardBuffered() {
    const uint32_t unit = decoder.unit;
    decoder = RunLengthDecoder{};
    decoder.unit = unit;
    readPosition = 0;
  }
};

// Row `r` of the compressed table at `table` (rows vectors of `width` bits);
// false when a stream ends early.
inline bool DecodeCompressedRowForTest(const uint32_t* table, uint32_t rows, uint32_t width, uint32_t r,
                                       std::vector<uint32_t>* row, uint8_t* trailer = nullptr) {
  const uint32_t words = (width + 31) / 32;
  CompressedVectorLocation where;
  LocateCompressedVector(table, rows, 0, r, trailer, &where);
  const bool masked = (table[0] & 1u) != 0;
  std::vector<uint32_t> positions;
  if (masked) {
    TestStreamReader maskReader(where.prefix, where.runUnit);
    for (uint32_t w = 0; w < words; ++w) {
      const uint32_t m = maskReader.Take();
      for (uint32_t b = 0; b < 32; ++b)
        if ((m >> b) & 1 && w * 32 + b < width) positions.push_back(w * 32 + b);
    }
    if (maskReader.failed) return false;
  }
  row->assign(words, 0);
  TestStreamReader delta(where.data, where.runUnit);
  for (uint32_t step = 0; step < r % where.groupSize + 1; ++step) {
    if (masked) {
      uint32_t bits = 0;
      for (size_t k = 0; k < positions.size(); ++k) {
        if (k % 32 == 0) bits = delta.Take();
        if ((bits >> (k % 32)) & 1) (*row)[positions[k] / 32] ^= 1u << (positions[k] % 32);
      }
    } else {
      for (uint32_t w = 0; w < words; ++w) (*row)[w] ^= delta.Take();
    }
    delta.DiscardBuffered();
  }
  return !delta.failed;
}

}  // namespace orrery::visibility_test
