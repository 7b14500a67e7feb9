// Node record re-encoding: one table over the opcode rows, each case's
// expected block written field by field from the row's layout (header bytes
// opcode, size byte, F1, F2, then the operands with every fixup at its
// place), plus the sub-blocks it makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "procedural/linker/LinkedNode.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/OutputBlock.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/PackageRecordDecoder.h"
#include "procedural/linker/NodeTestSupport.h"
#include "procedural/linker/ValueTestSupport.h"

namespace orrery::linker::node_record_tests {
namespace {

using test::Expect;
using test::HandArea;
using test::RecordingWriter;

// Feeds hand-built node records to DecodeNodeRecord and compares what it leaves behind. Rows from
// Cases() state the record words, the data they point at and the expected blocks as functions of
// byte order; the table test decodes each row and checks the blocks, dependencies, flags and
// program. Rows from Refusals() go through DecodeWords and must fail with an exact reason. In both
// paths the record is placed at kRecord in a HandArea, and a DecodeContext then ties that area to
// a writer, an index and a node. The context holds raw pointers, so the area has to be complete
// before it is filled in. The offsets below keep the record, graph, tables, pixels and runs of the
// table rows from overlapping.
constexpr uint32_t kRecord = 0x40;
constexpr uint32_t kGraph = 0x200;   // a one-node graph: the constant 0.5
constexpr uint32_t kTable = 0x300;
constexpr uint32_t kTable2 = 0x340;
constexpr uint32_t kPixels = 0x400;
constexpr uint32_t kSegments = 0x600;
constexpr uint32_t kRuns = 0x700;
constexpr uint32_t kRuns2 = 0x780;
constexpr uint32_t kBase = 10;   // writer index of the graph's first node
constexpr uint32_t kLocal = 5;   // this node's place in its graph
// The index is filled with 77 -> 78 before decoding, so a reference to 77 must come out as 78. A
// uid with no entry, like the 55 in the op 10 row, must come out unchanged.
constexpr uint32_t kRenamedFrom = 77, kRenamedTo = 78;

// Nothing is masked here: a value wider than its field would spill into the next one, so callers
// have to keep to the field's width.
uint32_t F(uint32_t value, uint32_t at) { return value << at; }
// Header with dimension fields 2 and 1 (size byte 0x21) unless given.
uint32_t Head(uint32_t op, uint32_t bits = 0, uint32_t a = 2, uint32_t b = 1) {
  // The two size nibbles change places on the way out. The default 2 and 1 sit in bits 8 to 15 as
  // 0x12, while the written size byte is 0x21; 1 and 1 give 0x11 on both sides.
  return op | a << 8 | b << 12 | bits;
}

// The program compiled from the graph at kGraph: push 0.5, end.
Expect HalfProgram(bool swap) { return Expect(swap).U8(0).U8(0).U8(0).U8(2).RawF32(0.5f).U8(1); }

// One row of the table. Expected contents are functions of the byte order rather than finished
// blocks, so a row can be run for the other order by changing swap alone. Rows are written as
// aggregates in member order with trailing members left at their defaults, so a member added in
// the middle would shift the values of existing rows.
struct NodeCase {
  std::string name;
  // The first word goes both into the area and into node.header, which keeps the two in agreement.
  std::vector<uint32_t> words;  // header, then the operands
  // Writes the tables, pixels or runs that the operands point at. Null when the row needs nothing
  // beyond the record and the graph at kGraph.
  std::function<void(HandArea&)> data;
  std::function<Expect(bool swap)> node;
  // Expected contents of other blocks by their place in the writer's list.
  std::function<std::vector<std::pair<uint32_t, Expect>>(bool swap)> blocks;
  // Writer indices of the input nodes in operand order, with duplicates kept: inputs 0 and 0 give
  // {10, 10}, not {10}.
  std::vector<uint32_t> dependencies;
  uint32_t flags = 0;
  // With -1 the test requires node.program to stay null. Having a graph operand is not enough to
  // set it: in this table only the rows with header bit 16 set expect a program here, while op 5
  // or op 16 rows write a program block and still expect null.
  int program = -1;  // writer place of the node's program block
  bool swap = false;
};

// GoogleTest needs parameter names that are unique within the suite and made of letters, digits or
// underscores, which is why the case names are single words.
std::string CaseName(const ::testing::TestParamInfo<NodeCase>& info) { return info.param.name; }

class NodeRecord : public ::testing::TestWithParam<NodeCase> {};

// Decodes one row and checks every result the row describes. The node's own block must be the
// first one the writer receives, so its sub-blocks count from 1, and that is what the places in
// `blocks` and `program` refer to. Blocks that a row does not list are neither compared nor
// counted.
TEST_P(NodeRecord, ReencodesIntoTheRowsLayout) {
  const NodeCase& c = GetParam();
  HandArea area;
  // The constant 0.5 graph: count 1, head (op 0, type 4, two words), value.
  area.Halves(kGraph, {1, 0 | 4 << 6 | 2 << 10}).Words(kGraph + 4, {test::Bits(0.5f)});
  area.Words(kRecord, c.words);
  // Runs last of the three writers, so a row could also overwrite the default graph or the record.
  if (c.data) c.data(area);
  RecordingWriter writer(c.swap);
  PackageIndex index(nullptr);
  index.inputRenames[kRenamedFrom] = kRenamedTo;
  LinkedNode node;
  node.header = c.words[0];
  DecodeContext context;
  context.node = &node;
  // Taken only once the area is filled: if a later write made the byte vector reallocate, this
  // pointer would dangle.
  context.dataBase = area.bytes.data();
  context.dataSize = area.bytes.size();
  context.writer = &writer;
  context.baseIndex = kBase;
  context.localIndex = kLocal;
  // Makes this node the last of its graph. The earlier nodes are 0 to 4, and the rows use inputs
  // up to 4, which is expected as Node(14) because kBase is added.
  context.graphNodeCount = kLocal + 1;
  context.index = &index;
  // An assertion rather than an expectation, since the block checks below mean nothing after a
  // failed decode.
  ASSERT_TRUE(DecodeNodeRecord(context, kRecord)) << context.failure;
  ASSERT_FALSE(writer.blocks.empty());
  EXPECT_EQ(node.block, writer.blocks[0].get());
  test::ExpectBlock(*node.block, writer, c.node(c.swap), "node block");
  if (c.blocks) {
    for (const auto& [k, expected] : c.blocks(c.swap)) {
      // Stops before the lookup on the next line, which would otherwise read past the list when a
      // sub-block was never made.
      ASSERT_LT(k, writer.blocks.size());
      test::ExpectBlock(*writer.blocks[k], writer, expected, "block " + std::to_string(k));
    }
  }
  EXPECT_EQ(node.dependencies, c.dependencies);
  EXPECT_EQ(node.flags, c.flags);
  if (c.program < 0) {
    EXPECT_EQ(node.program, nullptr);
  } else {
    EXPECT_EQ(node.program, writer.blocks[static_cast<size_t>(c.program)].get());
  }
}

std::vector<NodeCase> Cases() {
  std::vector<NodeCase> cases;
  // --- 0, 1: key tables ----------------------------------------------------
  cases.push_back({"KeyTableGreyMode1",
                   {Head(0, F(1, 24) | F(2, 18)), 1, 2 | 3 << 16, kTable},
                   [](HandArea& a) { a.Halves(kTable, {1, 2, 3, 4, 5, 6}); },
                   [](bool s) { return Expect(s).Head(0, 0x21, 2, 1 << 5).Node(11).U16(2).U16(3).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).RawU16(1).RawU16(2).RawU16(3).RawU16(4).RawU16(5).RawU16(6)}}; },
                   {11}});
  // The mode at header bit 24 decides the entry size. For op 0, mode 0 takes two halves per entry,
  // so count 3 reads six halves; mode 1 in the row above takes three, so count 2 also reads six.
  // In that row the second count, 3, is written to the node but does not size the table.
  cases.push_back({"KeyTableGreyMode0",
                   {Head(0), 0, 3, kTable},
                   [](HandArea& a) { a.Halves(kTable, {9, 8, 7, 6, 5, 4}); },
                   [](bool s) { return Expect(s).Head(0, 0x21, 0, 0).Node(10).U16(3).U16(0).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).RawU16(9).RawU16(8).RawU16(7).RawU16(6).RawU16(5).RawU16(4)}}; },
                   {10}});
  // Colour entries in mode 0 are six bytes: a half and four colour bytes, so count 2 covers the
  // twelve bytes of data. Bit 16 adds a graph operand after the table, which makes the program
  // block 2 instead of block 1.
  cases.push_back({"KeyTableColourMode0",
                   {Head(1, F(1, 16)), 4, 2, kTable, kGraph},
                   [](HandArea& a) { a.Raw(kTable, {1, 0, 0xA, 0xB, 0xC, 0xD, 2, 0, 0xE, 0xF, 0x10, 0x11}); },
                   [](bool s) { return Expect(s).Head(1, 0x21, 1 << 4, 0).Node(14).U16(2).U16(0).Block(1).Block(2); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).RawU16(1).U8(0xA).U8(0xB).U8(0xC).U8(0xD)
                                            .RawU16(2).U8(0xE).U8(0xF).U8(0x10).U8(0x11)},
                                    {2, HalfProgram(s)}}; },
                   {14}, 0, 2});
  // Mode 2 has a table for each count, with different entries. The first count, 1, covers one
  // eight-byte entry (half, four bytes, half); the second, 2, covers two six-byte entries (half,
  // two bytes, half).
  cases.push_back({"ColourMode2WritesTwoTables",
                   {Head(1, F(2, 24) | F(3, 18) | F(1, 20)), 0, 1 | 2 << 16, kTable, kTable2},
                   [](HandArea& a) {
                     a.Raw(kTable, {5, 0, 1, 2, 3, 4, 6, 0});
                     a.Raw(kTable2, {7, 0, 9, 9, 8, 0, 1, 0, 3, 3, 2, 0});
                   },
                   [](bool s) { return Expect(s).Head(1, 0x21, 1 << 2 | 3, 2 << 5).Node(10).U16(1).U16(2)
                                    .Block(1).Block(2); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).RawU16(5).U8(1).U8(2).U8(3).U8(4).RawU16(6)},
                                    {2, Expect(s).RawU16(7).U8(9).U8(9).RawU16(8).RawU16(1).U8(3).U8(3).RawU16(2)}}; },
                   {10}});
  // For op 0, mode 2 still writes both counts, but a single block reference and no table contents.
  // The block has to exist all the same, because the node refers to it.
  cases.push_back({"GreyMode2WritesOneEmptyTable",
                   {Head(0, F(2, 24)), 0, 1 | 2 << 16, kTable, kTable2},
                   nullptr,
                   [](bool s) { return Expect(s).Head(0, 0x21, 0, 2 << 5).Node(10).U16(1).U16(2).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, Expect(s)}}; },
                   {10}});
  // Mode 3 uses the six-byte entry (half, two bytes, half) that mode 2 uses for its second table.
  cases.push_back({"ColourKeyTableKind3Entries",
                   {Head(1, F(3, 24)), 0, 1, kTable},
                   [](HandArea& a) { a.Raw(kTable, {1, 0, 0xAA, 0xBB, 2, 0}); },
                   [](bool s) { return Expect(s).Head(1, 0x21, 0, 3 << 5).Node(10).U16(1).U16(0).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).RawU16(1).U8(0xAA).U8(0xBB).RawU16(2)}}; },
                   {10}});
  // --- 2, 3 ---------------------------------------------------------------
  {
    // The low four bits of x, 9, are expected as 7 in bits 2 to 4 of F2, whereas the 2 in the op 3
    // row below stays 2. With the other fields F2 is 0x7D. The 1 at bit 6 of x makes the third
    // operand after x a float constant.
    const uint32_t x = 9 | F(1, 4) | F(1, 6) | F(1, 8);
    cases.push_back({"Op2FourHalvesAndConstant",
                     {Head(2, F(1, 19) | F(1, 18)), x, 0, 1, test::Bits(2.0f), 1 | 2 << 16, 3 | 4 << 16},
                     nullptr,
                     [](bool s) { return Expect(s).Head(2, 0x21, 1 << 1 | 1, 1 << 5 | 7 << 2 | 1 | 1 << 6)
                                      .Node(10).Node(11).RawF32(2.0f).RawU16(1).RawU16(2).RawU16(3).RawU16(4); },
                     nullptr, {10, 11}});
  }
  {
    const uint32_t x = 2 | F(3, 4) | F(2, 6);
    // Kind 3 has no data after its word: the bits above the kind are written out as three bytes,
    // lowest first. 0xABCDE gives 0xDE, 0xBC, 0x0A.
    const uint32_t w3 = 3 | 0xABCDE << 3;
    // For kind 5 the value at bit 6, 0xAB, is written before the 1 at bit 3, and three floats
    // follow.
    const uint32_t w5 = 5 | F(1, 3) | F(0xAB, 6);
    cases.push_back({"Op3SegmentListOfEveryKind",
                     {Head(3, F(1, 18)), x, 2, 3, 4, kSegments},
                     [=](HandArea& a) {
                       // The low three bits of a segment word are its kind and, for kinds 1, 2 and
                       // 4, the rest is a count. Kinds 1 and 2 read two halves per count, and kind
                       // 4 reads eight bytes: a half, four bytes, a half. The next word follows
                       // directly, so the offsets here must add up: 4 + 4 = 8, then 8 + 4 + 8 =
                       // 20.
                       a.Words(kSegments, {1 | 1 << 3}).Halves(kSegments + 4, {0, 65535});
                       a.Words(kSegments + 8, {2 | 2 << 3}).Halves(kSegments + 12, {1, 2, 3, 4});
                       a.Words(kSegments + 20, {w3, 4 | 1 << 3}).Halves(kSegments + 28, {0x1234});
                       a.Raw(kSegments + 30, {1, 2, 3, 4}).Halves(kSegments + 34, {0x5678});
                       // Words of kind 6 and 7 are stepped over and leave nothing in the output.
                       // The zero word ends the list and is itself written as a 32-bit zero.
                       a.Words(kSegments + 36, {w5, test::Bits(1.5f), test::Bits(-2.0f), test::Bits(3.0f), 6, 7, 0});
                     },
                     [](bool s) { return Expect(s).Head(3, 0x21, 1, 2 << 2 | 2 | 3 << 6).Node(12).Node(13).Node(14)
                                      .Block(1); },
                     [=](bool s) {
                       // Halves of kinds 1 and 2 are multiplied by this scale and written as
                       // floats, so 65535 becomes 65535 * k.
                       const float k = kSegmentValueScale;
                       return std::vector<std::pair<uint32_t, Expect>>{
                           {1, Expect(s).U8(1).U32(1).F32(0.0f).F32(65535 * k)
                                   .U8(2).U32(2).F32(1 * k).F32(2 * k).F32(3 * k).F32(4 * k)
                                   .U8(3).U8(w3 >> 3).U8(w3 >> 11).U8(w3 >> 19)
                                   .U8(4).U32(1).U16(0x1234).U8(1).U8(2).U8(3).U8(4).U16(0x5678)
                                   .U8(5).U8(w5 >> 6).U8(1).F32(1.5f).F32(-2.0f).F32(3.0f).U32(0)}};
                     },
                     {12, 13, 14}});
  }
  // A 3 at bit 6 of x makes the last operand a parameter uid. Both byte orders are spelled out
  // here, and the word "Endian" in the names keeps the loop at the end of this function from
  // adding another copy.
  for (bool swap : {false, true}) {
    NodeCase c{swap ? "Op2ParamRefBigEndian" : "Op2ParamRefLittleEndian",
               {Head(2), F(3, 6), 0, 0, kRenamedFrom},
               nullptr,
               [](bool s) { return Expect(s).Head(2, 0x21, 0, 3).Node(10).Node(10).Input(kRenamedTo); },
               nullptr, {10, 10}};
    c.swap = swap;
    cases.push_back(c);
  }
  // --- 4, 5 ---------------------------------------------------------------
  {
    // Pieces of x are regrouped into four bytes ahead of the input. The 4 at bit 25 and the low
    // five bits, 30, share the first byte, 4 << 5 | 30 = 0x9E, and 0xC3 from bit 17 comes before
    // 0x5A from bit 9. The colour word 0x44332211 is written lowest byte first. This is the one
    // row that expects a flag.
    const uint32_t x = 30 | F(1, 5) | F(1, 6) | F(0x5A, 9) | F(0xC3, 17) | F(4, 25) | F(3, 28);
    cases.push_back({"Op5ProgramFloatsHalvesAndColourBytes",
                     {Head(5, F(1, 20) | F(2, 24) | F(2, 18)), x, 1, kGraph, test::Bits(1.0f), test::Bits(2.0f),
                      test::Bits(3.0f), test::Bits(4.0f), 7 | 8 << 16, 0x44332211},
                     nullptr,
                     [](bool s) { return Expect(s).Head(5, 0x21, 1 << 3 | 2 << 1, 1 << 1 | 1 << 2 | 3 << 5)
                                      .U8(4 << 5 | 30).U8(2).U8(0xC3).U8(0x5A)
                                      .Node(11).Block(1).RawF32(1.0f).RawF32(2.0f).RawF32(3.0f).RawF32(4.0f)
                                      .RawU16(7).RawU16(8).U8(0x11).U8(0x22).U8(0x33).U8(0x44); },
                     [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                     {11}, kNodeHasExtraInputs});
  }
  {
    // Bits 25 and 28 of x lie above both byte-wide fields, so x >> 17 and x >> 9 each leave a low
    // byte of zero.
    const uint32_t x = F(3, 6) | F(1, 25) | F(1, 28);
    cases.push_back({"Op4GreyTwoFloatsPairAndColourFloat",
                     {Head(4, F(1, 17)), x, 0, 1 | 2 << 16, 3 | 4 << 16, test::Bits(1.0f), test::Bits(2.0f), test::Bits(3.0f),
                      test::Bits(4.0f), test::Bits(5.0f)},
                     nullptr,
                     [x](bool s) { return Expect(s).Head(4, 0x21, 1, 3 << 2 | 1 << 5).U8(1 << 5).U8(0)
                                       .U8(x >> 17).U8(x >> 9).Node(10).RawU16(1).RawU16(2).RawU16(3)
                                       .RawU16(4).RawF32(1.0f).RawF32(2.0f)
                                       .RawF32(3.0f).RawF32(4.0f).RawF32(5.0f); },
                     nullptr, {10}});
  }
  // --- 6, 7 ---------------------------------------------------------------
  cases.push_back({"Op6ProgramAndColourFloats",
                   {Head(6, F(1, 28) | F(2, 24) | F(1, 26)), 0, kGraph, test::Bits(0.25f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(6, 0x21, 1, 2 << 6 | 1 << 4).Node(10).Block(1).RawF32(0.25f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10}});
  // The colour bytes precede the inputs here, and the inputs keep operand order: 4 then 2 gives
  // nodes 14 and 12, unsorted.
  cases.push_back({"Op7ColourBytesAndTwoInputs",
                   {Head(7, F(1, 17)), 0x04030201, 4, 2, 1 | 2 << 16, 3 | 4 << 16},
                   nullptr,
                   [](bool s) { return Expect(s).Head(7, 0x21, 1 << 1, 0).U8(1).U8(2).U8(3).U8(4).Node(14).Node(12)
                                    .RawU16(1).RawU16(2).RawU16(3).RawU16(4); },
                   nullptr, {14, 12}});
  // --- 10, 11 -------------------------------------------------------------
  cases.push_back({"Op10ParamRefAndColourInput",
                   {Head(10, F(1, 24) | F(3, 25) | F(1, 18) | F(1, 20)), 55, 3},
                   nullptr,
                   [](bool s) { return Expect(s).Head(10, 0x21, 1 << 3 | 1 << 1, 0x10 | 3 << 5).Input(55).Node(13); },
                   nullptr, {13}});
  // The list holds only its end word, so its block is a single zero word. No input operand means
  // no dependencies.
  cases.push_back({"Op11SegmentListAndColourFloats",
                   {Head(11, F(1, 25)), kSegments, test::Bits(1.0f), test::Bits(2.0f), test::Bits(3.0f),
                    test::Bits(4.0f)},
                   [](HandArea& a) { a.Words(kSegments, {0}); },
                   [](bool s) { return Expect(s).Head(11, 0x21, 0, 1 << 5).Block(1).RawF32(1.0f).RawF32(2.0f)
                                    .RawF32(3.0f).RawF32(4.0f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, Expect(s).U32(0)}}; },
                   {}});
  // --- 12, 13 and the common group ---------------------------------------
  cases.push_back({"Op13SeedProgramHalvesAndColourBytes",
                   {Head(13, F(1, 16) | F(1, 17) | F(1, 22) | F(3, 24)), 0x1234, kGraph, 1 | 2 << 16, 3 | 4 << 16,
                    0x44332211},
                   nullptr,
                   [](bool s) { return Expect(s).Head(13, 0x21, 1 << 2 | 3, 0x80).Block(1).RawU16(1).RawU16(2)
                                    .RawU16(3).RawU16(4).U8(0x11).U8(0x22).U8(0x33).U8(0x44); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).U8(0).U8(0).U8(0).U8(2).U32(0x1234).U8(34)
                                            .U8(0).U8(0).U8(2).RawF32(0.5f).U8(1)}}; },
                   {}, 0, 1});
  // With 3 at bit 24, op 12 consumes no colour into the node, while op 13 in the row above writes
  // the same kind of word as four bytes.
  cases.push_back({"Op12GreyColourMode3WritesNothing",
                   {Head(12, F(3, 24)), 0x44332211},
                   nullptr,
                   [](bool s) { return Expect(s).Head(12, 0x21, 0, 0); },
                   nullptr, {}});
  // With 1 at bit 24, op 12 writes one float and op 13 in the next row writes four.
  cases.push_back({"Op12GreyColourMode1OneFloat",
                   {Head(12, F(1, 24) | F(2, 20)), test::Bits(0.75f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(12, 0x21, 2 << 3 | 1, 0).RawF32(0.75f); },
                   nullptr, {}});
  cases.push_back({"Op13ColourMode1FourFloats",
                   {Head(13, F(1, 24)), test::Bits(1.0f), test::Bits(2.0f), test::Bits(3.0f), test::Bits(4.0f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(13, 0x21, 1, 0).RawF32(1.0f).RawF32(2.0f).RawF32(3.0f)
                                    .RawF32(4.0f); },
                   nullptr, {}});
  // --- opcodes without a layout ------------------------------------------
  cases.push_back({"Op34WrittenAsGreyFill",
                   {Head(34, F(1, 16) | F(1, 17) | F(2, 20) | F(3, 24)), kGraph, 1 | 2 << 16, 3 | 4 << 16},
                   nullptr,
                   [](bool s) { return Expect(s).Head(12, 0x21, 2 << 3 | 1 << 2, 0x80).Block(1).RawU16(1).RawU16(2)
                                    .RawU16(3).RawU16(4); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {}, 0, 1});
  // These opcodes are rewritten as a fill chosen by their lowest bit: 28, 36 and 38 become 12,
  // while 35 and 255 become 13. The header fields then follow the layout of the new opcode.
  for (uint32_t op : {28u, 35u, 36u, 38u, 255u}) {
    cases.push_back({"Op" + std::to_string(op) + "WrittenAsFill",
                     {Head(op, F(1, 20))},
                     nullptr,
                     [op](bool s) { return Expect(s).Head(op & 1 ? 13 : 12, 0x21, 1 << 3, 0); },
                     nullptr, {}});
  }
  // --- 14 to 27 -----------------------------------------------------------
  cases.push_back({"Op14TwoInputsCommonPlusHalvesProgram",
                   {Head(14, F(1, 28) | F(1, 26) | F(2, 29) | F(3, 18) | F(1, 24)), 0, 1, test::Bits(9.0f),
                    5 | 6 << 16, 7 | 8 << 16, kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(14, 0x21, 1, 1 << 6 | 1 << 4 | 3 << 2 | 2).Node(10).Node(11)
                                    .RawF32(9.0f).RawU16(5).RawU16(6).RawU16(7).RawU16(8).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10, 11}});
  {
    // x is 0xF3. Its two-bit fields at bits 1, 3, 5 and 7 hold 1, 2, 3 and 1, and the switch byte
    // packs them with the first on top: 01 10 11 01, or 0x6D. Three zero bytes follow it.
    const uint32_t x = 1 | F(1, 1) | F(2, 3) | F(3, 5) | F(1, 7);
    // The four fields also decide which operands follow the halves: 1 takes a float, 2 takes a
    // graph and 3 takes nothing. So 1, 2, 3, 1 reads 6.0, the graph and 7.0.
    cases.push_back({"Op16SwitchByteHalvesAndFourReaders",
                     {Head(16, F(3, 26)), x, 3, 4, 2, 1 | 2 << 16, 3 | 4 << 16, test::Bits(6.0f), kGraph,
                      test::Bits(7.0f)},
                     nullptr,
                     [](bool s) { return Expect(s).Head(16, 0x21, 0, 1 << 6 | 3 << 4).U8(1 << 6 | 2 << 4 | 3 << 2 | 1)
                                      .U8(0).U8(0).U8(0).Node(13).Node(14).Node(12).RawU16(1).RawU16(2).RawU16(3)
                                      .RawU16(4).RawF32(6.0f).Block(1).RawF32(7.0f); },
                     [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                     {13, 14, 12}});
  }
  // With no mode set the node consists of its header and two inputs. Inputs 2 and 0 must stay in
  // that order.
  cases.push_back({"Op18AllModesZeroKeepsInputsInOrder",
                   {Head(18), 0, 2, 0},
                   nullptr,
                   [](bool s) { return Expect(s).Head(18, 0x21, 0, 0).Node(12).Node(10); },
                   nullptr, {12, 10}});
  // The operand order matters here: the 9.0 comes ahead of the values chosen by x, whose fields 1
  // and 2 then take 4.0 and the graph.
  cases.push_back({"Op19TwoReaders",
                   {Head(19, F(1, 19) | F(2, 20) | F(1, 24) | F(1, 26) | F(1, 17)), 1 | F(2, 2), 0, 0,
                    5 | 6 << 16, 7 | 8 << 16, test::Bits(9.0f), test::Bits(4.0f), kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(19, 0x21, 1 << 3 | 1 << 2 | 1, 0x80 | 2 << 5 | 1 << 3 | 2 << 1)
                                    .Node(10).Node(10).RawU16(5).RawU16(6).RawU16(7).RawU16(8).RawF32(9.0f)
                                    .RawF32(4.0f).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10, 10}});
  // Bit 16 puts the graph right after the input and also records it as the node's program. The
  // fields combine to F2 = 0x8F.
  cases.push_back({"Op20OneReader",
                   {Head(20, F(2, 18) | F(1, 16) | F(3, 20) | F(1, 28)), 4, kGraph, test::Bits(3.0f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(20, 0x21, 0, 2 << 6 | 1 << 2 | 3 | 1 << 3).Node(14).Block(1)
                                    .RawF32(3.0f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {14}, 0, 1});
  // The fields of x are 2 and then 1, so the graph comes before the float, the reverse of the op
  // 19 row.
  cases.push_back({"Op23CommonPlusInputAndTwoReaders",
                   {Head(23, F(3, 26) | F(1, 19)), 2 | F(1, 2), 1, 0, kGraph, test::Bits(8.0f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(23, 0x21, 3, 1 << 1 | 2 << 4 | 1 << 2).Node(11).Node(10)
                                    .Block(1).RawF32(8.0f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {11, 10}});
  // The low field of x is zero, so no operand is read for the first parameter;
  // kAbsentScaleParameter is written in its place and 5.0 follows as the second.
  cases.push_back({"Op24AbsentParameterDefault",
                   {Head(24, F(1, 19)), F(1, 3), 0, 1, test::Bits(5.0f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(24, 0x21, 0, 1 << 3 | 1).Node(10).Node(11)
                                    .F32(kAbsentScaleParameter).RawF32(5.0f); },
                   nullptr, {10, 11}});
  // x holds 1 at bit 0 and 2 at bit 1. The 2 makes the parameter a graph, and bit 2 of F2 must
  // then be set, giving 1 << 6 | 4 = 0x44.
  cases.push_back({"Op25ProgramParameterSetsBit2",
                   {Head(25), 1 | F(2, 1), 0, 0, 1 | 2 << 16, 3 | 4 << 16, kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(25, 0x21, 0, 1 << 6 | 4).Node(10).Node(10).RawU16(1).RawU16(2)
                                    .RawU16(3).RawU16(4).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10, 10}});
  cases.push_back({"Op26OneReader",
                   {Head(26, F(2, 26) | F(1, 18) | F(1, 28)), 0, kGraph, test::Bits(2.5f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(26, 0x21, 0, 2 << 5 | 1 << 3 | 1 << 1).Node(10).Block(1)
                                    .RawF32(2.5f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10}});
  // The header fields at bits 24, 26 and 28 hold 1, 2 and 3: a float, a graph, and nothing for the
  // 3, which does not appear in F2 either.
  cases.push_back({"Op29ThreeReaders",
                   {Head(29, F(1, 24) | F(2, 26) | F(3, 28) | F(1, 18)), 0, test::Bits(1.25f), kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(29, 0x21, 1, 1 << 5 | 2 << 3).Node(10).RawF32(1.25f).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10}});
  // --- 30, 31 -------------------------------------------------------------
  cases.push_back({"Op30GreyDefaultsAndReaders",
                   {Head(30), F(1, 4) | F(2, 8), 0, test::Bits(0.5f), kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(30, 0x21, 0, 1 << 5 | 2 << 1).Node(10).F32(0.0f).F32(1.0f)
                                    .RawF32(0.5f).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10}});
  // In colour form a field of 3 takes four packed bytes, 2 a graph and 1 four floats, where op 30
  // above takes a single float for 1.
  cases.push_back({"Op31ColourBytesProgramAndDefaults",
                   {Head(31), 3 | F(2, 2) | F(1, 6), 0, 0x04030201, kGraph, test::Bits(1.0f),
                    test::Bits(2.0f), test::Bits(3.0f), test::Bits(4.0f)},
                   nullptr,
                   [](bool s) { return Expect(s).Head(31, 0x21, 1, 0x80 | 1 << 3).Node(10).U8(1).U8(2).U8(3)
                                    .U8(4).Block(1).RawF32(1.0f).RawF32(2.0f).RawF32(3.0f).RawF32(4.0f); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)}}; },
                   {10}});
  // With every field zero, both default values are still written, four floats each: zeros first,
  // then ones. Op 30 writes the same defaults as one float each.
  cases.push_back({"Op31ColourDefaultsFourEach",
                   {Head(31), 0, 0},
                   nullptr,
                   [](bool s) { return Expect(s).Head(31, 0x21, 0, 0).Node(10).F32(0).F32(0).F32(0).F32(0)
                                    .F32(1).F32(1).F32(1).F32(1); },
                   nullptr, {10}});
  // --- 37 -----------------------------------------------------------------
  cases.push_back({"Op37ReaderAndProgram",
                   {Head(37, F(1, 19) | F(1, 17) | F(2, 26) | F(3, 24)), 1 | F(2, 2), 3, 1 | 2 << 16, 3 | 4 << 16,
                    kGraph, test::Bits(6.5f), kGraph},
                   nullptr,
                   [](bool s) { return Expect(s).Head(37, 0x21, 3, 0x80 | 1 << 6 | 2 << 4 | 3 | 1 << 2).Node(13)
                                    .RawU16(1).RawU16(2).RawU16(3).RawU16(4).Block(1).RawF32(6.5f).Block(2); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, HalfProgram(s)},
                                                                               {2, HalfProgram(s)}}; },
                   {13}});
  // --- 32, 33: bitmaps and byte runs -------------------------------------
  struct PixelRow {
    const char* name;
    // c goes to the header from bit 24 and depth from bit 20; depth is also expected in the top
    // two bits of F2.
    uint32_t op, c, depth;
    std::vector<uint8_t> source;
    std::function<Expect(bool)> out;
  };
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The size fields of 1 and 1 mean 2 by 2, four pixels. For 8-bit output, grey takes the first
  // four source bytes as they are, even from rgb, and colour fills missing alpha with 255. With a
  // nonzero depth the output is 16-bit: a source byte is doubled, so 1 becomes 0x0101, which reads
  // the same in either byte order, and missing alpha is 0xFFFF. Sixteen-bit sources are read low
  // byte first, so 1, 2 is 0x201. Pairings marked Empty still make a block, with nothing in it.
  std::vector<PixelRow> pixels = {
      {"GreyRgbCopiedRaw", 32, 2, 0, rgb, [](bool s) { return Expect(s).U8(1).U8(2).U8(3).U8(4); }},
      {"GreyRgbaCopiedRaw", 32, 7, 0, rgba, [](bool s) { return Expect(s).U8(1).U8(2).U8(3).U8(4); }},
      {"ColourFromGrey", 33, 1, 0, {1, 2, 3, 4},
       [](bool s) { return Expect(s).U8(1).U8(1).U8(1).U8(255).U8(2).U8(2).U8(2).U8(255).U8(3).U8(3).U8(3).U8(255)
                            .U8(4).U8(4).U8(4).U8(255); }},
      {"ColourFromRgbAlpha255", 33, 2, 0, rgb,
       [](bool s) { return Expect(s).U8(1).U8(2).U8(3).U8(255).U8(4).U8(5).U8(6).U8(255).U8(7).U8(8).U8(9).U8(255)
                            .U8(10).U8(11).U8(12).U8(255); }},
      {"ColourFromRgbaCopied", 33, 3, 0, rgba,
       [rgba](bool s) { Expect e(s); for (uint8_t b : rgba) e.U8(b); return e; }},
      {"ColourFromDeepSourceEmpty", 33, 5, 0, rgba, [](bool s) { return Expect(s); }},
      {"DeepGreyFromGreyDoubled", 32, 1, 1, {1, 2, 3, 4},
       [](bool s) { return Expect(s).U8(1).U8(1).U8(2).U8(2).U8(3).U8(3).U8(4).U8(4); }},
      {"DeepGreyFromDeepGrey", 32, 5, 1, {1, 2, 3, 4, 5, 6, 7, 8},
       [](bool s) { return Expect(s).U16(0x201).U16(0x403).U16(0x605).U16(0x807); }},
      {"DeepGreyFromRgbEmpty", 32, 2, 2, rgb, [](bool s) { return Expect(s); }},
      {"DeepColourFromGrey", 33, 1, 1, {1, 2, 3, 4},
       [](bool s) { Expect e(s); for (uint8_t g = 1; g <= 4; ++g) { for (int i = 0; i < 6; ++i) e.U8(g); e.U16(0xFFFF); } return e; }},
      {"DeepColourFromRgb", 33, 2, 1, rgb,
       [rgb](bool s) { Expect e(s); for (int p = 0; p < 4; ++p) { for (int ch = 0; ch < 3; ++ch) e.U8(rgb[3 * p + ch]).U8(rgb[3 * p + ch]); e.U16(0xFFFF); } return e; }},
      {"DeepColourFromRgba", 33, 3, 3, rgba,
       [rgba](bool s) { Expect e(s); for (uint8_t b : rgba) e.U8(b).U8(b); return e; }},
      {"DeepColourFromDeepGrey", 33, 5, 1, {1, 2, 3, 4, 5, 6, 7, 8},
       [](bool s) { Expect e(s); for (uint32_t v : {0x201u, 0x403u, 0x605u, 0x807u}) e.U16(v).U16(v).U16(v).U16(0xFFFF); return e; }},
      {"DeepColourFromDeepRgb", 33, 6, 1, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0},
       [](bool s) { Expect e(s); for (uint32_t p = 0; p < 4; ++p) e.U16(3 * p + 1).U16(3 * p + 2).U16(3 * p + 3).U16(0xFFFF); return e; }},
      {"DeepColourFromDeepRgba", 33, 7, 1, std::vector<uint8_t>(32, 7),
       [](bool s) { Expect e(s); for (int i = 0; i < 16; ++i) e.U16(0x707); return e; }},
  };
  for (const PixelRow& row : pixels) {
    const uint32_t c = row.c, depth = row.depth;
    // Copied because the lambdas below keep these by value and run after `pixels` is gone.
    std::vector<uint8_t> source = row.source;
    std::function<Expect(bool)> out = row.out;
    cases.push_back({std::string("Bitmap") + row.name,
                     {Head(row.op, F(c, 24) | F(depth, 20), 1, 1), kPixels},
                     [source](HandArea& a) { a.Raw(kPixels, source); },
                     [=](bool s) { return Expect(s).Head(row.op, 0x11, row.op == 33 ? 2 : 0, depth << 6).Block(1); },
                     [out](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, out(s)}}; },
                     {}});
  }
  // These formats yield neither a block nor an error: a zero word stands where the block reference
  // would be. The value 63 occupies six bits from bit 24.
  for (uint32_t c : {4u, 10u, 63u}) {
    cases.push_back({"BitmapFormat" + std::to_string(c) + "ZeroWord",
                     {Head(33, F(c, 24), 1, 1), kPixels},
                     nullptr,
                     [](bool s) { return Expect(s).Head(33, 0x11, 2, 0).U32(0); },
                     nullptr, {}});
  }
  // An offset of zero means no bitmap, even when the format is a usable one, and is written as the
  // same zero word.
  cases.push_back({"BitmapOffsetZeroZeroWord",
                   {Head(32, F(2, 24), 1, 1), 0},
                   nullptr,
                   [](bool s) { return Expect(s).Head(32, 0x11, 0, 0).U32(0); },
                   nullptr, {}});
  // A format field of zero makes the operand a parameter uid instead of a pixel offset, so the
  // rename applies to it.
  cases.push_back({"BitmapParamRef",
                   {Head(33, F(1, 17)), kRenamedFrom, 1 | 2 << 16, 3 | 4 << 16},
                   nullptr,
                   [](bool s) { return Expect(s).Head(33, 0x21, 1 << 4 | 8 | 2, 0).Input(kRenamedTo).RawU16(1)
                                    .RawU16(2).RawU16(3).RawU16(4); },
                   nullptr, {}});
  // A run in the package is a 32-bit length followed by its bytes. Format 8 has one run, and its
  // block repeats that form.
  cases.push_back({"ByteRunOne",
                   {Head(33, F(8, 24) | F(1, 20)), kRuns},
                   [](HandArea& a) { a.Words(kRuns, {5}).Raw(kRuns + 4, {1, 2, 3, 4, 5}); },
                   [](bool s) { return Expect(s).Head(33, 0x21, 1, 1 << 6 | 4).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).U32(5).U8(1).U8(2).U8(3).U8(4).U8(5)}}; },
                   {}});
  // Format 9 has two runs, joined in one block with both lengths in front: 2, 3, then 7, 8 and 9,
  // 10, 11.
  cases.push_back({"ByteRunsTwo",
                   {Head(32, F(9, 24)), kRuns, kRuns2},
                   [](HandArea& a) {
                     a.Words(kRuns, {2}).Raw(kRuns + 4, {7, 8});
                     a.Words(kRuns2, {3}).Raw(kRuns2 + 4, {9, 10, 11});
                   },
                   [](bool s) { return Expect(s).Head(32, 0x21, 0, 4).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{
                                    {1, Expect(s).U32(2).U32(3).U8(7).U8(8).U8(9).U8(10).U8(11)}}; },
                   {}});
  // An empty second run keeps its zero length in the block, so the bytes still start after two
  // words.
  cases.push_back({"ByteRunsSecondEmpty",
                   {Head(33, F(9, 24)), kRuns, kRuns2},
                   [](HandArea& a) { a.Words(kRuns, {1}).Raw(kRuns + 4, {42}).Words(kRuns2, {0}); },
                   [](bool s) { return Expect(s).Head(33, 0x21, 2, 4).Block(1); },
                   [](bool s) { return std::vector<std::pair<uint32_t, Expect>>{{1, Expect(s).U32(1).U32(0).U8(42)}}; },
                   {}});
  // Every case again for a big-endian target where its values are
  // multi-byte.
  const size_t littleCount = cases.size();
  for (size_t i = 0; i < littleCount; ++i) {
    // Leaves out both halves of the op 2 pair: the big-endian row is already swapped, and the
    // little-endian one already has that counterpart.
    if (cases[i].swap || cases[i].name.find("Endian") != std::string::npos) continue;
    NodeCase swapped = cases[i];
    // The suffix keeps the copy's test name distinct from the original's.
    swapped.name += "Swapped";
    swapped.swap = true;
    cases.push_back(swapped);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, NodeRecord, ::testing::ValuesIn(Cases()), CaseName);

// Everything one decode needs, kept together so that a test can look at the writer and context
// afterwards. The context points into the other members, so an object must not be copied or moved
// once DecodeWords has filled it in.
struct Decoded {
  HandArea area;
  RecordingWriter writer;
  PackageIndex index{nullptr};
  LinkedNode node;
  DecodeContext context;
  bool ok = false;
};

// Decodes a record in an area of a chosen size and returns the outcome without judging it, so it
// serves both success and refusal tests. Unlike the table test it places no graph at kGraph; a
// record that needs one must supply it through data. The result lives on the heap, which keeps the
// context's pointers valid when it is returned.
std::unique_ptr<Decoded> DecodeWords(std::vector<uint32_t> words, const std::function<void(HandArea&)>& data = {},
                                     uint32_t areaSize = 4096) {
  auto d = std::make_unique<Decoded>();
  d->area.bytes.assign(areaSize, 0);
  d->area.Words(kRecord, words);
  if (data) data(d->area);
  // Fixes the final size after the writes, never cutting into the record itself. It has to come
  // before dataBase is taken, since resizing can move the bytes.
  d->area.bytes.resize(std::max<size_t>(areaSize, kRecord + 4 * words.size()));
  d->index.inputRenames[kRenamedFrom] = kRenamedTo;
  d->node.header = words[0];
  d->context.node = &d->node;
  d->context.dataBase = d->area.bytes.data();
  d->context.dataSize = d->area.bytes.size();
  d->context.writer = &d->writer;
  d->context.baseIndex = kBase;
  d->context.localIndex = kLocal;
  d->context.graphNodeCount = kLocal + 1;
  d->context.index = &d->index;
  d->ok = DecodeNodeRecord(d->context, kRecord);
  return d;
}

// A reference to 77 must be filed under 78 only, with the user given as the writer index 10 + 5 =
// 15 rather than the local index 5.
TEST(NodeRecordUsers, ParameterReferencesRecordTheNodeUnderTheRenamedUid) {
  auto d = DecodeWords({Head(33), kRenamedFrom});
  ASSERT_TRUE(d->ok) << d->context.failure;
  EXPECT_EQ(d->writer.inputUsers.count(kRenamedFrom), 0u);
  // operator[] adds an empty set for a missing uid, so a lost reference shows up as a mismatch
  // against {15}.
  EXPECT_EQ(d->writer.inputUsers[kRenamedTo], (std::set<uint32_t>{kBase + kLocal}));
}

// One malformed record. The reason is compared as a whole string, so a record refused for some
// other cause also fails the test.
struct RefusalCase {
  std::string name;
  std::vector<uint32_t> words;
  std::function<void(HandArea&)> data;
  // Size of the area in bytes, which sets the boundary that several rows step over.
  uint32_t areaSize;
  std::string reason;
};

class NodeRecordRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NodeRecordRefusal, RefusesWithItsReason) {
  const RefusalCase& c = GetParam();
  auto d = DecodeWords(c.words, c.data, c.areaSize);
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->context.failure, c.reason);
}

// Each row breaks one rule. Inputs must name an earlier node, so 5 (this node), 6 and 0xFFFFFFFF
// are refused. The rest reach too far for a 4096-byte area: 65535 key entries of six bytes at
// 4000, 32 by 32 pixels of four bytes (4096 in all) from 0x100, 4000 segment pairs or 5000 run
// bytes from 0x800. The endless list is filled with words of kind 6, which are stepped over until
// the area runs out. The last graph loads slot 16.
std::vector<RefusalCase> Refusals() {
  // The record is 0x40 plus two words, so the area ends at 0x48, exactly where op 29 would read
  // the float that its field at bit 24 asks for.
  const uint32_t end = kRecord + 8;  // an area that ends right after a two-word record
  return {
      {"InputToThisNode", {Head(20), kLocal}, nullptr, 4096, kReasonNodeInput},
      {"InputToALaterNode", {Head(20), kLocal + 1}, nullptr, 4096, kReasonNodeInput},
      {"NegativeInput", {Head(20), 0xFFFFFFFFu}, nullptr, 4096, kReasonNodeInput},
      {"OperandsPastTheArea", {Head(29, F(1, 24)), 0}, nullptr, end, kReasonNodeReads},
      {"KeyTablePastTheArea", {Head(0, F(1, 24)), 0, 0xFFFF, 4000}, nullptr, 4096, kReasonKeyTable},
      {"BitmapPastTheArea", {Head(33, F(3, 24), 5, 5), 0x100}, nullptr, 4096, kReasonNodePixels},
      {"SegmentListWithoutItsEnd", {Head(11), 0x800},
       [](HandArea& a) { for (uint32_t at = 0x800; at < 4096; at += 4) a.Words(at, {6}); }, 4096, kReasonNodeSegments},
      {"SegmentRunPastTheArea", {Head(11), 0x800}, [](HandArea& a) { a.Words(0x800, {1 | 4000 << 3}); }, 4096,
       kReasonNodeSegments},
      {"ByteRunPastTheArea", {Head(33, F(8, 24)), 0x800}, [](HandArea& a) { a.Words(0x800, {5000}); }, 4096,
       kReasonNodeBytes},
      {"ValueGraphOutsideTheArea", {Head(12, F(1, 16)), 0x10000}, nullptr, 4096, kReasonGraphOutside},
      {"ValueGraphLoadsBeyondTheBuiltInSlots", {Head(12, F(1, 16)), 0x800},
       [](HandArea& a) { a.Halves(0x800, {1, 1 | 4 << 6 | 1 << 10, 16}); }, 4096, kReasonBuiltInSlot},
  };
}

INSTANTIATE_TEST_SUITE_P(Hostile, NodeRecordRefusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::linker::node_record_tests
