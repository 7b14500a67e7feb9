// The packed bit stream: a header of counts, the leaf-to-cell, object-to-
// class and user-index tables, the visibility matrix as a quadtree of
// blocks coded through three small code trees, the tree's bounds and its
// node records. Expanded into a container of one tile whose rows are built
// from the matrix.
//
// The stream is content like any other: every count is checked against the
// bits that remain before it sizes anything, the node records are walked
// with a queue that reaches each record at most once, and the output is
// capped (kMaxExpandedContainerBytes, kMaxPackedMatrixBits) before any large
// allocation.
#include <cstring>
#include <vector>

#include "visibility/VisibilityNames.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery {

namespace {

class StreamBits {
 public:
  StreamBits(const uint8_t* bytes, size_t count) : bytes_(bytes), bits_(uint64_t{count} * 8) {}
  // n <= 32 bits, least significant first; past the end reads 0 and marks
  // the stream as ended.
  uint32_t Read(uint32_t n) {
    if (n == 0) return 0;
    if (bits_ - position_ < n) {
      ended_ = true;
      position_ = bits_;
      return 0;
    }
    uint32_t value = 0;
    for (uint32_t k = 0; k < n;) {
      const uint64_t at = position_ >> 3;
      const uint32_t shift = static_cast<uint32_t>(position_ & 7);
      const uint32_t take = std::min<uint32_t>(8 - shift, n - k);
      const uint32_t part = (bytes_[at] >> shift) & ((1u << take) - 1);
      value |= part << k;
      k += take;
      position_ += take;
    }
    return value;
  }
  uint64_t Remaining() const { return bits_ - position_; }
  bool Ended() const { return ended_; }

 private:
  const uint8_t* bytes_;
  uint64_t bits_;
  uint64_t position_ = 0;
  bool ended_ = false;
};

struct PackedHeader {
  uint32_t columns = 0, rows = 0, classCount = 0, leafCellCount = 0;
  uint32_t objectCount = 0, nodeCount = 0, extraNodeCount = 0;
};

bool ReadHeader(StreamBits& bits, PackedHeader* header) {
  if (bits.Read(32) != kPackedMagic) return false;
  if (bits.Read(16) != kPackedVersion) return false;
  const uint32_t w = bits.Read(5);
  header->columns = bits.Read(w);
  header->rows = bits.Read(w);
  header->classCount = bits.Read(w);
  header->leafCellCount = bits.Read(w);
  header->objectCount = bits.Read(32);
  header->nodeCount = bits.Read(32);
  bits.Read(32);
  header->extraNodeCount = bits.Read(32);
  if (bits.Ended()) return false;
  // W is at most 31, so the W-bit counts are never negative; the two 32-bit
  // record counts must not be either.
  return static_cast<int32_t>(header->nodeCount) >= 0 && static_cast<int32_t>(header->extraNodeCount) >= 0;
}

// A code tree of at most kMaxCodeTreeNodes nodes (two children or an 8-bit
// symbol), read and walked without recursion.
constexpr uint32_t kMaxCodeTreeNodes = 511;

struct CodeTree {
  bool present = false;
  // Per node: first child, second child (0 for a leaf), symbol.
  std::vector<uint16_t> first, second;
  std::vector<uint8_t> symbol;
};

bool ReadCodeTree(StreamBits& bits, CodeTree* tree, const char** reason) {
  tree->present = bits.Read(1) != 0;
  if (!tree->present) return true;
  // Pending child slots to fill, most recent first: (node, which child).
  std::vector<std::pair<uint16_t, uint8_t>> pending;
  auto addNode = [&]() -> int {
    if (tree->symbol.size() >= kMaxCodeTreeNodes) return -1;
    const uint16_t index = static_cast<uint16_t>(tree->symbol.size());
    const bool inner = bits.Read(1) != 0;
    tree->first.push_back(0);
    tree->second.push_back(0);
    tree->symbol.push_back(inner ? 0 : static_cast<uint8_t>(bits.Read(8)));
    if (inner) {
      pending.emplace_back(index, 2);
      pending.emplace_back(index, 1);
    }
    return index;
  };
  if (addNode() < 0) return false;
  while (!pending.empty() && !bits.Ended()) {
    const auto [parent, which] = pending.back();
    pending.pop_back();
    const int child = addNode();
    if (child < 0) {
      *reason = kPackedDataBadCodeTreeText;
      return false;
    }
    (which == 1 ? tree->first : tree->second)[parent] = static_cast<uint16_t>(child);
  }
  return true;
}

uint8_t DecodeSymbol(StreamBits& bits, const CodeTree& tree) {
  if (!tree.present) return 0;
  uint32_t node = 0;
  // A tree of k nodes is at most k levels deep; each step reads one bit.
  while (tree.first[node] != 0 && !bits.Ended()) node = bits.Read(1) != 0 ? tree.first[node] : tree.second[node];
  return tree.symbol[node];
}

void SetBit(std::vector<uint8_t>& bits, uint64_t index) { bits[index >> 3] |= static_cast<uint8_t>(1u << (index & 7)); }

struct PackedContent {
  PackedHeader header;
  std::vector<int32_t> leafToCell, objectToClass, userIndex;
  std::vector<uint8_t> matrix;
  float bounds[6] = {};
  std::vector<uint32_t> nodes;  // three words per record
};

// Reads one leaf-to-cell or object-to-class table: a 5-bit width, then per
// entry a flag bit and, when it is set, the value (below `limit`).
bool ReadFlaggedTable(StreamBits& bits, uint32_t count, uint32_t limit, std::vector<int32_t>* out,
                      const char** reason) {
  const uint32_t w = bits.Read(5);
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (bits.Read(1) == 0) {
      (*out)[i] = -1;
      continue;
    }
    const uint32_t value = bits.Read(w);
    if (value >= limit) {
      *reason = kPackedDataBadEntryText;
      return false;
    }
    (*out)[i] = static_cast<int32_t>(value);
  }
  if (bits.Ended()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  return true;
}

bool ReadMatrix(StreamBits& bits, PackedContent* content, const char** reason) {
  const uint32_t columns = content->header.columns, rows = content->header.rows;
  CodeTree trees[3];
  for (CodeTree& tree : trees)
    if (!ReadCodeTree(bits, &tree, reason)) return false;
  if (bits.Ended()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  content->matrix.assign((uint64_t{rows} * columns + 7) / 8, 0);
  uint32_t side = 2;
  while (side < rows || side < columns) side <<= 1;
  struct Block {
    uint32_t x, y, side;
  };
  std::vector<Block> stack{{0, 0, side}};
  // A filled quadrant, clipped to the matrix: per row a run of bits, set a
  // byte at a time between its partial ends.
  auto fill = [&](uint32_t x, uint32_t y, uint32_t h) {
    const uint32_t xEnd = std::min<uint64_t>(columns, uint64_t{x} + h), yEnd = std::min<uint64_t>(rows, uint64_t{y} + h);
    if (x >= xEnd || y >= yEnd) return;  // a quadrant past the matrix's last column or row
    for (uint32_t r = y; r < yEnd; ++r) {
      uint64_t bit = x + uint64_t{r} * columns;
      const uint64_t end = xEnd + uint64_t{r} * columns;
      for (; bit < end && (bit & 7) != 0; ++bit) SetBit(content->matrix, bit);
      if (end - bit >= 8) {
        std::memset(content->matrix.data() + (bit >> 3), 0xFF, (end - bit) >> 3);
        bit += (end - bit) & ~uint64_t{7};
      }
      for (; bit < end; ++bit) SetBit(content->matrix, bit);
    }
  };
  while (!stack.empty()) {
    const Block block = stack.back();
    stack.pop_back();
    if (block.x >= columns || block.y >= rows) continue;
    if (block.side == 2) {
      const uint8_t s = DecodeSymbol(bits, trees[0]);
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t c = block.x + (k & 1), r = block.y + (k >> 1);
        // Bits beyond the last column or row lie outside the matrix.
        if ((s >> k) & 1u && c < columns && r < rows) SetBit(content->matrix, c + uint64_t{r} * columns);
      }
      continue;
    }
    uint32_t s = DecodeSymbol(bits, trees[block.side == 4 ? 1 : 2]);
    const uint32_t h = block.side / 2;
    // Quadrants that start past the matrix are skipped when popped; x + h
    // cannot wrap, since the square's side is at most 2^28.
    const uint32_t qx[4] = {block.x + h, block.x, block.x + h, block.x};
    const uint32_t qy[4] = {block.y + h, block.y + h, block.y, block.y};
    uint32_t digits[4];
    for (uint32_t& d : digits) {
      d = s % 3;
      s /= 3;
    }
    for (int q = 0; q < 4; ++q)
      if (digits[q] == 1) fill(qx[q], qy[q], h);
    // Depth first in digit order: the first quadrant to decode goes on top.
    for (int q = 3; q >= 0; --q)
      if (digits[q] == 2) stack.push_back({qx[q], qy[q], h});
    if (bits.Ended()) break;
  }
  if (bits.Ended()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  return true;
}

// The sizes of the expanded container, in the order its chunks are written.
struct ExpandedLayout {
  uint32_t treeNodes = 0, leaves = 0, rowWords = 0;
  uint32_t codeBytes = 0, splitBytes = 0, leafRowBytes = 0, rowBytes = 0, userBytes = 0;
  uint32_t topAt = 0, tileTableAt = 0, tileAt = 0, tileSize = 0, usersAt = 0, total = 0;
  std::vector<uint32_t> order;  // record indices in tree order
};

uint32_t Pad(uint64_t bytes) { return static_cast<uint32_t>((bytes + kChunkAlignment - 1) & ~uint64_t{kChunkAlignment - 1}); }

bool Decode(const uint8_t* bytes, size_t byteCount, PackedContent* content, ExpandedLayout* layout,
            const char** reason) {
  StreamBits bits(bytes, byteCount);
  PackedHeader& h = content->header;
  if (!ReadHeader(bits, &h)) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  if (h.classCount != h.objectCount) {
    *reason = kPackedDataClassCountText;
    return false;
  }
  // The expanded form holds rows, row width and object count in 16-bit
  // fields.
  if (h.rows > 0xFFFFu || h.objectCount > 0xFFFFu) {
    *reason = kPackedDataTooLargeText;
    return false;
  }
  if (uint64_t{h.rows} * h.columns > kMaxPackedMatrixBits) {
    *reason = kPackedDataTooLargeText;
    return false;
  }
  layout->rowWords = (h.objectCount + 31) / 32;
  // An upper bound of the output from the counts alone, before anything is
  // allocated: the tree cannot exceed nodeCount nodes.
  const uint64_t n = h.nodeCount;
  const uint64_t bound = kContainerHeaderBytes + 240 + 16 + kTileRecordHeaderBytes + Pad((n / 16 + 1 + n / 4096 + n / 64 + 16) * 4) +
                         Pad(n * 4) + Pad(n * 4) + Pad(uint64_t{h.rows} * layout->rowWords * 4) +
                         Pad(uint64_t{h.objectCount} * 4);
  if (bound > kMaxExpandedContainerBytes) {
    *reason = kPackedDataTooLargeText;
    return false;
  }

  // What the remaining bits can hold at the least: a flag bit per table
  // entry, 33 bits per node record, 192 bits of bounds.
  const uint64_t remaining = bits.Remaining();
  if (uint64_t{h.leafCellCount} + h.classCount + 192 + 33 * (uint64_t{h.nodeCount} + h.extraNodeCount) > remaining) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  if (!ReadFlaggedTable(bits, h.leafCellCount, h.rows, &content->leafToCell, reason)) return false;
  if (!ReadFlaggedTable(bits, h.classCount, h.columns, &content->objectToClass, reason)) return false;
  const uint32_t userWidth = bits.Read(6);
  if (userWidth > 32) {
    *reason = kPackedDataBadWidthText;
    return false;
  }
  if (uint64_t{userWidth} * h.objectCount > bits.Remaining()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  content->userIndex.resize(h.objectCount);
  for (uint32_t i = 0; i < h.objectCount; ++i) content->userIndex[i] = static_cast<int32_t>(bits.Read(userWidth));
  if (uint64_t{h.rows} * h.columns > 0 && !ReadMatrix(bits, content, reason)) return false;
  for (float& b : content->bounds) {
    const uint32_t word = bits.Read(32);
    std::memcpy(&b, &word, 4);
  }
  if (bits.Ended() || 33 * (uint64_t{h.nodeCount} + h.extraNodeCount) > bits.Remaining()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }
  content->nodes.resize(uint64_t{h.nodeCount} * 3);
  for (uint64_t k = 0; k < uint64_t{h.nodeCount} + h.extraNodeCount; ++k) {
    uint32_t w0, w1, w2 = 0;
    if (bits.Read(1) != 0) {
      w0 = 0xc0000000u;
      w1 = bits.Read(32);
    } else {
      w0 = bits.Read(32) & 0x3FFFFFFFu;
      w1 = bits.Read(32);
      w0 |= bits.Read(1) << 30;
      w0 |= bits.Read(1) << 31;
      w2 = bits.Read(32);
    }
    if (k < h.nodeCount) {
      content->nodes[k * 3] = w0;
      content->nodes[k * 3 + 1] = w1;
      content->nodes[k * 3 + 2] = w2;
    }
  }
  if (bits.Ended()) {
    *reason = kPackedDataEndsEarlyText;
    return false;
  }

  // Breadth first from record 0; a child past the records or reached a
  // second time refuses the data, so the queue never holds more than
  // nodeCount entries and the walk ends.
  if (h.nodeCount > 0) {
    std::vector<uint8_t> reached(h.nodeCount, 0);
    layout->order.reserve(h.nodeCount);
    layout->order.push_back(0);
    reached[0] = 1;
    for (size_t head = 0; head < layout->order.size(); ++head) {
      const uint32_t record = layout->order[head];
      const uint32_t w0 = content->nodes[uint64_t{record} * 3], w1 = content->nodes[uint64_t{record} * 3 + 1];
      if ((w0 >> 30) == 3) {
        if (w1 >= h.leafCellCount) {
          *reason = kPackedDataBadEntryText;
          return false;
        }
        ++layout->leaves;
        continue;
      }
      for (const uint32_t child : {w0 & 0x3FFFFFFFu, w1}) {
        if (child >= h.nodeCount || reached[child]) {
          *reason = kPackedDataBadNodeText;
          return false;
        }
        reached[child] = 1;
        layout->order.push_back(child);
      }
    }
  }
  layout->treeNodes = static_cast<uint32_t>(layout->order.size());

  const uint32_t treeNodes = layout->treeNodes;
  layout->codeBytes = treeNodes == 0 ? 0 : (NodeCodeWords(treeNodes) + NodeCodeDirectoryWords(treeNodes)) * 4;
  layout->splitBytes = treeNodes * 4;
  layout->leafRowBytes = layout->leaves * 4;
  layout->rowBytes = h.rows * layout->rowWords * 4;
  layout->userBytes = h.objectCount * 4;
  layout->topAt = kContainerHeaderBytes;
  layout->tileTableAt = layout->topAt + kTopSectionHeaderBytes + 16;
  layout->tileAt = layout->tileTableAt + 16;
  layout->tileSize = kTileRecordHeaderBytes + Pad(layout->codeBytes) + Pad(layout->splitBytes) +
                     Pad(layout->leafRowBytes) + Pad(layout->rowBytes);
  layout->usersAt = layout->tileAt + layout->tileSize;
  layout->total = layout->usersAt + Pad(layout->userBytes);
  return true;
}

void Put(uint8_t* out, uint64_t at, uint32_t value) { std::memcpy(out + at, &value, 4); }

void Write(const PackedContent& content, const ExpandedLayout& layout, uint8_t* out) {
  std::memset(out, 0, layout.total);
  const PackedHeader& h = content.header;
  Put(out, 0, kContainerMagic | kWrittenContainerVersion);
  Put(out, 4, layout.total);
  Put(out, 8, layout.topAt);
  Put(out, 12, layout.tileTableAt);
  if (layout.userBytes > 0) Put(out, 16, layout.usersAt);

  // The top section: the level's bounds and a top tree of one leaf, the
  // single tile slot.
  const uint32_t top = layout.topAt;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(out + top + k * 4, &content.bounds[k], 4);
    std::memcpy(out + top + 16 + k * 4, &content.bounds[3 + k], 4);
  }
  Put(out, top + 12, 1);
  Put(out, top + 28, kTopSectionHeaderBytes);
  Put(out, top + 32, kTopSectionHeaderBytes + 16);
  Put(out, top + 36, 1);
  Put(out, top + 40, 1);
  Put(out, top + 44, h.objectCount);
  Put(out, top + kTopSectionHeaderBytes, 3);
  Put(out, layout.tileTableAt, layout.tileAt);

  // The tile record.
  const uint32_t tile = layout.tileAt;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(out + tile + k * 4, &content.bounds[k], 4);
    std::memcpy(out + tile + 16 + k * 4, &content.bounds[3 + k], 4);
  }
  Put(out, tile + 12, layout.treeNodes);
  Put(out, tile + 36, (layout.tileSize << 8) | 9u);
  Put(out, tile + 68, h.rows | (h.classCount << 16));
  uint32_t at = kTileRecordHeaderBytes;
  auto chunk = [&](uint32_t field, uint32_t bytes) -> uint8_t* {
    if (bytes == 0) return nullptr;
    Put(out, tile + field, at);
    uint8_t* where = out + tile + at;
    at += Pad(bytes);
    return where;
  };
  if (uint8_t* codes = chunk(28, layout.codeBytes)) {
    std::vector<uint8_t> kinds(layout.treeNodes);
    for (uint32_t i = 0; i < layout.treeNodes; ++i) kinds[i] = static_cast<uint8_t>(content.nodes[uint64_t{layout.order[i]} * 3] >> 30);
    WriteNodeCodesWithDirectory(kinds.data(), layout.treeNodes, reinterpret_cast<uint32_t*>(codes));
  }
  if (uint8_t* splits = chunk(60, layout.splitBytes))
    for (uint32_t i = 0; i < layout.treeNodes; ++i) Put(splits, uint64_t{i} * 4, content.nodes[uint64_t{layout.order[i]} * 3 + 2]);
  if (uint8_t* leafRows = chunk(72, layout.leafRowBytes)) {
    uint32_t leaf = 0;
    for (uint32_t i = 0; i < layout.treeNodes; ++i) {
      const uint32_t record = layout.order[i];
      if ((content.nodes[uint64_t{record} * 3] >> 30) != 3) continue;
      Put(leafRows, uint64_t{leaf++} * 4, static_cast<uint32_t>(content.leafToCell[content.nodes[uint64_t{record} * 3 + 1]]));
    }
  }
  if (uint8_t* rows = chunk(76, layout.rowBytes)) {
    for (uint32_t r = 0; r < h.rows; ++r) {
      uint8_t* row = rows + uint64_t{r} * layout.rowWords * 4;
      for (uint32_t j = 0; j < h.objectCount; ++j) {
        const int32_t c = content.objectToClass[j];
        if (c < 0) continue;
        const uint64_t bit = static_cast<uint64_t>(c) + uint64_t{r} * h.columns;
        if ((content.matrix[bit >> 3] >> (bit & 7)) & 1u) row[j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
      }
    }
  }
  for (uint32_t i = 0; i < h.objectCount; ++i) Put(out, layout.usersAt + uint64_t{i} * 4, static_cast<uint32_t>(content.userIndex[i]));
}

}  // namespace

bool IsPackedVisibilityStream(const uint8_t* bytes, size_t byteCount) {
  if (bytes == nullptr) return false;
  StreamBits bits(bytes, byteCount);
  PackedHeader header;
  return ReadHeader(bits, &header);
}

size_t MeasurePackedExpansion(const uint8_t* bytes, size_t byteCount, const char** reason) {
  PackedContent content;
  ExpandedLayout layout;
  const char* why = nullptr;
  if (!Decode(bytes, byteCount, &content, &layout, &why)) {
    if (reason != nullptr) *reason = why;
    return 0;
  }
  return layout.total;
}

bool ExpandPackedVisibilityStream(const uint8_t* bytes, size_t byteCount, uint8_t* out, size_t outSize,
                                  const char** reason) {
  PackedContent content;
  ExpandedLayout layout;
  const char* why = nullptr;
  if (!Decode(bytes, byteCount, &content, &layout, &why)) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  if (layout.total != outSize) {
    if (reason != nullptr) *reason = kPackedDataTooLargeText;
    return false;
  }
  Write(content, layout, out);
  return true;
}

}  // namespace orrery
