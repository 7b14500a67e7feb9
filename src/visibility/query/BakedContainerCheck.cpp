// The full structural check of an in-memory container. The query follows
// every offset and index it finds without a check of its own, so nothing
// may reach it that points outside its table: every table is checked to lie
// inside its own section, 16-byte aligned, with all the entries its counts
// ask for, and every index stored in a table against what it indexes.
//
// The work is linear in the container's size: each tile's tables lie inside
// its own section, tile sections do not overlap, and each table is walked
// once (cell ranges are checked against the table's extent, the entries of
// the table once).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "visibility/VisibilityNames.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery {

namespace {

// A section and the starts of its chunks: a table ends before the next
// chunk begins, so that no count can reach into a neighbouring table.
struct Section {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t headerBytes = 0;
  std::vector<uint64_t> chunkStarts;  // sorted, absolute
};

Section MakeSection(const uint8_t* base, uint64_t start, uint64_t end, uint32_t headerBytes,
                    std::initializer_list<uint32_t> fields) {
  Section section{start, end, headerBytes, {}};
  for (uint32_t field : fields) {
    int32_t offset;
    std::memcpy(&offset, base + start + field, 4);
    if (offset != 0) section.chunkStarts.push_back(static_cast<uint64_t>(static_cast<int64_t>(start) + offset));
  }
  std::sort(section.chunkStarts.begin(), section.chunkStarts.end());
  return section;
}

constexpr std::initializer_list<uint32_t> kTopChunkFields = {28, 60, 64, 68, 72, 76, 80, 84, 88};
constexpr std::initializer_list<uint32_t> kTileChunkFields = {28, 44, 48, 52, 56, 60, 64, 72, 76, 80};

class ContainerCheck {
 public:
  ContainerCheck(const uint8_t* base, uint64_t size) : base_(base), size_(size) {}

  bool Run(const char** reason);

 private:
  bool Fail(const char* text) {
    reason_ = text;
    return false;
  }
  uint32_t Word(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  int32_t Int(uint64_t at) const { return static_cast<int32_t>(Word(at)); }
  float Float(uint64_t at) const {
    float v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }

  // Resolves the offset field at `field` of a section to a table of `bytes`
  // bytes: 0 when absent (refused when `required`), otherwise its absolute
  // position, which must be 16-byte aligned, after the section's header and
  // inside the section with the whole table.
  bool Table(const Section& section, uint32_t field, uint64_t bytes, bool required, uint64_t* where);
  bool Bounds(uint64_t at);
  // Checks node codes of n nodes with their rank directory at `at`: a
  // breadth-first binary tree (n = 2 x inner + 1) no deeper than the point
  // location goes, zero bits after the last code, a directory that counts
  // what the codes hold. Answers the leaf count.
  bool Tree(uint64_t at, uint32_t n, uint32_t* leaves);
  int32_t MapSlot(uint32_t slot) const;
  bool CheckTop();
  bool CheckCells(const Section& section, uint64_t cells, uint32_t count, uint32_t portalField,
                  uint32_t objectField, bool noPortals, bool coarse, uint32_t ownTile);
  bool CheckPortal(uint64_t at, bool coarse, uint32_t ownTile);
  bool CheckTile(uint32_t tile, const Section& section);
  bool CheckRows(const Section& section, uint32_t flags, uint32_t rows, uint32_t width);

  const uint8_t* base_;
  uint64_t size_;
  const char* reason_ = nullptr;
  Section top_;
  uint32_t slots_ = 0, tiles_ = 0, objects_ = 0, gates_ = 0, coarseCells_ = 0, dataVersion_ = 0;
  uint64_t remap_ = 0, coarseFirst_ = 0, fineFirst_ = 0;
  std::vector<uint32_t> tileOffsets_;
  std::vector<uint32_t> fineCounts_;
  std::vector<uint32_t> coarseCounts_;
};

bool ContainerCheck::Table(const Section& section, uint32_t field, uint64_t bytes, bool required,
                           uint64_t* where) {
  const int32_t offset = Int(section.start + field);
  *where = 0;
  if (offset == 0) {
    if (required && bytes > 0) return Fail(kBakedDataMissingTableText);
    return true;
  }
  const int64_t at = static_cast<int64_t>(section.start) + offset;
  if (at < static_cast<int64_t>(section.start + section.headerBytes) || (at & (kChunkAlignment - 1)) != 0)
    return Fail(kBakedDataBadTableText);
  const uint64_t position = static_cast<uint64_t>(at);
  if (position > section.end) return Fail(kBakedDataBadTableText);
  const auto next = std::upper_bound(section.chunkStarts.begin(), section.chunkStarts.end(), position);
  const uint64_t limit = next == section.chunkStarts.end() ? section.end : std::min(*next, section.end);
  if (bytes > limit - position) return Fail(kBakedDataBadTableText);
  *where = position;
  return true;
}

bool ContainerCheck::Bounds(uint64_t at) {
  for (int axis = 0; axis < 3; ++axis) {
    const float low = Float(at + axis * 4);
    const float high = Float(at + 16 + axis * 4);
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) return Fail(kBakedDataBadBoundsText);
  }
  return true;
}

bool ContainerCheck::Tree(uint64_t at, uint32_t n, uint32_t* leaves) {
  const uint32_t* codes = reinterpret_cast<const uint32_t*>(base_ + at);
  const uint32_t codeWords = NodeCodeWords(n);
  if ((n & 15) != 0 && (codes[codeWords - 1] >> (2 * (n & 15))) != 0) return Fail(kBakedDataBadTreeText);
  // Level by level: a level of c nodes with i inner nodes is followed by one
  // of 2i nodes; the levels must use up exactly the n nodes.
  uint64_t position = 0, count = 1;
  uint32_t depth = 0, inner = 0;
  while (count > 0) {
    if (position + count > n) return Fail(kBakedDataBadTreeText);
    uint64_t innerInLevel = 0;
    for (uint64_t k = position; k < position + count; ++k)
      innerInLevel += NodeCode(codes, static_cast<uint32_t>(k)) != 3 ? 1 : 0;
    position += count;
    inner += static_cast<uint32_t>(innerInLevel);
    count = 2 * innerInLevel;
    if (count > 0 && ++depth > kMaxTreeDepth) return Fail(kBakedDataBadTreeText);
  }
  if (position != n) return Fail(kBakedDataBadTreeText);
  // Every directory entry is what a count at a multiple of 16 reads, and a
  // count there reads nothing else besides entries checked before it.
  uint32_t running = 0;
  for (uint32_t g = 1; g <= (n >> 4); ++g) {
    for (uint32_t k = (g - 1) * 16; k < g * 16; ++k) running += NodeCode(codes, k) != 3 ? 1 : 0;
    if (CountInnerCodes(codes, n, g * 16 - 1) != running) return Fail(kBakedDataBadRankDirectoryText);
  }
  *leaves = n - inner;
  return true;
}

int32_t ContainerCheck::MapSlot(uint32_t slot) const {
  if (slot >= slots_) return -1;
  if (slots_ != tiles_ && remap_ != 0) return Int(remap_ + uint64_t{slot} * 4);
  return slot < tiles_ ? static_cast<int32_t>(slot) : -1;
}

bool ContainerCheck::CheckPortal(uint64_t at, bool coarse, uint32_t ownTile) {
  const uint32_t w0 = Word(at);
  const uint32_t w1 = Word(at + 4);
  const uint32_t axis = w0 >> 30;
  if (axis > 2) return Fail(kBakedDataBadPortalText);
  const uint32_t slot = w0 & ((1u << kPortalSlotBits) - 1);
  const bool external = (w0 >> 26) & 1u;
  const bool open = (w0 >> 27) & 1u;
  if (slot >= slots_) return Fail(kBakedDataBadPortalText);
  const uint32_t targetCell = w1 >> 16;
  int32_t target = static_cast<int32_t>(ownTile);
  if (external || coarse) target = MapSlot(slot);
  if (target < 0) return Fail(kBakedDataBadPortalText);
  // An external portal into a tile that is not present is never followed.
  if (tileOffsets_[target] != 0 || !external) {
    const uint32_t cells = coarse ? coarseCounts_[target] : fineCounts_[target];
    if (targetCell >= cells) return Fail(kBakedDataBadPortalText);
  }
  if (open && gates_ > 0 && Word(at + 8) >= gates_) return Fail(kBakedDataBadGateText);
  return true;
}

bool ContainerCheck::CheckCells(const Section& section, uint64_t cells, uint32_t count, uint32_t portalField,
                                uint32_t objectField, bool noPortals, bool coarse, uint32_t ownTile) {
  uint64_t portalEnd = 0, objectEnd = 0;
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t portals = Word(cells + uint64_t{c} * 12);
    const uint32_t objects = Word(cells + uint64_t{c} * 12 + 4);
    const uint32_t portalCount = portals & ((1u << kCellRangeCountBits) - 1);
    if (portalCount > 0 && noPortals) return Fail(kBakedDataSplitTileWithPortalsText);
    portalEnd = std::max<uint64_t>(portalEnd, uint64_t{portals >> kCellRangeCountBits} + portalCount);
    objectEnd = std::max<uint64_t>(objectEnd, uint64_t{objects >> kCellRangeCountBits} +
                                                  (objects & ((1u << kCellRangeCountBits) - 1)));
  }
  uint64_t portalTable = 0, objectTable = 0;
  if (!Table(section, portalField, portalEnd * 16, true, &portalTable)) return Fail(kBakedDataBadCellText);
  if (!Table(section, objectField, objectEnd * 4, true, &objectTable)) return Fail(kBakedDataBadCellText);
  for (uint64_t p = 0; p < portalEnd; ++p)
    if (!CheckPortal(portalTable + p * 16, coarse, ownTile)) return false;
  for (uint64_t o = 0; o < objectEnd; ++o)
    if (Word(objectTable + o * 4) >= objects_) return Fail(kBakedDataBadObjectIndexText);
  return true;
}

bool ContainerCheck::CheckTop() {
  const uint32_t topOffset = Word(8);
  if (topOffset < kContainerHeaderBytes || (topOffset & (kChunkAlignment - 1)) != 0 ||
      uint64_t{topOffset} + kTopSectionHeaderBytes > size_)
    return Fail(kBakedDataBadTopSectionText);
  const uint32_t topSize = Word(topOffset + 32);
  if (topSize < kTopSectionHeaderBytes || uint64_t{topOffset} + topSize > size_)
    return Fail(kBakedDataBadTopSectionText);
  top_ = MakeSection(base_, topOffset, uint64_t{topOffset} + topSize, kTopSectionHeaderBytes, kTopChunkFields);
  const uint64_t t = top_.start;
  if (!Bounds(t)) return false;

  const int32_t slots = Int(t + 36), tiles = Int(t + 40), objects = Int(t + 44), gates = Int(t + 48);
  const int32_t outside = Int(t + 56);
  if (slots < 1 || slots >= (1 << kPortalSlotBits) || tiles < 0 || objects < 0 || gates < 0 || outside < 0)
    return Fail(kBakedDataBadCountText);
  slots_ = static_cast<uint32_t>(slots);
  tiles_ = static_cast<uint32_t>(tiles);
  objects_ = static_cast<uint32_t>(objects);
  gates_ = static_cast<uint32_t>(gates);
  dataVersion_ = Word(t + 92);

  // The top tree: its leaves are the tile slots.
  const uint32_t nodes = Word(t + 12);
  if (nodes < 1 || nodes > (1u << 30)) return Fail(kBakedDataBadTreeText);
  uint64_t codes = 0;
  if (!Table(top_, 28, (uint64_t{NodeCodeWords(nodes)} + NodeCodeDirectoryWords(nodes)) * 4, true, &codes))
    return false;
  uint32_t leaves = 0;
  if (!Tree(codes, nodes, &leaves)) return false;
  if (leaves != slots_) return Fail(kBakedDataBadSlotTableText);

  // Container-level tables: the tile table (one entry per tile), the user
  // indices of objects and gates.
  Section whole = MakeSection(base_, 0, size_, kContainerHeaderBytes, {8, 12, 16, 20});
  uint64_t tileTable = 0, objectUsers = 0, gateUsers = 0;
  if (!Table(whole, 12, uint64_t{tiles_} * 4, true, &tileTable)) return false;
  tileOffsets_.resize(tiles_);
  for (uint32_t i = 0; i < tiles_; ++i) {
    tileOffsets_[i] = Word(tileTable + uint64_t{i} * 4);
    if (tileOffsets_[i] != 0) whole.chunkStarts.push_back(tileOffsets_[i]);
  }
  std::sort(whole.chunkStarts.begin(), whole.chunkStarts.end());
  if (!Table(whole, 16, uint64_t{objects_} * 4, true, &objectUsers)) return false;
  if (!Table(whole, 20, uint64_t{gates_} * 4, true, &gateUsers)) return false;

  // Slots reach tiles through the remap table when the counts differ and
  // the table is present; otherwise directly, so then every slot must be a
  // tile index.
  if (!Table(top_, 68, uint64_t{slots_} * 4, false, &remap_)) return false;
  if (slots_ != tiles_ && remap_ == 0 && slots_ > tiles_) return Fail(kBakedDataBadSlotTableText);
  if (remap_ != 0)
    for (uint32_t s = 0; s < slots_; ++s)
      if (Word(remap_ + uint64_t{s} * 4) >= tiles_) return Fail(kBakedDataBadSlotTableText);

  // First-cell tables: T + 1 entries ascending from 0.
  fineCounts_.assign(tiles_, 0);
  coarseCounts_.assign(tiles_, 0);
  for (int which = 0; which < 2; ++which) {
    uint64_t table = 0;
    if (!Table(top_, which == 0 ? 60 : 64, (uint64_t{tiles_} + 1) * 4, false, &table)) return false;
    if (table == 0) continue;
    if (Word(table) != 0) return Fail(kBakedDataBadFirstCellTableText);
    for (uint32_t i = 0; i < tiles_; ++i) {
      const uint32_t first = Word(table + uint64_t{i} * 4), next = Word(table + uint64_t{i + 1} * 4);
      if (next < first || next - first > 0xFFFFu) return Fail(kBakedDataBadFirstCellTableText);
      (which == 0 ? coarseCounts_ : fineCounts_)[i] = next - first;
    }
    if (which == 0) {
      coarseFirst_ = table;
      coarseCells_ = Word(table + uint64_t{tiles_} * 4);
    } else {
      fineFirst_ = table;
    }
  }

  uint64_t bounds = 0, outsideList = 0, coarseCells = 0;
  if (!Table(top_, 72, uint64_t{objects_} * 32, false, &bounds)) return false;
  if (!Table(top_, 76, uint64_t(outside) * 4, true, &outsideList)) return false;
  for (int32_t i = 0; i < outside; ++i)
    if (Word(outsideList + uint64_t(i) * 4) >= objects_) return Fail(kBakedDataBadObjectIndexText);
  if (!Table(top_, 80, uint64_t{coarseCells_} * 12, true, &coarseCells)) return false;
  return true;
}

bool ContainerCheck::CheckRows(const Section& section, uint32_t flags, uint32_t rows, uint32_t width) {
  // A row holds the object bits, then the coarse-cell bits, then the grid
  // bits, each part after the first starting on a whole word.
  auto wordUp = [](uint64_t bits) { return (bits + 31) / 32 * 32; };
  uint64_t need = 0;
  if (flags & 1u) need = objects_;
  if (flags & 2u) need = wordUp(need) + coarseCells_;
  if (need > width) return Fail(kBakedDataNarrowRowText);
  if (rows == 0) return true;
  const uint64_t rowWords = (uint64_t{width} + 31) / 32;
  if ((flags & 4u) == 0) {
    uint64_t table = 0;
    return Table(section, 76, uint64_t{rows} * rowWords * 4, true, &table);
  }
  uint64_t table = 0;
  if (!Table(section, 76, 8, true, &table)) return false;
  const uint32_t head = Word(table);
  const uint32_t dataWords = Word(table + 4);
  const uint32_t runUnit = (head >> 16) & 0xFFu;
  const uint32_t log2Group = (head >> 24) & 31u;
  if ((head & 0xFFFEu) != 0 || (head >> 29) != 0 || runUnit < 1 || runUnit > kMaxRunUnit)
    return Fail(kBakedDataBadCompressedRowsText);
  const uint64_t groups = (uint64_t{rows} + (uint64_t{1} << log2Group) - 1) >> log2Group;
  const uint32_t f = BitLength(dataWords);
  const uint64_t offsetWords = (groups * f + 31) >> 5;
  const uint64_t bytes = (2 + offsetWords + dataWords) * 4 + kCompressedTrailerBytes;
  if (!Table(section, 76, bytes, true, &table)) return Fail(kBakedDataBadCompressedRowsText);
  RelativeArrayView offsets{base_ + table, 8, 4, static_cast<uint32_t>(offsetWords)};
  uint32_t previous = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint32_t start = ReadBitField(offsets, f, 0, static_cast<uint32_t>(g));
    if (start > dataWords || start < previous) return Fail(kBakedDataBadCompressedRowsText);
    previous = start;
  }
  if (flags & 0x10u) {
    const uint64_t trailer = table + (2 + offsetWords + dataWords) * 4;
    const uint32_t sizes = Word(trailer + 24);
    if ((sizes >> 24) != 0) return Fail(kBakedDataBadCompressedRowsText);
    const uint64_t gridBits = uint64_t{sizes & 0xFFu} * ((sizes >> 8) & 0xFFu) * ((sizes >> 16) & 0xFFu);
    if (gridBits > kMaxGridBits) return Fail(kBakedDataGridTooLargeText);
    if (wordUp(need) + gridBits > width) return Fail(kBakedDataNarrowRowText);
  }
  return true;
}

bool ContainerCheck::CheckTile(uint32_t tile, const Section& section) {
  const uint64_t r = section.start;
  if (!Bounds(r)) return false;
  const uint32_t identity = Word(r + 32);
  if ((identity & ((1u << kIdentitySlotBits) - 1)) >= slots_) return Fail(kBakedDataBadTileRecordText);
  const uint32_t flags = Word(r + 36) & 0xFFu;
  if ((flags & ~0x1Fu) != 0) return Fail(kBakedDataBadFlagsText);
  const bool compact = (flags & 4u) != 0;
  const uint32_t cells = Word(r + 40) & 0xFFFFu;
  const uint32_t coarse = Word(r + 40) >> 16;
  if (cells != fineCounts_[tile] || coarse != coarseCounts_[tile]) return Fail(kBakedDataBadFirstCellTableText);

  const uint32_t nodes = Word(r + 12);
  if (nodes > (1u << 30)) return Fail(kBakedDataBadTreeText);
  uint32_t leaves = 0;
  if (nodes > 0) {
    uint64_t codes = 0;
    if (!Table(section, 28, (uint64_t{NodeCodeWords(nodes)} + NodeCodeDirectoryWords(nodes)) * 4, true, &codes))
      return false;
    if (!Tree(codes, nodes, &leaves)) return false;
  }

  // The word table: the coarse cells' first fine cells, then the leaf cells.
  const uint64_t leafWords = compact ? (uint64_t{leaves} * (BitLength(cells) + 1) + 31) >> 5 : leaves;
  uint64_t words = 0;
  const bool needsWords = cells > 0 || coarse > 0;
  if (!Table(section, 44, (uint64_t{coarse} + leafWords) * 4, needsWords, &words)) return false;
  uint32_t splitLeaves = 0;
  if (words != 0) {
    for (uint32_t k = 0; k < coarse; ++k) {
      const uint32_t first = Word(words + uint64_t{k} * 4);
      if (first >= cells || (k > 0 && first <= Word(words + uint64_t{k - 1} * 4))) return Fail(kBakedDataBadCellText);
    }
    const uint8_t* record = base_ + r;
    for (uint32_t j = 0; j < leaves; ++j) {
      int32_t value;
      if (compact) {
        value = ReadTileLeafCell(record, leaves, j);
      } else {
        const int32_t x = Int(words + (uint64_t{coarse} + j) * 4);
        value = x == -1 ? -1 : ((x >> 3) | (x & 1));
        if (x != -1 && value < 0) return Fail(kBakedDataBadLeafCellText);
      }
      if (value == -1) continue;
      if (static_cast<uint32_t>(value >> 1) >= cells) return Fail(kBakedDataBadLeafCellText);
      splitLeaves += value & 1;
    }
  }
  uint64_t sides = 0;
  if (!Table(section, 48, uint64_t{splitLeaves} * 12, true, &sides)) return Fail(kBakedDataBadSplitLeafText);
  uint64_t triangleEnd = 0;
  for (uint32_t s = 0; s < splitLeaves; ++s) {
    const uint64_t e = sides + uint64_t{s} * 12;
    if (Word(e + 8) >= cells) return Fail(kBakedDataBadSplitLeafText);
    triangleEnd = std::max<uint64_t>(triangleEnd, uint64_t{Word(e)} + Word(e + 4));
  }
  uint64_t triangles = 0;
  if (!Table(section, 52, triangleEnd * 36, true, &triangles)) return Fail(kBakedDataBadSplitLeafText);

  const bool explicitSplits = (flags & 8u) != 0;
  uint64_t cellRecords = 0;
  if (!Table(section, 56, uint64_t{cells} * 12, true, &cellRecords)) return false;
  if (explicitSplits) {
    uint64_t splits = 0;
    if (!Table(section, 60, uint64_t{nodes} * 4, true, &splits)) return false;
    // Cells of such a tile name no portals; their object ranges still count.
    if (!CheckCells(section, cellRecords, cells, 60, 64, true, false, tile)) return false;
  } else if (!CheckCells(section, cellRecords, cells, 60, 64, false, false, tile)) {
    return false;
  }

  // Rows and the leaf-to-row table.
  const uint32_t rows = Word(r + 68) & 0xFFFFu;
  const uint32_t width = Word(r + 68) >> 16;
  if (rows > 0) {
    const RelativeArrayView view = MakeIndexTableView(base_ + r, 72, compact, rows, leaves);
    uint64_t table = 0;
    if (!Table(section, 72, uint64_t{view.count} * 4, true, &table)) return false;
    for (uint32_t j = 0; j < leaves; ++j) {
      const int32_t row = ReadPackedIndex(compact, rows, view, j);
      if (row < -1 || row >= static_cast<int32_t>(rows)) return Fail(kBakedDataBadRowIndexText);
    }
  }
  if (!CheckRows(section, flags, rows, width)) return false;

  if (dataVersion_ >= 5) {
    uint64_t fineBounds = 0;
    if (!Table(section, 80, uint64_t{cells} * 12, false, &fineBounds)) return false;
  }
  return true;
}

bool ContainerCheck::Run(const char** reason) {
  bool ok = true;
  if (size_ < kContainerHeaderBytes)
    ok = Fail(kBakedDataBadTotalSizeText);
  else
    ok = CheckTop();
  // Tile sections: each inside the container, after the header, aligned,
  // with its size in its flag word; no two overlap.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (uint32_t i = 0; ok && i < tiles_; ++i) {
    const uint64_t at = tileOffsets_[i];
    if (at == 0) continue;
    if (at < kContainerHeaderBytes || (at & (kChunkAlignment - 1)) != 0 || at + kTileRecordHeaderBytes > size_) {
      ok = Fail(kBakedDataBadTileRecordText);
      break;
    }
    const uint64_t sectionSize = Word(at + 36) >> 8;
    if (sectionSize < kTileRecordHeaderBytes || at + sectionSize > size_) {
      ok = Fail(kBakedDataBadTileRecordText);
      break;
    }
    spans.emplace_back(at, at + sectionSize);
  }
  if (ok) {
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
      if (spans[i].first < spans[i - 1].second) ok = Fail(kBakedDataBadTileRecordText);
  }
  // Coarse cells, whose portals name tiles, once every tile's counts are known.
  if (ok) {
    const uint64_t coarseCells = coarseCells_ > 0 ? top_.start + Int(top_.start + 80) : 0;
    ok = CheckCells(top_, coarseCells, coarseCells_, 84, 88, false, true, 0);
  }
  for (uint32_t i = 0; ok && i < tiles_; ++i) {
    const uint64_t at = tileOffsets_[i];
    if (at == 0) continue;
    ok = CheckTile(i, MakeSection(base_, at, at + (Word(at + 36) >> 8), kTileRecordHeaderBytes, kTileChunkFields));
  }
  if (reason != nullptr) *reason = ok ? nullptr : reason_;
  return ok;
}

}  // namespace

bool CheckBakedContainerStructure(const uint8_t* block, size_t byteCount, const char** reason) {
  ContainerCheck check(block, byteCount);
  return check.Run(reason);
}

}  // namespace orrery
