// A generated material's input records filled by the content tool from its
// package's description: names, labels, kinds, widgets, bounds, choices and
// engine indices as described, and each input's affected outputs checked
// against a brute-force reachability over the description's own node graph
// (which nodes read which input, as the test wrote them, and which nodes each
// node takes as its inputs).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentPackageDescription.h"
#include "content/ContentPackageInputs.h"
#include "content/ContentToolStartup.h"

namespace orrery::procedural_test::package_inputs_tests {
namespace {

using Json = ContentJson;

// A value program reading input `uid` (times a half).
Json ReadGraph(uint32_t uid) {
  return {{"valueGraph",
           {{"nodes",
             Json::array({{{"op", 2}, {"type", 4}, {"value", {uid}}},
                          {{"op", 0}, {"type", 4}, {"value", {Json{{"float", 0.5}}}}},
                          {{"op", 20}, {"type", 4}, {"operands", {0, 1}}}})}}}};
}

Json Header(uint32_t opcode, uint32_t other) { return {{"header", {opcode, 2, 2, other}}}; }
Json Float(float f) { return {{"float", f}}; }
Json Piece(uint32_t n) { return {{"piece", n}}; }

// The package: what each node reads directly and which nodes it takes.
struct Described {
  Json package;
  std::map<uint32_t, std::set<uint32_t>> directReads;  // node -> input uids
  std::map<uint32_t, std::vector<uint32_t>> takes;     // node -> nodes
  std::map<uint32_t, uint32_t> outputNode;             // output uid -> node
};

Described MakePackage() {
  Described d;
  Json data = Json::array({ReadGraph(200), ReadGraph(300), ReadGraph(600), ReadGraph(200)});
  // Blend words: mode 3, opacity by a program (bits 4-5 = 2), a parameter
  // reference when bits 6-7 are 3.
  Json nodes = Json::array({
      // 0: a constant colour.
      Json::array({Header(13, 1u << 24), Float(0.2f), Float(0.4f), Float(0.6f), Float(1.0f)}),
      // 1: a colour from a program reading 300.
      Json::array({Header(13, 2u << 24), Piece(1)}),
      // 2: 1 over 0 by an opacity reading 200, with a parameter reference to 400.
      Json::array({Header(3, 0), 3 | 2u << 4 | 3u << 6, 1, 0, Piece(0), 400}),
      // 3: a colour from a program reading 600.
      Json::array({Header(13, 2u << 24), Piece(2)}),
      // 4: a constant colour.
      Json::array({Header(13, 1u << 24), Float(0.9f), Float(0.1f), Float(0.1f), Float(1.0f)}),
      // 5: 3 over 4 by a constant opacity.
      Json::array({Header(3, 0), 3 | 1u << 4, 3, 4, Float(0.5f)}),
      // 6: 2 over 5 by an opacity reading 200 again.
      Json::array({Header(3, 0), 3 | 2u << 4, 2, 5, Piece(3)}),
  });
  d.directReads = {{1, {300}}, {2, {200, 400}}, {3, {600}}, {6, {200}}};
  d.takes = {{2, {1, 0}}, {5, {3, 4}}, {6, {2, 5}}};
  d.outputNode = {{100, 2}, {101, 5}, {102, 0}, {103, 6}};
  Json outputs = Json::array();
  for (const auto& [uid, node] : d.outputNode) outputs.push_back({{"flag", 0}, {"format", 0}, {"node", node}});
  d.package = {
      {"data", data},
      {"records",
       Json::array({{{"outputUids", {100, 101, 102, 103}},
                     {"inputs",
                      Json::array({{{"type", 0}, {"uid", 200}, {"name", "amount"}, {"label", "Amount"},
                                    {"minimum", 0}, {"maximum", 2}, {"clamp", true}, {"value", {0.5}}},
                                   {{"type", 3}, {"uid", 300}, {"name", "tint"}, {"value", {0.1, 0.2, 0.3, 1}}},
                                   {{"type", 0}, {"uid", 400}, {"name", "mask"}},
                                   {{"type", 4}, {"uid", 500}, {"name", "unused"},
                                    {"choices", Json::array({{{"value", 5}, {"text", "five"}},
                                                             {{"value", 7}, {"text", "seven"}}})}},
                                   {{"type", 0}, {"uid", 600}, {"name", "other"}, {"extra", 0.25}}})},
                     {"graphs", Json::array({{{"nodes", nodes}, {"outputs", outputs},
                                              {"inputDefaults", {Float(0.5f), Float(0.1f), Float(0.2f), Float(0.3f),
                                                                 Float(1.0f), Float(0.0f), 5, Float(0.0f)}}}})}}})}};
  return d;
}

// Every input uid a node's picture depends on, by walking the nodes it takes.
std::set<uint32_t> BruteForceReads(const Described& d, uint32_t node) {
  std::set<uint32_t> reads;
  std::vector<uint32_t> stack{node};
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    if (auto r = d.directReads.find(n); r != d.directReads.end()) reads.insert(r->second.begin(), r->second.end());
    if (auto t = d.takes.find(n); t != d.takes.end()) stack.insert(stack.end(), t->second.begin(), t->second.end());
  }
  return reads;
}

TEST(PackageInputs, AffectedOutputsAreTheOutputsWhoseNodesReachTheInput) {
  EnsureContentObjectModel();
  const Described d = MakePackage();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(content::BuildDescribedPackage(d.package, bytes, error)) << error.CStr();
  Json inputs;
  ASSERT_TRUE(content::DescribePackageInputs(d.package, bytes, inputs, error)) << error.CStr();
  ASSERT_EQ(inputs.size(), 5u);
  for (const Json& input : inputs) {
    const uint32_t uid = input["uid"];
    SCOPED_TRACE(uid);
    std::vector<uint32_t> expected;
    for (const auto& [output, node] : d.outputNode) {
      if (BruteForceReads(d, node).count(uid) != 0) expected.push_back(output);
    }
    EXPECT_EQ(input["affectedOutputs"].get<std::vector<uint32_t>>(), expected);
  }
  // The sets are not all alike (the walk is not vacuous).
  EXPECT_EQ(inputs[0]["affectedOutputs"], Json({100, 103}));
  EXPECT_EQ(inputs[4]["affectedOutputs"], Json({101, 103}));
  EXPECT_EQ(inputs[3]["affectedOutputs"], Json::array());
}

TEST(PackageInputs, RecordsCarryTheDescribedNamesKindsBoundsAndChoices) {
  EnsureContentObjectModel();
  const Described d = MakePackage();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(content::BuildDescribedPackage(d.package, bytes, error)) << error.CStr();
  Json inputs;
  ASSERT_TRUE(content::DescribePackageInputs(d.package, bytes, inputs, error)) << error.CStr();
  ASSERT_EQ(inputs.size(), 5u);
  EXPECT_EQ(inputs[0]["name"], "amount");
  EXPECT_EQ(inputs[0]["label"], "Amount");
  EXPECT_EQ(inputs[0]["kind"], 0);
  EXPECT_EQ(inputs[0]["widget"], 1);
  EXPECT_EQ(inputs[0]["maximum"], 2.0);
  EXPECT_EQ(inputs[0]["inputFlags"], 0x18);
  EXPECT_EQ(inputs[0]["valueX"], 0.5);
  EXPECT_EQ(inputs[1]["kind"], 3);
  EXPECT_FLOAT_EQ(inputs[1]["valueZ"].get<float>(), 0.3f);
  EXPECT_EQ(inputs[1]["inputFlags"], 0x8);
  EXPECT_EQ(inputs[3]["kind"], 4);
  EXPECT_EQ(inputs[3]["widget"], 7);
  EXPECT_EQ(inputs[3]["choices"][1]["text"], "seven");
  EXPECT_EQ(inputs[4]["extra"], 0.25);
  // Engine indices are the inputs' places in the package linked alone: all
  // different, each below the count.
  std::set<uint32_t> indices;
  for (const Json& input : inputs) indices.insert(input["engineIndex"].get<uint32_t>());
  EXPECT_EQ(indices.size(), 5u);
  EXPECT_LT(*indices.rbegin(), 5u);
}

// Through the content tool: a material asking for its package's inputs gets
// them stored, and a dump of the file builds the same bytes (the dump lists
// the inputs in full).
TEST(PackageInputs, TheContentToolStoresTheFilledRecordsAndADumpBuildsTheSameFile) {
  EnsureContentObjectModel();
  const Described d = MakePackage();
  Json description = {
      {"objects",
       Json::array({{{"localId", 1}, {"class", "GeneratorPackageAsset"}, {"fields", {{"name", "pkg"}}},
                     {"package", d.package}},
                    {{"localId", 2},
                     {"class", "GeneratedMaterial"},
                     {"inputsFromPackage", true},
                     {"fields", {{"name", "mat"}, {"packageRef", {{"localId", 1}}},
                                 {"textureRefs", Json::array({{{"localId", 3}}})}}}},
                    {{"localId", 3}, {"class", "GeneratedTexture"},
                     {"fields", {{"name", "tex"}, {"materialRef", {{"localId", 2}}}}}}})}};
  std::vector<uint8_t> file, again;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(description.dump(), ContentBuildOverrides{}, file, error)) << error.CStr();
  std::string dumped;
  ASSERT_TRUE(DumpObjectStoreBytes(file.data(), file.size(), "filled", dumped, error)) << error.CStr();
  EXPECT_NE(dumped.find("\"amount\""), std::string::npos);
  EXPECT_NE(dumped.find("\"seven\""), std::string::npos);
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dumped, ContentBuildOverrides{}, again, error)) << error.CStr();
  EXPECT_EQ(again, file);
  // Asking twice (inputs given as well) is refused with the object named.
  description["objects"][1]["fields"]["inputs"] = Json::array();
  EXPECT_FALSE(BuildObjectStoreBytesFromText(description.dump(), ContentBuildOverrides{}, file, error));
  EXPECT_NE(std::string(error.CStr()).find("objects[1]"), std::string::npos) << error.CStr();
}

}  // namespace
}  // namespace orrery::procedural_test::package_inputs_tests
