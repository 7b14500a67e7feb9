// Helpers of the link writer and linker tests: materials described in a few
// fields and built by the content tool's package builder, parsed into
// package entries, and linked streams read back by the independent parser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "procedural/linker/LinkedStreamParser.h"
#include "procedural/linker/PackageIndex.h"

namespace orrery::linker::test {

constexpr uint32_t kFloatInput = 0;
constexpr uint32_t kColourInput = 3;
constexpr uint32_t kImageInput = 5;

// A small material: a colour fill (node 0), a colour operation on it whose
// amount is a value program reading input `amountUid` (node 1), a bitmap
// reading image input `imageUid` (node 2), and a level node over node 1
// (node 3). Outputs: uid+0 -> node 1, uid+1 -> node 3, uid+2 -> node 2.
struct MaterialSpec {
  uint32_t firstOutputUid = 100;
  uint32_t amountUid = 200;
  uint32_t imageUid = 201;
  uint32_t colourUid = 202;      // type 3, all-zero defaults
  bool reservedInput = false;    // also declare input 0x80000000
  float fill[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  float amountDefault = 0.5f;
  uint32_t amountType = 4;       // the value type the program reads the amount input as
  uint32_t log2Size = 3;
};

inline content::PackageDescription MaterialDescription(const MaterialSpec& m) {
  using content::NodeHeaderWord;
  content::PackageDescription description;
  content::PackageDataWriter data;
  content::ValueGraphDescription amount;
  content::ValueGraphNodeDescription read;
  read.op = 2;
  read.type = m.amountType;
  read.value[0] = m.amountUid;
  amount.nodes.push_back(read);
  uint32_t amountAt = 0;
  std::string error;
  EXPECT_TRUE(data.ValueGraph(amount, amountAt, error)) << error;
  content::PackageIndexDescription record;
  record.outputUids = {m.firstOutputUid, m.firstOutputUid + 1, m.firstOutputUid + 2};
  record.inputs = {{kFloatInput, m.amountUid}, {kImageInput, m.imageUid}, {kColourInput, m.colourUid}};
  content::PackageGraphDescription graph;
  auto bits = [](float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  };
  const uint32_t s = m.log2Size;
  graph.nodeRecords = {
      {NodeHeaderWord(13, s, s, 1u << 24), bits(m.fill[0]), bits(m.fill[1]), bits(m.fill[2]), bits(m.fill[3])},
      {NodeHeaderWord(21, s, s, 2u << 26 | 1u << 28), 0, amountAt, bits(0.125f)},
      {NodeHeaderWord(33, s, s), m.imageUid},
      {NodeHeaderWord(5, s, s), 0, 1},
  };
  graph.outputs = {{1, 1, 1}, {0, 2, 3}, {0, 3, 2}};
  graph.inputDefaults = {bits(m.amountDefault), 0, 0, 0, 0};
  if (m.reservedInput) {
    record.inputs.push_back({kFloatInput, 0x80000000u});
    graph.inputDefaults.push_back(0);
  }
  record.graphs = {graph};
  description.records = {record};
  description.data = data.bytes;
  return description;
}

inline std::vector<uint8_t> MaterialImage(const MaterialSpec& m) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(content::BuildMaterialPackage(MaterialDescription(m), image, nullptr, error)) << error;
  return image;
}

// Parses one image into entries (the images must outlive them).
inline bool ParseInto(LinkMessageList& messages, const std::vector<uint8_t>& image, PackageList& packages) {
  return ParsePackage(messages, image.data(), image.size(), packages);
}

inline std::string Describe(const std::vector<uint8_t>& stream) {
  LinkedStreamParser parser;
  if (!parser.Parse(stream)) return "unparsable: " + parser.Error();
  return parser.Description();
}

}  // namespace orrery::linker::test
