#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "content/PackedVisibilityWriter.h"
#include "visibility/VisibilityNames.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"

namespace orrery::packed_expansion_tests {
namespace {

using content::PackedVisibilityContent;
using content::PackedVisibilityNode;

// The test's own bit writer, from the stream's description: bytes in order,
// bits of a byte from bit 0, values least significant bit first.
struct Bits {
  std::vector<uint8_t> bytes;
  uint64_t count = 0;
  Bits& Put(uint64_t value, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k, ++count) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> k) & 1) bytes.back() |= static_cast<uint8_t>(1u << (count % 8));
    }
    return *this;
  }
  Bits& PutFloat(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return Put(w, 32);
  }
};

uint32_t Word(const uint8_t* base, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, base + at, 4);
  return v;
}

// Header: W = 3, the counts, objectCount, nodeCount, reserved, extra.
Bits Header(uint32_t columns, uint32_t rows, uint32_t objects, uint32_t leafCells, uint32_t nodes) {
  Bits b;
  b.Put(0xbaadc0de, 32).Put(5, 16).Put(3, 5).Put(columns, 3).Put(rows, 3).Put(objects, 3).Put(leafCells, 3);
  b.Put(objects, 32).Put(nodes, 32).Put(0xFFFFFFFF, 32).Put(0, 32);
  return b;
}

struct Block {
  Block(const std::vector<uint8_t>& bytes, const char** reason = nullptr)
      : data(CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr, reason)) {}
  ~Block() { DestroyBakedVisibilityData(data, nullptr); }
  BakedVisibilityData* data;
  const uint8_t* Bytes() const { return ContainerBytes(data); }
  const uint8_t* Tile() const { return Bytes() + Word(Bytes(), Word(Bytes(), 12)); }
  uint32_t RowWord(uint32_t row, uint32_t word) const {
    const uint32_t width = Word(Tile(), 68) >> 16;
    return Word(Tile(), Word(Tile(), 76) + (row * ((width + 31) / 32) + word) * 4);
  }
};

TEST(PackedExpansion, ZeroRowsReadNoCodeTreesAndNoMatrix) {
  // Columns 3, rows 0, 2 objects of classes 0 and none, one leaf-cell entry
  // (none), user indices 5 and 9 in 4 bits; then straight to the bounds: a
  // reader that took code-tree bits here would misread them.
  Bits b = Header(3, 0, 2, 1, 1);
  b.Put(0, 5).Put(0, 1);                       // leaf-to-cell: width 0, entry -1
  b.Put(1, 5).Put(1, 1).Put(0, 1).Put(0, 1);   // classes: width 1, 0, -1
  b.Put(4, 6).Put(5, 4).Put(9, 4);             // user indices
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) b.PutFloat(v);
  b.Put(1, 1).Put(0, 32);                      // one leaf record, leaf-cell entry 0
  const char* reason = "unset";
  Block block(b.bytes, &reason);
  ASSERT_NE(block.data, nullptr) << reason;
  EXPECT_EQ(GetObjectCount(block.data), 2);
  EXPECT_EQ(GetObjectUserIndex(block.data, 0), 5);
  EXPECT_EQ(GetObjectUserIndex(block.data, 1), 9);
  float bounds[6];
  std::memcpy(bounds, block.Tile(), 12);
  std::memcpy(bounds + 3, block.Tile() + 16, 12);
  EXPECT_EQ(std::vector<float>(bounds, bounds + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Word(block.Tile(), 68), 0u | (2u << 16));
  EXPECT_EQ(Word(block.Tile(), 76), 0u) << "no rows";
  // The one leaf's row is the leaf-to-cell entry: none.
  EXPECT_EQ(static_cast<int32_t>(Word(block.Tile(), Word(block.Tile(), 72))), -1);
}

// A 3 x 3 matrix under a 4 x 4 square: the root (side 4) has one symbol of
// digits for quadrants (2,2), (0,2), (2,0), (0,0): fill, decode, decode,
// empty. The fill is clipped to bit (2,2); block (0,2)'s symbol 0b1111 also
// sets (0,3) and (1,3), which lie outside and are ignored; block (2,0)'s
// symbol 0b0101 sets (2,0) and (2,1).
Bits ThreeByThree(uint32_t rootDigits) {
  Bits b = Header(3, 3, 3, 3, 5);
  b.Put(2, 5);
  for (uint32_t v : {0u, 1u, 2u}) b.Put(1, 1).Put(v, 2);  // leaf cells 0, 1, 2
  b.Put(2, 5);
  for (uint32_t v : {0u, 1u, 2u}) b.Put(1, 1).Put(v, 2);  // classes 0, 1, 2
  b.Put(0, 6);                                            // user indices all 0
  // Side-2 tree: inner root, first leaf 15, second leaf 5.
  b.Put(1, 1).Put(1, 1).Put(0, 1).Put(15, 8).Put(0, 1).Put(5, 8);
  // Side-4 tree: a single leaf, the root's symbol (decoded with no bits).
  b.Put(1, 1).Put(0, 1).Put(rootDigits, 8);
  b.Put(0, 1);  // larger blocks: absent
  b.Put(1, 1);  // block (0,2): path 1 = symbol 15
  b.Put(0, 1);  // block (2,0): path 0 = symbol 5
  for (float v : {0.0f, 0.0f, 0.0f, 3.0f, 3.0f, 3.0f}) b.PutFloat(v);
  // Tree: root inner (x) with first child record 2 (a leaf, entry 2) and
  // second child record 1, inner (y) with leaves 3 (entry 0) and 4 (entry 1).
  auto inner = [&](uint32_t first, uint32_t second, uint32_t kind) {
    b.Put(0, 1).Put(first, 32).Put(second, 32).Put(kind & 1, 1).Put(kind >> 1, 1).Put(0x3F000000u + kind, 32);
  };
  inner(2, 1, 0);
  inner(3, 4, 1);
  b.Put(1, 1).Put(2, 32);
  b.Put(1, 1).Put(0, 32);
  b.Put(1, 1).Put(1, 32);
  return b;
}

TEST(PackedExpansion, ThreeByThreeMatrixUnderAFourByFourSquare) {
  const char* reason = "unset";
  Block block(ThreeByThree(1 + 3 * 2 + 9 * 2).bytes, &reason);
  ASSERT_NE(block.data, nullptr) << reason;
  // Matrix bits set: (2,2) (0,2) (1,2) (2,0) (2,1); object j has class j,
  // so row r holds the matrix's row r.
  EXPECT_EQ(block.RowWord(0, 0), 0b100u);
  EXPECT_EQ(block.RowWord(1, 0), 0b100u);
  EXPECT_EQ(block.RowWord(2, 0), 0b111u);
}

TEST(PackedExpansion, FillDigitsOfQuadrantsPastTheMatrixFillNothing) {
  // One row of three columns under a 4 x 4 square, the root's four digits
  // all "fill": quadrants (2,2) and (0,2) lie below the only row.
  Bits b = Header(3, 1, 3, 1, 1);
  b.Put(0, 5).Put(1, 1);                                      // leaf cells: row 0
  b.Put(2, 5);
  for (uint32_t v : {0u, 1u, 2u}) b.Put(1, 1).Put(v, 2);     // classes 0, 1, 2
  b.Put(0, 6);
  b.Put(0, 1).Put(1, 1).Put(0, 1).Put(1 + 3 + 9 + 27, 8).Put(0, 1);
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}) b.PutFloat(v);
  b.Put(1, 1).Put(0, 32);
  const char* reason = "unset";
  Block block(b.bytes, &reason);
  ASSERT_NE(block.data, nullptr) << reason;
  EXPECT_EQ(block.RowWord(0, 0), 0b111u);
}

TEST(PackedExpansion, ExpandedContainerFieldByField) {
  const std::vector<uint8_t> stream = ThreeByThree(1 + 3 * 2 + 9 * 2).bytes;
  const size_t measured = MeasurePackedExpansion(stream.data(), stream.size(), nullptr);
  Block block(stream);
  ASSERT_NE(block.data, nullptr);
  const uint8_t* c = block.Bytes();
  EXPECT_EQ(measured, ContainerSize(block.data)) << "the size run and the content run agree";
  // Header: magic and version, size, top section, tile table, object users;
  // everything else 0.
  EXPECT_EQ(Word(c, 0), 0xd6000005u);
  EXPECT_EQ(Word(c, 8), 64u);
  const uint32_t top = 64, tileTable = 64 + 240, tile = tileTable + 16;
  EXPECT_EQ(Word(c, 12), tileTable);
  for (uint32_t at = 20; at < 64; at += 4) EXPECT_EQ(Word(c, at), 0u) << at;
  // Top section.
  EXPECT_EQ(Word(c, top + 12), 1u);
  EXPECT_EQ(Word(c, top + 28), 224u);
  EXPECT_EQ(Word(c, top + 32), 240u);
  EXPECT_EQ(Word(c, top + 36), 1u);
  EXPECT_EQ(Word(c, top + 40), 1u);
  EXPECT_EQ(Word(c, top + 44), 3u);
  for (uint32_t at = 48; at < 224; at += 4) EXPECT_EQ(Word(c, top + at), 0u) << "top " << at;
  EXPECT_EQ(Word(c, top + 224), 3u) << "one leaf code";
  float v;
  std::memcpy(&v, c + top + 16, 4);
  EXPECT_EQ(v, 3.0f);
  EXPECT_EQ(Word(c, tileTable), tile);
  // Tile record.
  EXPECT_EQ(Word(c, tile + 12), 5u);
  const uint32_t tileSize = Word(c, tile + 36) >> 8;
  EXPECT_EQ(Word(c, tile + 36) & 0xFF, 9u);
  EXPECT_EQ(Word(c, 16), tile + tileSize) << "user indices follow the tile";
  EXPECT_EQ(Word(c, tile + 32), 0u);
  EXPECT_EQ(Word(c, tile + 40), 0u);
  for (uint32_t at : {44u, 48u, 52u, 56u, 64u, 80u, 84u, 88u, 92u}) EXPECT_EQ(Word(c, tile + at), 0u) << "tile " << at;
  EXPECT_EQ(Word(c, tile + 68), 3u | (3u << 16));
  // Chunks in order: codes (1 word), split values (5), leaf rows (3), rows (3).
  EXPECT_EQ(Word(c, tile + 28), 96u);
  EXPECT_EQ(Word(c, tile + 60), 112u);
  EXPECT_EQ(Word(c, tile + 72), 144u);
  EXPECT_EQ(Word(c, tile + 76), 160u);
  EXPECT_EQ(tileSize, 176u);
  // Breadth first, first child first: record 0 (x), 2 (leaf), 1 (y), 3, 4.
  EXPECT_EQ(Word(c, tile + 96), 0u | (3u << 2) | (1u << 4) | (3u << 6) | (3u << 8));
  const uint32_t splits[] = {0x3F000000u, 0, 0x3F000001u, 0, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Word(c, tile + 112 + i * 4), splits[i]) << i;
  // Leaves in tree order: record 2 (entry 2, cell 2), 3 (cell 0), 4 (cell 1).
  EXPECT_EQ(Word(c, tile + 144), 2u);
  EXPECT_EQ(Word(c, tile + 148), 0u);
  EXPECT_EQ(Word(c, tile + 152), 1u);
  EXPECT_EQ(GetGateCount(block.data), 0);
  EXPECT_EQ(Word(c, top + 72), 0u) << "no object bounds";
  EXPECT_EQ(ContainerSize(block.data), tile + tileSize + 16);
}

// Random matrices of awkward sizes through the content tool's encoder and
// the reader's decoder; the rows are computed here from the matrix.
struct MatrixSize {
  uint32_t rows, columns;
};

class PackedRoundTrip : public ::testing::TestWithParam<MatrixSize> {};

TEST_P(PackedRoundTrip, RowsAreTheMatrixRowsOfEachObjectsClass) {
  const auto [rows, columns] = GetParam();
  std::mt19937 random(rows * 1000 + columns);
  PackedVisibilityContent content;
  content.rows = rows;
  content.columns = columns;
  content.matrix.assign((uint64_t{rows} * columns + 7) / 8, 0);
  // Patches of ones and single bits, so that the quadtree uses fills, empty
  // quadrants and side-2 blocks alike.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c)
      if ((r / 5 + c / 7) % 3 == 0 || random() % 9 == 0) content::SetMatrixBit(&content, c, r);
  const uint32_t objects = 37;
  for (uint32_t j = 0; j < objects; ++j) {
    content.objectClass.push_back(j % 6 == 5 ? -1 : static_cast<int32_t>(random() % columns));
    content.userIndex.push_back(1000 + j);
  }
  for (uint32_t k = 0; k < 3; ++k) content.leafCell.push_back(static_cast<int32_t>(k % rows));
  content.nodes = {PackedVisibilityNode{false, 0, 1, 2, 2, 0}, PackedVisibilityNode{true, 0}, PackedVisibilityNode{true, 2}};
  const std::vector<uint8_t> stream = content::WritePackedVisibilityStream(content);
  const char* reason = "unset";
  Block block(stream, &reason);
  ASSERT_NE(block.data, nullptr) << reason;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t j = 0; j < objects; ++j) {
      const int32_t c = content.objectClass[j];
      const bool expected = c >= 0 && ((content.matrix[(c + uint64_t{r} * columns) / 8] >> ((c + r * columns) % 8)) & 1);
      ASSERT_EQ(((block.RowWord(r, j / 32) >> (j % 32)) & 1) != 0, expected) << "row " << r << " object " << j;
    }
  for (uint32_t j = 0; j < objects; ++j) EXPECT_EQ(GetObjectUserIndex(block.data, static_cast<int32_t>(j)), static_cast<int32_t>(1000 + j));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedRoundTrip,
                         ::testing::Values(MatrixSize{1, 1}, MatrixSize{3, 3}, MatrixSize{3, 5}, MatrixSize{5, 3}, MatrixSize{7, 30},
                                           MatrixSize{33, 17}, MatrixSize{100, 61}, MatrixSize{1, 129}, MatrixSize{250, 3}),
                         [](const auto& info) {
                           return "Rows" + std::to_string(info.param.rows) + "Columns" + std::to_string(info.param.columns);
                         });

class PackedTreeSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PackedTreeSizes, NodeCodesAndDirectoryInTreeOrder) {
  // A heap-shaped tree of n nodes (inner nodes first), its records stored
  // in a scrambled order so that only a breadth-first walk finds the order.
  const uint32_t n = GetParam();
  const uint32_t inner = (n - 1) / 2;
  std::mt19937 random(n);
  std::vector<uint32_t> recordOf(n);
  std::iota(recordOf.begin(), recordOf.end(), 0u);
  std::shuffle(recordOf.begin() + 1, recordOf.end(), random);
  PackedVisibilityContent content;
  content.rows = 4;
  content.columns = 2;
  content.matrix.assign(1, 0xA5);
  content.nodes.resize(n);
  std::vector<uint8_t> kinds(n, 3);
  uint32_t leaves = 0;
  for (uint32_t k = 0; k < n; ++k) {
    PackedVisibilityNode& node = content.nodes[recordOf[k]];
    if (k < inner) {
      kinds[k] = static_cast<uint8_t>(random() % 3);
      node = PackedVisibilityNode{false, 0, recordOf[2 * k + 1], recordOf[2 * k + 2], kinds[k], k};
    } else {
      node = PackedVisibilityNode{true, leaves++};
    }
  }
  for (uint32_t l = 0; l < leaves; ++l) content.leafCell.push_back(static_cast<int32_t>(l % 5) - 1);
  const std::vector<uint8_t> stream = content::WritePackedVisibilityStream(content);
  const char* reason = "unset";
  Block block(stream, &reason);
  ASSERT_NE(block.data, nullptr) << reason;
  const uint8_t* tile = block.Tile();
  ASSERT_EQ(Word(tile, 12), n);
  const auto* codes = reinterpret_cast<const uint32_t*>(tile + Word(tile, 28));
  std::vector<uint32_t> expected(NodeCodeWords(n) + NodeCodeDirectoryWords(n));
  WriteNodeCodesWithDirectory(kinds.data(), n, expected.data());
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + expected.size()), expected);
  uint32_t naive = 0;
  for (uint32_t i = 0; i < n; ++i) {
    naive += kinds[i] != 3;
    ASSERT_EQ(CountInnerCodes(codes, n, i), naive) << i;
  }
  const uint8_t* splits = tile + Word(tile, 60);
  const uint8_t* leafRows = tile + Word(tile, 72);
  for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(Word(splits, k * 4), k < inner ? k : 0u) << k;
  for (uint32_t l = 0; l < leaves; ++l) ASSERT_EQ(static_cast<int32_t>(Word(leafRows, l * 4)), static_cast<int32_t>(l % 5) - 1) << l;
}

INSTANTIATE_TEST_SUITE_P(Nodes, PackedTreeSizes,
                         ::testing::Values(1u, 15u, 17u, 255u, 257u, 4095u, 4097u, 65535u, 65537u, 70001u),
                         [](const auto& info) { return "Nodes" + std::to_string(info.param); });

// Corrupt packed data: named changes of a valid stream's contents, each
// refused with its reason.
struct PackedCorruption {
  const char* name;
  std::function<void(PackedVisibilityContent&)> change;
  const char* reason;
};

PackedVisibilityContent SmallContent() {
  PackedVisibilityContent content;
  content.rows = 3;
  content.columns = 4;
  content.matrix.assign(2, 0x5A);
  content.objectClass = {0, 3, -1, 2};
  content.userIndex = {4, 5, 6, 7};
  content.leafCell = {0, 2, -1};
  content.nodes = {PackedVisibilityNode{false, 0, 1, 2, 0, 0}, PackedVisibilityNode{false, 0, 3, 4, 1, 0},
                   PackedVisibilityNode{true, 0}, PackedVisibilityNode{true, 1}, PackedVisibilityNode{true, 2}};
  return content;
}

void PrintTo(const PackedCorruption& c, std::ostream* os) { *os << c.name; }

const PackedCorruption kPackedCorruptions[] = {
    {"ChildPastTheRecords", [](PackedVisibilityContent& c) { c.nodes[1].secondChild = 5; }, kPackedDataBadNodeText},
    {"ChildReachingTheRoot", [](PackedVisibilityContent& c) { c.nodes[1].secondChild = 0; }, kPackedDataBadNodeText},
    {"TwoParentsOfOneRecord", [](PackedVisibilityContent& c) { c.nodes[1].firstChild = 2; }, kPackedDataBadNodeText},
    {"LeafPastTheLeafCellTable", [](PackedVisibilityContent& c) { c.nodes[4].value = 3; }, kPackedDataBadEntryText},
    {"LeafCellPastTheRows", [](PackedVisibilityContent& c) { c.leafCell[1] = 3; }, kPackedDataBadEntryText},
    {"ClassPastTheColumns", [](PackedVisibilityContent& c) { c.objectClass[1] = 4; }, kPackedDataBadEntryText},
    {"TreeDeeperThanPointLocationGoes",
     [](PackedVisibilityContent& c) {
       // A chain of 41 inner nodes, each with a leaf beside it.
       c.nodes.clear();
       for (uint32_t k = 0; k < 41; ++k) c.nodes.push_back(PackedVisibilityNode{false, 0, 2 * k + 1, 2 * k + 2, 0, 0});
       for (auto& node : c.nodes) std::swap(node.firstChild, node.secondChild);
       c.nodes.resize(83, PackedVisibilityNode{true, 0});
       for (uint32_t k = 0; k < 41; ++k) {
         c.nodes[k].firstChild = 41 + k;  // a leaf
         c.nodes[k].secondChild = k + 1 <= 40 ? k + 1 : 82;
       }
     },
     kBakedDataBadTreeText},
};

class PackedCorruptions : public ::testing::TestWithParam<PackedCorruption> {};

TEST_P(PackedCorruptions, AreRefusedWithTheirReason) {
  PackedVisibilityContent content = SmallContent();
  {
    Block valid(content::WritePackedVisibilityStream(content));
    ASSERT_NE(valid.data, nullptr);
  }
  GetParam().change(content);
  const std::vector<uint8_t> stream = content::WritePackedVisibilityStream(content);
  const char* reason = nullptr;
  Block block(stream, &reason);
  EXPECT_EQ(block.data, nullptr);
  EXPECT_STREQ(reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedCorruptions, ::testing::ValuesIn(kPackedCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackedExpansion, ClassCountDifferentFromObjectCountIsRefused) {
  Bits b = Header(1, 1, 1, 1, 1);
  // Rewrite: the class count field (third W field) is 1 but the 32-bit
  // object count says 2.
  Bits c;
  c.Put(0xbaadc0de, 32).Put(5, 16).Put(3, 5).Put(1, 3).Put(1, 3).Put(1, 3).Put(1, 3).Put(2, 32).Put(1, 32).Put(0, 32).Put(0, 32);
  c.Put(0, 5).Put(1, 1).Put(0, 5).Put(1, 1).Put(0, 6);
  const char* reason = nullptr;
  Block block(c.bytes, &reason);
  EXPECT_EQ(block.data, nullptr);
  EXPECT_STREQ(reason, kPackedDataClassCountText);
  (void)b;
}

TEST(PackedExpansion, AskingForMoreThanTheLimitsIsRefusedBeforeReadingTables) {
  // A few bytes asking for a matrix of 65535 x 4096 bits, rows of 65535
  // objects, or more node records than the stream has bits for.
  struct Case {
    const char* name;
    uint32_t columns, rows, objects, nodes;
    const char* reason;
  } cases[] = {{"HugeMatrix", 4096, 65535, 1, 1, kPackedDataTooLargeText},
               {"HugeRows", 1, 65535, 65535, 1, kPackedDataTooLargeText},
               {"MoreRowsThanTheField", 1, 65536, 1, 1, kPackedDataTooLargeText},
               {"MoreNodesThanBits", 1, 1, 1, 1000000, kPackedDataEndsEarlyText}};
  for (const Case& c : cases) {
    Bits b;
    b.Put(0xbaadc0de, 32).Put(5, 16).Put(17, 5).Put(c.columns, 17).Put(c.rows, 17).Put(c.objects, 17).Put(1, 17);
    b.Put(c.objects, 32).Put(c.nodes, 32).Put(0, 32).Put(0, 32);
    b.Put(0, 64);
    const char* reason = nullptr;
    Block block(b.bytes, &reason);
    EXPECT_EQ(block.data, nullptr) << c.name;
    EXPECT_STREQ(reason, c.reason) << c.name;
  }
}

TEST(PackedExpansion, EveryShortenedStreamIsRefusedWithinItsBytes) {
  const std::vector<uint8_t> stream = content::WritePackedVisibilityStream(SmallContent());
  for (size_t length = 0; length < stream.size(); ++length) {
    auto* input = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
    std::memcpy(input, stream.data(), length);
    EXPECT_EQ(CreateBakedVisibilityData(input, length, nullptr), nullptr) << length;
    std::free(input);
  }
}

}  // namespace
}  // namespace orrery::packed_expansion_tests

#include <fstream>

#include <nlohmann/json.hpp>

#include "content/PackedVisibilityDescription.h"

namespace orrery::packed_expansion_tests {
namespace {

class PackedFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(PackedFixtures, ExpansionIsTheContainerTheDescriptionGivesInEitherByteOrder) {
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/" + GetParam() + ".json");
  const nlohmann::json d = nlohmann::json::parse(file);
  std::vector<uint8_t> stream, expected, swapped;
  std::string error;
  ASSERT_TRUE(content::GeneratePackedVisibilityStream(d, &stream, &error)) << error;
  ASSERT_TRUE(content::GenerateExpandedVisibilityContainer(d, false, &expected, &error)) << error;
  ASSERT_TRUE(content::GenerateExpandedVisibilityContainer(d, true, &swapped, &error)) << error;
  const char* reason = "unset";
  Block packed(stream, &reason);
  ASSERT_NE(packed.data, nullptr) << reason;
  ASSERT_EQ(ContainerSize(packed.data), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(packed.Bytes(), packed.Bytes() + expected.size()), expected);
  Block unpacked(swapped, &reason);
  ASSERT_NE(unpacked.data, nullptr) << reason;
  EXPECT_EQ(std::vector<uint8_t>(unpacked.Bytes(), unpacked.Bytes() + expected.size()), expected);

  // The accessors give the description's objects; rows are the matrix rows
  // of each object's class, read here from the description's strings.
  const nlohmann::json& objects = d["objects"];
  ASSERT_EQ(GetObjectCount(packed.data), static_cast<int32_t>(objects.size()));
  EXPECT_EQ(GetGateCount(packed.data), 0);
  for (size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(GetObjectUserIndex(packed.data, static_cast<int32_t>(i)), objects[i]["userIndex"].get<int32_t>());
  const nlohmann::json& matrix = d["matrix"];
  for (size_t r = 0; r < matrix.size(); ++r)
    for (size_t j = 0; j < objects.size(); ++j) {
      const int32_t c = objects[j]["class"].get<int32_t>();
      const bool set = c >= 0 && matrix[r].get<std::string>()[c] == '1';
      EXPECT_EQ(((packed.RowWord(static_cast<uint32_t>(r), static_cast<uint32_t>(j / 32)) >> (j % 32)) & 1) != 0, set)
          << "row " << r << " object " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PackedFixtures, ::testing::Values("packed_tree", "packed_square", "packed_no_rows"),
                         [](const auto& info) { return std::string(info.param); });

TEST(PackedFixtures, TreeIsStoredBreadthFirstWithItsSplitValuesAndLeafRows) {
  // packed_tree.json numbers its records depth first; the container holds
  // them breadth first: kinds 0, 1, 2, 3, 2, 3, 0, 3, 3, 3, 3 and the leaf
  // rows in that order (leaves 0, 3, 1, 2, 4, 5 of the description).
  std::ifstream file(std::string(ORRERY_VISIBILITY_FIXTURES) + "/packed_tree.json");
  std::vector<uint8_t> stream;
  std::string error;
  ASSERT_TRUE(content::GeneratePackedVisibilityStream(nlohmann::json::parse(file), &stream, &error)) << error;
  Block block(stream);
  ASSERT_NE(block.data, nullptr);
  const uint8_t* tile = block.Tile();
  ASSERT_EQ(Word(tile, 12), 11u);
  const auto* codes = reinterpret_cast<const uint32_t*>(tile + Word(tile, 28));
  const uint32_t kinds[] = {0, 1, 2, 3, 2, 3, 0, 3, 3, 3, 3};
  const float splits[] = {8, 4, 4, 0, 4, 0, 12, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(NodeCode(codes, i), kinds[i]) << "node " << i;
    float value;
    std::memcpy(&value, tile + Word(tile, 60) + i * 4, 4);
    EXPECT_EQ(value, splits[i]) << "node " << i;
  }
  const int32_t rows[] = {0, 6, 2, 5, 1, -1};
  for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(static_cast<int32_t>(Word(tile, Word(tile, 72) + j * 4)), rows[j]) << "leaf " << j;
}

}  // namespace
}  // namespace orrery::packed_expansion_tests

namespace orrery::packed_expansion_tests {
namespace {

struct RefusedPackedCase {
  const char* name;
  const char* description;
  const char* place;
};

void PrintTo(const RefusedPackedCase& c, std::ostream* os) { *os << c.name; }

const RefusedPackedCase kRefusedPacked[] = {
    {"MatrixRowOfTheWrongLength",
     R"({"bounds":{"min":[0,0,0],"max":[1,1,1]},"columns":3,"matrix":["101","10"],"leafCells":[0],"tree":{"leaf":0}})",
     "matrix[1]"},
    {"ClassPastTheColumns",
     R"({"bounds":{"min":[0,0,0],"max":[1,1,1]},"columns":2,"matrix":["10"],"objects":[{"class":2}],"leafCells":[0],"tree":{"leaf":0}})",
     "objects[0]"},
    {"LeafCellPastTheRows",
     R"({"bounds":{"min":[0,0,0],"max":[1,1,1]},"columns":2,"matrix":["10"],"leafCells":[1],"tree":{"leaf":0}})",
     "leafCells[0]"},
    {"LeafPastTheLeafCells",
     R"({"bounds":{"min":[0,0,0],"max":[1,1,1]},"columns":2,"matrix":["10"],"leafCells":[0],
        "tree":{"axis":0,"split":0.5,"first":{"leaf":0},"second":{"leaf":1}}})",
     "tree.second"},
    {"InnerNodeWithoutItsSplit",
     R"({"bounds":{"min":[0,0,0],"max":[1,1,1]},"columns":2,"matrix":["10"],"leafCells":[0],
        "tree":{"axis":0,"first":{"leaf":0},"second":{"leaf":0}}})",
     "tree"},
};

class RefusedPackedDescriptions : public ::testing::TestWithParam<RefusedPackedCase> {};

TEST_P(RefusedPackedDescriptions, NameThePlace) {
  std::vector<uint8_t> bytes;
  std::string error;
  const nlohmann::json d = nlohmann::json::parse(GetParam().description);
  EXPECT_FALSE(content::GeneratePackedVisibilityStream(d, &bytes, &error));
  EXPECT_EQ(error.rfind(std::string(GetParam().place) + ":", 0), 0u) << error;
  EXPECT_FALSE(content::GenerateExpandedVisibilityContainer(d, false, &bytes, &error));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedPackedDescriptions, ::testing::ValuesIn(kRefusedPacked),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::packed_expansion_tests
