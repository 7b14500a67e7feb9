/*
 * Checks how a value graph is read from packed bytes and how it is compiled into a stack program.
 * The stream tests build a package area, parse the graph at its offset and compare the nodes. The
 * compiler tests make nodes by hand, where operands are indices of other nodes and the last node
 * made is the one compiled. CompileValueProgram takes its writer, seed, marker and prefix block
 * from a DecodeContext and emits into a block the writer owns, so the writer must outlive the
 * block. Programs are compared byte for byte, while the inputs and temporaries they refer to are
 * named by fixups, compared on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <map>
#include <pthread.h>
#include <set>
#include <vector>

#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/ValueCompiler.h"
#include "procedural/linker/ValueGraph.h"
#include "procedural/linker/ValueTestSupport.h"
#include "procedural/linker/PackageTestSupport.h"

namespace orrery::linker::value_compiler_tests {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Bits;
using test::GraphMaker;
using test::RecordingWriter;

// Keeps a finished compilation together. The block is borrowed from the writer, which owns it, so
// both must be dropped at once.
struct Compiled {
  RecordingWriter writer;
  DecodeContext context;
  OutputBlock* block = nullptr;
};

// Compiles a graph that is expected to succeed. The result lives on the heap because the context
// holds the address of the writer beside it: moving the struct would leave that pointer behind.
// Overrides must be in the writer before the compiler asks for them. Tests that expect a refusal
// call CompileValueProgram themselves.
std::unique_ptr<Compiled> Compile(const ValueGraph& graph, bool prefix = false,
                                  std::map<uint32_t, std::vector<uint32_t>> overrides = {}) {
  auto c = std::make_unique<Compiled>();
  c->writer.overrides = std::move(overrides);
  c->context.writer = &c->writer;
  c->block = CompileValueProgram(c->context, graph, prefix);
  EXPECT_NE(c->block, nullptr) << c->context.failure;
  return c;
}

// Gives the four bytes of a float literal as they stand in a program, low byte first: 2.0f is
// 0x40000000, so it becomes 0, 0, 0, 0x40.
Bytes FloatBytes(float v) {
  const uint32_t w = Bits(v);
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

// Joins pieces of an expected program. A piece written {1} is a list holding the single byte 1,
// not a vector of one zero.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- The graph stream --------------------------------------------------------

struct StreamCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  content::ValueGraphDescription graph;
  // What the reader must give, node by node: op, type, value words, operands.
  std::vector<ValueGraphNode> expected;
};

// Makes a node for the package builder. The words go into the node's fixed value array without a
// bound check, so a row must not give more than the array holds.
content::ValueGraphNodeDescription DescNode(uint32_t op, uint32_t type, std::vector<uint32_t> operands,
                                            std::vector<uint32_t> value) {
  content::ValueGraphNodeDescription node;
  node.op = op;
  node.type = type;
  node.operands = operands;
  for (size_t i = 0; i < value.size(); ++i) node.value[i] = value[i];
  return node;
}

// Makes the node the reader is expected to give. Words not listed keep the node's defaults, and
// the comparison looks at all four, so a reader that filled words beyond the value's width with
// something else would fail.
ValueGraphNode Node(uint32_t op, uint32_t type, std::vector<uint16_t> operands, std::vector<uint32_t> value) {
  ValueGraphNode node;
  node.op = op;
  node.type = type;
  node.operands = operands;
  for (size_t i = 0; i < value.size(); ++i) node.value[i] = value[i];
  return node;
}

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  // The same nodes are laid out twice, once from each alignment, and must read back equal.
  for (bool odd : {false, true}) {
    StreamCase c;
    c.name = odd ? "EveryRuleAtAnOddWord" : "EveryRule";
    c.graph.startAtOddWord = odd;
    c.graph.nodes = {DescNode(0, 1, {}, {7}),                                  // type 1: 1.0
                     DescNode(0, 1, {}, {0}),                                  // type 1: 0.0
                     DescNode(0, 6, {}, {0x3F000000, 2, 0xFFFFFFFF}),          // 3 words at a boundary
                     DescNode(0, 9, {}, {5, 0x80000000}),
                     DescNode(1, 4, {}, {3}), DescNode(3, 4, {}, {9}), DescNode(4, 5, {}, {10}),
                     DescNode(5, 4, {}, {11}),
                     DescNode(2, 6, {}, {0xABCDEF01}),                        // a uid at a boundary
                     DescNode(6, 4, {2}, {4}), DescNode(7, 4, {2}, {5}), DescNode(8, 4, {2}, {6}),
                     DescNode(16, 6, {2}, {0x24}),
                     DescNode(18, 4, {0, 1}, {}), DescNode(13, 7, {2, 0xFFFF, 0}, {}), DescNode(9, 6, {0, 2, 2}, {})};
    // This differs from the stream above only in node 0: a type 1 constant stored as 7 must come
    // back as 0x3F800000, the bits of 1.0f. The other values and operands come back as they were
    // written, including the operand 0xFFFF, which stands for no node.
    c.expected = {Node(0, 1, {}, {0x3F800000}), Node(0, 1, {}, {0}), Node(0, 6, {}, {0x3F000000, 2, 0xFFFFFFFF}),
                  Node(0, 9, {}, {5, 0x80000000}), Node(1, 4, {}, {3}), Node(3, 4, {}, {9}), Node(4, 5, {}, {10}),
                  Node(5, 4, {}, {11}), Node(2, 6, {}, {0xABCDEF01}), Node(6, 4, {2}, {4}), Node(7, 4, {2}, {5}),
                  Node(8, 4, {2}, {6}), Node(16, 6, {2}, {0x24}), Node(18, 4, {0, 1}, {}),
                  Node(13, 7, {2, 0xFFFF, 0}, {}), Node(9, 6, {0, 2, 2}, {})};
    cases.push_back(c);
  }
  return cases;
}

class ValueGraphStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ValueGraphStream, ReadsEachNodeByItsOp) {
  content::PackageDescription description;
  description.data = {1, 2, 3};  // so that the graph's place is not a boundary by chance
  description.valueGraphs = {GetParam().graph};
  content::PackageLayout layout;
  test::BuildOrFail(description, &layout);
  const uint32_t offset = layout.valueGraphOffsets[0];
  // A word of the stream is two bytes, so a graph at an odd word starts two bytes past a multiple
  // of four.
  EXPECT_EQ(offset % 4, GetParam().graph.startAtOddWord ? 2u : 0u);
  ValueGraph graph;
  std::string reason;
  ASSERT_TRUE(ParseValueGraph(layout.area.data(), layout.area.size(), offset, graph, reason)) << reason;
  ASSERT_EQ(graph.nodes.size(), GetParam().expected.size());
  for (size_t n = 0; n < graph.nodes.size(); ++n) {
    const ValueGraphNode& got = graph.nodes[n];
    const ValueGraphNode& want = GetParam().expected[n];
    EXPECT_EQ(got.op, want.op) << n;
    EXPECT_EQ(got.type, want.type) << n;
    EXPECT_EQ(got.operands, want.operands) << n;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got.value[k], want.value[k]) << n << " word " << k;
  }
  // Cut the area anywhere inside the graph: the reader refuses, inside the
  // bytes it was given.
  for (size_t cut = offset; cut < layout.area.size(); ++cut) {
    // The copy has exactly the shortened length, so the size passed to the reader is the real end
    // of the storage. Starting at the offset also covers a graph with no bytes at all. Because a
    // refusal is expected at each cut up to the last byte, the graph has to be the last thing in
    // the area.
    std::vector<uint8_t> shorter(layout.area.begin(), layout.area.begin() + static_cast<long>(cut));
    ValueGraph partial;
    EXPECT_FALSE(ParseValueGraph(shorter.data(), shorter.size(), offset, partial, reason)) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueGraphStream, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// --- Compilation byte tables ---------------------------------------------------

TEST(ValueCompiler, Constants) {
  // One context serves the three calls: with no prefix block pending, each call begins a program
  // of its own. Zero and one have one-byte forms (36 and 37). Other values take the byte 2 and a
  // literal, padded with zeros in front so that the literal starts at a multiple of four.
  RecordingWriter writer;
  DecodeContext context;
  context.writer = &writer;
  EXPECT_EQ(CompileConstant(context, 0.0f)->Contents(), (Bytes{36, 1}));
  EXPECT_EQ(CompileConstant(context, 1.0f)->Contents(), (Bytes{37, 1}));
  EXPECT_EQ(CompileConstant(context, 0.5f)->Contents(), Cat({{0, 0, 0, 2}, FloatBytes(0.5f), {1}}));
}

// The padding depends on where the program stands. After the single byte 37 only two zeros are
// needed to put the byte 2 at offset 3 and the literal at offset 4. The end byte comes once, after
// both components.
TEST(ValueCompiler, BothComponentsOfAResultBeforeTheEnd) {
  GraphMaker g;
  g.Constant(5, {1.0f, 2.0f});
  auto c = Compile(g.graph);
  EXPECT_EQ(c->block->Contents(), Cat({{37, 0, 0, 2}, FloatBytes(2.0f), {1}}));
}

TEST(ValueCompiler, IntegerConstantsConvertOrStayRawInPrefixPrograms) {
  GraphMaker unsignedOne;
  unsignedOne.IntConstant(2, {3});
  EXPECT_EQ(Compile(unsignedOne.graph)->block->Contents(), Cat({{0, 0, 0, 2}, FloatBytes(3.0f), {1}}));
  GraphMaker signedOne;
  signedOne.IntConstant(8, {-2});
  EXPECT_EQ(Compile(signedOne.graph)->block->Contents(), Cat({{0, 0, 0, 2}, FloatBytes(-2.0f), {1}}));
  // In a prefix program the word keeps its integer bits: -2 is 0xFFFFFFFE, stored low byte first,
  // and the program ends with 34 instead of 1.
  EXPECT_EQ(Compile(signedOne.graph, true)->block->Contents(), (Bytes{0, 0, 0, 2, 0xFE, 0xFF, 0xFF, 0xFF, 34}));
}

// The negated value is the operand on both sides of the sum. At its first use it is computed,
// copied into a temporary and left on the stack; the second use only loads the temporary.
TEST(ValueCompiler, AValueOfTwoUsesIsComputedOnceAndKept) {
  GraphMaker g;
  const uint16_t x = g.Input(4, 5);
  const uint16_t negated = g.Node(23, 4, {x});
  g.Node(18, 4, {negated, negated});
  auto c = Compile(g.graph);
  EXPECT_EQ(c->block->Contents(), (Bytes{0, 5, 0, 0, 11, 4, 0, 6, 0, 0, 0, 5, 0, 0, 7, 1}));
  // A fixup gives the offset of the two-byte operand, its kind and its target. The load's operand
  // is at 2, the store's at 8 and the second load's at 12; zero bytes are put before an opcode
  // where its operand would otherwise fall on an odd offset.
  EXPECT_EQ(c->block->Fixups(), (std::vector<BlockFixup>{{2, kFixupInput, 5}, {8, kFixupSpace3, 0},
                                                         {12, kFixupSpace3, 0}}));
  // The writer keeps the highest slot used plus one, so temporary 0 alone gives 1.
  EXPECT_EQ(c->writer.slotCount[3], 1u);
  EXPECT_EQ(c->writer.inputUses, std::set<uint32_t>{5});
}

TEST(ValueCompiler, TemporariesStartAfterTheGraphsOwnSpaceThreeSlots) {
  GraphMaker g;
  const uint16_t x = g.Input(4, 5);
  const uint16_t kept = g.Node(8, 4, {x}, {6});  // stores into space-3 slot 6
  g.Node(18, 4, {kept, kept});
  auto c = Compile(g.graph);
  std::vector<uintptr_t> temps;
  for (const BlockFixup& f : c->block->Fixups()) {
    if (f.kind == kFixupSpace3) temps.push_back(f.target);
  }
  EXPECT_EQ(temps, (std::vector<uintptr_t>{6, 7, 7}));  // the store, then the temporary kept and loaded
  // Slot 6 belongs to the graph and slot 7 is the temporary, so the count is 8. A temporary
  // numbered from 0 could collide with a slot the graph writes itself.
  EXPECT_EQ(c->writer.slotCount[3], 8u);
}

struct InputCase {
  const char* name;
  uint32_t type;
  bool overridden;
  bool prefix;
  // A load's operand holds only the component, here 2. The input's uid is in the fixup, and the
  // resolver adds the component to the first slot of that input.
  Bytes expected;
  std::vector<BlockFixup> fixups;
};

class InputCompilation : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputCompilation, GivesTheseBytes) {
  const InputCase& p = GetParam();
  GraphMaker g;
  const uint16_t in = g.Input(p.type, 77);
  g.Node(16, 4, {in}, {2});  // its component 2
  std::map<uint32_t, std::vector<uint32_t>> overrides;
  // Three words, so that only component 2 gives the expected program: a compiler that took
  // component 0 would emit 9.0 instead. For the integer types of this table the word is the
  // integer 4, which must come out as 4.0f.
  if (p.overridden) overrides[77] = {Bits(9.0f), 0, p.type >= 8 ? 4u : Bits(1.0f)};
  auto c = Compile(g.graph, p.prefix, overrides);
  EXPECT_EQ(c->block->Contents(), p.expected);
  EXPECT_EQ(c->block->Fixups(), p.fixups);
  // An overridden input is folded into a constant, so it must not be recorded as used.
  EXPECT_EQ(c->writer.inputUses.count(77), p.overridden ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputCompilation,
    ::testing::Values(
        InputCase{"FloatWithoutOverride", 6, false, false, {0, 5, 2, 0, 1}, {{2, kFixupInput, 77}}},
        InputCase{"IntegerWithoutOverride", 10, false, false, {0, 35, 2, 0, 1}, {{2, kFixupInput, 77}}},
        InputCase{"IntegerInPrefixProgram", 10, false, true, {0, 5, 2, 0, 34}, {{2, kFixupInput, 77}}},
        InputCase{"FloatOverridden", 6, true, false, {37, 1}, {}},
        InputCase{"IntegerOverridden", 10, true, false, Cat({{0, 0, 0, 2}, FloatBytes(4.0f), {1}}), {}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// The rename is applied while compiling, so the fixup already carries 250 and whoever resolves it
// needs no knowledge of 100.
TEST(ValueCompiler, RenamedInputsAreReferredToByTheirNewUid) {
  GraphMaker g;
  g.Input(4, 100);
  PackageIndex index(nullptr);
  index.inputRenames[100] = 250;
  RecordingWriter writer;
  DecodeContext context;
  context.writer = &writer;
  context.index = &index;
  OutputBlock* block = CompileValueProgram(context, g.graph, false);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Fixups(), (std::vector<BlockFixup>{{2, kFixupInput, 250}}));
}

TEST(ValueCompiler, TheReservedInputFollowsItsOverride) {
  GraphMaker g;
  g.Node(1, 5, {}, {0});  // two components from slot 0
  auto plain = Compile(g.graph);
  EXPECT_EQ(plain->block->Contents(), (Bytes{0, 5, 0, 0, 0, 5, 1, 0, 1}));
  EXPECT_EQ(plain->writer.inputUses, std::set<uint32_t>{kReservedInputUid});
  // The override replaces both loads: component 0 is 1.0 and component 1 is 0.0, giving 37 and 36.
  // Slot 9 below is loaded as usual although the same override is present.
  auto overridden = Compile(g.graph, false, {{kReservedInputUid, {Bits(1.0f), 0}}});
  EXPECT_EQ(overridden->block->Contents(), (Bytes{37, 36, 1}));
  GraphMaker builtIn;
  builtIn.Node(1, 4, {}, {9});  // a built-in slot: no input use
  auto slot = Compile(builtIn.graph, false, {{kReservedInputUid, {Bits(1.0f)}}});
  EXPECT_EQ(slot->block->Contents(), (Bytes{0, 5, 9, 0, 1}));
  EXPECT_TRUE(slot->writer.inputUses.empty());
}

TEST(ValueCompiler, PrologueAndPrefixForms) {
  GraphMaker g;
  g.Constant(4, {1.0f});
  {
    RecordingWriter writer;
    DecodeContext context;
    context.writer = &writer;
    // A seed other than zero is enough to ask for a prologue: the seed as a raw literal, then 34.
    // It is used up by the compile, so the next program does not repeat it.
    context.pendingSeed = 7;
    OutputBlock* block = CompileValueProgram(context, g.graph, false);
    EXPECT_EQ(block->Contents(), (Bytes{0, 0, 0, 2, 7, 0, 0, 0, 34, 37, 1}));
    EXPECT_EQ(context.pendingSeed, 0u);
    // The marker alone asks for a prologue too. The seed is now zero, so the literal is 0, and 33
    // takes the place of 34.
    context.prefixMarker = true;
    block = CompileValueProgram(context, g.graph, false);
    EXPECT_EQ(block->Contents(), (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 33, 37, 1}));
    EXPECT_FALSE(context.prefixMarker);
  }
  {
    // A seed program, then the node's program into the same block, with
    // no second prologue.
    RecordingWriter writer;
    DecodeContext context;
    context.writer = &writer;
    context.pendingSeed = 3;
    GraphMaker seed;
    const uint16_t a = seed.IntConstant(8, {5});
    const uint16_t b = seed.IntConstant(8, {6});
    seed.Node(18, 8, {a, b});
    context.prefixMarker = true;
    OutputBlock* prefix = CompileValueProgram(context, seed.graph, true);
    ASSERT_NE(prefix, nullptr);
    // Prologue with the marker (33), then op 18's prefix form: the first
    // operand, 33 (the marker then clear), the second operand, then 34.
    EXPECT_EQ(prefix->Contents(), (Bytes{0, 0, 0, 2, 3, 0, 0, 0, 33, 0, 0, 2, 5, 0, 0, 0, 33, 0, 0, 2, 6, 0, 0, 0, 34}));
    // Compiling the prefix does not make it pending. The caller does that, and the next compile
    // then appends to the block and clears the pointer.
    EXPECT_EQ(context.pendingPrefix, nullptr);
    EXPECT_FALSE(context.prefixMarker);
    context.pendingPrefix = prefix;
    OutputBlock* node = CompileValueProgram(context, g.graph, false);
    EXPECT_EQ(node, prefix);
    // The prefix is 25 bytes long: 9 for the prologue, 7 for the first operand, 1 for the byte 33,
    // 7 for the second operand and 1 for the final 34. A change to the seed graph changes this
    // number.
    EXPECT_EQ(Bytes(prefix->Contents().begin() + 25, prefix->Contents().end()), (Bytes{37, 1}));
    EXPECT_EQ(context.pendingPrefix, nullptr);
    // A single block was ever requested, so the node's program went into the prefix's block and
    // not into a copy.
    EXPECT_EQ(writer.blocks.size(), 1u);
  }
}

// The mark is the byte 32 at the very start. It stands where the padding zero would be, so the
// input's operand stays at offset 2. A prefix program carries no mark and gets the zero back.
TEST(ValueCompiler, OperationFiftyMarksTheProgram) {
  GraphMaker g;
  const uint16_t x = g.Input(4, 3);
  g.Node(50, 4, {x});
  EXPECT_EQ(Compile(g.graph)->block->Contents(), (Bytes{32, 5, 0, 0, 19, 1}));
  EXPECT_EQ(Compile(g.graph, true)->block->Contents(), (Bytes{0, 5, 0, 0, 19, 34}));
}

// A value shared by a branch and something outside it is computed before
// the jump; the jumps land where they must.
TEST(ValueCompiler, HoistsAtAConditional) {
  GraphMaker g;
  const uint16_t cond = g.Input(4, 10);
  const uint16_t x = g.Input(4, 11);
  const uint16_t negated = g.Node(23, 4, {x});
  const uint16_t two = g.Constant(4, {2.0f});
  const uint16_t select = g.Node(9, 4, {cond, negated, two});
  g.Node(18, 4, {select, negated});
  auto c = Compile(g.graph);
  // Jump distances count from the jump opcode itself. The conditional jump is at offset 15, and 15
  // + 13 = 28 is the first branch. The jump over that branch is at 25, and 25 + 7 = 32 is the code
  // after the conditional. Adding or removing a byte, padding included, moves these numbers.
  const Bytes expected = Cat({{0, 5, 0, 0},                  // cond
                              {0, 5, 0, 0, 11, 4, 0, 6, 0, 0, 3},  // the hoisted value, kept, dropped
                              {18, 13, 0},                    // to the first branch
                              {0, 2}, FloatBytes(2.0f),       // the second branch
                              {0, 17, 7, 0},                  // over the first
                              {0, 5, 0, 0},                   // the first branch: the kept value
                              {0, 5, 0, 0, 7, 1}});
  EXPECT_EQ(c->block->Contents(), expected);
  // The last two entries are the loads of the kept value, one in the first branch and one after
  // the branches join. Both are valid on either path because the store at 12 comes before the
  // jump.
  EXPECT_EQ(c->block->Fixups(), (std::vector<BlockFixup>{{2, kFixupInput, 10}, {6, kFixupInput, 11},
                                                         {12, kFixupSpace3, 0}, {30, kFixupSpace3, 0},
                                                         {34, kFixupSpace3, 0}}));
}

// The dataflow rows, each shown by the program it compiles to: which
// operand component each child is, in order.
struct BuildRowCase {
  const char* name;
  void (*make)(GraphMaker&);
  // Inputs of equal width can be swapped in a row without changing these bytes, since the uid is
  // not among them; the components and their order are what a row pins down.
  Bytes expected;
};

class BuildRows : public ::testing::TestWithParam<BuildRowCase> {};

TEST_P(BuildRows, CompileToTheseBytes) {
  GraphMaker g;
  GetParam().make(g);
  EXPECT_EQ(Compile(g.graph)->block->Contents(), GetParam().expected);
}

// For "Selection" the mask is read two bits at a time from the low end: 0b00011110 gives 2, 3, 1,
// 0, which are the components loaded, in that order. Operands are made inside the call, so they
// come before the node that uses them and that node stays last.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildRows,
    ::testing::Values(
        // Components from the operand whose range covers them, 0xFFFF
        // skipped; past every operand, a null child.
        BuildRowCase{"Concatenation",
                     [](GraphMaker& g) { g.Node(13, 7, {g.Input(5, 1), 0xFFFF, g.Input(4, 2)}); },
                     {0, 5, 0, 0, 0, 5, 1, 0, 0, 5, 0, 0, 36, 1}},
        BuildRowCase{"Selection", [](GraphMaker& g) { g.Node(16, 7, {g.Input(7, 3)}, {0b00011110}); },
                     {0, 5, 2, 0, 0, 5, 3, 0, 0, 5, 1, 0, 0, 5, 0, 0, 1}},
        // Each component times the scalar's one component (an input is
        // loaded again at each use: loads keep no temporary).
        BuildRowCase{"VectorTimesScalar", [](GraphMaker& g) { g.Node(20, 6, {g.Input(6, 1), g.Input(4, 2)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 9, 5, 1, 0, 0, 5, 0, 0, 9, 5, 2, 0, 0, 5, 0, 0, 9, 1}},
        BuildRowCase{"ScalarTimesVector", [](GraphMaker& g) { g.Node(20, 5, {g.Input(4, 2), g.Input(5, 1)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 9, 5, 0, 0, 0, 5, 1, 0, 9, 1}},
        BuildRowCase{"VectorTimesVector", [](GraphMaker& g) { g.Node(20, 5, {g.Input(5, 2), g.Input(5, 1)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 9, 5, 1, 0, 0, 5, 1, 0, 9, 1}},
        BuildRowCase{"PairsOfProducts", [](GraphMaker& g) { g.Node(24, 4, {g.Input(5, 1), g.Input(5, 2)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 9, 5, 1, 0, 0, 5, 1, 0, 9, 7, 1}},
        BuildRowCase{"TwoComponentsOfOne", [](GraphMaker& g) { g.Node(45, 4, {g.Input(5, 1)}); },
                     {0, 5, 0, 0, 0, 5, 1, 0, 30, 1}},
        // Component 1 comes from component 0's second result, kept in a
        // temporary of its own.
        BuildRowCase{"TwoResults", [](GraphMaker& g) { g.Node(46, 5, {g.Input(4, 1), g.Input(4, 2)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 31, 6, 0, 0, 4, 0, 0, 6, 0, 0, 0, 5, 0, 0, 1}},
        BuildRowCase{"MixByScalar",
                     [](GraphMaker& g) { g.Node(47, 5, {g.Input(5, 1), g.Input(5, 2), g.Input(4, 3)}); },
                     {0, 5, 0, 0, 0, 5, 0, 0, 4, 1, 8, 5, 0, 0, 9, 7,
                      0, 5, 1, 0, 0, 5, 1, 0, 4, 1, 8, 5, 0, 0, 9, 7, 1}}),
    [](const ::testing::TestParamInfo<BuildRowCase>& info) { return std::string(info.param.name); });

// Two values of one branch also used outside: both computed before the
// jump, in the order the walk collected them.
TEST(ValueCompiler, HoistsInCollectionOrder) {
  GraphMaker g;
  const uint16_t cond = g.Input(4, 10);
  const uint16_t negated = g.Node(23, 4, {g.Input(4, 11)});
  const uint16_t absolute = g.Node(40, 4, {g.Input(4, 12)});
  const uint16_t branch = g.Node(18, 4, {negated, absolute});
  const uint16_t select = g.Node(9, 4, {cond, branch, g.Constant(4, {2.0f})});
  // The outer product names the two values in the opposite order to the branch, so the order
  // checked below is the one found inside the branch.
  g.Node(18, 4, {select, g.Node(20, 4, {absolute, negated})});
  auto c = Compile(g.graph);
  const Bytes& code = c->block->Contents();
  // Looks for a raw byte without decoding the program. That works here because operands ahead of
  // the jump are tiny (component 0, temporaries 0 and 1) and cannot be taken for 11, 25 or 18.
  auto first = [&](uint8_t opcode) {
    for (size_t i = 0; i < code.size(); ++i) {
      if (code[i] == opcode) return i;
    }
    return code.size();
  };
  // 11 negates, 25 takes the absolute value, 18 is the conditional jump.
  EXPECT_LT(first(11), first(25));
  EXPECT_LT(first(25), first(18));
  EXPECT_EQ(c->writer.slotCount[3], 2u);  // one temporary each
}

struct RefusalCase {
  const char* name;
  void (*make)(GraphMaker&);
  // A part of the failure text, not the whole of it, so the wording around it can change.
  const char* reason;
};

class RefusedGraph : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedGraph, IsRefusedWithAReasonAndClearsThePendingState) {
  GraphMaker g;
  GetParam().make(g);
  RecordingWriter writer;
  DecodeContext context;
  context.writer = &writer;
  // Both are set to something other than their cleared values, so the checks at the end prove that
  // a refusal clears them. Otherwise the next program compiled with this context would begin with
  // a prologue meant for this one.
  context.pendingSeed = 4;
  context.prefixMarker = true;
  EXPECT_EQ(CompileValueProgram(context, g.graph, false), nullptr);
  EXPECT_NE(context.failure.find(GetParam().reason), std::string::npos) << context.failure;
  EXPECT_EQ(context.pendingSeed, 0u);
  EXPECT_FALSE(context.prefixMarker);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedGraph,
    ::testing::Values(
        RefusalCase{"RefersToItself", [](GraphMaker& g) { g.Node(18, 4, {1, 0}); g.Node(23, 4, {0}); }, "itself"},
        RefusalCase{"OperationTen", [](GraphMaker& g) { g.Node(10, 4, {}); }, "gives no value"},
        RefusalCase{"OperationTwelve", [](GraphMaker& g) { g.Node(12, 4, {}); }, "gives no value"},
        RefusalCase{"OperationSixty", [](GraphMaker& g) { g.Node(60, 4, {}); }, "gives no value"},
        RefusalCase{"ProgramBeyondSixteenBits",
                    [](GraphMaker& g) {
                      // 9000 different constants summed: 8 bytes each.
                      uint16_t sum = g.Constant(4, {3.0f});
                      // The constants run from 4.0 to 9003.0, so none is zero or one, which would
                      // shrink to a single byte, and none repeats, which could let one be shared.
                      // Each step adds 8 bytes with its padding and the sum's opcode, about 72,000
                      // in all, beyond what 16 bits can span.
                      for (int i = 0; i < 9000; ++i) {
                        const uint16_t k = g.Constant(4, {4.0f + static_cast<float>(i)});
                        sum = g.Node(18, 4, {sum, k});
                      }
                    },
                    "16-bit jumps"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Both kinds of missing operand give the constant zero, 36, and the sum is still emitted, so the
// program stays balanced on its stack.
TEST(ValueCompiler, NullChildrenCompileToZero) {
  GraphMaker g;
  g.Node(18, 4, {0xFFFF, 40});  // no operand, and one beyond the graph
  EXPECT_EQ(Compile(g.graph)->block->Contents(), (Bytes{36, 36, 7, 1}));
}

// A chain of 65,535 nodes on a thread with a small stack.
TEST(ValueCompiler, ALongChainCompilesWithoutTheCallStack) {
  // Nodes 0 to 65,534 are the longest chain 16-bit operands can address, as 0xFFFF means no node.
  GraphMaker g;
  g.Input(4, 1);
  // Mostly component selections (no code of their own), a negation every
  // hundredth node, so that the program stays inside its 16-bit span.
  for (uint32_t i = 1; i < 65535; ++i) g.Node(i % 100 == 0 ? 23 : 16, 4, {static_cast<uint16_t>(i - 1)});
  size_t length = 0;
  std::string failure;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // This is about four bytes of stack for each node of the chain, so a walk that called itself
  // once per node could not finish.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  // Carries the graph in and the results out. The function given to pthread_create cannot capture,
  // so everything it needs passes through this one pointer.
  struct Work {
    const ValueGraph* graph;
    size_t* length;
    std::string* failure;
  } work{&g.graph, &length, &failure};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  Work& w = *static_cast<Work*>(p);
                  RecordingWriter writer;
                  DecodeContext context;
                  context.writer = &writer;
                  // The block belongs to the writer on this thread's stack, so its length and the
                  // failure text are copied out before the function returns.
                  OutputBlock* block = CompileValueProgram(context, *w.graph, false);
                  *w.length = block == nullptr ? 0 : block->Length();
                  *w.failure = context.failure;
                  return nullptr;
                },
                &work),
            0);
  // The results and the objects that Work points to are on the calling thread's stack, so the join
  // has to come before they are read or go away.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // 4 bytes for the input, one per negation, one for the end.
  EXPECT_EQ(length, 4u + 655 + 1) << failure;
}

// Conditionals nested in both branches walk their sub-trees again per level:
// a graph past the visit budget is refused instead of costing without bound.
TEST(ValueCompiler, NestedConditionalsAreBoundedByTheVisitBudget) {
  GraphMaker g;
  const uint16_t cond = g.Input(4, 1);
  uint16_t shared = g.Input(4, 2);
  // The chain must be long but leave room for the conditionals: 2 + 60,000 + 300 nodes still fit
  // 16-bit indices.
  for (int i = 0; i < 60000; ++i) shared = g.Node(23, 4, {shared});
  uint16_t top = shared;
  // Each level has the whole chain as its second branch. Walking it again at 300 levels would take
  // about 18 million visits for a graph of 60,302 nodes.
  for (int i = 0; i < 300; ++i) top = g.Node(9, 4, {cond, top, shared});
  RecordingWriter writer;
  DecodeContext context;
  context.writer = &writer;
  EXPECT_EQ(CompileValueProgram(context, g.graph, false), nullptr);
  EXPECT_NE(context.failure.find("more work"), std::string::npos) << context.failure;
}

}  // namespace
}  // namespace orrery::linker::value_compiler_tests
