// Feeds arbitrary bytes to CreateBakedVisibilityData and walks every block it
// accepts through every accessor of the baked data: counts, user indices,
// slots and tiles, node codes, leaf cells, leaf rows, plain and compressed
// rows (decoded through the run-length code), split-leaf entries with their
// triangles, explicit split values, fine-cell bounds, cells and portal
// boxes, and the top section's coarse cells with their portals and lists.
//
// The first byte picks the form: bit 0 set hands the rest over with every
// 32-bit word swapped, so that one corpus reaches both byte orders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "visibility/query/BakedDataSections.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"

using namespace orrery;

namespace {

uint32_t Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

volatile uint32_t gSink;

void WalkTile(const uint8_t* tile, bool fineBounds) {
  uint32_t sum = 0;
  const uint32_t nodes = Word(tile + 12);
  uint32_t leaves = 0;
  if (nodes > 0) {
    const auto* codes = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(Word(tile + 28)));
    leaves = nodes - CountInnerCodes(codes, nodes, nodes - 1);
    for (uint32_t i = 0; i < nodes; ++i) sum += CountInnerCodes(codes, nodes, i) + NodeCode(codes, i);
  }
  // Split leaves: the side entry of each (found by counting the split
  // leaves before it) and its triangles.
  uint32_t splitLeaves = 0;
  for (uint32_t j = 0; j < leaves; ++j) {
    const int32_t code = ReadTileLeafCell(tile, leaves, j);
    sum += static_cast<uint32_t>(code);
    if (code < 0 || (code & 1) == 0) continue;
    const uint8_t* entry = tile + static_cast<int32_t>(Word(tile + 48)) + splitLeaves++ * 12;
    const uint8_t* triangles = tile + static_cast<int32_t>(Word(tile + 52));
    for (uint32_t k = 0; k < Word(entry + 4); ++k) sum += Word(triangles + (uint64_t{Word(entry)} + k) * 36 + 32);
    sum += Word(entry + 8);
  }
  if ((tile[36] & 8u) != 0)
    for (uint32_t i = 0; i < nodes; ++i) sum += Word(tile + static_cast<int32_t>(Word(tile + 60)) + i * 4);
  const bool compact = (tile[36] & 4u) != 0;
  const uint32_t rows = Word(tile + 68) & 0xFFFFu, width = Word(tile + 68) >> 16;
  const RelativeArrayView leafRows = MakeIndexTableView(tile, 72, compact, rows, leaves);
  for (uint32_t j = 0; j < leaves; ++j) sum += static_cast<uint32_t>(ReadPackedIndex(compact, rows, leafRows, j));
  const int32_t rowOffset = static_cast<int32_t>(Word(tile + 76));
  if (rows > 0 && rowOffset != 0) {
    const auto* table = reinterpret_cast<const uint32_t*>(tile + rowOffset);
    if (!compact) {
      for (uint32_t w = 0; w < rows * ((width + 31) / 32); ++w) sum += table[w];
    } else {
      for (uint32_t r = 0; r < rows; ++r) {
        CompressedVectorLocation where;
        uint8_t trailer[28];
        LocateCompressedVector(table, rows, 0, r, trailer, &where);
        RunLengthDecoder decoder;
        decoder.unit = where.runUnit;
        for (const ArrayCursor* part : {&where.prefix, &where.data})
          for (uint32_t b = 0; b < part->count * 4; ++b) {
            ExpandCode(&decoder, part->data[b]);
            if (decoder.bufferedBits >= 32) decoder.bufferedBits -= 32;
          }
        sum += decoder.ring[0] + trailer[0];
      }
    }
  }
  const uint32_t cells = Word(tile + 40) & 0xFFFFu;
  const uint32_t coarse = Word(tile + 40) >> 16;
  for (uint32_t k = 0; k < coarse; ++k) sum += Word(tile + static_cast<int32_t>(Word(tile + 44)) + k * 4);
  if (fineBounds && Word(tile + 80) != 0)
    for (uint32_t c = 0; c < cells; ++c)
      for (uint32_t w = 0; w < 3; ++w) sum += Word(tile + static_cast<int32_t>(Word(tile + 80)) + c * 12 + w * 4);
  const int32_t cellOffset = static_cast<int32_t>(Word(tile + 56));
  const int32_t portalOffset = static_cast<int32_t>(Word(tile + 60));
  const int32_t listOffset = static_cast<int32_t>(Word(tile + 64));
  float min[3], max[3];
  std::memcpy(min, tile, 12);
  std::memcpy(max, tile + 16, 12);
  for (uint32_t c = 0; cellOffset != 0 && c < cells; ++c) {
    const uint8_t* cell = tile + cellOffset + c * 12;
    const uint32_t portals = Word(cell), objects = Word(cell + 4);
    if ((tile[36] & 8u) == 0)
      for (uint32_t p = 0; p < (portals & 0xFFFu); ++p) {
        float first[3], second[3];
        PortalBox(tile + portalOffset + ((portals >> 12) + p) * 16, min, max, first, second);
        sum += static_cast<uint32_t>(first[0] != second[0]);
      }
    for (uint32_t o = 0; o < (objects & 0xFFFu); ++o) sum += Word(tile + listOffset + ((objects >> 12) + o) * 4);
  }
  gSink = sum;
}

void Walk(const BakedVisibilityData* data) {
  uint32_t sum = 0;
  const int32_t objects = GetObjectCount(data);
  for (int32_t i = 0; i < objects; ++i) sum += static_cast<uint32_t>(GetObjectUserIndex(data, i));
  const int32_t gates = GetGateCount(data);
  sum += GetGateBitBytes(data);
  for (int32_t g = 0; g < gates; ++g) sum += static_cast<uint32_t>(GetGateUserIndex(data, g));
  const uint8_t* top = GetTopSection(data);
  const int32_t slots = static_cast<int32_t>(Word(top + 36));
  const uint32_t topNodes = Word(top + 12);
  const auto* topCodes = reinterpret_cast<const uint32_t*>(top + static_cast<int32_t>(Word(top + 28)));
  for (uint32_t i = 0; i < topNodes; ++i) sum += CountInnerCodes(topCodes, topNodes, i);
  const uint32_t tiles = Word(top + 40);
  for (uint32_t t = 0; t < tiles; ++t) sum += ReadTableEntry(top, 64, t) + ReadTableEntry(top, 60, t);
  // The coarse cells, their portal boxes in the level's frame and lists.
  const int32_t coarseFirst = static_cast<int32_t>(Word(top + 60));
  const uint32_t coarseCells = coarseFirst != 0 ? Word(top + coarseFirst + tiles * 4) : 0;
  float levelMin[3], levelMax[3];
  std::memcpy(levelMin, top, 12);
  std::memcpy(levelMax, top + 16, 12);
  for (uint32_t c = 0; c < coarseCells; ++c) {
    const uint8_t* cell = top + static_cast<int32_t>(Word(top + 80)) + c * 12;
    const uint32_t portals = Word(cell), objects = Word(cell + 4);
    for (uint32_t p = 0; p < (portals & 0xFFFu); ++p) {
      const uint8_t* portal = top + static_cast<int32_t>(Word(top + 84)) + ((portals >> 12) + p) * 16;
      float first[3], second[3];
      PortalBox(portal, levelMin, levelMax, first, second);
      sum += static_cast<uint32_t>(first[1] != second[1]);
      const int32_t target = MapSlotToTile(data, static_cast<int32_t>(PortalTargetSlot(Word(portal))));
      if (target >= 0) sum += ReadTableEntry(top, 60, static_cast<uint32_t>(target)) + PortalTargetCell(Word(portal + 4));
    }
    for (uint32_t o = 0; o < (objects & 0xFFFu); ++o)
      sum += Word(top + static_cast<int32_t>(Word(top + 88)) + ((objects >> 12) + o) * 4);
  }
  std::vector<const uint8_t*> walked;
  for (int32_t s = 0; s < slots; ++s) {
    const uint8_t* tile = GetTileRecordOfSlot(data, s);
    if (tile == nullptr) continue;
    bool seen = false;
    for (const uint8_t* w : walked) seen |= w == tile;
    if (seen) continue;
    walked.push_back(tile);
    WalkTile(tile, Word(top + 92) >= 5);
  }
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1u)
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
  const std::vector<uint8_t> before = bytes;
  const char* reason = nullptr;
  BakedVisibilityData* block = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr, &reason);
  if (bytes != before) __builtin_trap();  // the input is never changed
  if (block != nullptr) {
    Walk(block);
    DestroyBakedVisibilityData(block, nullptr);
  } else if (reason == nullptr) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
