// The content tool's package builder refuses descriptions it cannot write,
// naming the place in the description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/PackageTestSupport.h"

namespace orrery::content::package_builder_tests {
namespace {

// One row of the table below. Both function pointer and strings are plain, so an edit must be a
// lambda without captures.
struct RefusalCase {
  const char* name;
  // Spoils one thing in the otherwise accepted kind of description that the test body prepares.
  void (*edit)(PackageDescription&);
  // The text the error must begin with. A short place such as "records[0]" also matches a longer
  // path under that record.
  const char* place;
};

class BuilderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The description is made anew for each row, so an edit cannot leak into the next one. The rows
// index records[0], its first output uid and first graph, and valueGraphs[0].nodes[0] without
// checks, so this body has to supply them before the edit runs.
TEST_P(BuilderRefusal, NamesThePlace) {
  PackageDescription description;
  description.records = {linker::test::SmallRecord(1)};
  ValueGraphDescription graph;
  ValueGraphNodeDescription constant;
  // A lone constant node: operation 0 with the one-component float type 4. Rows that test operands
  // change the operation to 18, which adds two values.
  constant.op = 0;
  constant.type = 4;
  graph.nodes = {constant};
  description.valueGraphs = {graph};
  GetParam().edit(description);
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_FALSE(BuildMaterialPackage(description, image, nullptr, error));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
  // place named later in the message does not pass.
  EXPECT_EQ(error.rfind(GetParam().place, 0), 0u) << error;
}

// The last argument turns each row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BuilderRefusal,
    ::testing::Values(
        RefusalCase{"OutputUidZero", [](PackageDescription& d) { d.records[0].outputUids[0] = 0; },
                    "records[0].outputUids[0]"},
        RefusalCase{"InputUidZero", [](PackageDescription& d) { d.records[0].inputs = {{4, 0}}; },
                    "records[0].inputs[0]"},
        RefusalCase{"TooManyOutputs",
                    [](PackageDescription& d) { d.records[0].outputUids.assign(70000, 5); }, "records[0]"},
        RefusalCase{"TooManyGraphs",
                    [](PackageDescription& d) { d.records[0].graphs.resize(256, d.records[0].graphs[0]); },
                    "records[0]"},
        RefusalCase{"OutputTableShort", [](PackageDescription& d) { d.records[0].graphs[0].outputs.clear(); },
                    "records[0].graphs[0]"},
        RefusalCase{"FormatBeyondItsHalf",
                    [](PackageDescription& d) { d.records[0].graphs[0].outputs[0].format = 0x10000; },
                    "records[0].graphs[0].outputs[0]"},
        RefusalCase{"UnknownOp", [](PackageDescription& d) { d.valueGraphs[0].nodes[0].op = 64; },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"UnknownType", [](PackageDescription& d) { d.valueGraphs[0].nodes[0].type = 16; },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"OperandBeyondTheGraph",
                    [](PackageDescription& d) {
                      // The graph has one node, so index 0 exists and index 1 is the first one
                      // beyond it.
                      d.valueGraphs[0].nodes[0].op = 18;
                      d.valueGraphs[0].nodes[0].operands = {0, 1};
                    },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"TooManyWords",
                    [](PackageDescription& d) {
                      d.valueGraphs[0].nodes[0].op = 18;
                      // All 64 operands are index 0, which exists, so the row varies the length of
                      // the list and not the range of its indices.
                      d.valueGraphs[0].nodes[0].operands.assign(64, 0);
                    },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"FragmentNotInTheArea",
                    [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      // Two items, of which the first must be the one named. The second refers to
                      // record 0, which is described.
                      chunk.items = {PackageChunkItem{1, 3, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
                      d.chunks = {chunk};
                    },
                    "chunks[0].items[0]"},
        RefusalCase{"RecordNotDescribed",
                    [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      // Only record 0 is described, so index 4 has nothing to refer to.
                      chunk.items = {PackageChunkItem{2, 4, {}, 0}};
                      d.chunks = {chunk};
                    },
                    "chunks[0].items[0]"},
        RefusalCase{"MethodBeyondItsByte", [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      // One more than 255, the largest value a byte holds.
                      chunk.method = 256;
                      d.chunks = {chunk};
                    },
                    "chunks[0]"},
        RefusalCase{"ArrayWordsNotAsFlagged", [](PackageDescription& d) { d.flags = 2u << 3; }, "arrayWords"},
        RefusalCase{"AreaBeyondTheReadersCap",
                    [](PackageDescription& d) { d.data.resize(linker::kMaxPackageDataAreaBytes + 1); }, "data"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::content::package_builder_tests

namespace orrery::content::package_builder_tests {
namespace {

// Reads four bytes, lowest first: 00 00 00 3F gives 0x3F000000. The top byte is cast before
// shifting because it would otherwise be a signed int, which a byte of 128 or more overflows. The
// caller must keep at + 3 inside the vector.
uint32_t WordAt(const std::vector<uint8_t>& bytes, uint32_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Each call returns the offset where its piece begins. Three bytes fill 0 to 2 and the next piece
// starts at 4; one half ends at 6 and the next starts at 8; two words end at 16, where the
// constant goes.
TEST(PackageDataWriter, PlacesPiecesFourAlignedAndSaysWhere) {
  PackageDataWriter data;
  EXPECT_EQ(data.Bytes({1, 2, 3}), 0u);
  EXPECT_EQ(data.Halves({7}), 4u);
  EXPECT_EQ(data.Words({9, 10}), 8u);
  EXPECT_EQ(WordAt(data.bytes, 12), 10u);
  const uint32_t constant = data.Constant(0.5f);
  EXPECT_EQ(constant, 16u);
  // Count 1, head (op 0, type 4, two words), then the float at 20.
  EXPECT_EQ(data.bytes[16], 1);
  // 0x3F000000 is the single-precision pattern of 0.5.
  EXPECT_EQ(WordAt(data.bytes, 20), 0x3F000000u);
}

// Record 0 is the root and names record 1 twice; record 2 is a leaf that no record names but which
// is still expected in the output, straight after record 1.
TEST(PatternTreeWriter, ChildrenBecomeOffsetsAndSharedChildrenOneRecord) {
  PackageDataWriter data;
  std::vector<PatternRecordDescription> tree(3);
  tree[0].head = 1;
  tree[0].children = {1, 1};
  tree[1].head = 0 | 2u << 16;
  // A child of -1 means none and must come out as offset 0, which is checked below at child + 4.
  tree[1].children = {-1};
  tree[2].head = 0 | 1u << 19;
  tree[2].hasLeafValues = true;
  tree[2].leafValues = {0x3F800000u};
  uint32_t root = 0;
  std::string error;
  // An assertion, since the reads that follow use the returned root as an index.
  ASSERT_TRUE(WritePatternTree(tree, 0, data, root, error)) << error;
  EXPECT_NE(root, 0u);  // offset 0 is an empty slot
  const uint32_t child = WordAt(data.bytes, root + 4);
  EXPECT_EQ(WordAt(data.bytes, root + 8), child);
  EXPECT_EQ(WordAt(data.bytes, child), 2u << 16);
  EXPECT_EQ(WordAt(data.bytes, child + 4), 0u);
  // The leaf's values block comes first, its offset right after the head.
  const uint32_t leaf = child + 8;
  EXPECT_EQ(WordAt(data.bytes, leaf), 1u << 19);
  EXPECT_EQ(WordAt(data.bytes, WordAt(data.bytes, leaf + 4)), 0x3F800000u);
  // Index 5 is past the three records. The error must name the record holding the bad index, here
  // the root.
  tree[0].children = {5};
  EXPECT_FALSE(WritePatternTree(tree, 0, data, root, error));
  EXPECT_NE(error.find("records[0]"), std::string::npos) << error;
}

}  // namespace
}  // namespace orrery::content::package_builder_tests
