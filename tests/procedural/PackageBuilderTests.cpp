// The content tool's package builder refuses descriptions it cannot write,
// naming the place in the description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/PackageTestSupport.h"

namespace orrery::content {
namespace {

struct RefusalCase {
  const char* name;
  void (*edit)(PackageDescription&);
  const char* place;
};

class BuilderRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BuilderRefusal, NamesThePlace) {
  PackageDescription description;
  description.records = {linker::test::SmallRecord(1)};
  ValueGraphDescription graph;
  ValueGraphNodeDescription constant;
  constant.op = 0;
  constant.type = 4;
  graph.nodes = {constant};
  description.valueGraphs = {graph};
  GetParam().edit(description);
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_FALSE(BuildMaterialPackage(description, image, nullptr, error));
  EXPECT_EQ(error.rfind(GetParam().place, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuilderRefusal,
    testing::Values(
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
                      d.valueGraphs[0].nodes[0].op = 18;
                      d.valueGraphs[0].nodes[0].operands = {0, 1};
                    },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"TooManyWords",
                    [](PackageDescription& d) {
                      d.valueGraphs[0].nodes[0].op = 18;
                      d.valueGraphs[0].nodes[0].operands.assign(64, 0);
                    },
                    "valueGraphs[0].nodes[0]"},
        RefusalCase{"FragmentNotInTheArea",
                    [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      chunk.items = {PackageChunkItem{1, 3, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
                      d.chunks = {chunk};
                    },
                    "chunks[0].items[0]"},
        RefusalCase{"RecordNotDescribed",
                    [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      chunk.items = {PackageChunkItem{2, 4, {}, 0}};
                      d.chunks = {chunk};
                    },
                    "chunks[0].items[0]"},
        RefusalCase{"MethodBeyondItsByte", [](PackageDescription& d) {
                      PackageChunkDescription chunk;
                      chunk.method = 256;
                      d.chunks = {chunk};
                    },
                    "chunks[0]"},
        RefusalCase{"ArrayWordsNotAsFlagged", [](PackageDescription& d) { d.flags = 2u << 3; }, "arrayWords"},
        RefusalCase{"AreaBeyondTheReadersCap",
                    [](PackageDescription& d) { d.data.resize(linker::kMaxPackageDataAreaBytes + 1); }, "data"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::content
