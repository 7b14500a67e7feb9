/*
 * Turns a PackedVisibilityContent into one continuous bit stream: a header of counts, the flagged
 * tables, the user indices, the matrix, the bounds and the node records. Sections follow each
 * other without byte alignment, so a width or order changed here shifts everything after it. The
 * matrix is walked twice: the first walk collects the symbols each of the three code trees needs,
 * the second writes their codes once the trees are in the stream. Both walks must give the same
 * sequence, so the content must not change between them.
 */
#include "content/PackedVisibilityWriter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::content {

// A fresh zero byte is added only when bitCount reaches a byte boundary, so the unused high bits
// of the last byte stay 0. A width of 0 writes nothing; widths above 32 would shift out of range.
void PackedBitWriter::Write(uint32_t value, uint32_t bits) {
  for (uint32_t k = 0; k < bits; ++k, ++bitCount) {
    if ((bitCount & 7) == 0) bytes.push_back(0);
    if ((value >> k) & 1u) bytes.back() |= static_cast<uint8_t>(1u << (bitCount & 7));
  }
}

// Unchecked: the caller keeps column and row in range and the matrix already sized.
bool MatrixBit(const PackedVisibilityContent& content, uint32_t column, uint32_t row) {
  // Widened to 64 bits before multiplying, so large matrices do not wrap. With 3 columns, column 1
  // of row 2 is bit 7: byte 0, mask 0x80.
  const uint64_t bit = column + uint64_t{row} * content.columns;
  return (content.matrix[bit >> 3] >> (bit & 7)) & 1u;
}

// Set columns and rows first: the position depends on columns, and the first call sizes the whole
// matrix (3 x 3 bits take 2 bytes).
void SetMatrixBit(PackedVisibilityContent* content, uint32_t column, uint32_t row) {
  const uint64_t bit = column + uint64_t{row} * content->columns;
  if (content->matrix.size() < (uint64_t{content->rows} * content->columns + 7) / 8)
    content->matrix.resize((uint64_t{content->rows} * content->columns + 7) / 8, 0);
  content->matrix[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
}

namespace {

// Bits needed for the value: 0 gives 0, 5 gives 3, 8 gives 4. Testing w < 32 first avoids an
// undefined shift by 32.
uint32_t WidthOf(uint32_t value) {
  uint32_t w = 0;
  while (w < 32 && (value >> w) != 0) ++w;
  return w;
}

// The matrix as a quadtree of blocks: a side-2 block is one symbol of its
// four bits, a larger block one symbol of four base-3 digits (0 empty, 1
// full, 2 decoded as a block), each quadrant clipped to the matrix.
class MatrixEncoder {
 public:
  explicit MatrixEncoder(const PackedVisibilityContent& content) : content_(content) {}

  // Visits the blocks in the order the reader decodes them, handing each
  // (tree, symbol) to `emit`.
  template <typename Emit>
  void Walk(Emit emit) const {
    // The root is the smallest power of two, at least 2, that covers both dimensions: 3 columns by
    // 5 rows start at side 8.
    uint32_t side = 2;
    while (side < content_.rows || side < content_.columns) side <<= 1;
    struct Block {
      uint32_t x, y, side;
    };
    std::vector<Block> stack{{0, 0, side}};
    while (!stack.empty()) {
      const Block b = stack.back();
      stack.pop_back();
      if (b.x >= content_.columns || b.y >= content_.rows) continue;
      if (b.side == 2) {
        uint32_t s = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t c = b.x + (k & 1), r = b.y + (k >> 1);
          if (c < content_.columns && r < content_.rows && MatrixBit(content_, c, r)) s |= 1u << k;
        }
        emit(0, s);
        continue;
      }
      const uint32_t h = b.side / 2;
      // Quadrant 0 is the one at high x and high y, quadrant 3 the one at the block's origin.
      const uint32_t qx[4] = {b.x + h, b.x, b.x + h, b.x};
      const uint32_t qy[4] = {b.y + h, b.y + h, b.y, b.y};
      uint32_t digits[4];
      for (int q = 0; q < 4; ++q) digits[q] = Classify(qx[q], qy[q], h);
      // Digits 1, 0, 0, 2 give 1 + 54 = 55. The largest symbol is 80, which fits the 8 bits a tree
      // leaf stores.
      emit(b.side == 4 ? 1 : 2, digits[0] + 3 * digits[1] + 9 * digits[2] + 27 * digits[3]);
      // Pushed in reverse so that quadrant 0 is popped first, and its whole subtree is emitted
      // before quadrant 1.
      for (int q = 3; q >= 0; --q)
        if (digits[q] == 2) stack.push_back({qx[q], qy[q], h});
    }
  }

 private:
  // 0 when the clipped quadrant holds no set bit (or lies outside), 1 when
  // every bit inside the matrix is set, 2 otherwise.
  uint32_t Classify(uint32_t x, uint32_t y, uint32_t h) const {
    const uint32_t xEnd = std::min(content_.columns, x + h), yEnd = std::min(content_.rows, y + h);
    if (x >= xEnd || y >= yEnd) return 0;
    bool any = false, all = true;
    for (uint32_t r = y; r < yEnd; ++r)
      for (uint32_t c = x; c < xEnd; ++c) {
        const bool bit = MatrixBit(content_, c, r);
        any |= bit;
        all &= bit;
      }
    return !any ? 0 : all ? 1 : 2;
  }
  const PackedVisibilityContent& content_;
};

// A code tree over the symbols used, balanced by halving the sorted set:
// the path to a symbol is 1 for the first child, 0 for the second.
struct CodeTreeWriter {
  std::vector<uint32_t> symbols;  // sorted, distinct
  std::map<uint32_t, std::vector<uint8_t>> paths;

  void Build(const std::set<uint32_t>& used) {
    symbols.assign(used.begin(), used.end());
    if (!symbols.empty()) Assign(0, symbols.size(), {});
  }
  // Symbols {3, 7, 9} get the paths 1, 01 and 00. A lone symbol gets an empty path, so its
  // occurrences cost no bits.
  void Assign(size_t from, size_t to, std::vector<uint8_t> path) {
    if (to - from == 1) {
      paths[symbols[from]] = path;
      return;
    }
    const size_t middle = from + (to - from) / 2;
    path.push_back(1);
    Assign(from, middle, path);
    path.back() = 0;
    Assign(middle, to, path);
  }
  // Preorder: 1 for an inner node, 0 and the symbol for a leaf. It must split at the same middle
  // as Assign, or the paths would lead to other symbols.
  void WriteTree(PackedBitWriter& out, size_t from, size_t to) const {
    if (to - from == 1) {
      out.Write(0, 1);
      out.Write(symbols[from], 8);
      return;
    }
    out.Write(1, 1);
    const size_t middle = from + (to - from) / 2;
    WriteTree(out, from, middle);
    WriteTree(out, middle, to);
  }
  void Write(PackedBitWriter& out) const {
    // A tree without symbols is just this 0 bit.
    out.Write(symbols.empty() ? 0 : 1, 1);
    if (!symbols.empty()) WriteTree(out, 0, symbols.size());
  }
  void WriteSymbol(PackedBitWriter& out, uint32_t symbol) const {
    // at() throws for a symbol that Build was not given.
    for (uint8_t bit : paths.at(symbol)) out.Write(bit, 1);
  }
};

void WriteFlaggedTable(PackedBitWriter& out, const std::vector<int32_t>& values) {
  uint32_t largest = 0;
  for (int32_t v : values)
    if (v >= 0) largest = std::max(largest, static_cast<uint32_t>(v));
  const uint32_t w = WidthOf(largest);
  // Non-negative int32 values need at most 31 bits, so 5 bits hold the width. The table {0, 2, -1}
  // has width 2 and takes 3 + 3 + 1 bits after it.
  out.Write(w, 5);
  for (int32_t v : values) {
    out.Write(v >= 0 ? 1 : 0, 1);
    if (v >= 0) out.Write(static_cast<uint32_t>(v), w);
  }
}

void WriteNode(PackedBitWriter& out, const PackedVisibilityNode& node) {
  if (node.leaf) {
    out.Write(1, 1);
    out.Write(node.value, 32);
    return;
  }
  out.Write(0, 1);
  // The top two bits of this word are always written as 0.
  out.Write(node.firstChild & 0x3FFFFFFFu, 32);
  out.Write(node.secondChild, 32);
  // The axis goes out low bit first: axis 2 is 0, then 1.
  out.Write(node.kind & 1u, 1);
  out.Write((node.kind >> 1) & 1u, 1);
  out.Write(node.splitWord, 32);
}

}  // namespace

std::vector<uint8_t> WritePackedVisibilityStream(const PackedVisibilityContent& content) {
  PackedBitWriter out;
  out.Write(kPackedMagic, 32);
  out.Write(kPackedVersion, 16);
  const uint32_t objects = static_cast<uint32_t>(content.objectClass.size());
  const uint32_t leafCells = static_cast<uint32_t>(content.leafCell.size());
  // One width serves all four counts; its 5-bit field requires each of them to be below 2^31.
  const uint32_t w = WidthOf(std::max({content.columns, content.rows, objects, leafCells}));
  out.Write(w, 5);
  out.Write(content.columns, w);
  out.Write(content.rows, w);
  out.Write(objects, w);
  out.Write(leafCells, w);
  out.Write(objects, 32);
  out.Write(static_cast<uint32_t>(content.nodes.size()), 32);
  out.Write(0, 32);
  out.Write(static_cast<uint32_t>(content.extraNodes.size()), 32);
  WriteFlaggedTable(out, content.leafCell);
  WriteFlaggedTable(out, content.objectClass);
  uint32_t largestUser = 0;
  for (uint32_t u : content.userIndex) largestUser = std::max(largestUser, u);
  const uint32_t userWidth = WidthOf(largestUser);
  // User indices may use all 32 bits, and a width of 32 needs a 6-bit field.
  out.Write(userWidth, 6);
  // Objects without a user index get 0; surplus indices are not written.
  for (uint32_t i = 0; i < objects; ++i) out.Write(i < content.userIndex.size() ? content.userIndex[i] : 0, userWidth);
  // An empty matrix leaves no trace here, not even the three tree presence bits.
  if (uint64_t{content.rows} * content.columns > 0) {
    const MatrixEncoder encoder(content);
    std::set<uint32_t> used[3];
    encoder.Walk([&](int tree, uint32_t symbol) { used[tree].insert(symbol); });
    CodeTreeWriter trees[3];
    for (int t = 0; t < 3; ++t) {
      trees[t].Build(used[t]);
      trees[t].Write(out);
    }
    encoder.Walk([&](int tree, uint32_t symbol) { trees[tree].WriteSymbol(out, symbol); });
  }
  for (int k = 0; k < 3; ++k) {
    uint32_t word;
    // Copies the float's bit pattern unconverted: 1.0f is written as 0x3F800000.
    std::memcpy(&word, &content.boundsMin[k], 4);
    out.Write(word, 32);
  }
  for (int k = 0; k < 3; ++k) {
    uint32_t word;
    std::memcpy(&word, &content.boundsMax[k], 4);
    out.Write(word, 32);
  }
  for (const PackedVisibilityNode& node : content.nodes) WriteNode(out, node);
  for (const PackedVisibilityNode& node : content.extraNodes) WriteNode(out, node);
  return out.bytes;
}

}  // namespace orrery::content
