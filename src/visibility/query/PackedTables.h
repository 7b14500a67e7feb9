// Readers of the compact tables inside baked visibility data: self-relative
// views, 2-bit node codes with their rank directory, bit-packed index and
// leaf-cell tables, and the run-length codec of the compressed visible-set
// rows. Everything here reads data the container check has already accepted;
// nothing allocates.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orrery {

// A table reached through a signed byte offset stored in a record, measured
// from the record's start; offset 0 means the table is absent.
struct RelativeArrayView {
  const uint8_t* owner = nullptr;
  int32_t offset = 0;
  uint32_t stride = 0;
  uint32_t count = 0;
};

// A view resolved to an address, as a walk keeps it. The tag is whatever the
// walk wants to carry with it (the query that made it).
struct ArrayCursor {
  uintptr_t tag = 0;
  const uint8_t* data = nullptr;
  uint32_t stride = 0;
  uint32_t count = 0;
};

// The address a view names, or null when its offset is 0.
const uint8_t* ViewAddress(const RelativeArrayView& view);
void InitArrayCursor(ArrayCursor* cursor, const RelativeArrayView& view);
void InitArrayCursorWithTag(ArrayCursor* cursor, const RelativeArrayView& view, uintptr_t tag);

// floor(log2 v) + 1 for v >= 1, 0 for 0: the processor's leading-zero
// count; BitLengthByLookup is the same by a de Bruijn multiply.
inline uint32_t BitLength(uint32_t v) { return static_cast<uint32_t>(std::bit_width(v)); }
uint32_t BitLengthByLookup(uint32_t v);

// Words of a code array of n nodes with its rank directory (codes, then the
// three count areas).
inline uint32_t NodeCodeWords(uint32_t n) { return static_cast<uint32_t>((2ull * n + 31) >> 5); }
inline uint32_t NodeCodeAreaAWords(uint32_t n) { return n >> 16; }
inline uint32_t NodeCodeAreaBWords(uint32_t n) { return ((n >> 8) - (n >> 16) + 1) >> 1; }
inline uint32_t NodeCodeAreaCWords(uint32_t n) { return ((n >> 4) - (n >> 8) + 3) >> 2; }
inline uint32_t NodeCodeDirectoryWords(uint32_t n) {
  return NodeCodeAreaAWords(n) + NodeCodeAreaBWords(n) + NodeCodeAreaCWords(n);
}
// Writes the codes (2 bits per node, code = node kind, 3 = leaf) and the rank
// directory into `out` (NodeCodeWords(n) + NodeCodeDirectoryWords(n) words).
void WriteNodeCodesWithDirectory(const uint8_t* kinds, uint32_t n, uint32_t* out);
// The number of set bits of a word whose set bits all lie at even positions
// (at most 16 of them). The baseline instruction set has no population
// count instruction, and std::popcount then calls a library routine that
// costs more than the rest of CountInnerCodes; three adds and a multiply
// count these bits.
inline uint32_t CountEvenPositionBits(uint32_t y) {
#if defined(__POPCNT__)
  return static_cast<uint32_t>(std::popcount(y));
#else
  y = (y & 0x11111111u) + ((y >> 2) & 0x11111111u);  // per nibble 0 .. 2
  y = (y + (y >> 4)) & 0x0F0F0F0Fu;                    // per byte 0 .. 4
  return (y * 0x01010101u) >> 24;
#endif
}

// The number of codes other than 3 among nodes 0 .. i (i < n): three
// directory entries and a count of the leaf codes in the last code word.
inline uint32_t CountInnerCodes(const uint32_t* codes, uint32_t n, uint32_t i) {
  const uint32_t j = i + 1;
  const uint32_t* areaA = codes + NodeCodeWords(n);
  const auto* areaB = reinterpret_cast<const uint16_t*>(areaA + NodeCodeAreaAWords(n));
  const auto* areaC = reinterpret_cast<const uint8_t*>(areaA + NodeCodeAreaAWords(n) + NodeCodeAreaBWords(n));
  uint32_t r = 0;
  if (j >= 65536) r = areaA[(j >> 16) - 1];
  if ((j & 0xFF00) != 0) r += areaB[(j >> 8) - (j >> 16) - 1];
  if ((j & 0xF0) != 0) r += areaC[(j >> 4) - (j >> 8) - 1];
  // The codes of nodes (j & ~15) .. j - 1, in the word of node j - 1; none
  // when j is a multiple of 16 (the mask is then 0).
  const uint32_t inGroup = j & 15;
  const uint32_t x = codes[(j - 1) >> 4] & ((uint32_t{1} << (2 * inGroup)) - 1);
  return r + inGroup - CountEvenPositionBits(x & (x >> 1) & 0x55555555u);
}
inline uint32_t NodeCode(const uint32_t* codes, uint32_t i) { return (codes[i >> 4] >> (2 * (i & 15))) & 3u; }

// Element i of a w-bit packed field array that starts at word `wordOffset`
// of the view (whose count is in words); a second word is read only when it
// lies inside the view. w = 0 reads 0.
inline uint32_t ReadBitField(const RelativeArrayView& view, uint32_t w, uint32_t wordOffset, uint32_t i) {
  if (view.owner == nullptr || view.offset == 0 || w == 0) return 0;
  const uint8_t* base = view.owner + view.offset;
  const uint64_t bit = uint64_t{i} * w;
  const uint64_t word = wordOffset + (bit >> 5);
  const uint32_t shift = static_cast<uint32_t>(bit & 31);
  if (word >= view.count) return 0;
  uint64_t value;
  if (word + 1 < view.count) {
    // Both words at once (little-endian: the second word is the high half);
    // the element lies within them since shift + w <= 63.
    uint64_t pair;
    std::memcpy(&pair, base + word * 4, 8);
    value = pair >> shift;
  } else {
    // The table's last word: the element ends in it.
    uint32_t first;
    std::memcpy(&first, base + word * 4, 4);
    value = first >> shift;
  }
  const uint64_t mask = w >= 32 ? 0xFFFFFFFFull : ((uint64_t{1} << w) - 1);
  return static_cast<uint32_t>(value & mask);
}

// Element i of an index table of values below m: plain 32-bit words, or
// (compact) fields of BitLength(m) bits whose all-ones value reads -1.
inline int32_t ReadPackedIndex(bool compact, uint32_t m, const RelativeArrayView& table, uint32_t i) {
  if (table.owner == nullptr || table.offset == 0) return -1;
  if (!compact) {
    if (i >= table.count) return -1;
    int32_t value;
    std::memcpy(&value, table.owner + table.offset + size_t{i} * 4, 4);
    return value;
  }
  if (m == 0) return -1;
  const uint32_t w = BitLength(m);
  const uint32_t value = ReadBitField(table, w, 0, i);
  return value == (w >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << w) - 1) ? -1 : static_cast<int32_t>(value);
}
// The view of an index table of `count` elements referred to by the offset
// field at `fieldOffset` of `record`: stride 4, its size in words, 0 when m
// is 0.
RelativeArrayView MakeIndexTableView(const uint8_t* record, uint32_t fieldOffset, bool compact,
                                     uint32_t m, uint32_t count);

// The leaf cell code of leaf j (cell x 2, plus 1 for a leaf two cells share)
// or -1. `descriptor` holds m in its low 16 bits and the number of words
// before the table inside the chunk in its high 16 bits; the chunk is reached
// through the offset field at `fieldOffset` of `record`; the table holds
// `leafCount` entries.
int32_t ReadLeafCell(const uint8_t* record, uint32_t fieldOffset, bool compact, uint32_t descriptor,
                     uint32_t leafCount, uint32_t j);
// The same for a tile record (flags at 36, descriptor at 40, table at 44).
int32_t ReadTileLeafCell(const uint8_t* tile, uint32_t leafCount, uint32_t j);

// The 32-bit entry `index` of the table referred to by the offset field at
// `fieldOffset` of `record`, or 0 when the table is absent.
uint32_t ReadTableEntry(const uint8_t* record, uint32_t fieldOffset, uint32_t index);

// Where vector a of a compressed bit-vector table lies.
struct CompressedVectorLocation {
  uint32_t runUnit = 0;    // the table's byte parameter
  uint32_t groupSize = 0;  // vectors per delta stream
  ArrayCursor prefix;      // the shared mask stream, empty without one
  ArrayCursor data;        // the data words of a's group
};
// `table` is the table's word 0; it holds `vectorCount` vectors. The 28-byte
// trailer is copied to `trailer` when it is not null.
void LocateCompressedVector(const uint32_t* table, uint32_t vectorCount, uintptr_t tag, uint32_t a,
                            uint8_t* trailer, CompressedVectorLocation* out);

// The run-length decoder's 512-bit ring.
struct RunLengthDecoder {
  uint32_t ring[16] = {};
  uint32_t writePosition = 0;
  uint32_t bufferedBits = 0;
  uint32_t unit = 1;
};
// Appends the bits of one code byte at the write position.
void ExpandCode(RunLengthDecoder* decoder, uint8_t code);

}  // namespace orrery
