// Hostile packages made to defeat the linker's bounds, pushed and linked
// through the handle interface: a pattern tree 100,000 records deep (on a
// small stack), one sub-tree referenced from millions of paths, a graph of
// 65,535 nodes, and a bad node in a graph the link itself never imports.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "content/SampleMaterials.h"
#include "procedural/linker/LinkTestSupport.h"
#include "procedural/linker/LinkedStreamParser.h"
#include "procedural/linker/LinkerHandle.h"

namespace orrery::linker::link_bounds_tests {
namespace {

using content::NodeHeaderWord;
using content::PatternRecordDescription;

// A package of one graph: a fill (node 0) and a pattern node over `tree`.
std::vector<uint8_t> TreePackage(const std::vector<PatternRecordDescription>& tree) {
  content::PackageDataWriter data;
  uint32_t root = 0;
  std::string error;
  EXPECT_TRUE(content::WritePatternTree(tree, 0, data, root, error)) << error;
  content::PackageDescription description;
  content::PackageIndexDescription record;
  record.outputUids = {100};
  content::PackageGraphDescription graph;
  graph.nodeRecords = {{NodeHeaderWord(12, 4, 4, 1u << 24), 0x3F800000u}, {NodeHeaderWord(9, 4, 4), 0, root}};
  graph.outputs = {{0, 1, 1}};
  record.graphs = {graph};
  description.records = {record};
  description.data = data.bytes;
  std::vector<uint8_t> image;
  EXPECT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  return image;
}

struct Linked {
  int32_t push = -1, link = -1;
  std::vector<uint8_t> stream;
};

// Pushes and links on the calling thread.
Linked PushAndLink(const std::vector<uint8_t>& image) {
  Linked out;
  LinkerContext* context = nullptr;
  LinkerContextCreate(&context, 0x10001, 19);
  LinkerHandle* handle = nullptr;
  LinkerHandleCreate(&handle, context);
  out.push = LinkerHandlePushPackage(handle, image.data(), static_cast<uint32_t>(image.size()));
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  out.link = LinkerHandleLink(handle, &data, &size);
  if (data != nullptr) out.stream.assign(data, data + size);
  LinkerHandleRelease(handle);
  LinkerContextRelease(context);
  return out;
}

struct SmallStackJob {
  const std::vector<uint8_t>* image;
  Linked result;
};

void* RunJob(void* raw) {
  auto* job = static_cast<SmallStackJob*>(raw);
  job->result = PushAndLink(*job->image);
  return nullptr;
}

Linked PushAndLinkOnASmallStack(const std::vector<uint8_t>& image) {
  SmallStackJob job{&image, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attributes, RunJob, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return job.result;
}

TEST(LinkBounds, TreeOf100000LevelsLinksOnASmallStack) {
  constexpr int32_t kLevels = 100000;
  std::vector<PatternRecordDescription> tree(kLevels);
  for (int32_t i = 0; i < kLevels; ++i) {
    const bool last = i + 1 == kLevels;
    tree[static_cast<size_t>(i)].head = 0 | 8 | 1u << 6 | static_cast<uint32_t>(i & 0xFF) << 8 | (last ? 0u : 2u) << 16;
    if (!last) tree[static_cast<size_t>(i)].children = {i + 1};
  }
  const Linked linked = PushAndLinkOnASmallStack(TreePackage(tree));
  EXPECT_EQ(linked.push, 0);
  EXPECT_EQ(linked.link, 0);
  // Every level is its own block (the index byte differs between
  // neighbours): the stream holds them all.
  EXPECT_GT(linked.stream.size(), 12u * static_cast<size_t>(kLevels));
}

TEST(LinkBounds, SubTreeSharedByMillionsOfPathsIsEmittedOnce) {
  // Four levels of 255-child repeats, every child the next level: 255^4
  // paths to the leaf.
  std::vector<PatternRecordDescription> tree(5);
  for (int32_t level = 0; level < 4; ++level) {
    tree[static_cast<size_t>(level)].head = 2 | 8 | 255u << 8;
    tree[static_cast<size_t>(level)].children.assign(255, level + 1);
  }
  tree[4].head = 0 | 8 | 1u << 6;
  const Linked linked = PushAndLink(TreePackage(tree));
  EXPECT_EQ(linked.push, 0);
  EXPECT_EQ(linked.link, 0);
  // Five tree blocks of at most 4 + 4 + 255 * 4 bytes, a few programs.
  EXPECT_LT(linked.stream.size(), 8u * 1024u);
  EXPECT_GT(linked.stream.size(), 4u * 255u * 4u);
}

TEST(LinkBounds, GraphOf65535NodesLinks) {
  content::SampleMaterialOptions options;
  options.nodes = 65535;
  options.patternTree = false;
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(content::BuildMaterialPackage(content::SampleMaterial(options), image, nullptr, error)) << error;
  const Linked linked = PushAndLink(image);
  EXPECT_EQ(linked.push, 0);
  ASSERT_EQ(linked.link, 0);
  test::LinkedStreamParser parser;
  ASSERT_TRUE(parser.Parse(linked.stream)) << parser.Error();
  // Equal nodes merge (the context's merge bits are on); what is left is
  // still well over half the graph.
  EXPECT_GT(parser.NodeCount(), 30000u);
}

TEST(LinkBounds, BadNodeInAGraphTheLinkNeverImportsRefusesThePackage) {
  content::PackageDescription description = test::MaterialDescription({});
  content::PackageGraphDescription second = description.records[0].graphs[0];
  second.nodeRecords[1][1] = 7;  // a forward input reference in graph 1
  description.records[0].graphs.push_back(second);
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  EXPECT_EQ(PushAndLink(image).push, 9);
  description.records[0].graphs.pop_back();
  description.records[0].graphs.push_back(description.records[0].graphs[0]);
  ASSERT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  EXPECT_EQ(PushAndLink(image).push, 0);
}

TEST(LinkBounds, SampleMaterialsLinkAndParse) {
  for (bool tree : {false, true}) {
    content::SampleMaterialOptions options;
    options.nodes = 60;
    options.patternTree = tree;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(content::BuildMaterialPackage(content::SampleMaterial(options), image, nullptr, error)) << error;
    const Linked linked = PushAndLink(image);
    ASSERT_EQ(linked.push, 0);
    ASSERT_EQ(linked.link, 0);
    // The pattern node is an opcode the parser reads for its place only.
    test::LinkedStreamParser parser(tree);
    EXPECT_TRUE(parser.Parse(linked.stream)) << parser.Error();
  }
}

}  // namespace
}  // namespace orrery::linker::link_bounds_tests
