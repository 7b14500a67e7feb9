// Writes the seed corpus of the value_program_compile fuzz target: value
// graphs written by the content tool's package builder (constants of every
// width, inputs, variable loads and stores, conditionals with shared values,
// vector rows, two-result operations), each behind the byte that picks the
// compiler path, and a few machine programs behind the byte that picks it.
//
// Usage: value_program_compile_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"
#include "content/MaterialPackageBuilder.h"

using namespace orrery::content;

namespace {

ValueGraphNodeDescription N(uint32_t op, uint32_t type, std::vector<uint32_t> operands, std::vector<uint32_t> value) {
  ValueGraphNodeDescription node;
  node.op = op;
  node.type = type;
  node.operands = operands;
  for (size_t i = 0; i < value.size() && i < 4; ++i) node.value[i] = value[i];
  return node;
}

std::vector<ValueGraphDescription> Graphs() {
  std::vector<ValueGraphDescription> all;
  all.push_back({{N(0, 4, {}, {0x3F000000})}, false});
  all.push_back({{N(0, 7, {}, {0, 0x3F800000, 0x40000000, 0xBF800000})}, false});
  all.push_back({{N(2, 6, {}, {0x1234}), N(2, 6, {}, {77}), N(18, 6, {0, 1}, {}), N(23, 6, {2}, {}),
                  N(9, 6, {3, 2, 3}, {}), N(20, 6, {4, 3}, {})},
                 false});
  all.push_back({{N(1, 5, {}, {0}), N(3, 5, {}, {2}), N(8, 5, {1}, {4}), N(46, 5, {0, 2}, {}),
                  N(16, 7, {3}, {0x1B}), N(24, 4, {4, 4}, {})},
                 false});
  all.push_back({{N(0, 9, {}, {5, 0xFFFFFFFE}), N(2, 9, {}, {9}), N(21, 9, {1, 0}, {}), N(22, 9, {1, 0}, {}),
                  N(13, 11, {2, 0xFFFF, 3}, {}), N(17, 11, {4}, {})},
                 false});
  all.push_back({{N(2, 4, {}, {3}), N(0, 4, {}, {0x40000000}), N(32, 4, {0, 1}, {}), N(47, 4, {0, 1, 2}, {}),
                  N(9, 4, {2, 3, 0}, {}), N(50, 4, {4}, {}), N(18, 4, {5, 3}, {})},
                 true});
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  int written = 0;
  const std::vector<ValueGraphDescription> graphs = Graphs();
  for (size_t g = 0; g < graphs.size(); ++g) {
    PackageDescription description;
    description.valueGraphs = {graphs[g]};
    PackageLayout layout;
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildMaterialPackage(description, image, &layout, error)) {
      std::fprintf(stderr, "graph %zu: %s\n", g, error.c_str());
      return 1;
    }
    // The graph at the start of the area handed over (an odd-word graph
    // keeps its two leading bytes of padding out).
    const uint32_t offset = layout.valueGraphOffsets[0];
    const std::vector<uint8_t> area(layout.area.begin() + offset, layout.area.end());
    for (uint8_t selector : {0, 2 | 8, 16}) {
      const std::string name = "graph-" + std::to_string(g) + "-" + std::to_string(selector);
      orrery::fuzz::WriteSeedFile(argv[1], name.c_str(), selector, area.data(), area.size());
      ++written;
    }
  }
  const std::vector<std::vector<uint8_t>> programs = {
      {36, 37, 7, 1},
      {37, 18, 8, 0, 2, 0, 0, 0x80, 0x3F, 17, 3, 0, 36, 1},
      {0, 5, 16, 0, 4, 0, 0, 6, 20, 0, 0, 35, 17, 0, 31, 3, 1},
      {0, 0, 0, 2, 3, 0, 0, 0, 33, 36, 34}};
  for (size_t p = 0; p < programs.size(); ++p) {
    const std::string name = "program-" + std::to_string(p);
    orrery::fuzz::WriteSeedFile(argv[1], name.c_str(), 1, programs[p].data(), programs[p].size());
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
