// Pattern-tree nodes (opcodes 8 and 9): the tree of records in package data
// becomes a tree of blocks, its leaves' inputs a numbered list written as
// input references of the node. The trees are written by hand record by
// record; the emitted blocks are walked through their references.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "procedural/linker/LinkedNode.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/NodeTestSupport.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/PackageRecordDecoder.h"
#include "procedural/linker/ValueTestSupport.h"

namespace orrery::linker::pattern_tree_tests {
namespace {

using test::Expect;
using test::HandArea;
using test::RecordingWriter;

constexpr uint32_t kRecord = 0x40;
constexpr uint32_t kBase = 10, kLocal = 5;
constexpr uint32_t kNoMarker = 1u << 3;  // record bit 3: programs inside get no prefix marker

uint32_t Leaf(uint32_t s, uint32_t idx, uint32_t r = 0, uint32_t t = 0, uint32_t more = kNoMarker) {
  return 0 | s << 6 | idx << 8 | r << 18 | t << 16 | more;
}

struct Tree {
  HandArea area;
  RecordingWriter writer;
  PackageIndex index{nullptr};
  LinkedNode node;
  DecodeContext context;
  bool ok = false;

  explicit Tree(size_t size = 0x4000) { area.bytes.assign(size, 0); }
  Tree& At(uint32_t offset, std::vector<uint32_t> words) {
    area.Words(offset, words);
    return *this;
  }
  // Decodes an opcode-8 node {header, x, root, slot table..., rest...}.
  bool Decode(std::vector<uint32_t> words) {
    area.Words(kRecord, words);
    node.header = words[0];
    context.node = &node;
    context.dataBase = area.bytes.data();
    context.dataSize = area.bytes.size();
    context.writer = &writer;
    context.baseIndex = kBase;
    context.localIndex = kLocal;
    context.graphNodeCount = kLocal + 1;
    context.index = &index;
    ok = DecodeNodeRecord(context, kRecord);
    return ok;
  }
  const OutputBlock& Root() const { return *node.block; }
};

// The block the n-th block reference of `block` names.
const OutputBlock* Kid(const OutputBlock& block, size_t n) {
  for (const BlockFixup& f : block.Fixups()) {
    if (f.kind != kFixupBlock) continue;
    if (n-- == 0) return f.TargetBlock();
  }
  return nullptr;
}

size_t BlockRefs(const OutputBlock& block) {
  size_t count = 0;
  for (const BlockFixup& f : block.Fixups()) count += f.kind == kFixupBlock;
  return count;
}

std::vector<uint8_t> Head4(const OutputBlock* block) {
  if (block == nullptr || block->Length() < 4) return {};
  return {block->Data()[0], block->Data()[1], block->Data()[2], block->Data()[3]};
}

// The tree's root block: the first block reference of the node block.
const OutputBlock* TreeRoot(const Tree& t) { return Kid(t.Root(), 0); }

TEST(PatternTree, LeavesOfOneSlotAndTwoVariantsGetTwoInputNumbersOverOneSlotEntry) {
  Tree t;
  // root pair(pair(leaf 3/0, leaf 3/1), pair(leaf 3/0 again, leaf 5/0)).
  t.At(0x800, {1 | kNoMarker, 0x900, 0xA00});
  t.At(0x900, {1 | kNoMarker, 0x1000, 0x1010});
  t.At(0xA00, {1 | kNoMarker, 0x1020, 0x1030});
  t.At(0x1000, {Leaf(2, 3, 0)});
  t.At(0x1010, {Leaf(2, 3, 1)});
  t.At(0x1020, {Leaf(2, 3, 0)});
  t.At(0x1030, {Leaf(2, 5, 0)});
  // x: six slot-table words; slot 3 reads node 2, slot 5 node 4.
  ASSERT_TRUE(t.Decode({8, 6 << 10, 0x800, 0, 0, 0, 2, 0, 4})) << t.context.failure;
  Expect node;
  node.Head(8, 0, 0, 0).U8(0).U8(0).U32(3).Block(0).Node(12).Node(12).Node(14);
  std::vector<Expect::Fix> fixups = test::NamedFixups(t.Root(), t.writer);
  ASSERT_EQ(fixups.size(), 4u);
  EXPECT_EQ(test::Hex(t.Root().Contents()), test::Hex(node.bytes));
  EXPECT_EQ(t.node.dependencies, (std::vector<uint32_t>{12, 12, 14}));
  EXPECT_EQ(t.node.flags, kNodeHasExtraInputs);
  const OutputBlock* root = TreeRoot(t);
  const OutputBlock* left = Kid(*root, 0);
  const OutputBlock* right = Kid(*root, 1);
  // Leaf K bytes: K2 = 2 | no-children 0x10 | variant << 5, K3 = the input number.
  EXPECT_EQ(Head4(Kid(*left, 0)), (std::vector<uint8_t>{0, 0, 0x12, 0}));
  EXPECT_EQ(Head4(Kid(*left, 1)), (std::vector<uint8_t>{0, 0, 0x32, 1}));
  EXPECT_EQ(Head4(Kid(*right, 0)), (std::vector<uint8_t>{0, 0, 0x12, 0}));
  EXPECT_EQ(Head4(Kid(*right, 1)), (std::vector<uint8_t>{0, 0, 0x12, 2}));
}

TEST(PatternTree, RepeatOfCount300EmitsAndReads255Children) {
  Tree t;
  std::vector<uint32_t> repeat = {2 | kNoMarker | 300u << 8};
  for (int i = 0; i < 255; ++i) repeat.push_back(0);
  repeat.push_back(0xFFFFFFF0u);  // a 256th child offset would read outside the area
  t.At(0x800, repeat);
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* root = TreeRoot(t);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Head4(root), (std::vector<uint8_t>{0x40, 0, 0, 255}));
  // K bytes, the count's program, then 255 empty children.
  EXPECT_EQ(root->Length(), 4u + 4u + 255u * 4u);
  EXPECT_EQ(BlockRefs(*root), 1u);
}

struct ChoiceCase {
  const char* name;
  uint32_t d;
  std::vector<uint8_t> head;
  bool program;
  float count;
};

class PatternChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PatternChoice, CountInTheHeaderOrAsAProgram) {
  const ChoiceCase& c = GetParam();
  Tree t;
  t.At(0x800, {c.d, 0});
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* root = TreeRoot(t);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Head4(root), c.head);
  // Body: the second child's word, the first child's, then the program.
  ASSERT_EQ(BlockRefs(*root), c.program ? 1u : 0u);
  if (c.program) {
    const OutputBlock* program = Kid(*root, 0);
    Expect expected;
    if ((c.d & kNoMarker) == 0) expected.U8(0).U8(0).U8(0).U8(2).U32(0).U8(33).U8(0).U8(0);
    else expected.U8(0).U8(0).U8(0);
    expected.U8(2).RawF32(c.count).U8(1);
    EXPECT_EQ(test::Hex(program->Contents()), test::Hex(expected.bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternChoice,
    ::testing::Values(ChoiceCase{"Count7", 3 | kNoMarker | 7u << 8, {0x60, 0, 0, 7}, false, 0},
                    ChoiceCase{"Count255", 3 | kNoMarker | 255u << 8, {0x60, 0, 0, 255}, false, 0},
                    ChoiceCase{"Count256", 3 | kNoMarker | 256u << 8, {0x70, 0, 0, 0}, true, 256.0f},
                    ChoiceCase{"Count7WithMarker", 3 | 7u << 8, {0x70, 0, 0, 0}, true, 7.0f}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(PatternTree, PendingSeedForcesTheChoiceCountIntoAProgram) {
  Tree t;
  // Seed mode 1: the seed word follows the head, then the child offset.
  t.At(0x800, {3 | kNoMarker | 1u << 4 | 7u << 8, 0x55, 0});
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* root = TreeRoot(t);
  EXPECT_EQ(Head4(root), (std::vector<uint8_t>{0x70, 0, 0, 0}));
  Expect expected;
  expected.U8(0).U8(0).U8(0).U8(2).U32(0x55).U8(34).U8(0).U8(0).U8(2).RawF32(7.0f).U8(1);
  EXPECT_EQ(test::Hex(Kid(*root, 0)->Contents()), test::Hex(expected.bytes));
  EXPECT_EQ(t.context.pendingSeed, 0u);
}

TEST(PatternTree, SubTreeReferencedTwiceIsEmittedOnce) {
  Tree t;
  t.At(0x800, {1 | kNoMarker, 0x900, 0x900});
  t.At(0x900, {Leaf(1, 9)});
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* root = TreeRoot(t);
  ASSERT_NE(Kid(*root, 0), nullptr);
  EXPECT_EQ(Kid(*root, 0), Kid(*root, 1));
  EXPECT_EQ(Head4(Kid(*root, 0)), (std::vector<uint8_t>{0, 0, 0x11, 9}));
}

TEST(PatternTree, InvalidKindsWriteAZeroWordAndOnlyTheirHead) {
  Tree t;
  for (uint32_t kind = 4; kind <= 7; ++kind) {
    Tree each;
    each.At(0x800, {1 | kNoMarker, 0x900, 0xA00});
    each.At(0x900, {kind | kNoMarker, 0xFFFFFFF0u});  // nothing after the head is read
    each.At(0xA00, {Leaf(1, 4)});
    ASSERT_TRUE(each.Decode({8, 0, 0x800})) << kind << ": " << each.context.failure;
    const OutputBlock* root = TreeRoot(each);
    // K bytes, the first child's zero word, the second child's reference.
    EXPECT_EQ(root->ReadU32(4), 0u) << kind;
    EXPECT_EQ(Head4(Kid(*root, 0)), (std::vector<uint8_t>{0, 0, 0x11, 4})) << kind;
  }
}

struct LeafCase {
  const char* name;
  uint32_t s, idx, r, t;
  uint8_t k2, k3;
  uint32_t children;  // child words the body holds after the values word
};

class PatternLeaf : public ::testing::TestWithParam<LeafCase> {};

TEST_P(PatternLeaf, KBytesAndChildren) {
  const LeafCase& c = GetParam();
  Tree t;
  t.At(0x800, {Leaf(c.s, c.idx, c.r, c.t), 0, 0, 0, 0});
  ASSERT_TRUE(t.Decode({8, 0x100u << 10, 0x800})) << t.context.failure;
  const OutputBlock* root = TreeRoot(t);
  EXPECT_EQ(Head4(root), (std::vector<uint8_t>{0, 0, c.k2, c.k3}));
  EXPECT_EQ(root->Length(), 4u + 4u + 4u * c.children);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternLeaf,
    ::testing::Values(LeafCase{"ImageIndexFourChildren", 1, 7, 0, 1, 1, 7, 4},
                    LeafCase{"ImageIndexOneChild", 1, 7, 0, 2, 0x11, 7, 1},
                    LeafCase{"InputSlotVariantOneChild", 2, 200, 1, 2, 0x32 | 0x10, 0, 1},
                    LeafCase{"InputSlotFourChildren", 2, 3, 0, 1, 2, 0, 4},
                    LeafCase{"PlainNoChildren", 0, 66, 0, 0, 0x10, 66, 1},
                    LeafCase{"PlainVariantModeThree", 3, 66, 1, 3, 0x20, 66, 1}),
    [](const ::testing::TestParamInfo<LeafCase>& info) { return info.param.name; });

TEST(PatternTree, PrefixMarkerOfARecordStaysUntilAProgramClearsIt) {
  // A kind-5 root with bit 3 clear sets the marker and compiles nothing: the
  // node's own count parameter is then forced into a program with the
  // marker's prologue, which clears it.
  Tree marked;
  marked.At(0x800, {5});
  ASSERT_TRUE(marked.Decode({8, 0, 0x800})) << marked.context.failure;
  EXPECT_EQ(marked.context.f2, 2 << 6);
  const OutputBlock* program = Kid(marked.Root(), 0);
  ASSERT_NE(program, nullptr);
  Expect expected;
  expected.U8(0).U8(0).U8(0).U8(2).U32(0).U8(33).U8(37).U8(1);
  EXPECT_EQ(test::Hex(program->Contents()), test::Hex(expected.bytes));
  EXPECT_FALSE(marked.context.prefixMarker);

  Tree plain;
  plain.At(0x800, {5 | kNoMarker});
  ASSERT_TRUE(plain.Decode({8, 0, 0x800})) << plain.context.failure;
  EXPECT_EQ(plain.context.f2, 0);
  EXPECT_EQ(BlockRefs(plain.Root()), 0u);

  // A marked leaf without values compiles the constant 0.0 (which clears the
  // marker), so a second marked leaf's sibling without the bit sees none.
  Tree leaves;
  leaves.At(0x800, {1 | kNoMarker, 0x900, 0xA00});
  leaves.At(0x900, {Leaf(1, 1, 0, 0, 0)});
  leaves.At(0xA00, {Leaf(1, 2)});
  ASSERT_TRUE(leaves.Decode({8, 0, 0x800})) << leaves.context.failure;
  const OutputBlock* root = TreeRoot(leaves);
  const OutputBlock* first = Kid(*root, 0);
  EXPECT_EQ(Head4(first), (std::vector<uint8_t>{0, 2, 0x11, 1}));
  const OutputBlock* values = Kid(*first, 0);
  ASSERT_NE(values, nullptr);
  Expect zero;
  zero.U8(0).U8(0).U8(0).U8(2).U32(0).U8(33).U8(36).U8(1);
  EXPECT_EQ(test::Hex(Kid(*values, 0)->Contents()), test::Hex(zero.bytes));
  EXPECT_EQ(BlockRefs(*Kid(*root, 1)), 0u);
}

// The extents of the box (sx, sy) turned by `turns`, from its corners.
void CornerExtents(double sx, double sy, double turns, double& x, double& y) {
  const double theta = 2.0 * 3.14159265358979323846 * turns;
  x = y = 0;
  for (double cx : {-sx, sx}) {
    for (double cy : {-sy, sy}) {
      x = std::max(x, std::fabs(cx * std::cos(theta) - cy * std::sin(theta)));
      y = std::max(y, std::fabs(cx * std::sin(theta) + cy * std::cos(theta)));
    }
  }
}

class PatternExtents : public ::testing::TestWithParam<float> {};

TEST_P(PatternExtents, MatchTheRotatedCorners) {
  const float turns = GetParam();
  const float sx = 2.0f, sy = 0.5f;
  Tree t;
  // Leaf with scale (u = 1) and angle (w = 1) from its values at 0x900.
  t.At(0x800, {Leaf(1, 0) | 1u << 25 | 1u << 27, 0x900});
  t.At(0x900, {test::Bits(sx), test::Bits(sy), test::Bits(turns)});
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* leaf = TreeRoot(t);
  EXPECT_EQ(Head4(leaf), (std::vector<uint8_t>{0x10, 1 << 4 | 1 << 2, 0x11, 0}));
  const OutputBlock* values = Kid(*leaf, 0);
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->Length(), 20u);
  const float x = test::FloatOf(values->ReadU32(0)), y = test::FloatOf(values->ReadU32(4));
  double ex = 0, ey = 0;
  CornerExtents(sx, sy, turns, ex, ey);
  EXPECT_NEAR(x, ex, 1e-5);
  EXPECT_NEAR(y, ey, 1e-5);
  // The readers after the extents copy the scale and the angle.
  EXPECT_EQ(test::FloatOf(values->ReadU32(8)), sx);
  EXPECT_EQ(test::FloatOf(values->ReadU32(12)), sy);
  EXPECT_EQ(test::FloatOf(values->ReadU32(16)), turns);
  const double rem = std::fmod(static_cast<double>(turns), 0.5);
  if (rem == 0.0) {
    EXPECT_EQ(x, sx);
    EXPECT_EQ(y, sy);
  } else if (std::fabs(rem) == 0.25) {
    EXPECT_EQ(x, sy);
    EXPECT_EQ(y, sx);
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, PatternExtents,
                         ::testing::Values(0.0f, 0.125f, 0.25f, 0.5f, -0.25f, 0.75f, 1.0f, 0.3f, -0.7f, 1.375f, 0.01f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           std::string name = std::to_string(info.param);
                           for (char& ch : name) {
                             if (ch == '-') ch = 'm';
                             if (ch == '.') ch = 'p';
                           }
                           return "Turns" + name;
                         });

TEST(PatternTree, SkewScaleOrAngleWritesZeroExtents) {
  Tree t;
  t.At(0x800, {Leaf(1, 0) | 2u << 25, 0x900});
  t.At(0x900, {0x200});  // the u = 2 reader's value program offset
  t.At(0x200, {1 | (0 | 4 << 6 | 2 << 10) << 16, test::Bits(0.5f)});
  ASSERT_TRUE(t.Decode({8, 0, 0x800})) << t.context.failure;
  const OutputBlock* values = Kid(*TreeRoot(t), 0);
  EXPECT_EQ(values->ReadU32(0), 0u);
  EXPECT_EQ(values->ReadU32(4), 0u);
  EXPECT_EQ(Head4(TreeRoot(t))[1], 2 << 4);
}

TEST(PatternTree, RecordThatLeadsBackToItselfIsRefused) {
  Tree t;
  t.At(0x800, {1 | kNoMarker, 0x900, 0});
  t.At(0x900, {1 | kNoMarker, 0, 0x800});
  EXPECT_FALSE(t.Decode({8, 0, 0x800}));
  EXPECT_EQ(t.context.failure, kReasonTreeCycle);
}

TEST(PatternTree, MoreThan256InputsAreRefused) {
  Tree t(0x10000);
  std::vector<uint32_t> first = {2 | kNoMarker | 255u << 8};
  std::vector<uint32_t> second = {2 | kNoMarker | 2u << 8, 0x3000 + 4 * 255, 0x3000 + 4 * 256};
  for (uint32_t i = 0; i < 255; ++i) first.push_back(0x3000 + 4 * i);
  for (uint32_t i = 0; i < 257; ++i) t.At(0x3000 + 4 * i, {Leaf(2, i & 0xFF, i >> 8)});
  t.At(0x800, {1 | kNoMarker, 0x1000, 0x2000});
  t.At(0x1000, first);
  t.At(0x2000, second);
  EXPECT_FALSE(t.Decode({8, 0x100u << 10, 0x800}));
  EXPECT_EQ(t.context.failure, kReasonTreeInputs);
}

TEST(PatternTree, SlotBeyondTheSlotTableIsRefused) {
  Tree t;
  t.At(0x800, {Leaf(2, 9)});
  EXPECT_FALSE(t.Decode({8, 4u << 10, 0x800, 0, 0, 0, 0}));
  EXPECT_EQ(t.context.failure, kReasonTreeSlot);
}

void* DecodeDeepTree(void* raw) {
  auto* t = static_cast<Tree*>(raw);
  t->Decode({8, 0, 0x800});
  return nullptr;
}

TEST(PatternTree, TreeOf100000LevelsDecodesOnASmallStack) {
  constexpr uint32_t kLevels = 100000;
  auto t = std::make_unique<Tree>(0x800 + 8ull * kLevels + 64);
  for (uint32_t i = 0; i < kLevels; ++i) {
    const uint32_t at = 0x800 + 8 * i;
    t->At(at, {Leaf(1, i & 0xFF, 0, i + 1 < kLevels ? 2 : 0), i + 1 < kLevels ? at + 8 : 0});
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, DecodeDeepTree, t.get()), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_TRUE(t->ok) << t->context.failure;
  // Walk down the emitted chain: one block per level.
  const OutputBlock* level = TreeRoot(*t);
  uint32_t depth = 0;
  while (level != nullptr) {
    ++depth;
    level = Kid(*level, 0);
  }
  EXPECT_EQ(depth, kLevels);
}

}  // namespace
}  // namespace orrery::linker::pattern_tree_tests
