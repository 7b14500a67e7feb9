// Writes the seed corpus of the package_container_read fuzz target with the
// content tool's package builder: small packages with optional header
// words, raw, compressed and unreadable chunks, fragments in any order with
// gaps, several index records with and without declared graph counts,
// inputs of every type, and value graphs in the data area.
//
// Usage: package_container_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"

using namespace orrery::content;

namespace {

// Builds one index record with outputs uid and uid + 1 and four inputs of types 0, 3, 6 and 9.
// Multiplying uid by 16 leaves room for the type, so Record(10, ...) gets input uids 160, 163, 166
// and 169 without a clash.
PackageIndexDescription Record(uint32_t uid, uint32_t graphs, bool declare) {
  PackageIndexDescription record;
  record.outputUids = {uid, uid + 1};
  record.declareGraphs = declare;
  uint32_t defaults = 0;
  for (uint32_t type = 0; type < 12; type += 3) {
    record.inputs.push_back({type, uid * 16 + type});
    // Counts the default words each graph must carry for these inputs: 1 + 4 + 0 + 3 = 8. Type 6
    // adds none. The fuzz target derives the same kind of total from the input types and reads
    // that many words per graph, so a changed type list needs a matching count here.
    defaults += type == 0 ? 1 : type == 3 ? 4 : type == 6 ? 0 : 3;
  }
  for (uint32_t g = 0; g < graphs; ++g) {
    PackageGraphDescription graph;
    graph.key[0] = g;
    graph.key[1] = g * 7;
    graph.nodeRecords = {{0x100u | g, 1, 2}, {0x200u, 3}};
    graph.outputs = {{1, 0x21, 0}, {0, 0x22, 1}};
    // 0x3F800000 is the bit pattern of 1.0f, and adding w gives each word a distinct float just
    // above it.
    for (uint32_t w = 0; w < defaults; ++w) graph.inputDefaults.push_back(0x3F800000u + w);
    record.graphs.push_back(graph);
  }
  return record;
}

// Three nodes of one type: a constant holding the floats 0.5, 2.0 and 3.0 as bit patterns, an
// input, and a node that takes both as operands. Operands are positions in graph.nodes, so
// reordering that list would change what 0 and 1 refer to.
ValueGraphDescription Graph(bool odd) {
  ValueGraphDescription graph;
  graph.startAtOddWord = odd;
  ValueGraphNodeDescription constant;
  constant.op = 0;
  constant.type = 6;
  constant.value[0] = 0x3F000000;
  constant.value[1] = 0x40000000;
  constant.value[2] = 0x40400000;
  ValueGraphNodeDescription input;
  input.op = 2;
  input.type = 6;
  input.value[0] = 0x1234;
  ValueGraphNodeDescription sum;
  sum.op = 18;
  sum.type = 6;
  sum.operands = {0, 1};
  graph.nodes = {constant, input, sum};
  return graph;
}

// The position in this list becomes the number in the seed's file name, so new descriptions belong
// at the end if existing names are to stay.
std::vector<PackageDescription> Descriptions() {
  std::vector<PackageDescription> all;
  {
    PackageDescription d;
    d.records = {Record(10, 1, false)};
    all.push_back(d);
  }
  {
    PackageDescription d;
    d.flags = 1 | 2 | (3u << 3) | 0x40;
    d.arrayWords = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Bits 3 to 6 of the flags hold the array length. 3 << 3 sets the two low bits of that field
    // and 0x40 its highest, giving 3 + 8 = 11, the number of words listed above. The resize keeps
    // the two in step when the flags are edited.
    d.arrayWords.resize((d.flags >> 3) & 15);
    d.countWord = 2;
    d.countedWords = {5, 6};
    d.data.assign(300, 7);
    d.valueGraphs = {Graph(false), Graph(true)};
    d.records = {Record(20, 3, true), Record(40, 1, true)};
    PackageChunkDescription packed, raw, other;
    packed.method = 1;
    packed.items = {PackageChunkItem{1, 0, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
    raw.items = {PackageChunkItem{3, 0, {1, 2, 3, 4}, 9}, PackageChunkItem{2, 1, {}, 0}};
    other.method = 3;
    other.items = {PackageChunkItem{1, 0, {}, 0}};
    // The chunk with method 3 stands between the other two, so a walk along the chain has to get
    // past it to reach the raw one.
    d.chunks = {packed, other, raw};
    all.push_back(d);
  }
  {
    PackageDescription d;
    d.data.assign(524288 + 100, 3);
    d.records = {Record(60, 2, true)};
    PackageChunkDescription a, b;
    a.items = {PackageChunkItem{1, 1, {}, 0}};
    b.method = 1;
    b.items = {PackageChunkItem{1, 0, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
    d.chunks = {a, b};
    all.push_back(d);
  }
  {
    PackageDescription d;  // no index record at all
    d.data = {1, 2, 3, 4, 5};
    all.push_back(d);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const PackageDescription& description : Descriptions()) {
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildMaterialPackage(description, image, nullptr, error)) {
      std::fprintf(stderr, "seed %d: %s\n", written, error.c_str());
      return 1;
    }
    // The increment comes only after a successful build, so the message above names the seed that
    // failed and the final count equals the number of files.
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(written++);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
  }
  std::printf("%d seeds\n", written);
  return 0;
}
