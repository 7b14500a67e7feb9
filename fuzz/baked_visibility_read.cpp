// Feeds arbitrary bytes to CreateBakedVisibilityData and walks every block it
// accepts through every accessor of the baked data: counts, user indices,
// slots and tiles, node codes, leaf cells, leaf rows, plain and compressed
// rows (decoded through the run-length code), split-leaf entries with their
// triangles, explicit split values, fine-cell bounds, cells and portal
// boxes, and the top section's coarse cells with their portals and lists.
//
// Every accepted block then gets a query, run with flags 0 to 7 from a
// camera inside the level, one outside it and one whose matrix is not
// finite, with all gates open and then half of them shut, and a few boxes
// are tested against each result.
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
#include "visibility/query/VisibilityQuery.h"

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

// A perspective camera at `eye` looking along +x (row-major matrix turned
// into the column-major form the query camera takes).
visquery::QueryCamera CameraAt(const float eye[3], bool finite) {
  const float n = 0.05f, f = 500.0f;
  // Looking down +x: view z = -(x - ex), view x = (z - ez), view y = y - ey.
  float rows[16] = {0};
  rows[0 * 4 + 2] = 1.0f;
  rows[0 * 4 + 3] = -eye[2];
  rows[1 * 4 + 1] = 1.0f;
  rows[1 * 4 + 3] = -eye[1];
  const float a = (f + n) / (n - f), b = 2 * f * n / (n - f);
  // clip z = a * viewZ + b, clip w = -viewZ, viewZ = -(x - ex).
  rows[2 * 4 + 0] = -a;
  rows[2 * 4 + 3] = a * eye[0] + b;
  rows[3 * 4 + 0] = 1.0f;
  rows[3 * 4 + 3] = -eye[0];
  if (!finite) rows[5] = __builtin_nanf("");
  float columns[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) columns[4 * c + r] = rows[4 * r + c];
  visquery::QueryCamera camera;
  visquery::InitQueryCamera(&camera);
  visquery::SetQueryCameraMatrix(&camera, columns, eye);
  return camera;
}

alignas(16) uint8_t gQueryBlock[visquery::kVisibilityQueryBytes];
alignas(16) uint8_t gResultBlock[visquery::kQueryResultBlockBytes];

void Query(const BakedVisibilityData* data) {
  visquery::VisibilityQuery* q = visquery::ConstructVisibilityQuery(gQueryBlock, data);
  if (q == nullptr) __builtin_trap();
  visquery::InitQueryResult(gResultBlock);
  visquery::AttachQueryResult(q, gResultBlock);
  const int32_t objects = GetObjectCount(data);
  std::vector<int32_t> items(static_cast<size_t>(objects > 0 ? objects : 1));
  std::vector<uint32_t> gates(GetGateBitBytes(data) / 4 + 1, 0xFFFFFFFFu);
  const uint8_t* top = GetTopSection(data);
  float lo[3], hi[3];
  std::memcpy(lo, top, 12);
  std::memcpy(hi, top + 16, 12);
  const float inside[3] = {lo[0] * 0.7f + hi[0] * 0.3f, lo[1] * 0.5f + hi[1] * 0.5f, lo[2] * 0.4f + hi[2] * 0.6f};
  const float outside[3] = {lo[0] - (hi[0] - lo[0]) - 1.0f, inside[1], inside[2]};
  const visquery::QueryCamera cameras[3] = {CameraAt(inside, true), CameraAt(outside, true), CameraAt(inside, false)};
  const visquery::QueryArenaState arena = visquery::GetQueryArena(q);
  uint32_t sum = 0;
  for (int pass = 0; pass < 2; ++pass) {
    visquery::SetQueryGateBits(q, gates.data());
    for (const visquery::QueryCamera& camera : cameras)
      for (uint32_t flags = 0; flags < 8; ++flags) {
        visquery::VisibleIndexList list{items.data(), static_cast<int32_t>(items.size()), 0};
        const int32_t status = visquery::RunVisibilityQuery(q, flags, objects > 0 ? &list : nullptr, camera);
        // The arena is left as it was found, and no index comes twice.
        if (visquery::GetQueryArena(q).cursor != arena.cursor) __builtin_trap();
        std::vector<uint8_t> seen(items.size(), 0);
        for (int32_t i = 0; i < list.count; ++i) {
          if (items[i] < 0 || items[i] >= objects || seen[items[i]]++) __builtin_trap();
        }
        sum += static_cast<uint32_t>(status);
        for (int b = 0; b < 4; ++b) {
          const float t = 0.25f * b;
          const float boxLo[3] = {lo[0] + (hi[0] - lo[0]) * t, lo[1], lo[2] + (hi[2] - lo[2]) * (1 - t)};
          const float boxHi[3] = {boxLo[0] + 1.0f, boxLo[1] + 1.0f, boxLo[2] + 1.0f};
          sum += visquery::IsBoxVisible(gResultBlock, boxLo, boxHi);
        }
      }
    for (size_t g = 0; g < gates.size(); ++g) gates[g] = 0x5A5A5A5Au;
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
    Query(block);
    DestroyBakedVisibilityData(block, nullptr);
  } else if (reason == nullptr) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
