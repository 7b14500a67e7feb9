/*
 * Checks that package images parse back into the entries they were built from, and that small
 * value helpers give the right numbers. The package tests share one path: a description is filled
 * in, the builder turns it into image bytes plus a layout of where things were placed, and
 * ParsePackage turns the image into entries. Nodes and input defaults read back as pointers into
 * the shared data area, so expected values are an entry's DataBase() plus an offset from the
 * layout. The helper tests need no package and compare against tables or a second computation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/PackageTestSupport.h"

namespace orrery::linker::package_index_tests {
namespace {

using content::PackageChunkDescription;
using content::PackageChunkItem;
using content::PackageDescription;
using content::PackageGraphDescription;
using content::PackageIndexDescription;
using test::BuildOrFail;
using test::SmallRecord;

TEST(PackageEntries, TwoRecordsShareOneAreaThatOutlivesTheFirst) {
  PackageDescription description;
  description.data = test::Pattern(1000, 11);
  description.records = {SmallRecord(1), SmallRecord(2)};
  PackageChunkDescription first, second;
  first.method = 1;
  first.items = {PackageChunkItem{1, 0, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
  second.items = {PackageChunkItem{2, 1, {}, 0}};
  description.chunks = {first, second};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  LinkMessageList messages;
  PackageList packages;
  ASSERT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(&packages[0]->Area(), &packages[1]->Area());
  EXPECT_EQ(packages[0]->Index().outputUids, std::vector<uint32_t>{1});
  EXPECT_EQ(packages[1]->Index().outputUids, std::vector<uint32_t>{2});
  // Destroying the first entry must not free the area, because the second still points into it.
  // The erase also shifts the second record's entry to position 0.
  packages.erase(packages.begin());
  const PackageEntry& left = *packages[0];
  // Asserted, not just expected, since the memcmp below reads this many bytes from the entry's
  // area.
  ASSERT_EQ(left.Area().Size(), layout.area.size());
  EXPECT_EQ(std::memcmp(left.DataBase(), layout.area.data(), layout.area.size()), 0);
  // The layout still counts records as built, so the surviving entry is record 1 there although it
  // is now packages[0].
  EXPECT_EQ(left.Index().graphs[0].nodes[0], left.DataBase() + layout.graphs[1][0].nodeRecordOffsets[0]);
}

// Entries of one image destroyed on two threads at once: the share count
// is atomic (run under the thread sanitizer build to see it).
TEST(PackageEntries, EntriesOfOneImageMayDieOnTwoThreads) {
  PackageDescription description;
  description.data = test::Pattern(300, 12);
  description.records = {SmallRecord(1), SmallRecord(2)};
  PackageChunkDescription chunk;
  chunk.method = 1;
  chunk.items = {PackageChunkItem{1, 0, {}, 0}, PackageChunkItem{2, 0, {}, 0}, PackageChunkItem{2, 1, {}, 0}};
  description.chunks = {chunk};
  const std::vector<uint8_t> image = BuildOrFail(description);
  // A race need not show up in one run, so the destruction is repeated; the image is parsed anew
  // since each round uses up both entries.
  for (int round = 0; round < 50; ++round) {
    LinkMessageList messages;
    PackageList packages;
    ASSERT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
    // Moving the entries out gives each thread a pointer of its own, which leaves the area behind
    // them as what the two destructions share.
    std::unique_ptr<PackageEntry> a = std::move(packages[0]);
    std::unique_ptr<PackageEntry> b = std::move(packages[1]);
    std::thread ta([&a] { a.reset(); });
    std::thread tb([&b] { b.reset(); });
    ta.join();
    tb.join();
  }
}

TEST(PackageEntries, AnUndeclaredGraphCountGivesOneRecordWithoutKeys) {
  PackageDescription description;
  PackageIndexDescription record = SmallRecord(4);
  record.declareGraphs = false;
  record.graphs[0].key[0] = 77;  // not written: the record has no key words
  description.records = {record};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  EXPECT_EQ(layout.records[0].size(), 4u + 4 + 16);
  LinkMessageList messages;
  PackageList packages;
  ASSERT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
  ASSERT_EQ(packages[0]->Index().graphs.size(), 1u);
  // Without key words the parsed key is the pair 0 and 0xFFFFFFFF; the 77 set above must not
  // appear.
  EXPECT_EQ(packages[0]->Index().graphs[0].key[0], 0u);
  EXPECT_EQ(packages[0]->Index().graphs[0].key[1], 0xFFFFFFFFu);
  EXPECT_EQ(packages[0]->Index().graphs[0].nodes.size(), 1u);
}

// A builder package with several outputs, inputs of every type code and
// three graphs reads back exactly.
TEST(PackageEntries, EveryDescribedFieldReadsBack) {
  PackageDescription description;
  description.data = test::Pattern(37, 13);
  PackageIndexDescription record;
  record.outputUids = {10, 20, 30};
  // Words of defaults a graph needs: types 0 to 4 give 1+2+3+4+1 = 11 and types 8 to 10 give 2+3+4
  // = 9, so 20 in all.
  uint32_t defaultWords = 0;
  for (uint32_t type = 0; type < 16; ++type) {
    // Type 11 carries the extra bit 0x20, so its word is 0x2B; it must still read back as skipped,
    // like 12 to 15.
    record.inputs.push_back({type | (type == 11 ? 0x20u : 0u), 500 + type});
    if (type <= 10 && IsNumericInputType(type)) defaultWords += InputComponentCount(type);
  }
  for (uint32_t g = 0; g < 3; ++g) {
    PackageGraphDescription graph;
    graph.key[0] = 100 + g;
    graph.key[1] = 200 + g;
    // Graph g gets g + 2 nodes, so the three graphs differ in size (2, 3 and 4).
    for (uint32_t n = 0; n <= g + 1; ++n) graph.nodeRecords.push_back({g, n, 0xCAFE});
    // Node index g + 1 is the last node of the graph, the highest index in range.
    graph.outputs = {{1, 0x10 + g, 0}, {0, 0xFFFF, g + 1}, {1, 0, 1}};
    // With g below 3, w * 3 + g differs for every word of every graph, so a pointer to the wrong
    // graph's defaults shows.
    for (uint32_t w = 0; w < defaultWords; ++w) graph.inputDefaults.push_back(w * 3 + g);
    record.graphs.push_back(graph);
  }
  description.records = {record, SmallRecord(99)};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  LinkMessageList messages;
  PackageList packages;
  ASSERT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
  ASSERT_EQ(packages.size(), 2u);
  const PackageIndex& index = packages[0]->Index();
  const uint8_t* base = packages[0]->DataBase();
  EXPECT_EQ(index.outputUids, record.outputUids);
  ASSERT_EQ(index.inputs.size(), 16u);
  for (uint32_t type = 0; type < 16; ++type) {
    // Skipped inputs keep their place and uid, so positions in the list still match the type
    // codes.
    EXPECT_EQ(index.inputs[type].type, type <= 10 ? type : kSkippedInputType) << type;
    EXPECT_EQ(index.inputs[type].uid, 500 + type);
  }
  ASSERT_EQ(index.graphs.size(), 3u);
  for (uint32_t g = 0; g < 3; ++g) {
    const PackageGraphRecord& graph = index.graphs[g];
    const content::PackageGraphLayout& placed = layout.graphs[0][g];
    EXPECT_EQ(graph.key[0], 100 + g);
    EXPECT_EQ(graph.key[1], 200 + g);
    ASSERT_EQ(graph.nodes.size(), g + 2);
    for (uint32_t n = 0; n < g + 2; ++n) EXPECT_EQ(graph.nodes[n], base + placed.nodeRecordOffsets[n]);
    ASSERT_EQ(graph.outputs.size(), 3u);
    for (uint32_t o = 0; o < 3; ++o) {
      EXPECT_EQ(graph.outputs[o].flag, record.graphs[g].outputs[o].flag);
      EXPECT_EQ(graph.outputs[o].format, record.graphs[g].outputs[o].format);
      EXPECT_EQ(graph.outputs[o].nodeIndex, record.graphs[g].outputs[o].nodeIndex);
    }
    EXPECT_EQ(graph.inputDefaults, base + placed.inputDefaultsOffset);
    uint32_t word;
    // Four bytes in is word 1, which was written as 1 * 3 + g. It is copied out because a byte
    // pointer promises no alignment.
    std::memcpy(&word, graph.inputDefaults + 4, 4);
    EXPECT_EQ(word, 3 + g);
  }
}

TEST(PackageEntries, ARefusedImageAddsNoEntry) {
  PackageDescription description;
  description.records = {SmallRecord(1), SmallRecord(2)};
  std::vector<uint8_t> image = BuildOrFail(description);
  // The second record's output table pointed outside the area.
  content::PackageLayout layout;
  // Built a second time only to get the layout; its sizes fit the first image because the
  // description is the same.
  BuildOrFail(description, &layout);
  // Counts back from the end of the image, which relies on the second record's bytes being the
  // last ones stored.
  const size_t recordAt = image.size() - layout.records[1].size();
  const uint32_t outside = 0x7FFFFFF0;
  std::memcpy(image.data() + recordAt + 8 + 8 + 8, &outside, 4);
  LinkMessageList messages;
  PackageList packages;
  packages.push_back(nullptr);  // what was there stays alone
  EXPECT_FALSE(ParsePackage(messages, image.data(), image.size(), packages));
  // The first record is intact, yet its entry must not be left behind either: a refused image adds
  // nothing.
  EXPECT_EQ(packages.size(), 1u);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].code, kMessagePackageIndexBounds);
}

TEST(PackageEntries, AnImageWithoutIndexRecordGives2001) {
  PackageDescription description;
  description.data = {1, 2, 3};
  const std::vector<uint8_t> image = BuildOrFail(description);
  LinkMessageList messages;
  PackageList packages;
  EXPECT_FALSE(ParsePackage(messages, image.data(), image.size(), packages));
  EXPECT_TRUE(packages.empty());
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].code, 2001);
  EXPECT_EQ(messages.messages[0].severity, 2);
  EXPECT_EQ(messages.messages[0].text, kTextNoPackageIndex);
}

// --- Helpers ---------------------------------------------------------------

TEST(PackageValueHelpers, ComponentCountsAndNumericTypes) {
  const uint32_t counts[16] = {1, 2, 3, 4, 1, 2, 2, 2, 2, 3, 4, 0, 0, 0, 0, 0};
  for (uint32_t type = 0; type < 16; ++type) {
    EXPECT_EQ(InputComponentCount(type), counts[type]) << type;
    // Numeric and having components are separate questions: types 5 to 7 have two components but
    // are not numeric, while 11 to 15 count as numeric with none.
    EXPECT_EQ(IsNumericInputType(type), type < 5 || type > 7) << type;
  }
  EXPECT_EQ(InputComponentCount(0xFFFF), 0u);
}

TEST(PackageValueHelpers, CeilLog2) {
  EXPECT_EQ(CeilLog2(1), 0u);
  EXPECT_EQ(CeilLog2(5), 3u);
  EXPECT_EQ(CeilLog2(8), 3u);
  for (uint32_t k = 0; k <= 31; ++k) {
    EXPECT_EQ(CeilLog2(1u << k), k) << k;
    if (k >= 1) {
      // At k = 31 the argument is 2^31 + 1, which still fits 32 bits, and the result is 32.
      EXPECT_EQ(CeilLog2((1u << k) + 1), k + 1) << k;
    }
    // The independent computation: the smallest b with 2^b >= a.
    const uint32_t a = (1u << k) - 1;
    // For k = 0 the value is 0, whose logarithm is minus infinity and cannot be cast to an
    // integer. For k = 2 it is 3, giving ceil(1.58) = 2.
    if (a >= 1) {
      EXPECT_EQ(CeilLog2(a), static_cast<uint32_t>(std::ceil(std::log2(static_cast<double>(a))))) << k;
    }
  }
}

TEST(PackageValueHelpers, OrderedReads) {
  const uint8_t big[4] = {0x3F, 0xC0, 0x00, 0x00};     // 1.5 most significant byte first
  const uint8_t little[4] = {0x00, 0x00, 0xC0, 0x3F};  // 1.5 as stored here
  EXPECT_EQ(ReadBigEndianFloat(big), 1.5f);
  EXPECT_EQ(ReadOrderedFloat(big, true), 1.5f);
  EXPECT_EQ(ReadOrderedFloat(little, false), 1.5f);
  const uint8_t half[2] = {0x34, 0x12};
  // The flag set to true means most significant byte first: bytes 34 12 read as 0x1234 without it
  // and 0x3412 with it.
  EXPECT_EQ(ReadOrderedU16(half, false), 0x1234);
  EXPECT_EQ(ReadOrderedU16(half, true), 0x3412);
}

}  // namespace
}  // namespace orrery::linker::package_index_tests
