/*
 * Checks an OutputBlock from its first byte to its place in the final output. Put calls append
 * bytes and record fixups, which name a target that has no number yet; ResolveFixups later turns
 * each fixup of one kind into a number. Merging compares blocks by bytes and fixups, so children
 * have to be merged before the blocks that refer to them. Placement then copies a block and those
 * it refers to into one final block and notes their offsets, from which block references are
 * resolved. Fixups hold plain block pointers, so the tests keep the target blocks alive while they
 * are in use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "procedural/linker/BlockDeduplicator.h"
#include "procedural/linker/OutputBlock.h"

namespace orrery::linker::output_block_tests {
namespace {

using Bytes = std::vector<uint8_t>;

// --- Writes in both byte orders --------------------------------------------

struct WriteCase {
  const char* name;
  // Run once per byte order, on a fresh block each time, so a case can't depend on earlier writes.
  std::function<void(OutputBlock&)> write;
  // Expected bytes for a block built with swap false; `big` holds those for swap true. Padding is
  // written out in both as zero bytes.
  Bytes little;
  Bytes big;
};

class BlockWrites : public ::testing::TestWithParam<WriteCase> {};

// The length is compared with the content size too, so padding has to count towards both.
TEST_P(BlockWrites, GiveTheseBytes) {
  for (bool swap : {false, true}) {
    OutputBlock block(swap);
    GetParam().write(block);
    EXPECT_EQ(block.Contents(), swap ? GetParam().big : GetParam().little) << (swap ? "big-endian" : "little-endian");
    EXPECT_EQ(block.Length(), block.Contents().size());
  }
}

// The rows fix the rules of each write. PutU8 keeps the low 8 bits, so 0x1AB becomes 0xAB. PutU16,
// PutU32 and PutF32 pad with zeros to their own width first: a U32 after one byte starts at offset
// 4. The raw forms write at once, at offset 1, but still follow the byte order. Placeholders of
// references don't: 0x01020304 is stored as 4, 3, 2, 1 in both orders. 1.5f has the bits
// 0x3FC00000.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockWrites,
    ::testing::Values(
        WriteCase{"U8", [](OutputBlock& b) { b.PutU8(0x1AB); }, {0xAB}, {0xAB}},
        WriteCase{"U8ThenU32", [](OutputBlock& b) { b.PutU8(7); b.PutU32(0x11223344); },
                  {7, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}, {7, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}},
        WriteCase{"U8ThenU16", [](OutputBlock& b) { b.PutU8(7); b.PutU16(0xA1B2); }, {7, 0, 0xB2, 0xA1},
                  {7, 0, 0xA1, 0xB2}},
        WriteCase{"I32", [](OutputBlock& b) { b.PutI32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFE}},
        WriteCase{"F32AfterU16", [](OutputBlock& b) { b.PutU16(1); b.PutF32(1.5f); },
                  {1, 0, 0, 0, 0, 0, 0xC0, 0x3F}, {0, 1, 0, 0, 0x3F, 0xC0, 0, 0}},
        WriteCase{"RawU16DoesNotAlign", [](OutputBlock& b) { b.PutU8(9); b.PutRawU16(0x0102); }, {9, 2, 1},
                  {9, 1, 2}},
        WriteCase{"RawF32DoesNotAlign", [](OutputBlock& b) { b.PutU8(9); b.PutRawF32(-2.0f); },
                  {9, 0, 0, 0, 0xC0}, {9, 0xC0, 0, 0, 0}},
        WriteCase{"BytesAsTheyAre", [](OutputBlock& b) { const uint8_t x[3] = {1, 2, 3}; b.PutU8(0); b.PutBytes(x, 3); },
                  {0, 1, 2, 3}, {0, 1, 2, 3}},
        WriteCase{"Align8", [](OutputBlock& b) { b.PutU8(5); b.Align(8); }, {5, 0, 0, 0, 0, 0, 0, 0},
                  {5, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{"Ref32PlaceholderUnconverted", [](OutputBlock& b) { b.PutU8(1); b.PutRef32(1, 5, 0x01020304); },
                  {1, 0, 0, 0, 4, 3, 2, 1}, {1, 0, 0, 0, 4, 3, 2, 1}},
        WriteCase{"Ref16PlaceholderUnconverted", [](OutputBlock& b) { b.PutU8(1); b.PutRef16(2, 5, 0x0102); },
                  {1, 0, 2, 1}, {1, 0, 2, 1}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Lengths traced: one byte gives position 1; padding to 4 plus the 4-byte field gives 8, and
// another byte 9. The 16-bit reference is noted at 9, padded to 10 and ends at 12, where the block
// reference needs no padding.
TEST(OutputBlock, ReferencesRecordTheFieldAfterAlignment) {
  OutputBlock block(false);
  block.PutU8(1);
  block.PutRef32(kFixupNode, 42, 0);
  block.PutU8(2);
  block.PutRef16(kFixupInput, 7, 3);
  OutputBlock child(false);
  block.PutBlockRef(&child);
  ASSERT_EQ(block.Fixups().size(), 3u);
  // The stored position is the length before aligning; callers align first,
  // so here it is the length at the call.
  EXPECT_EQ(block.Fixups()[0], (BlockFixup{1, kFixupNode, 42}));
  // The target 7 goes into the fixup, while the 3 passed as placeholder goes into the bytes and so
  // doesn't appear here.
  EXPECT_EQ(block.Fixups()[1], (BlockFixup{9, kFixupInput, 7}));
  EXPECT_EQ(block.Fixups()[2], (BlockFixup{12, kFixupBlock, reinterpret_cast<uintptr_t>(&child)}));
}

// Patches take absolute offsets and overwrite just their own width. 0x1122 at offset 0 is stored
// as 11 22 in big-endian and 22 11 in little-endian, and byte 2 keeps its zero between the two
// patches. Reads use the same order, so they return the patched value either way.
TEST(OutputBlock, PatchesInTargetOrderLeaveTheLength) {
  for (bool swap : {false, true}) {
    OutputBlock block(swap);
    block.PutU32(0);
    block.PutU32(0);
    block.PatchU32(4, 0x0A0B0C0D);
    block.PatchU16(0, 0x1122);
    block.PatchU8(3, 0x99);
    EXPECT_EQ(block.Length(), 8u);
    EXPECT_EQ(block.ReadU32(4), 0x0A0B0C0Du);
    EXPECT_EQ(block.ReadU16(0), 0x1122u);
    const Bytes expected = swap ? Bytes{0x11, 0x22, 0, 0x99, 0x0A, 0x0B, 0x0C, 0x0D}
                                : Bytes{0x22, 0x11, 0, 0x99, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(block.Contents(), expected);
    block.PutU8(1);  // writes go on at the end
    EXPECT_EQ(block.Length(), 9u);
  }
}

// The appended bytes start at an aligned offset: length 6 is padded to 8, and the 8 source bytes
// end at 16. The fixup at 4 in the source is therefore recorded at 8 + 4 = 12 in the destination,
// while the source keeps its own position 4.
TEST(OutputBlock, AppendMovesTheFixupsAndLeavesTheSource) {
  OutputBlock source(false);
  source.PutU32(0xFFFFFFFF);
  source.PutRef32(kFixupNode, 3, 0);
  OutputBlock block(false);
  block.PutU32(1);
  block.PutU16(2);
  ASSERT_EQ(block.Length(), 6u);
  block.Append(source);
  EXPECT_EQ(block.Length(), 16u);
  ASSERT_EQ(block.Fixups().size(), 1u);
  EXPECT_EQ(block.Fixups()[0], (BlockFixup{12, kFixupNode, 3}));
  EXPECT_EQ(Bytes(block.Contents().begin() + 8, block.Contents().end()), source.Contents());
  EXPECT_EQ(source.Length(), 8u);
  EXPECT_EQ(source.Fixups()[0].position, 4u);
}

TEST(OutputBlock, EqualityNeedsTheSameFixupsInTheSameOrder) {
  // Both variants have the same eight zero bytes and the same two fixups; only the order in which
  // the fixups were added differs. AddFixup records a position without writing bytes.
  auto make = [](bool swapOrder) {
    auto block = std::make_unique<OutputBlock>(false);
    block->PutU32(0);
    block->PutU32(0);
    if (swapOrder) {
      block->AddFixup(4, kFixupNode, 2);
      block->AddFixup(0, kFixupNode, 1);
    } else {
      block->AddFixup(0, kFixupNode, 1);
      block->AddFixup(4, kFixupNode, 2);
    }
    return block;
  };
  EXPECT_TRUE(BlocksEqual(*make(false), *make(false)));
  EXPECT_FALSE(BlocksEqual(*make(false), *make(true)));
  // The opposite case: identical fixups in identical order, but one differing word in the bytes.
  OutputBlock other(false);
  other.PutU32(0);
  other.PutU32(1);
  other.AddFixup(0, kFixupNode, 1);
  other.AddFixup(4, kFixupNode, 2);
  EXPECT_FALSE(BlocksEqual(*make(false), other));
}

// The hash as its formula says, over 64-bit arithmetic reduced by hand.
uint32_t ReferenceCombine(uint64_t seed, uint64_t value) {
  // Callers may pass a wider value, so the seed is cut to 32 bits before it is shifted.
  seed &= 0xFFFFFFFF;
  // In 64-bit arithmetic the left shift would keep bits that a 32-bit one drops, so it is masked
  // before the sum, and the sum is masked again. With seed 0 and value 1 the result is 0x9E3779BA.
  const uint64_t mixed = (value + 0x9E3779B9ull + ((seed << 6) & 0xFFFFFFFF) + (seed >> 2)) & 0xFFFFFFFF;
  return static_cast<uint32_t>(seed ^ mixed);
}

// Bytes and fixups are hashed into two separate running values, which are joined at the end. Each
// fixup array holds position, kind, target, in that order.
uint32_t ReferenceHash(const Bytes& bytes, const std::vector<std::array<uint32_t, 3>>& fixups) {
  uint32_t h = 0;
  for (uint8_t b : bytes) {
    // Bytes enter the hash as signed values: 0x80 becomes -128, which is 0xFFFFFF80 after the
    // mask, while 0x7F stays 0x7F. Without this step the two hashes would part at the first byte
    // of 128 or more.
    const int64_t signedByte = b < 128 ? b : static_cast<int64_t>(b) - 256;
    h = ReferenceCombine(h, static_cast<uint64_t>(signedByte) & 0xFFFFFFFF);
  }
  uint32_t f = 0;
  for (const auto& [position, kind, target] : fixups) {
    // The target is mixed in before the kind, unlike their order in the array. Swapping them would
    // change the hash, since the combining step depends on order.
    f = ReferenceCombine(f, ReferenceCombine(ReferenceCombine(ReferenceCombine(0, position), target), kind));
  }
  // Both parts are mixed in even when they are 0, so an empty block doesn't hash to 0 but to
  // 0xCD94BFDE.
  return ReferenceCombine(ReferenceCombine(0, h), f);
}

TEST(OutputBlock, HashFollowsItsFormula) {
  OutputBlock plain(false);
  // The values lie on both sides of the sign boundary: 0x7F is the largest positive signed byte
  // and 0x80 the smallest negative one.
  for (uint32_t v : {0x00u, 0x7Fu, 0x80u, 0xFFu, 0x12u}) plain.PutU8(v);
  EXPECT_EQ(HashBlock(plain), ReferenceHash({0x00, 0x7F, 0x80, 0xFF, 0x12}, {}));
  OutputBlock empty(false);
  EXPECT_EQ(HashBlock(empty), ReferenceHash({}, {}));
  OutputBlock withFixups(true);
  withFixups.PutU8(0xF0);
  withFixups.PutRef32(kFixupNode, 0xDEADBEEF, 0);
  withFixups.PutRef16(kFixupSpace3, 17, 0);
  // The positions are the lengths before padding: 1 after the first byte, then 8 after the padded
  // 32-bit field. The padding bytes are hashed as part of the contents.
  EXPECT_EQ(HashBlock(withFixups),
            ReferenceHash(withFixups.Contents(), {{1, kFixupNode, 0xDEADBEEF}, {8, kFixupSpace3, 17}}));
}

// --- Resolution --------------------------------------------------------------

TEST(OutputBlock, ResolutionPerKindLeavesTheOtherKinds) {
  // Eight fixups of seven kinds are resolved one kind at a time. The trailing numbers below are
  // the field offsets, which are the same in both byte orders.
  for (bool swap : {false, true}) {
    OutputBlock final(swap);
    OutputBlock child(swap), never(swap);
    final.PutBlockRef(&child);                // 0
    final.PutRef32(kFixupNode, 5, 0);         // 4
    final.PutRef16(kFixupInput, 900, 2);      // 8: stored component 2
    final.PutRef16(kFixupSpace1, 3, 0);       // 10
    final.PutRef16(kFixupSpace2, 4, 0);       // 12
    final.PutRef16(kFixupSpace3, 1, 0);       // 14
    final.PutU8(0);
    final.PutU8(17);                          // a jump opcode at 17
    final.PutRef16(kFixupJump, 17, 0);        // 18
    final.PutBlockRef(&never);                // 20
    // `never` has no entry, so the lookup for its reference fails and takes the fallback below.
    const std::map<const OutputBlock*, uint32_t> placed = {{&child, 64}};
    const uint32_t landing = 40;
    // Resolves one kind, then checks that no fixup of that kind is left and that the list became
    // shorter. The second check catches a kind that had no fixup to begin with.
    auto resolve = [&](uint32_t kind, std::function<uint32_t(const BlockFixup&, uint32_t)> f) {
      const size_t before = final.Fixups().size();
      final.ResolveFixups(kind, f);
      for (const BlockFixup& left : final.Fixups()) EXPECT_NE(left.kind, kind);
      EXPECT_LT(final.Fixups().size(), before);
    };
    // The callback's return value replaces the field. For a block that was not placed it returns
    // the stored value, which leaves the field as it was; the fixup is still removed, so both
    // block references go and 8 fixups become 6.
    resolve(kFixupBlock, [&](const BlockFixup& f, uint32_t stored) {
      auto at = placed.find(f.TargetBlock());
      return at == placed.end() ? stored : at->second;
    });
    EXPECT_EQ(final.Fixups().size(), 6u);
    resolve(kFixupNode, [](const BlockFixup& f, uint32_t) { return static_cast<uint32_t>(f.target) * 10; });
    // The stored 2 reaches the callback as 2 in both byte orders, although placeholders are
    // written without conversion, and the result 32 is then written in target order. The target
    // 900 plays no part.
    resolve(kFixupInput, [](const BlockFixup&, uint32_t stored) { return 30 + stored; });
    resolve(kFixupSpace1, [](const BlockFixup& f, uint32_t) { return 100 + static_cast<uint32_t>(f.target); });
    resolve(kFixupSpace2, [](const BlockFixup& f, uint32_t) { return 200 + static_cast<uint32_t>(f.target); });
    resolve(kFixupSpace3, [](const BlockFixup& f, uint32_t) { return 300 + static_cast<uint32_t>(f.target); });
    // A jump is written as a distance from its target position: 40 - 17 = 23.
    resolve(kFixupJump, [&](const BlockFixup& f, uint32_t) { return landing - static_cast<uint32_t>(f.target); });
    EXPECT_TRUE(final.Fixups().empty());
    EXPECT_EQ(final.ReadU32(0), 64u);
    EXPECT_EQ(final.ReadU32(4), 50u);
    EXPECT_EQ(final.ReadU16(8), 32u);
    EXPECT_EQ(final.ReadU16(10), 103u);
    EXPECT_EQ(final.ReadU16(12), 204u);
    EXPECT_EQ(final.ReadU16(14), 301u);
    EXPECT_EQ(final.ReadU16(18), 23u);
    EXPECT_EQ(final.ReadU32(20), 0u);  // never placed: its zero placeholder
    EXPECT_EQ(final.Length(), 24u);
  }
}

// The second argument limits the block to 6 bytes. The second word would end at 8, so none of it
// is written and the length stays 4. The bad state lasts: the single byte after it would fit, yet
// it is dropped, and the ignored reference leaves no fixup either.
TEST(OutputBlock, AShortWriteMarksTheBlockBadAndLaterWritesAreIgnored) {
  OutputBlock block(false, 6);
  block.PutU32(1);
  block.PutU32(2);  // needs 8 bytes
  EXPECT_TRUE(block.IsBad());
  block.PutU8(3);
  block.PutRef16(kFixupNode, 1, 0);
  EXPECT_EQ(block.Length(), 4u);
  EXPECT_TRUE(block.Fixups().empty());
}

// --- Placement -----------------------------------------------------------------

// The placement order by the recursive definition, computed here.
void ReferenceOrder(OutputBlock* block, std::vector<OutputBlock*>& order, std::set<OutputBlock*>& seen) {
  // A block reached again keeps its first place. This also ends the recursion if blocks refer to
  // each other in a circle.
  if (seen.count(block)) return;
  seen.insert(block);
  // Added before its children are visited, which makes the order parent first; the children follow
  // in the order of the fixups.
  order.push_back(block);
  for (const BlockFixup& f : block->Fixups()) {
    if (f.kind == kFixupBlock) ReferenceOrder(f.TargetBlock(), order, seen);
  }
}

TEST(BlockPlacement, LaysOutOnceParentFirstDepthFirst) {
  std::vector<std::unique_ptr<OutputBlock>> blocks;
  for (int i = 0; i < 8; ++i) {
    blocks.push_back(std::make_unique<OutputBlock>(false));
    // Blocks get one to three bytes, so their lengths are not multiples of 4 and both references
    // and placement have to pad.
    for (int k = 0; k <= i % 3; ++k) blocks.back()->PutU8(i);
  }
  // Callers align before a reference, so the recorded position is the field's.
  auto ref = [&](int from, int to) {
    blocks[from]->Align(4);
    blocks[from]->PutBlockRef(blocks[to].get());
  };
  // Blocks 4 and 6 are each reached by two paths. Depth first from block 0 the order is 0, 1, 3,
  // 4, 6, 2, 5, 7: block 2 finds 4 already placed and goes on to 5, which finds 6 already placed.
  ref(0, 1); ref(0, 2); ref(1, 3); ref(1, 4); ref(2, 4); ref(2, 5); ref(4, 6); ref(5, 6); ref(0, 7);
  blocks[3]->Align(4);
  blocks[3]->PutRef32(kFixupNode, 9, 0);
  std::vector<OutputBlock*> expected;
  std::set<OutputBlock*> seen;
  ReferenceOrder(blocks[0].get(), expected, seen);

  OutputBlock final(false);
  // One byte ahead of the root means that it can't start at offset 0 and has to be aligned too.
  final.PutU8(0xEE);
  BlockPlacementMap placement;
  PlaceBlock(final, *blocks[0], placement);
  PlaceBlock(final, *blocks[4], placement);  // already placed: nothing
  ASSERT_EQ(placement.size(), 8u);
  // The map isn't ordered by offset, so the layout is recovered by sorting on the offsets and then
  // compared with the recursive order.
  std::vector<std::pair<uint32_t, OutputBlock*>> byOffset;
  for (auto& [block, offset] : placement) {
    EXPECT_EQ(offset % 4, 0u);
    byOffset.push_back({offset, const_cast<OutputBlock*>(block)});
  }
  std::sort(byOffset.begin(), byOffset.end());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(byOffset[i].second, expected[i]) << i;
  // Both references to block 4 and both to block 6 resolve to one offset.
  final.ResolveFixups(kFixupBlock, [&](const BlockFixup& f, uint32_t stored) {
    auto at = placement.find(f.TargetBlock());
    return at == placement.end() ? stored : at->second;
  });
  std::vector<uint32_t> toFour;
  for (int from : {1, 2}) {
    // Placement leaves the source blocks' fixups in place, so a field's offset in the final block
    // is the block's offset plus the fixup's position. That sum is right only because `ref`
    // aligned before each reference.
    const uint32_t at = placement[blocks[from].get()];
    for (const BlockFixup& f : blocks[from]->Fixups()) {
      if (f.TargetBlock() == blocks[4].get()) toFour.push_back(final.ReadU32(at + f.position));
    }
  }
  ASSERT_EQ(toFour.size(), 2u);
  EXPECT_EQ(toFour[0], placement[blocks[4].get()]);
  EXPECT_EQ(toFour[1], placement[blocks[4].get()]);
  ASSERT_EQ(final.Fixups().size(), 1u);  // the node reference stays
  // Block 3 has one byte and was aligned to 4 before its node reference, hence the 4 added to its
  // offset.
  EXPECT_EQ(final.Fixups()[0].position, placement[blocks[3].get()] + 4);
}

// A chain of 100,000 nested blocks on a thread with a small stack: placed
// and deduplicated in the order the recursive definition gives.
TEST(BlockPlacement, ALongChainIsWalkedWithoutTheCallStack) {
  const int depth = 100000;
  std::vector<std::unique_ptr<OutputBlock>> chain;
  for (int i = 0; i < depth; ++i) {
    chain.push_back(std::make_unique<OutputBlock>(false));
    // The values repeat every 7 blocks, so many blocks have equal bytes and differ only in what
    // they refer to.
    chain.back()->PutU32(static_cast<uint32_t>(i % 7));
  }
  for (int i = 0; i + 1 < depth; ++i) chain[i]->PutBlockRef(chain[i + 1].get());
  bool done = false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KiB for 100,000 levels leaves under 3 bytes per level, so a walk that called itself for
  // each block would overflow this stack.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  // A pthread start routine takes a single pointer, and the lambda can't capture if it is to
  // convert to a function pointer, so the inputs and the result flag travel in this struct. It
  // lives on the test's stack, which holds until the join.
  struct Work {
    std::vector<std::unique_ptr<OutputBlock>>* chain;
    bool* done;
  } work{&chain, &done};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  Work& w = *static_cast<Work*>(p);
                  BlockDeduplicator dedup(kMergeEqualBlocks);
                  // Merging runs before placement, because it may redirect references to the
                  // canonical block and placement follows the references it finds.
                  dedup.Canonicalise((*w.chain)[0].get());
                  OutputBlock final(false);
                  BlockPlacementMap placement;
                  PlaceBlock(final, *(*w.chain)[0], placement);
                  *w.done = placement.size() == w.chain->size();
                  return nullptr;
                },
                &work),
            0);
  // `done` is a plain bool, so it may be read only after the join.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(done);
  // Every block is its own canonical: the chain's tails all differ (a
  // block's reference is to a different canonical tail each time, except
  // where the values and tails repeat, which a chain never does since the
  // last block has no reference).
  for (int i = 0; i < depth; ++i) {
    // ASSERT stops at the first wrong block instead of reporting up to 100,000 failures.
    ASSERT_EQ(chain[i]->canonical, chain[i].get()) << i;
    ASSERT_TRUE(chain[i]->emitted) << i;
  }
  // Parent first, as the recursive definition lays a chain out: each block
  // right after the one that refers to it (4 bytes, a 4-byte reference).
  OutputBlock final(false);
  // The run in the thread left this flag set on the whole chain, as just checked. It is cleared so
  // that the blocks can be laid out a second time, into a new final block and a new map.
  for (auto& block : chain) block->emitted = false;
  BlockPlacementMap placement;
  PlaceBlock(final, *chain[0], placement);
  for (int i = 0; i + 1 < depth; ++i) ASSERT_EQ(placement[chain[i + 1].get()], placement[chain[i].get()] + 8) << i;
}

// --- Deduplication over node tables ---------------------------------------------

struct NodeTable {
  // Owns the blocks, while nodes and fixups refer to them by plain pointer. Each block is its own
  // heap object, so these pointers stay valid when the vector grows or the table is returned by
  // value.
  std::vector<std::unique_ptr<OutputBlock>> blocks;
  std::vector<LinkedNode> nodes;
  OutputBlock* Block(std::initializer_list<uint8_t> bytes) {
    blocks.push_back(std::make_unique<OutputBlock>(false));
    for (uint8_t b : bytes) blocks.back()->PutU8(b);
    return blocks.back().get();
  }
};

// The parents start out unequal, because their fixups name different child objects. Canonicalising
// a parent handles its child first and redirects the reference: b then refers to childA, matches
// a, and is replaced by it. The order of the two calls decides that a is the one kept.
TEST(BlockDeduplication, BlocksReferringToEqualChildrenBecomeEqual) {
  NodeTable t;
  OutputBlock* childA = t.Block({1, 2, 3});
  OutputBlock* childB = t.Block({1, 2, 3});
  OutputBlock* a = t.Block({9});
  a->PutBlockRef(childA);
  OutputBlock* b = t.Block({9});
  b->PutBlockRef(childB);
  EXPECT_FALSE(BlocksEqual(*a, *b));
  BlockDeduplicator dedup(kMergeEqualBlocks);
  EXPECT_EQ(dedup.Canonicalise(a), a);
  EXPECT_EQ(dedup.Canonicalise(b), a);
  EXPECT_EQ(childB->canonical, childA);
  EXPECT_EQ(b->Fixups()[0].TargetBlock(), childA);
}

NodeTable MergeTable() {
  // Nodes 0 and 1 write equal blocks; node 2 depends on 1; node 3 has a
  // program equal to node 2's.
  NodeTable t;
  t.nodes.resize(4);
  t.nodes[0].block = t.Block({5, 5});
  t.nodes[1].block = t.Block({5, 5});
  t.nodes[2].block = t.Block({6});
  t.nodes[2].block->PutRef32(kFixupNode, 1, 0);
  // Names the same node as the reference inside the block, so a merge of nodes has to update both.
  t.nodes[2].dependencies = {1};
  t.nodes[2].program = t.Block({36, 1});
  t.nodes[3].block = t.Block({7});
  t.nodes[3].program = t.Block({36, 1});
  t.nodes[3].dependencies = {2, 0};
  return t;
}

struct DedupCase {
  const char* name;
  // Bit set of merge switches; with 0 the deduplicator reports that it is off and the test doesn't
  // run it.
  uint32_t settings;
};

class NodeTableDeduplication : public ::testing::TestWithParam<DedupCase> {};

TEST_P(NodeTableDeduplication, MergesWhatItsSwitchesSay) {
  const uint32_t settings = GetParam().settings;
  NodeTable t = MergeTable();
  // Run replaces the pointers in the nodes, so the original ones are saved here for comparison.
  const std::vector<OutputBlock*> own = {t.nodes[0].block, t.nodes[1].block, t.nodes[2].block, t.nodes[3].block};
  OutputBlock* program2 = t.nodes[2].program;
  OutputBlock* program3 = t.nodes[3].program;
  const std::vector<uint8_t> firstBytes = own[0]->Contents();
  BlockDeduplicator dedup(settings);
  if (dedup.IsOn()) dedup.Run(t.nodes);
  const bool blocks = settings & kMergeEqualBlocks, nodes = settings & kMergeEqualNodes;
  if (!dedup.IsOn()) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.nodes[i].block, own[i]);
    EXPECT_EQ(t.nodes[3].program, program3);
    return;
  }
  // The first occurrence is kept, its bytes unchanged.
  EXPECT_EQ(t.nodes[0].block, own[0]);
  // Holds with either switch: merging nodes alone also leaves node 1 with node 0's block.
  EXPECT_EQ(t.nodes[1].block, own[0]);
  EXPECT_EQ(own[0]->Contents(), firstBytes);
  // Nodes 2 and 3 have equal programs but different blocks, so they are not merged as nodes, and
  // their programs become one only when equal blocks are merged.
  EXPECT_EQ(t.nodes[3].program, blocks ? program2 : program3);
  if (nodes) {
    // The remap is indexed by old node number and gives the node kept for it. Node 1 maps to 0,
    // and the later nodes keep their numbers 2 and 3 rather than closing the gap.
    ASSERT_EQ(dedup.Remap(), (std::vector<uint32_t>{0, 0, 2, 3}));
    EXPECT_EQ(t.nodes[2].dependencies, std::vector<uint32_t>{0});
    EXPECT_EQ(t.nodes[3].dependencies, (std::vector<uint32_t>{2, 0}));
    // The node reference inside node 2's block went through the remap.
    EXPECT_EQ(t.nodes[2].block->Fixups()[0].target, 0u);
  } else {
    // An empty remap means that node numbers are unchanged, so the dependency and the reference
    // still name node 1 even though its block is now shared with node 0.
    EXPECT_TRUE(dedup.Remap().empty());
    EXPECT_EQ(t.nodes[2].dependencies, std::vector<uint32_t>{1});
    EXPECT_EQ(t.nodes[2].block->Fixups()[0].target, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, NodeTableDeduplication,
                         ::testing::Values(DedupCase{"BlocksOnly", kMergeEqualBlocks},
                                         DedupCase{"NodesOnly", kMergeEqualNodes},
                                         DedupCase{"Both", kMergeEqualBlocks | kMergeEqualNodes},
                                         DedupCase{"Neither", 0}),
                         [](const ::testing::TestParamInfo<DedupCase>& info) { return std::string(info.param.name); });

// With both switches on but three different blocks, the remap stays empty instead of becoming the
// identity list 0, 1, 2. Code that uses it has to accept the empty form.
TEST(BlockDeduplication, NothingMergedLeavesTheRemapEmpty) {
  NodeTable t;
  t.nodes.resize(3);
  t.nodes[0].block = t.Block({1});
  t.nodes[1].block = t.Block({2});
  t.nodes[2].block = t.Block({3});
  t.nodes[2].dependencies = {0, 1};
  BlockDeduplicator dedup(kMergeEqualBlocks | kMergeEqualNodes);
  dedup.Run(t.nodes);
  EXPECT_TRUE(dedup.Remap().empty());
  EXPECT_EQ(t.nodes[2].dependencies, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
}  // namespace orrery::linker::output_block_tests
