// The precomputed stage of the visibility query: the visible-set row of the
// camera's cell (plain, or compressed as delta streams in groups with an
// optional mask stream), decoded rows cached at the top of the arena while
// queries run precomputed-only, and the row applied to the query's outputs.
#include <algorithm>
#include <bit>
#include <cfloat>

#include "visibility/query/QueryInternals.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::visquery {

namespace {

// The consumer side of the run-length code: 32 decoded bits at a time.
struct StreamReader {
  RunLengthDecoder decoder;
  const uint8_t* bytes = nullptr;
  uint32_t byteCount = 0;
  uint32_t next = 0;
  uint32_t readPosition = 0;
  uint8_t error = 0;
};

void InitStreamReader(StreamReader* r, const ArrayCursor& cursor, uint32_t unit) {
  r->decoder = RunLengthDecoder{};
  r->decoder.unit = unit;
  r->bytes = cursor.data;
  r->byteCount = cursor.data != nullptr ? cursor.count * 4 : 0;
  r->next = 0;
  r->readPosition = 0;
  r->error = 0;
}

// What the reader still holds is dropped; the next word starts at the next
// code byte.
void DiscardBufferedBits(StreamReader* r) {
  const uint32_t unit = r->decoder.unit;
  r->decoder = RunLengthDecoder{};
  r->decoder.unit = unit;
  r->readPosition = 0;
}

// The next 32 bits of the stream (bit 0 the oldest); 0 with the error byte
// set when the stream ends first.
uint32_t ReadStreamWord(StreamReader* r) {
  while (r->decoder.bufferedBits < 32) {
    if (r->next >= r->byteCount) {
      r->error = 1;
      return 0;
    }
    ExpandCode(&r->decoder, r->bytes[r->next++]);
  }
  // The read position moves in steps of 32 from 0, so the bits are one ring
  // word.
  uint32_t& word = r->decoder.ring[r->readPosition >> 5];
  const uint32_t value = word;
  word = 0;
  r->decoder.bufferedBits -= 32;
  r->readPosition = (r->readPosition + 32) & (kRunLengthRingBits - 1);
  return value;
}

struct RowShape {
  const uint32_t* table;  // the tile's row table
  uint32_t rows;
  uint32_t width;         // bits
  uint32_t words;
};

RowShape ShapeOf(const uint8_t* tile) {
  RowShape s;
  s.table = reinterpret_cast<const uint32_t*>(RelativeTable(tile, 76));
  s.rows = LoadU32(tile + 68) & 0xFFFFu;
  s.width = LoadU32(tile + 68) >> 16;
  s.words = BitWords(s.width);
  return s;
}

uint32_t TileLeafCount(const uint8_t* tile) {
  const uint32_t n = LoadU32(tile + 12);
  const uint8_t* codes = RelativeTable(tile, 28);
  if (n == 0 || codes == nullptr) return 0;
  return n - CountInnerCodes(reinterpret_cast<const uint32_t*>(codes), n, n - 1);
}

}  // namespace

// Decodes row `rowIndex` of a compressed tile into `row` (zeroed, the row's
// words); `gridInfo` (seven words, may be null) receives the trailer. False
// with the query's status 1 when a stream ends before the row is complete
// or the mask does not fit the arena.
bool DecodeCompressedRow(uint32_t* gridInfo, VisibilityQuery* q, const uint8_t* tile, uint32_t rowIndex,
                         uint32_t* row) {
  const RowShape shape = ShapeOf(tile);
  if (shape.table == nullptr) {
    q->status = kVisibleSetUnavailable;
    return false;
  }
  CompressedVectorLocation where;
  uint32_t trailer[7];
  LocateCompressedVector(shape.table, shape.rows, reinterpret_cast<uintptr_t>(q), rowIndex,
                         reinterpret_cast<uint8_t*>(trailer), &where);
  if (gridInfo != nullptr) CopyTrailerWords(gridInfo, trailer);
  if (where.runUnit == 0 || where.runUnit > kMaxRunUnit) {
    q->status = kVisibleSetUnavailable;
    return false;
  }
  const uintptr_t before = q->arenaCursor;
  uint32_t* mask = nullptr;
  StreamReader reader;
  if ((shape.table[0] & 1u) != 0) {
    mask = static_cast<uint32_t*>(ArenaAllocate(q, size_t{shape.words} * 4));
    if (mask == nullptr) {
      q->status = kVisibleSetUnavailable;
      return false;
    }
    InitStreamReader(&reader, where.prefix, where.runUnit);
    for (uint32_t w = 0; w < shape.words; ++w) mask[w] = ReadStreamWord(&reader);
    if (shape.width % 32 != 0 && shape.words > 0) mask[shape.words - 1] &= (uint32_t{1} << (shape.width % 32)) - 1;
    if (reader.error) {
      q->arenaCursor = before;
      q->status = kVisibleSetUnavailable;
      return false;
    }
  }
  const uint32_t steps = (rowIndex & (where.groupSize - 1)) + 1;
  InitStreamReader(&reader, where.data, where.runUnit);
  for (uint32_t step = 0; step < steps && !reader.error; ++step) {
    if (mask == nullptr) {
      for (uint32_t w = 0; w < shape.words; ++w) row[w] ^= ReadStreamWord(&reader);
    } else {
      // The k-th delta bit of the step goes to the k-th set bit of the mask.
      uint32_t bits = 0, taken = 32;
      for (uint32_t w = 0; w < shape.words; ++w)
        for (uint32_t m = mask[w]; m != 0; m &= m - 1) {
          if (taken == 32) {
            bits = ReadStreamWord(&reader);
            taken = 0;
          }
          if ((bits >> taken++) & 1u) row[w] ^= m & (~m + 1);
        }
    }
    DiscardBufferedBits(&reader);
  }
  q->arenaCursor = before;
  if (reader.error) {
    q->status = kVisibleSetUnavailable;
    return false;
  }
  ++q->decodedRows;
  return true;
}

namespace {

// The cache of decoded rows between the arena's limit and its end.
inline constexpr uint32_t kCacheKind = 1;
inline constexpr uint32_t kCacheHeaderBytes = 16;
inline constexpr uint32_t kCacheEntryHeaderBytes = 36;
struct CacheHeader {
  uint32_t kind, entries, nextWrite, entryBytes;
};

uint8_t* CacheEntry(uint8_t* block, uint32_t i, uint32_t entryBytes) {
  return block + kCacheHeaderBytes + size_t{i} * entryBytes;
}

uint8_t* FindOrCreateCache(VisibilityQuery* q) {
  if (q->visibleSetCacheEntries <= 0) return nullptr;
  if (q->arenaLimit < q->arenaEnd) {
    auto* block = reinterpret_cast<uint8_t*>(q->arenaLimit);
    CacheHeader h;
    std::memcpy(&h, block, sizeof(h));
    if (h.kind == kCacheKind) return block;
  }
  const size_t bytes = kCacheHeaderBytes + size_t(q->visibleSetCacheEntries) * q->visibleSetEntryBytes;
  q->arenaLimit = q->arenaEnd;
  if (bytes > q->arenaEnd - q->arenaStart) return nullptr;
  const uintptr_t at = (q->arenaEnd - bytes) & ~uintptr_t{15};
  if (at < q->arenaCursor) return nullptr;
  q->arenaLimit = at;
  auto* block = reinterpret_cast<uint8_t*>(at);
  const CacheHeader h{kCacheKind, static_cast<uint32_t>(q->visibleSetCacheEntries), 0, q->visibleSetEntryBytes};
  std::memcpy(block, &h, sizeof(h));
  for (uint32_t i = 0; i < h.entries; ++i) {
    const int32_t empty = -1;
    std::memcpy(CacheEntry(block, i, h.entryBytes) + 4, &empty, 4);
  }
  return block;
}

}  // namespace

// The row `rowIndex` of the tile: plain rows in place; a compressed row from
// the cache (when *useCache and a cache fits) or decoded into a temporary
// at the arena cursor (then *useCache = 0 and the caller releases it).
const uint32_t* GetVisibleSetRow(VisibilityQuery* q, const uint8_t* tile, uint32_t rowIndex, uint32_t* gridInfo,
                                 uint8_t* useCache) {
  const RowShape shape = ShapeOf(tile);
  if (shape.table == nullptr || rowIndex >= shape.rows) return nullptr;
  if ((tile[36] & 4u) == 0) {
    *useCache = 0;
    return shape.table + size_t{rowIndex} * shape.words;
  }
  const uint32_t entryRowWords = (q->visibleSetEntryBytes - kCacheEntryHeaderBytes) / 4;
  uint8_t* block = *useCache && shape.words <= entryRowWords ? FindOrCreateCache(q) : nullptr;
  if (block != nullptr) {
    CacheHeader h;
    std::memcpy(&h, block, sizeof(h));
    // Keyed by the tile record's place in the data: unlike its identity
    // word, no two tiles share it.
    const uint32_t key = static_cast<uint32_t>(tile - q->container);
    for (uint32_t i = 0; i < h.entries; ++i) {
      const uint32_t at = (h.nextWrite + h.entries - 1 - i) % h.entries;
      uint8_t* entry = CacheEntry(block, at, h.entryBytes);
      if (LoadU32(entry) == key && LoadI32(entry + 4) == static_cast<int32_t>(rowIndex)) {
        if (gridInfo != nullptr) std::memcpy(gridInfo, entry + 8, 28);
        return reinterpret_cast<const uint32_t*>(entry + kCacheEntryHeaderBytes);
      }
    }
    uint8_t* entry = CacheEntry(block, h.nextWrite, h.entryBytes);
    auto* row = reinterpret_cast<uint32_t*>(entry + kCacheEntryHeaderBytes);
    std::memcpy(entry, &key, 4);
    std::memcpy(entry + 4, &rowIndex, 4);
    std::memset(row, 0, size_t{shape.words} * 4);
    uint32_t info[7];
    const bool decoded = DecodeCompressedRow(info, q, tile, rowIndex, row);
    std::memcpy(entry + 8, info, 28);
    if (gridInfo != nullptr) CopyTrailerWords(gridInfo, info);
    h.nextWrite = (h.nextWrite + 1) % h.entries;
    std::memcpy(block, &h, sizeof(h));
    if (!decoded) {
      const int32_t empty = -1;
      std::memcpy(entry + 4, &empty, 4);
      return nullptr;
    }
    return row;
  }
  *useCache = 0;
  const uintptr_t before = q->arenaCursor;
  auto* row = static_cast<uint32_t*>(ArenaAllocate(q, size_t{shape.words} * 4));
  if (row == nullptr) return nullptr;  // a row that does not fit is unavailable
  std::memset(row, 0, size_t{shape.words} * 4);
  if (!DecodeCompressedRow(gridInfo, q, tile, rowIndex, row)) {
    q->arenaCursor = before;
    return nullptr;
  }
  return row;
}

namespace {

// With `bounds` (the objects' bound records) and no set bits, the listed
// objects are only those whose bounds pass the plane test, tested as they
// are listed: the list is what listing every object of the row and then
// keeping those that pass would leave, without a second pass over it.
void ApplyVisibleSetRow(const uint32_t* row, uint32_t rowWords, VisibleIndexList* staticList, uint32_t* setBits,
                        GridFormBody* grid, uint32_t objectCount, uint32_t coarseCount, uint32_t flags,
                        const CullView& view, const uint8_t* bounds) {
  if (staticList != nullptr || setBits != nullptr) {
    uint32_t limit = (flags & 1u) != 0 ? std::min<uint64_t>(objectCount, uint64_t{rowWords} * 32) : objectCount;
    if (bounds != nullptr && setBits == nullptr && staticList->count < staticList->capacity) {
      staticList->count += ListRecordsInsidePlanes(view, bounds, (flags & 1u) != 0 ? row : nullptr, limit,
                                                   static_cast<uint32_t>(staticList->capacity - staticList->count),
                                                   staticList->items + staticList->count);
      limit = 0;
    }
    if (staticList == nullptr) {
      // Only the set bits: the row's words ORed in, or every bit set.
      const uint32_t words = BitWords(limit);
      for (uint32_t w = 0; w < words; ++w) {
        uint32_t bits = (flags & 1u) != 0 ? row[w] : 0xFFFFFFFFu;
        if (w == words - 1 && limit % 32 != 0) bits &= (uint32_t{1} << (limit % 32)) - 1;
        setBits[w] |= bits;
      }
      limit = 0;
    }
    for (uint32_t w = 0; w < BitWords(limit); ++w) {
      uint32_t bits = (flags & 1u) != 0 ? row[w] : 0xFFFFFFFFu;
      if (w == BitWords(limit) - 1 && limit % 32 != 0) bits &= (uint32_t{1} << (limit % 32)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const uint32_t b = w * 32 + static_cast<uint32_t>(std::countr_zero(bits));
        if (setBits != nullptr && TestAndSetBit(setBits, b)) continue;
        AppendIndex(staticList, static_cast<int32_t>(b));
      }
    }
  }
  if (grid == nullptr || grid->nx <= 0) return;
  const uint32_t gridStart = ((flags & 1u) != 0 ? BitWords(objectCount) : 0) + ((flags & 2u) != 0 ? BitWords(coarseCount) : 0);
  const uint32_t gridWords =
      std::min(BitWords(uint64_t(grid->nx) * uint64_t(grid->ny) * uint64_t(grid->nz)), kGridBitWords);
  if ((flags & 0x10u) != 0 && uint64_t{gridStart} + gridWords <= rowWords) {
    for (uint32_t w = 0; w < gridWords; ++w) grid->bits[w] |= row[gridStart + w];
  } else {
    for (uint32_t w = 0; w < gridWords; ++w) grid->bits[w] = 0xFFFFFFFFu;
  }
}

// Grid information as the trailer holds it: bounds, then nx | ny << 8 |
// nz << 16. Sizes that are 0, a grid of more than kMaxGridBits regions or
// bounds that are not finite and ordered leave the grid absent (every
// region visible).
void SetGridFromInfo(GridFormBody* grid, const uint32_t info[7]) {
  float bounds[6];
  std::memcpy(bounds, info, sizeof(bounds));
  const int32_t nx = static_cast<int32_t>(info[6] & 0xFFu), ny = static_cast<int32_t>((info[6] >> 8) & 0xFFu),
                nz = static_cast<int32_t>((info[6] >> 16) & 0xFFu);
  bool usable = nx > 0 && ny > 0 && nz > 0 && uint64_t(nx) * ny * nz <= kMaxGridBits;
  for (int k = 0; k < 3; ++k) usable = usable && bounds[k] < bounds[3 + k] && bounds[k] > -FLT_MAX && bounds[3 + k] < FLT_MAX;
  grid->nx = grid->ny = grid->nz = 0;
  if (!usable) return;
  SetGridBounds(grid, bounds);
  grid->nx = nx;
  grid->ny = ny;
  grid->nz = nz;
  ClearGridBits(grid);
}

}  // namespace

int32_t RunPrecomputedStage(VisibilityQuery* q, const CullView& view, VisibleIndexList* staticList,
                            uint32_t* setBits, GridFormBody* grid, bool precomputedOnly) {
  const float* camera = view.cameraPosition;
  const int32_t slot = LocateLeafOrdinal(q, camera);
  if (slot < 0) return kCameraOutsideData;
  const uint8_t* tile = GetTileRecord(q, slot);
  if (tile == nullptr) return kTileRecordMissing;
  const int32_t leaf = LocateLeaf(q, tile, camera);
  if (leaf < 0) return kCameraOutsideData;
  const bool compact = (tile[36] & 4u) != 0;
  const RowShape shape = ShapeOf(tile);
  const RelativeArrayView leafRows = MakeIndexTableView(tile, 72, compact, shape.rows, TileLeafCount(tile));
  if (leafRows.offset == 0) return kTileWithoutRows;
  const int32_t rowIndex = ReadPackedIndex(compact, shape.rows, leafRows, static_cast<uint32_t>(leaf));
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= shape.rows) return kCellWithoutRow;

  const uintptr_t before = q->arenaCursor;
  uint8_t useCache = precomputedOnly ? 1 : 0;
  const uint32_t* row;
  if (grid != nullptr && (tile[36] & 0x10u) != 0 && compact) {
    uint32_t info[7];
    const float largest = FLT_MAX, lowest = -FLT_MAX;
    for (int k = 0; k < 3; ++k) {
      std::memcpy(&info[k], &largest, 4);
      std::memcpy(&info[3 + k], &lowest, 4);
    }
    info[6] = 0;
    row = GetVisibleSetRow(q, tile, static_cast<uint32_t>(rowIndex), info, &useCache);
    SetGridFromInfo(grid, info);
  } else {
    row = GetVisibleSetRow(q, tile, static_cast<uint32_t>(rowIndex), nullptr, &useCache);
  }
  if (row == nullptr || q->status != kQuerySucceeded) {
    q->arenaCursor = before;
    return kVisibleSetUnavailable;
  }
  ApplyVisibleSetRow(row, shape.words, staticList, setBits, grid, static_cast<uint32_t>(q->objectCount),
                     static_cast<uint32_t>(q->coarseCellCount), tile[36], view,
                     HasObjectBounds(q) ? RelativeTable(q->top, 72) : nullptr);
  q->arenaCursor = before;  // a temporary row goes; a cached one stays above the limit
  return kQuerySucceeded;
}

}  // namespace orrery::visquery
