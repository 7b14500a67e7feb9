/*
 * Builds and reads the packed tables of visibility records. A read turns a record's offset field
 * into a view, and the view's word count then bounds the bit-field reader; an absent table reads
 * as null, -1 or 0. The rank directory written here must match the index arithmetic of
 * CountInnerCodes entry for entry. For compressed rows, LocateCompressedVector finds a group's
 * words and run unit, and ExpandCode unpacks code bytes into a ring the caller owns.
 */
#include "visibility/query/PackedTables.h"

#include <bit>
#include <cstring>

#include "visibility/query/VisibilityDataConstants.h"

namespace orrery {

const uint8_t* ViewAddress(const RelativeArrayView& view) {
  if (view.owner == nullptr || view.offset == 0) return nullptr;
  return view.owner + view.offset;
}

void InitArrayCursor(ArrayCursor* cursor, const RelativeArrayView& view) {
  // Stride and tag keep what the cursor already held. The count is copied even when the address
  // resolves to null, so a walk has to look at data too.
  cursor->data = ViewAddress(view);
  cursor->count = view.count;
}

void InitArrayCursorWithTag(ArrayCursor* cursor, const RelativeArrayView& view, uintptr_t tag) {
  InitArrayCursor(cursor, view);
  cursor->stride = view.stride;
  cursor->tag = tag;
}

uint32_t BitLengthByLookup(uint32_t v) {
  // Zero has no highest bit, and the lookup below would give 1 for it.
  if (v == 0) return 0;
  // Smear the highest set bit downward, then a de Bruijn multiply finds its
  // position in one lookup.
  static constexpr uint8_t kPosition[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16,
                                            18, 22, 25, 3,  30, 8,  12, 20, 28, 15, 17,
                                            24, 7,  19, 27, 23, 6,  26, 5,  4,  31};
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  // For v = 5 the smear gives 7, the product's top five bits are 6, and kPosition[6] + 1 = 3.
  return kPosition[(v * 0x07C4ACDDu) >> 27] + 1;
}

void WriteNodeCodesWithDirectory(const uint8_t* kinds, uint32_t n, uint32_t* out) {
  const uint32_t codeWords = NodeCodeWords(n);
  // The codes are ORed in below, so their words must start at zero.
  std::memset(out, 0, (size_t{codeWords} + NodeCodeDirectoryWords(n)) * 4);
  for (uint32_t i = 0; i < n; ++i) out[i >> 4] |= uint32_t{kinds[i] & 3u} << (2 * (i & 15));
  uint32_t* areaA = out + codeWords;
  uint16_t* areaB = reinterpret_cast<uint16_t*>(areaA + NodeCodeAreaAWords(n));
  uint8_t* areaC = reinterpret_cast<uint8_t*>(areaA + NodeCodeAreaAWords(n) + NodeCodeAreaBWords(n));
  // One pass over the groups of 16 codes: `total` counts inner codes before
  // group g, `atGroup` and `atBlock` the totals at the last 65536 and 256
  // boundaries.
  uint32_t total = 0, atGroup65536 = 0, atBlock256 = 0;
  const uint32_t groups = n >> 4;
  for (uint32_t g = 1; g <= groups; ++g) {
    for (uint32_t i = (g - 1) * 16; i < g * 16; ++i) total += (kinds[i] & 3u) != 3u ? 1u : 0u;
    // A boundary count goes into the coarsest area that fits it, and the finer index closes the
    // gap: g = 15 writes areaC[14], g = 16 writes areaB[0], g = 17 writes areaC[15].
    if ((g & 0xFFF) == 0) {
      areaA[(g >> 12) - 1] = total;
      atGroup65536 = total;
      atBlock256 = total;
    } else if ((g & 0xF) == 0) {
      const uint32_t block = g >> 4;
      areaB[block - (block >> 8) - 1] = static_cast<uint16_t>(total - atGroup65536);
      atBlock256 = total;
    } else {
      // At most 15 groups follow a 256 boundary, so the difference is at most 240 and fits a byte.
      areaC[g - (g >> 4) - 1] = static_cast<uint8_t>(total - atBlock256);
    }
  }
}

RelativeArrayView MakeIndexTableView(const uint8_t* record, uint32_t fieldOffset, bool compact,
                                     uint32_t m, uint32_t count) {
  RelativeArrayView view;
  view.owner = record;
  std::memcpy(&view.offset, record + fieldOffset, 4);
  view.stride = 4;
  // Compact sizes round up to whole words: 11 elements with m = 5 take 3 bits each, 33 bits, so 2
  // words.
  if (m == 0)
    view.count = 0;
  else if (compact)
    view.count = static_cast<uint32_t>((uint64_t{count} * BitLength(m) + 31) >> 5);
  else
    view.count = count;
  return view;
}

int32_t ReadLeafCell(const uint8_t* record, uint32_t fieldOffset, bool compact, uint32_t descriptor,
                     uint32_t leafCount, uint32_t j) {
  int32_t chunk;
  std::memcpy(&chunk, record + fieldOffset, 4);
  // Tested before the skipped words are added, which would hide the 0 of an absent chunk.
  if (chunk == 0) return -1;
  const uint32_t m = descriptor & 0xFFFFu;
  const uint32_t skipped = descriptor >> 16;
  RelativeArrayView view;
  view.owner = record;
  view.offset = chunk + static_cast<int32_t>(skipped * 4);
  view.stride = 4;
  if (!compact) {
    view.count = leafCount;
    if (j >= leafCount) return -1;
    int32_t x;
    std::memcpy(&x, ViewAddress(view) + size_t{j} * 4, 4);
    if (x == -1) return -1;
    // Bit 0 stays and bits 3 and up move down: x = 17 gives 2 | 1 = 3, cell 1 with the shared
    // flag.
    return (x >> 3) | (x & 1);
  }
  // One bit more than m needs, for the shared flag. With m = 5, w is 4 and the all-ones 15 stays
  // clear of 9, the highest code of a cell below 5.
  const uint32_t w = BitLength(m) + 1;
  view.count = static_cast<uint32_t>((uint64_t{leafCount} * w + 31) >> 5);
  if (j >= leafCount) return -1;
  const uint32_t value = ReadBitField(view, w, 0, j);
  return value == (uint32_t{1} << w) - 1 ? -1 : static_cast<int32_t>(value);
}

int32_t ReadTileLeafCell(const uint8_t* tile, uint32_t leafCount, uint32_t j) {
  uint32_t descriptor;
  std::memcpy(&descriptor, tile + 40, 4);
  return ReadLeafCell(tile, 44, (tile[36] & 4u) != 0, descriptor, leafCount, j);
}

uint32_t ReadTableEntry(const uint8_t* record, uint32_t fieldOffset, uint32_t index) {
  int32_t offset;
  std::memcpy(&offset, record + fieldOffset, 4);
  // An absent table and a stored 0 read alike. The index is not bounded here, so the caller must
  // keep it inside the table.
  if (offset == 0) return 0;
  uint32_t value;
  std::memcpy(&value, record + offset + size_t{index} * 4, 4);
  return value;
}

void LocateCompressedVector(const uint32_t* table, uint32_t vectorCount, uintptr_t tag, uint32_t a,
                            uint8_t* trailer, CompressedVectorLocation* out) {
  const uint32_t head = table[0];
  const uint32_t dataWords = table[1];
  const uint32_t log2Group = (head >> 24) & 31u;
  const uint32_t groupSize = uint32_t{1} << log2Group;
  out->runUnit = (head >> 16) & 0xFFu;
  out->groupSize = groupSize;
  // A partly filled last group counts too: 10 vectors in groups of 4 make 3 groups.
  const uint32_t groups = static_cast<uint32_t>((uint64_t{vectorCount} + groupSize - 1) >> log2Group);
  const uint32_t f = BitLength(dataWords);
  const uint32_t offsetWords = static_cast<uint32_t>((uint64_t{groups} * f + 31) >> 5);
  RelativeArrayView offsets;
  offsets.owner = reinterpret_cast<const uint8_t*>(table);
  offsets.offset = 8;
  offsets.stride = 4;
  offsets.count = offsetWords;
  const uint32_t group = a >> log2Group;
  // Group offsets count words from `data`, so the first group's start is also the length of the
  // mask stream stored ahead of it.
  const uint32_t start0 = groups > 0 ? ReadBitField(offsets, f, 0, 0) : 0;
  const uint32_t start = ReadBitField(offsets, f, 0, group);
  // The last group has no following offset and ends where the data words end.
  const uint32_t end = group + 1 < groups ? ReadBitField(offsets, f, 0, group + 1) : dataWords;
  const uint32_t* data = table + 2 + offsetWords;

  out->prefix = ArrayCursor{};
  out->prefix.tag = tag;
  out->prefix.stride = 4;
  if ((head & 1u) != 0) {
    out->prefix.data = reinterpret_cast<const uint8_t*>(data);
    out->prefix.count = start0;
  }
  out->data = ArrayCursor{};
  out->data.tag = tag;
  out->data.stride = 4;
  out->data.data = reinterpret_cast<const uint8_t*>(data + start);
  out->data.count = end > start ? end - start : 0;
  if (trailer != nullptr) std::memcpy(trailer, data + dataWords, kCompressedTrailerBytes);
}

void ExpandCode(RunLengthDecoder* decoder, uint8_t code) {
  constexpr uint32_t kRingMask = kRunLengthRingBits - 1;
  uint32_t p = decoder->writePosition;
  if ((code & 0x80u) != 0) {
    // A run code: bit 6 is the repeated bit and the low six bits count units, so 0xC3 with unit 8
    // appends 24 ones.
    const uint32_t n = (code & 0x3Fu) * decoder->unit;
    // A run of zeros writes nothing, so the ring bits ahead of the write position must already be
    // clear.
    if ((code & 0x40u) != 0) {
      for (uint32_t t = 0; t < n; ++t) {
        const uint32_t bit = (p + t) & kRingMask;
        decoder->ring[bit >> 5] |= uint32_t{1} << (bit & 31);
      }
    }
    decoder->writePosition = (p + n) & kRingMask;
    // Unlike the position, this count does not wrap, which tells a full ring from an empty one.
    decoder->bufferedBits += n;
    return;
  }
  // A literal code carries seven bits, lowest first: 0x05 appends 1, 0, 1 and four zeros.
  for (uint32_t t = 0; t < 7; ++t) {
    if ((code >> t) & 1u) {
      const uint32_t bit = (p + t) & kRingMask;
      decoder->ring[bit >> 5] |= uint32_t{1} << (bit & 31);
    }
  }
  decoder->writePosition = (p + 7) & kRingMask;
  decoder->bufferedBits += 7;
}

}  // namespace orrery
