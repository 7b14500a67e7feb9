/*
 * Checks the reader of baked visibility containers: where it places its block, which bytes it
 * refuses and for what reason, how it handles the other byte order, and what its accessors return.
 * The container tests start from one small hand-built container with two tiles, change a word or
 * the byte count, and pass the bytes to CreateBakedVisibilityData or straight to
 * ValidateBakedContainer. A block that is created goes back to DestroyBakedVisibilityData with the
 * same allocator, or with null where null was given. Several inputs lie in heap blocks of exactly
 * their size, so that a read past the end shows under an address checker.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "visibility/VisibilityNames.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/HandBuiltContainer.h"

namespace orrery::baked_visibility_data_tests {
namespace {

using visibility_test::AlignedCopy;
using visibility_test::HandBuiltContainer;
using visibility_test::MakeTwoTileContainer;
using visibility_test::SwapWords;

// Hands out blocks at a chosen distance past a 16-byte boundary (each
// allocation is exactly the size asked for plus that distance, so a write
// past the asked size is a heap overflow), and records what it gave and got
// back.
class RecordingAllocator : public VisibilityDataAllocator {
 public:
  explicit RecordingAllocator(size_t misalign = 0) : misalign_(misalign) {}
  // Each call appends one entry to raws_, given_ and sizes_, so an index means the same allocation
  // in all three. sizes_ keeps the size asked for, without the extra misalign_ bytes.
  void* Allocate(size_t size) override {
    // malloc gives 16-aligned memory here; the distance moves the returned
    // address to every alignment from 16 down to 1.
    auto* raw = static_cast<uint8_t*>(std::malloc(size + misalign_));
    raws_.push_back(raw);
    given_.push_back(raw + misalign_);
    sizes_.push_back(size);
    return raw + misalign_;
  }
  // The pointer is recorded before it is looked up, so an address that was never given out still
  // appears in freed_. std::free gets the entry of raws_, as it accepts only what malloc returned.
  void Free(void* pointer) override {
    freed_.push_back(pointer);
    for (size_t i = 0; i < given_.size(); ++i)
      if (given_[i] == pointer) std::free(raws_[i]);
  }
  std::vector<void*> given_, freed_;
  std::vector<size_t> sizes_;

 private:
  size_t misalign_;
  std::vector<uint8_t*> raws_;
};

class BlockPlacement : public ::testing::TestWithParam<size_t> {};

TEST_P(BlockPlacement, BlockIsAlignedInsideItsAllocationAndFreedThroughTheSameAllocator) {
  const HandBuiltContainer fixture = MakeTwoTileContainer();
  RecordingAllocator allocator(GetParam());
  BakedVisibilityData* data = CreateBakedVisibilityData(fixture.bytes.data(), fixture.bytes.size(), &allocator);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(allocator.given_.size(), 1u);
  const auto block = reinterpret_cast<uintptr_t>(data);
  const auto start = reinterpret_cast<uintptr_t>(allocator.given_[0]);
  EXPECT_EQ(block % 16, 0u);
  // With the two bounds below, the block may start 4 to 20 bytes into its allocation. At distance
  // 0 the only multiple of 16 in that range is 16 bytes in; at distance 13 it is 19 bytes in, as
  // 13 + 19 = 32. So 20 bytes beyond the container's size are enough at every distance.
  EXPECT_EQ(allocator.sizes_[0], fixture.bytes.size() + 20);
  EXPECT_GE(block, start + 4);
  EXPECT_LE(block + fixture.bytes.size(), start + allocator.sizes_[0]);
  // The four bytes just before the block hold the distance back to the start of the allocation.
  // They are why the block has to begin at least 4 bytes in.
  uint32_t backOffset;
  std::memcpy(&backOffset, reinterpret_cast<uint8_t*>(block) - 4, 4);
  EXPECT_EQ(backOffset, block - start);
  EXPECT_EQ(std::memcmp(data, fixture.bytes.data(), fixture.bytes.size()), 0);
  DestroyBakedVisibilityData(data, &allocator);
  ASSERT_EQ(allocator.freed_.size(), 1u);
  EXPECT_EQ(allocator.freed_[0], allocator.given_[0]);
}

TEST_P(BlockPlacement, RefusedBytesOfEveryCountStayInsideTheirAllocation) {
  // Byte counts 0 to 64 of filler: each is copied into a block and refused;
  // under the address checker a block placed past its allocation's end
  // would be caught by the copy.
  for (size_t count = 0; count <= 64; ++count) {
    std::vector<uint8_t> bytes(count, 0x5A);
    RecordingAllocator allocator(GetParam());
    EXPECT_EQ(CreateBakedVisibilityData(bytes.data(), count, &allocator), nullptr);
    // The block is allocated before the bytes are judged, so a refused input still costs one
    // allocation. It must be handed back, or each refusal would leak.
    EXPECT_EQ(allocator.given_.size(), 1u);
    EXPECT_EQ(allocator.freed_, allocator.given_);
  }
}

INSTANTIATE_TEST_SUITE_P(Alignments, BlockPlacement, ::testing::Range(size_t{0}, size_t{16}),
                         [](const auto& info) { return "PastBoundaryBy" + std::to_string(info.param); });

// The first call must not pass null on to the allocator's Free, which would record it. The second
// takes the path without an allocator, where null must do nothing either.
TEST(DestroyBakedVisibilityData, NullDoesNothing) {
  RecordingAllocator allocator;
  DestroyBakedVisibilityData(nullptr, &allocator);
  DestroyBakedVisibilityData(nullptr, nullptr);
  EXPECT_TRUE(allocator.freed_.empty());
}

TEST(CreateBakedVisibilityData, WithoutAllocatorUsesTheCRuntimeHeap) {
  const HandBuiltContainer fixture = MakeTwoTileContainer();
  BakedVisibilityData* data = CreateBakedVisibilityData(fixture.bytes.data(), fixture.bytes.size(), nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  DestroyBakedVisibilityData(data, nullptr);
}

// One row of the validation table: a change to the hand-built container
// (or its bytes), and the reason it must give (null: accepted).
struct ValidationCase {
  const char* name;
  // Gets the container, an empty byte vector, and the count, which starts at the container's full
  // size. A case edits the container or fills the vector to replace it, and can change the count
  // on its own, as Truncated does by taking off 16.
  std::function<void(HandBuiltContainer&, std::vector<uint8_t>&, size_t&)> change;
  const char* reason;
};

// field is a distance in bytes, unlike the wordIndex of SetAt and GetAt: field 56 and wordIndex 14
// are equally far past a named position. Values are written in the machine's own byte order; cases
// for the other order swap the whole container afterwards.
void SetField(HandBuiltContainer& c, const std::string& base, uint32_t field, uint32_t value) {
  std::memcpy(c.bytes.data() + c.at.at(base) + field, &value, 4);
}
uint32_t GetField(const HandBuiltContainer& c, const std::string& base, uint32_t field) {
  uint32_t v;
  std::memcpy(&v, c.bytes.data() + c.at.at(base) + field, 4);
  return v;
}
void SetAt(HandBuiltContainer& c, const std::string& name, uint32_t wordIndex, uint32_t value) {
  std::memcpy(c.bytes.data() + c.at.at(name) + wordIndex * 4, &value, 4);
}
// Lets a case alter part of a word and keep the rest: PortalAxisThree ORs in 0xC0000000, which
// sets the top two bits and leaves the other thirty.
uint32_t GetAt(const HandBuiltContainer& c, const std::string& name, uint32_t wordIndex) {
  uint32_t v;
  std::memcpy(&v, c.bytes.data() + c.at.at(name) + wordIndex * 4, 4);
  return v;
}

// GoogleTest finds this through the argument's namespace and prints the case's name in a failure,
// where it would otherwise dump the struct's bytes.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

// Only the head of a lambda; the body in braces follows at each use. It captures nothing, and a
// case casts the parameters it does not use to void to avoid compiler warnings.
#define CHANGE [](HandBuiltContainer & c, std::vector<uint8_t> & bytes, size_t & count)

// Each refused case names one exact text, so its change must pass every check that comes before
// the one it aims at. Cases in the other byte order edit the container first, as SwapWords fills
// bytes with a copy made at that moment. GridOf64001Regions packs three sizes into the low bytes
// of one word, and 223 * 41 * 7 = 64001. In PackedMagicWithNegativeNodeCount the fields before the
// node count take 32 + 16 + 5 + 32 = 85 bits, so the 32 ones of -1 go into bits 85 to 116.
const ValidationCase kValidationCases[] = {
    {"Valid", CHANGE { (void)c, (void)bytes, (void)count; }, nullptr},
    {"Version3", CHANGE { (void)bytes, (void)count; c.SetWord("magic", 0xd6000003u); }, nullptr},
    {"Version4", CHANGE { (void)bytes, (void)count; c.SetWord("magic", 0xd6000004u); }, nullptr},
    {"Version2", CHANGE { (void)bytes, (void)count; c.SetWord("magic", 0xd6000002u); }, kBakedDataTooOldText},
    {"Version6", CHANGE { (void)bytes, (void)count; c.SetWord("magic", 0xd6000006u); }, kBakedDataTooNewText},
    {"WrongMagic", CHANGE { (void)bytes, (void)count; c.SetWord("magic", 0xd7000005u); }, kBakedDataNotVisibilityDataText},
    {"OtherByteOrder", CHANGE { (void)count; bytes = SwapWords(c.bytes); }, nullptr},
    {"OtherByteOrderVersion6", CHANGE { (void)count; c.SetWord("magic", 0xd6000006u); bytes = SwapWords(c.bytes); },
     kBakedDataTooNewText},
    {"OtherByteOrderTruncated", CHANGE { bytes = SwapWords(c.bytes); count -= 16; }, kBakedDataTruncatedText},
    {"Truncated", CHANGE { (void)c, (void)bytes; count -= 16; }, kBakedDataTruncatedText},
    {"TruncatedToTheHeaderWord", CHANGE { (void)c, (void)bytes; count = 4; }, kBakedDataTooShortText},
    {"MoreBytesThanTheTotalSize", CHANGE { bytes = c.bytes; bytes.resize(bytes.size() + 32, 0xEE); count += 32; }, nullptr},
    {"MoreSlotsThanTilesWithoutRemap", CHANGE { (void)bytes, (void)count; SetField(c, "top", 68, 0); }, kBakedDataBadSlotTableText},
    {"PackedMagicWithNegativeNodeCount",
     CHANGE {
       (void)c;
       // Magic, version 5, W = 0, then object count 0, node count -1.
       bytes.assign(32, 0);
       const uint32_t magic = 0xbaadc0deu;
       std::memcpy(bytes.data(), &magic, 4);
       bytes[4] = 5;
       // Bits 53..84 are the node count (after 32 + 16 + 5 + 32 bits).
       for (int b = 85; b < 117; ++b) bytes[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
       count = bytes.size();
     },
     kBakedDataNotVisibilityDataText},
    // Structure.
    {"TotalSizeBelowTheHeader", CHANGE { (void)bytes, (void)count; c.SetWord("totalSize", 32); }, kBakedDataBadTotalSizeText},
    {"TopSectionPastTheEnd", CHANGE { (void)bytes, (void)count; c.SetWord("topOffset", 0x10000); }, kBakedDataBadTopSectionText},
    {"OffsetPastTheEnd", CHANGE { (void)bytes, (void)count; SetField(c, "top", 68, 0x100000); }, kBakedDataBadTableText},
    {"OffsetMisaligned", CHANGE { (void)bytes, (void)count; SetField(c, "tile0", 56, GetField(c, "tile0", 56) + 4); },
     kBakedDataBadTableText},
    {"CountLargerThanItsTable", CHANGE { (void)bytes, (void)count; c.SetWord("top.outsideCount", 5); },
     kBakedDataBadTableText},
    {"ObjectCountLargerThanItsUserTable", CHANGE { (void)bytes, (void)count; c.SetWord("top.objects", 9); },
     kBakedDataBadTableText},
    {"NegativeGateCount", CHANGE { (void)bytes, (void)count; c.SetWord("top.gates", 0xFFFFFFFFu); }, kBakedDataBadCountText},
    {"TopTreeWithTooFewNodes", CHANGE { (void)bytes, (void)count; c.SetWord("top.nodes", 4); }, kBakedDataBadTreeText},
    {"TopTreeLeavesAreNotTheSlots", CHANGE { (void)bytes, (void)count; c.SetWord("top.slots", 2); },
     kBakedDataBadSlotTableText},
    {"RemapEntryPastTheTiles", CHANGE { (void)bytes, (void)count; SetAt(c, "top.remap", 1, 2); }, kBakedDataBadSlotTableText},
    {"FirstCellsNotAscending", CHANGE { (void)bytes, (void)count; SetAt(c, "top.fineFirst", 1, 6); },
     kBakedDataBadFirstCellTableText},
    {"TileCellCountDiffersFromFirstCells", CHANGE { (void)bytes, (void)count; c.SetWord("tile0.cellCounts", 2u | (1u << 16)); },
     kBakedDataBadFirstCellTableText},
    {"TileBoundsEmptyOnAnAxis", CHANGE { (void)bytes, (void)count; SetField(c, "tile1", 20, 0); }, kBakedDataBadBoundsText},
    {"TileRecordsOverlap", CHANGE { (void)bytes, (void)count; SetAt(c, "tileTable", 1, GetAt(c, "tileTable", 0) + 16); },
     kBakedDataBadTileRecordText},
    {"UnknownTileFlag", CHANGE { (void)bytes, (void)count; c.SetWord("tile0.flags", c.Word("tile0.flags") | 0x20u); },
     kBakedDataBadFlagsText},
    {"PortalTargetSlotPastTheSlots", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.portals", 8, GetAt(c, "tile0.portals", 8) + 3); },
     kBakedDataBadPortalText},
    {"PortalTargetCellPastTheCells", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.portals", 1, (3u << 16) | 32768u); },
     kBakedDataBadPortalText},
    {"ExternalPortalTargetCellPastTheTargetTile",
     CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.portals", 9, (2u << 16) | 65535u); }, kBakedDataBadPortalText},
    {"CoarsePortalTargetCellPastTheTile", CHANGE { (void)bytes, (void)count; SetAt(c, "top.coarsePortals", 1, 1u << 16); },
     kBakedDataBadPortalText},
    {"PortalAxisThree", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.portals", 0, GetAt(c, "tile1.portals", 0) | 0xC0000000u); },
     kBakedDataBadPortalText},
    {"GateIndexPastTheGates", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.portals", 14, 2); }, kBakedDataBadGateText},
    {"ObjectIndexPastTheObjects", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.objectLists", 0, 5); },
     kBakedDataBadObjectIndexText},
    {"OutsideObjectPastTheObjects", CHANGE { (void)bytes, (void)count; SetAt(c, "top.outside", 0, 5); },
     kBakedDataBadObjectIndexText},
    {"CoarseObjectPastTheObjects", CHANGE { (void)bytes, (void)count; SetAt(c, "top.coarseObjects", 3, 5); },
     kBakedDataBadObjectIndexText},
    {"CellPortalRangePastItsTable", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.cells", 3, (1u << 12) | 2u); },
     kBakedDataBadCellText},
    {"RowIndexPastTheRows", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.leafRows", 0, 3); }, kBakedDataBadRowIndexText},
    {"PackedRowIndexPastTheRows", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.leafRows", 0, 2u | (1u << 2)); },
     kBakedDataBadRowIndexText},
    {"LeafCellPastTheCells", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.words", 1, 6u << 3); }, kBakedDataBadLeafCellText},
    {"PackedLeafCellPastTheCells", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.words", 1, 4u << 3); },
     kBakedDataBadLeafCellText},
    {"CoarseFirstFinePastTheCells", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.words", 0, 3); }, kBakedDataBadCellText},
    {"SplitLeafEntryPastItsTable", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.words", 3, (2u << 3) | 1u); },
     kBakedDataBadSplitLeafText},
    {"SplitLeafOtherCellPastTheCells", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.splitLeaves", 2, 3); },
     kBakedDataBadSplitLeafText},
    {"TriangleRangePastItsTable", CHANGE { (void)bytes, (void)count; SetAt(c, "tile0.splitLeaves", 1, 2); },
     kBakedDataBadSplitLeafText},
    {"CompressedGroupOffsetPastTheDataWords",
     CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.rows", 1, 4); SetAt(c, "tile1.rows", 2, 1u | (6u << 3)); },
     kBakedDataBadCompressedRowsText},
    {"CompressedStreamCutShort", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.rows", 1, 1000); },
     kBakedDataBadCompressedRowsText},
    {"CompressedRunUnitOfEight", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.rows", 0, 1u | (8u << 16)); },
     kBakedDataBadCompressedRowsText},
    {"GridOf64001Regions", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.rows", 12, 223u | (41u << 8) | (7u << 16)); },
     kBakedDataGridTooLargeText},
    {"RowTooNarrowForItsGrid", CHANGE { (void)bytes, (void)count; c.SetWord("tile1.rowsAndWidth", 2u | (35u << 16)); },
     kBakedDataNarrowRowText},
    {"RowTooNarrowForObjectAndCoarseBits", CHANGE { (void)bytes, (void)count; c.SetWord("tile0.rowsAndWidth", 3u | (33u << 16)); },
     kBakedDataNarrowRowText},
    {"ExplicitSplitTileWithPortals", CHANGE { (void)bytes, (void)count; c.SetWord("tile0.flags", c.Word("tile0.flags") | 8u); },
     kBakedDataSplitTileWithPortalsText},
    {"TreeCodesAfterTheLastNode", CHANGE { (void)bytes, (void)count; SetAt(c, "tile1.codes", 0, GetAt(c, "tile1.codes", 0) | (3u << 6)); },
     kBakedDataBadTreeText},
};

#undef CHANGE

// Only the TEST_P below uses this fixture. The plain TESTs that share the name Validation derive
// from testing::Test and have no parameter.
class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, AcceptsOrRefusesWithItsReasonAndLeavesTheInputAlone) {
  HandBuiltContainer c = MakeTwoTileContainer();
  // A change edits the container, or replaces the bytes given to the reader.
  std::vector<uint8_t> bytes;
  size_t count = c.bytes.size();
  GetParam().change(c, bytes, count);
  // Runs after the change, so that edits to the container reach the reader. An empty vector means
  // the case supplied no bytes of its own.
  if (bytes.empty()) bytes = c.bytes;
  // The input lies at the very end of a heap block of exactly its size.
  std::vector<uint8_t> copy = bytes;
  auto* input = static_cast<uint8_t*>(std::malloc(count == 0 ? 1 : count));
  std::memcpy(input, bytes.data(), std::min(count, bytes.size()));
  // A non-null text to start with: success must set the reason to null, so a reader that left it
  // alone would fail the check below.
  const char* reason = "unset";
  BakedVisibilityData* data = CreateBakedVisibilityData(input, count, nullptr, &reason);
  if (GetParam().reason == nullptr) {
    EXPECT_NE(data, nullptr) << reason;
    EXPECT_EQ(reason, nullptr);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_STREQ(reason, GetParam().reason);
  }
  // For the other byte order, the words must be swapped in the reader's own block and not in the
  // caller's bytes, which copy still holds as given.
  EXPECT_EQ(std::memcmp(input, copy.data(), std::min(count, copy.size())), 0) << "the input was changed";
  DestroyBakedVisibilityData(data, nullptr);
  std::free(input);
}

INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls ValidateBakedContainer directly, because CreateBakedVisibilityData puts its block on a
// 16-byte boundary and could not show this. Distances 4 and 8 suit 32-bit words, yet must be
// refused too.
TEST(Validation, ABlockOffItsBoundaryIsRefused) {
  const HandBuiltContainer c = MakeTwoTileContainer();
  for (size_t misalign : {1u, 4u, 8u}) {
    AlignedCopy copy(c.bytes, misalign);
    const char* reason = nullptr;
    EXPECT_FALSE(ValidateBakedContainer(copy.data, c.bytes.size(), &reason)) << misalign;
    EXPECT_STREQ(reason, kBakedDataMisalignedText);
  }
  AlignedCopy aligned(c.bytes);
  EXPECT_TRUE(ValidateBakedContainer(aligned.data, c.bytes.size(), nullptr));
}

// Here the swap happens in the block that is passed in, so the caller's bytes change. A second
// swap would bring back the given order, and the comparison with the original container would
// fail.
TEST(Validation, OtherByteOrderIsSwappedOnceInPlace) {
  const HandBuiltContainer c = MakeTwoTileContainer();
  AlignedCopy copy(SwapWords(c.bytes));
  ASSERT_TRUE(ValidateBakedContainer(copy.data, c.bytes.size(), nullptr));
  EXPECT_EQ(std::memcmp(copy.data, c.bytes.data(), c.bytes.size()), 0);
}

TEST(Validation, OtherByteOrderIsSwappedWhileCopiedUpToItsTotalSizeOnly) {
  // Total sizes that are not whole groups of four words (the swap takes four
  // at a time), and bytes given beyond the total size: those stay as given.
  for (uint32_t extraWords : {1u, 2u, 3u, 5u}) {
    HandBuiltContainer c = MakeTwoTileContainer();
    c.bytes.resize(c.bytes.size() + extraWords * 4, 0x5A);
    // Must come before SwapWords and must count the new words, as those past the total size would
    // be left unswapped.
    c.SetWord("totalSize", static_cast<uint32_t>(c.bytes.size()));
    std::vector<uint8_t> given = SwapWords(c.bytes);
    // Six bytes past the total size, all different, so a swap of the first four would show as 4,
    // 3, 2, 1. Being given more bytes than the total size is no reason to refuse.
    given.insert(given.end(), {1, 2, 3, 4, 5, 6});
    const char* reason = "unset";
    BakedVisibilityData* data = CreateBakedVisibilityData(given.data(), given.size(), nullptr, &reason);
    ASSERT_NE(data, nullptr) << reason;
    EXPECT_EQ(std::memcmp(ContainerBytes(data), c.bytes.data(), c.bytes.size()), 0) << extraWords;
    EXPECT_EQ(std::memcmp(ContainerBytes(data) + c.bytes.size(), given.data() + c.bytes.size(), 6), 0) << extraWords;
    DestroyBakedVisibilityData(data, nullptr);
  }
}

TEST(Validation, EveryPrefixOfEveryFormIsReadWithinItsBytes) {
  // Inputs of every length from 0 to 96 bytes, each at the end of its own
  // heap block: no check may read past them.
  const HandBuiltContainer c = MakeTwoTileContainer();
  for (const std::vector<uint8_t>& whole : {c.bytes, SwapWords(c.bytes)}) {
    for (size_t length = 0; length <= 96; ++length) {
      auto* input = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
      std::memcpy(input, whole.data(), length);
      // Even 96 bytes are fewer than the container needs, so each prefix has to be refused, and
      // there is no block to destroy.
      EXPECT_EQ(CreateBakedVisibilityData(input, length, nullptr), nullptr) << length;
      std::free(input);
    }
  }
}

TEST(Accessors, CountsAndUserIndicesOfTheHandBuiltContainer) {
  const HandBuiltContainer c = MakeTwoTileContainer();
  // A created block is in the machine's own byte order whatever the input's was, so both forms
  // must give the same numbers.
  for (const std::vector<uint8_t>& bytes : {c.bytes, SwapWords(c.bytes)}) {
    BakedVisibilityData* data = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetObjectCount(data), 5);
    EXPECT_EQ(GetGateCount(data), 2);
    EXPECT_EQ(GetGateBitBytes(data), 4u);
    // The container's own numbering differs from the caller's: object 3 here has user index 13,
    // and gate 1 has user index 8.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GetObjectUserIndex(data, i), 10 + i);
    EXPECT_EQ(GetGateUserIndex(data, 0), 7);
    EXPECT_EQ(GetGateUserIndex(data, 1), 8);
    DestroyBakedVisibilityData(data, nullptr);
  }
}

TEST(Accessors, SlotsFindTheirTilesThroughTheRemapTable) {
  const HandBuiltContainer c = MakeTwoTileContainer();
  BakedVisibilityData* data = CreateBakedVisibilityData(c.bytes.data(), c.bytes.size(), nullptr);
  ASSERT_NE(data, nullptr);
  const uint8_t* base = ContainerBytes(data);
  // Three slots share two tiles here: slots 0 and 2 both lead to tile 1, and slot 1 leads to tile
  // 0.
  EXPECT_EQ(MapSlotToTile(data, 0), 1);
  EXPECT_EQ(MapSlotToTile(data, 1), 0);
  EXPECT_EQ(MapSlotToTile(data, 2), 1);
  // Slot 3 is the first past the end. It and a negative slot give -1, which a caller must not use
  // as a tile index.
  EXPECT_EQ(MapSlotToTile(data, 3), -1);
  EXPECT_EQ(MapSlotToTile(data, -1), -1);
  // The records are addresses inside the block, so they can be used only until it is destroyed.
  EXPECT_EQ(GetTileRecordOfSlot(data, 0), base + c.at.at("tile1"));
  EXPECT_EQ(GetTileRecordOfSlot(data, 1), base + c.at.at("tile0"));
  EXPECT_EQ(GetTileRecordOfSlot(data, 2), base + c.at.at("tile1"));
  EXPECT_EQ(GetTileRecordOfSlot(data, 5), nullptr);
  DestroyBakedVisibilityData(data, nullptr);
}

}  // namespace
}  // namespace orrery::baked_visibility_data_tests
