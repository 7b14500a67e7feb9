// The link writer: builder packages imported, selected, composed and
// serialised, the streams read back by the independent parser and by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "procedural/linker/BlockDeduplicator.h"
#include "procedural/linker/LinkTestSupport.h"
#include "procedural/linker/LinkWriter.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/LinkedStreamParser.h"
#include "procedural/linker/PackageIndex.h"

namespace orrery::linker::link_writer_tests {
namespace {

using test::MaterialSpec;

// Builds small material packages, runs them through LinkWriter and checks the resulting stream,
// either as the text LinkedStreamParser gives or by reading table fields at fixed offsets. The
// calls have an order: Push stores an image and parses it into packages, Import creates the writer
// and imports graph 0 of each package in push order, composed outputs and selections are then
// applied to that writer, and Serialise fills stream. Overrides have to be set before Import,
// because the writer receives them when it is constructed. The messages list is shared by parsing
// and linking, so a failed link is examined there.
struct Link {
  // Slot 1 carries the merge bits and slot 2 the maximum size; slot 0 stays zero. The messages
  // object is given this very array, so a Link is used where it was constructed and is not copied.
  uint32_t settings[3] = {0, 0, 0};
  LinkMessageList messages;
  std::map<uint32_t, InputValueOverride> overrides;
  // The package entries refer to these bytes. Growing the outer vector moves the inner vectors but
  // leaves their heap buffers in place, so earlier entries stay valid after another Push. Being
  // declared before packages and writer, the images are also destroyed after them.
  std::vector<std::vector<uint8_t>> images;
  PackageList packages;
  std::unique_ptr<LinkWriter> writer;
  std::vector<uint8_t> stream;

  explicit Link(uint32_t mergeBits = 0, int32_t type = 19, uint32_t maxSize = 0) {
    settings[1] = mergeBits;
    settings[2] = maxSize;
    messages.settings = settings;
    messages.contextType = type;
  }
  Link& Push(const MaterialSpec& spec) {
    images.push_back(test::MaterialImage(spec));
    EXPECT_TRUE(test::ParseInto(messages, images.back(), packages));
    return *this;
  }
  LinkWriter& Import() {
    writer = std::make_unique<LinkWriter>(messages, overrides);
    for (const auto& entry : packages) EXPECT_TRUE(writer->ImportPackageGraph(*entry, 0));
    return *writer;
  }
  bool Serialise() {
    // Clearing first means that an empty stream after a failed link shows the writer left nothing
    // behind, not that an old result was absent.
    stream.clear();
    return writer->Serialise(stream);
  }
  std::string Described() const { return test::Describe(stream); }
};

uint32_t ReadU16(const std::vector<uint8_t>& s, size_t at) { return s[at] | s[at + 1] << 8; }
// For little-endian streams only. The top byte is cast before the shift, since a value of 0x80 or
// more would otherwise reach the sign bit of an int.
uint32_t ReadU32(const std::vector<uint8_t>& s, size_t at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

// The output table of a little-endian stream: (uid, node) pairs.
std::vector<std::pair<uint32_t, uint32_t>> OutputTable(const std::vector<uint8_t>& s) {
  std::vector<std::pair<uint32_t, uint32_t>> table;
  const uint32_t count = ReadU16(s, 2);
  // An output record takes 12 bytes after the four header bytes: uid at +0, format and flags from
  // +4, node at +8. Record 2, for example, starts at 28 and its node index stands at 36.
  for (uint32_t o = 0; o < count; ++o) table.push_back({ReadU32(s, 4 + 12 * o), ReadU32(s, 4 + 12 * o + 8)});
  return table;
}
// The node count directly follows the output table, so its offset depends on the number of
// outputs: with six of them it is 4 + 72 = 76.
uint32_t NodeCount(const std::vector<uint8_t>& s) { return ReadU32(s, 4 + 12 * ReadU16(s, 2)); }

TEST(LinkWriter, WithoutSelectionOrMergingNodesKeepImportOrder) {
  Link link;
  link.Push({}).Push({.firstOutputUid = 110, .amountUid = 210, .imageUid = 211, .colourUid = 212});
  link.Import();
  ASSERT_TRUE(link.Serialise());
  EXPECT_EQ(NodeCount(link.stream), 8u);
  // The second package's node indices are moved up by the four nodes already imported, so its
  // outputs on nodes 1, 3 and 2 name 5, 7 and 6. The pairs follow the order in which the outputs
  // were declared, not node order.
  EXPECT_EQ(OutputTable(link.stream),
            (std::vector<std::pair<uint32_t, uint32_t>>{{100, 1}, {101, 3}, {102, 2}, {110, 5}, {111, 7}, {112, 6}}));
  const std::string text = link.Described();
  EXPECT_EQ(text.rfind("unparsable", 0), std::string::npos) << text;
  // The second material's operation reads its fill (node 4) and the level
  // node its operation (node 5).
  EXPECT_NE(text.find("node 5 op 21 size 51 flags 2/8: in 4"), std::string::npos) << text;
  EXPECT_NE(text.find("node 7 op 5 size 51 flags 0/0: in 5"), std::string::npos) << text;
}

TEST(LinkWriter, ExcludingEveryOutputLeavesNoOutputsAndNoNodes) {
  Link link;
  link.Push({});
  // Mode 1 keeps the listed outputs, so an empty list keeps none, and nodes that no output needs
  // go with them.
  link.Import().ApplySelection(1, {});
  ASSERT_TRUE(link.Serialise());
  EXPECT_EQ(ReadU16(link.stream, 2), 0u);
  // With no outputs the node count moves up to offset 4 and no node offsets follow it. The
  // defaults reference is then at 8, the reference count at 12, the slot byte at 16, the reserved
  // byte at 17 and the input count at 18.
  EXPECT_EQ(ReadU32(link.stream, 4), 0u);
  // The input table is still written: three inputs.
  EXPECT_EQ(ReadU16(link.stream, 4 + 4 + 4 + 4 + 2), 3u);
  const std::string text = link.Described();
  EXPECT_NE(text.find("input 200 type 0"), std::string::npos) << text;
  EXPECT_NE(text.find("input 201 type 5"), std::string::npos) << text;
}

TEST(LinkWriter, SelectionKeepsExactlyTheNodesTheSelectedOutputsNeed) {
  {
    Link link;
    link.Push({});
    link.Import().ApplySelection(1, {101});  // keep only the level output: nodes 0, 1, 3
    ASSERT_TRUE(link.Serialise());
    EXPECT_EQ(NodeCount(link.stream), 3u);
    // Kept nodes are renumbered without gaps: the level node was 3 and becomes 2 once the bitmap
    // before it is gone, and the output table follows.
    EXPECT_EQ(OutputTable(link.stream), (std::vector<std::pair<uint32_t, uint32_t>>{{101, 2}}));
    // The bitmap's user list is empty once its node is dropped.
    EXPECT_NE(link.Described().find("input 201 type 5 index 17 users\n"), std::string::npos) << link.Described();
  }
  {
    Link link;
    link.Push({});
    link.Import().ApplySelection(0, {101});  // drop the level output: nodes 0, 1, 2
    ASSERT_TRUE(link.Serialise());
    EXPECT_EQ(NodeCount(link.stream), 3u);
    // Here the dropped node is the last one, so the nodes that remain keep their numbers.
    EXPECT_EQ(OutputTable(link.stream), (std::vector<std::pair<uint32_t, uint32_t>>{{100, 1}, {102, 2}}));
  }
  {
    Link link;
    link.Push({});
    link.Import().ApplySelection(0, {});  // mode 0 with nothing listed changes nothing
    ASSERT_TRUE(link.Serialise());
    EXPECT_EQ(NodeCount(link.stream), 4u);
  }
}

TEST(LinkWriter, EqualPackagesMergeIntoTheFirstNodes) {
  Link off(0), on(kMergeEqualBlocks | kMergeEqualNodes);
  for (Link* link : {&off, &on}) {
    // Both packages declare input uids 200 to 202, so their amount programs and bitmaps refer to
    // the same inputs. With different input uids those nodes would not be equal.
    link->Push({}).Push({.firstOutputUid = 110});  // same records and inputs, other output uids
    link->Import();
    ASSERT_TRUE(link->Serialise());
  }
  EXPECT_EQ(NodeCount(off.stream), 8u);
  EXPECT_EQ(NodeCount(on.stream), 4u);
  // Merging removes nodes but no outputs: 110 to 112 stay in the table and are redirected to the
  // nodes that 100 to 102 already use.
  EXPECT_EQ(OutputTable(on.stream),
            (std::vector<std::pair<uint32_t, uint32_t>>{{100, 1}, {101, 3}, {102, 2}, {110, 1}, {111, 3}, {112, 2}}));
  // As descriptions, the merged stream is the unmerged one without the
  // duplicates: the first four nodes are the same.
  const std::string a = off.Described(), b = on.Described();
  for (uint32_t n = 0; n < 4; ++n) {
    // The trailing space matters: an output line also contains "node 1" but ends right after the
    // number, so this key matches just the line that describes the node itself.
    const std::string key = "node " + std::to_string(n) + " ";
    const auto line = [&](const std::string& text) {
      const size_t at = text.find(key);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(line(a), line(b)) << n;
  }
}

TEST(LinkWriter, OneNodeDifferingKeepsBothCopies) {
  Link on(kMergeEqualBlocks | kMergeEqualNodes);
  MaterialSpec other;
  other.firstOutputUid = 110;
  other.fill[0] = 0.0f;  // the fill differs: every node above it differs too
  on.Push({}).Push(other);
  on.Import();
  ASSERT_TRUE(on.Serialise());
  // The two bitmaps are equal and merge; fills, operations and levels do not.
  EXPECT_EQ(NodeCount(on.stream), 7u);
}

TEST(LinkWriter, InputDefaultsProgramAndValueIndices) {
  Link link;
  link.Push({.reservedInput = true});
  link.Import();
  ASSERT_TRUE(link.Serialise());
  const std::string text = link.Described();
  // Inputs in uid order: 200 (1 slot at 16), 201 (2 at 17), 202 (4 at 19,
  // all-zero defaults: no code), 0x80000000 at index 0.
  EXPECT_NE(text.find("input 200 type 0 index 16"), std::string::npos) << text;
  EXPECT_NE(text.find("input 201 type 5 index 17"), std::string::npos) << text;
  EXPECT_NE(text.find("input 202 type 3 index 19"), std::string::npos) << text;
  // This uid is 0x80000000 in decimal. It gets index 0, below the 16 where ordinary inputs begin,
  // and takes no slot from them.
  EXPECT_NE(text.find("input 2147483648 type 0 index 0"), std::string::npos) << text;
  uint32_t half;
  const float value = 0.5f;
  std::memcpy(&half, &value, 4);
  // The parser prints a pushed word as an integer, so 0.5 is looked up by its bit pattern,
  // 1056964608. As "end]" comes right after the first store, the match also shows that no other
  // input adds code.
  EXPECT_NE(text.find("defaults [push " + std::to_string(half) + " store 16 end]"), std::string::npos) << text;
  // The operation's program loads input 200 through its value index.
  EXPECT_NE(text.find("prog [load 16 end]"), std::string::npos) << text;
  EXPECT_NE(text.find("op 33 size 51 flags 10/0: value 17"), std::string::npos) << text;
}

TEST(LinkWriter, OverriddenInputLeavesTheTableAndCompilesToAConstant) {
  Link link;
  // The first word is the bit pattern of 1.0f. The entry is made before Import so that the writer
  // sees it.
  link.overrides[200] = InputValueOverride{false, {0x3F800000, 0, 0, 0}};
  link.Push({});
  link.Import();
  ASSERT_TRUE(link.Serialise());
  const std::string text = link.Described();
  EXPECT_EQ(text.find("input 200 "), std::string::npos) << text;
  EXPECT_NE(text.find("prog [op37 end]"), std::string::npos) << text;
  // With input 200 gone from the table its slot is free, so the image input moves from index 17
  // down to 16.
  EXPECT_NE(text.find("input 201 type 5 index 16"), std::string::npos) << text;
}

TEST(LinkWriter, ComposedOutputFromTwoOutputsMakesOneMergeNode) {
  Link link;
  link.Push({});
  link.Import();
  ComposedOutput composed;
  composed.uid = 150;
  composed.format = 2;
  composed.parameter = 20;
  // A source names an output uid, a channel of it and the two ends of a range. The ends 0 and 1
  // leave the channel as it is, so no range node is added after the merge.
  for (uint32_t k = 0; k < 3; ++k) composed.channels.sources[k] = {100, k, 0, 1};
  composed.channels.sources[3] = {102, 3, 0, 1};
  link.writer->AddComposedOutput(composed);
  ASSERT_TRUE(link.Serialise());
  const std::string text = link.Described();
  // Channels of the first input are numbered 0 to 3 and those of the second 4 to 7. Channel 3 of
  // output 102, which is the second input, is therefore 4 + 3 = 7.
  EXPECT_NE(text.find("node 4 op 7 size 51 flags 0/0: channels 0 1 2 7 in 1 in 2"), std::string::npos) << text;
  EXPECT_NE(text.find("output 150 format " + std::to_string(2 << 4 | 15) + " flags 0 node 4"), std::string::npos)
      << text;
  EXPECT_EQ(NodeCount(link.stream), 5u);
}

TEST(LinkWriter, ComposedOutputFromOneOutputStillMergesItWithItself) {
  Link link;
  link.Push({});
  link.Import();
  ComposedOutput composed;
  composed.uid = 150;
  // All four channels come from output 101, node 3. The merge node still needs two inputs, so node
  // 3 is named twice, and the channels are counted from the second one: 4 to 7.
  for (uint32_t k = 0; k < 4; ++k) composed.channels.sources[k] = {101, k, 0, 1};
  link.writer->AddComposedOutput(composed);
  ASSERT_TRUE(link.Serialise());
  EXPECT_NE(link.Described().find("node 4 op 7 size 51 flags 0/0: channels 4 5 6 7 in 3 in 3"), std::string::npos)
      << link.Described();
}

TEST(LinkWriter, ComposedOutputRangesAndLevel) {
  Link link;
  link.Push({});
  link.Import();
  ComposedOutput composed;
  composed.uid = 150;
  composed.level = 2;
  composed.channels.flag = 1;
  // A range of 0.25 to 0.75 becomes the low and high bounds, with targets 0 and 1. The reversed
  // one below keeps its bounds in ascending order, 0 and 1, and swaps the targets to 1 and 0. The
  // constant gets 0.5 for both targets, so its input no longer matters.
  composed.channels.sources[0] = {100, 0, 0.25f, 0.75f};  // a range
  composed.channels.sources[1] = {100, 1, 1.0f, 0.0f};    // reversed
  composed.channels.sources[2] = {100, 2, 0.5f, 0.5f};    // a constant: needs no source
  // channel 3 missing
  link.writer->AddComposedOutput(composed);
  ASSERT_TRUE(link.Serialise());
  const std::string text = link.Described();
  // Merge node: channels 0 and 1 from output 100's node (1), 2 keeps its
  // index, 3 its own.
  EXPECT_NE(text.find("node 4 op 7 size 51 flags 0/0: channels 4 5 2 0 in 1 in 1"), std::string::npos) << text;
  // Range node: lo (0.25, 0, 0, 0), hi (0.75, 1, 1, 1), a (0, 1, 0.5, 0),
  // b (1, 0, 0.5, 0): F2 = 8 | 2.
  EXPECT_NE(text.find("node 5 op 31 size 51 flags 0/10: in 4 lo 0.25 0 0 0 hi 0.75 1 1 1 f 0 1 0.5 0 f 1 0 0.5 0"),
            std::string::npos)
      << text;
  // Level node: depth << 3 | 6, ((2 | 4) << 2).
  EXPECT_NE(text.find("node 6 op 5 size 51 flags 6/24: in 5"), std::string::npos) << text;
  // Each added node reads the one before it, merge 4, range 5, level 6, so the output has to name
  // the last of them.
  EXPECT_NE(text.find("output 150 format 0 flags 0 node 6"), std::string::npos) << text;
}

TEST(LinkWriter, DependenciesOfNodesWithExtraInputsGetBit7) {
  Link link;
  link.Push({});
  auto& writer = link.Import();
  // Pretend the level node (3) has extra inputs: its dependency (node 1)
  // is marked.
  const_cast<LinkedNode&>(writer.Nodes()[3]).flags |= kNodeHasExtraInputs;
  // The flag has to be set before this call, since the marks are worked out while serialising.
  ASSERT_TRUE(link.Serialise());
  EXPECT_NE(link.Described().find("node 1 op 21 marked"), std::string::npos) << link.Described();
  // Marking goes one step down: node 0 is read by node 1, which has no extra inputs itself, so it
  // stays unmarked.
  EXPECT_EQ(link.Described().find("node 0 op 13 marked"), std::string::npos);
}

TEST(LinkWriter, ManyUsersAreCountedWithoutAList) {
  Link link;
  link.Push({});
  auto& writer = link.Import();
  // These 4095 calls name just four different nodes. Repeats are dropped before the users are
  // counted, so the list is still written out.
  for (uint32_t i = 0; i < 4095; ++i) writer.RecordInputUser(201, i % 4);
  ASSERT_TRUE(link.Serialise());
  EXPECT_NE(link.Described().find("input 201 type 5 index 17 users 0 1 2 3\n"), std::string::npos) << link.Described();
  Link many;
  many.Push({});
  many.Import();
  ComposedOutput composed;
  composed.uid = 150;
  composed.channels.sources[0] = {102, 0, 0, 1};
  for (uint32_t i = 0; i < 4100; ++i) {
    // Uids start at 150 to stay clear of the package's 100 to 102, and the step by i keeps them
    // distinct.
    composed.uid = 150 + i;
    many.writer->AddComposedOutput(composed);
    // The composed output has just appended its merge node, so the last index is a new user on
    // every pass. That gives 4100 distinct users, more than the 12-bit count can hold, and the
    // stream then carries 4095 and no list.
    many.writer->RecordInputUser(201, static_cast<uint32_t>(many.writer->Nodes().size() - 1));
  }
  ASSERT_TRUE(many.Serialise());
  EXPECT_NE(many.Described().find("input 201 type 5 index 17 users many\n"), std::string::npos);
}

TEST(LinkWriter, MaximumSizeClampsDimensionsAndNamesOversizedBitmaps) {
  // A limit of 16 is 2 to the power 4, while the material below is 2 to the power 6 on each side,
  // so every node in it is above the limit.
  Link link(0, 19, 16);  // log2 limit 4
  link.Push({.log2Size = 6});
  link.Import();
  ASSERT_TRUE(link.Serialise());
  const std::string text = link.Described();
  EXPECT_NE(text.find("node 0 op 13 size 68 flags"), std::string::npos) << text;  // 4 << 4 | 4
  EXPECT_NE(text.find("node 2 op 33 size 102 flags"), std::string::npos) << text;  // the bitmap keeps 6, 6
  // The single bitmap gives a single message, and the link has still succeeded: this message
  // informs and does not stop the link.
  ASSERT_EQ(link.messages.messages.size(), 1u);
  EXPECT_EQ(link.messages.messages[0].code, kMessageOversizedBitmap);
  EXPECT_EQ(link.messages.messages[0].severity, 0);
  EXPECT_EQ(std::string(kTextOversizedBitmap).size(), 60u);
}

TEST(LinkWriter, BigAndLittleEndianStreamsDescribeTheSameLink) {
  Link little(0, 19), big(0, 5);
  for (Link* link : {&little, &big}) {
    link->Push({.reservedInput = true}).Push({.firstOutputUid = 110, .amountUid = 210});
    link->Import();
    ComposedOutput composed;
    composed.uid = 150;
    composed.level = 1;
    composed.channels.sources[0] = {100, 0, 0, 1};
    composed.channels.sources[3] = {111, 3, 0, 1};
    link->writer->AddComposedOutput(composed);
    // Selection comes after the composed output here. Mode 0 removes just the listed uid, so 150
    // stays, and so does the second material's bitmap through output 112.
    link->writer->ApplySelection(0, {102});
    ASSERT_TRUE(link->Serialise());
  }
  EXPECT_EQ(little.stream.size(), big.stream.size());
  EXPECT_NE(little.stream, big.stream);
  // The format word has 0x81 as its low byte, so the byte comes first in a little-endian stream
  // and second in a big-endian one.
  EXPECT_EQ(little.stream[0], 0x81);
  EXPECT_EQ(big.stream[1], 0x81);
  const std::string a = little.Described(), b = big.Described();
  EXPECT_EQ(a.rfind("unparsable", 0), std::string::npos) << a;
  // The description leaves out the byte order and the context type, which is why two streams made
  // for types 19 and 5 can be compared as text.
  EXPECT_EQ(a, b);
}

TEST(LinkWriter, ReferenceToAnInputNoPackageDeclaresFailsTheLink) {
  Link link;
  MaterialSpec spec;
  link.images.push_back([&] {
    content::PackageDescription description = test::MaterialDescription(spec);
    // The bitmap reads uid 999, which no input has.
    description.records[0].graphs[0].nodeRecords[2][1] = 999;
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
    return image;
  }());
  // The unknown uid passes the builder, the parser and the import. It is noticed when the stream
  // is written, where every input has to have a value index.
  ASSERT_TRUE(test::ParseInto(link.messages, link.images.back(), link.packages));
  link.Import();
  EXPECT_FALSE(link.Serialise());
  // A failed link hands out no partial stream.
  EXPECT_TRUE(link.stream.empty());
  ASSERT_FALSE(link.messages.messages.empty());
  EXPECT_EQ(link.messages.messages.back().code, kMessageStreamOverflow);
}

TEST(LinkWriter, MoreThan65535OutputsFailTheLink) {
  Link link;
  link.Push({});
  link.Import();
  ComposedOutput composed;
  composed.channels.sources[0] = {100, 0, 0, 1};
  // Together with the package's own three outputs this makes 65538, while the count in the stream
  // header is a 16-bit field that ends at 65535.
  for (uint32_t i = 0; i < 65535; ++i) {
    composed.uid = 1000 + i;
    link.writer->AddComposedOutput(composed);
  }
  EXPECT_FALSE(link.Serialise());
  EXPECT_EQ(link.messages.messages.back().text, FormatLinkText(kTextStreamOverflow, kReasonManyOutputs));
}

}  // namespace
}  // namespace orrery::linker::link_writer_tests
