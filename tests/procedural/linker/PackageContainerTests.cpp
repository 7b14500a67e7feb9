/*
 * Checks the reading and writing of package containers against byte images whose layout is counted
 * out by hand. An image comes either from words written one by one or from a description passed to
 * the builder. It then goes through the header reader, the chunk reader and the data area
 * assembly, or through ParsePackage as a whole. Problems arrive in a message list, and the refusal
 * tests demand exactly one message and no package. The results can point into the image, so a test
 * keeps the image alive while it uses them. The allocation tests share two globals with a heap
 * observer, which must be set before the observer is installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/archive/RawLzmaDecoding.h"
#include "core/memory/MemoryManager.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/PackageContainer.h"
#include "procedural/linker/PackageIndex.h"
#include "procedural/linker/PackageTestSupport.h"

namespace orrery::linker::package_container_tests {
namespace {

using content::PackageChunkDescription;
using content::PackageChunkItem;
using content::PackageDescription;
using test::BuildOrFail;
using test::HandBytes;
using test::Pattern;
using test::SmallRecord;

// The small container of the format's tables, written word by word: a header
// without optional words, one raw chunk with a fragment (the whole data area)
// and an index record of two outputs, one input and a graph of two nodes.
HandBytes SmallContainerByHand() {
  // The offsets are relative to the start of the area, since the tables refer to places in it that
  // way. The pieces take 8 + 4 + 8 + 16 + 4 = 40 bytes, which is where the index record begins in
  // the chunk's data.
  HandBytes area;
  area.Word(0xA0).Word(0xA1);             // node record 0 at 0
  area.Word(0xB0);                        // node record 1 at 8
  area.Word(0).Word(8);                   // node table at 12
  // An output entry is two words. The first holds the format in its low 16 bits and the flag in
  // bit 16, the second holds the node index, so this one reads as format 0x12, flag 1, node 1.
  area.Word(0x12 | 1u << 16).Word(1);     // output table at 20
  area.Word(0x34).Word(0);
  area.Word(0x3F800000);                  // input defaults at 36
  HandBytes record;
  // The record opens with two half words, the output count and the input count, followed by the
  // output uids. Later tests edit these counts at bytes 92 and 94 of the image.
  record.Half(2).Half(1).Word(101).Word(102);
  record.Word(4).Word(201);
  // The graph's six words are its two key words, the node count, then the area offsets of the node
  // table, output table and input defaults. The record comes to 12 + 8 + 24 = 44 bytes.
  record.Word(5).Word(6).Word(2).Word(12).Word(20).Word(36);
  HandBytes image;
  // Seven words make the 28-byte header: magic, version, two zeros, total size at byte 16, first
  // chunk offset at byte 20 and flags at byte 24. The total size is still 0 here because it is
  // known only once the payload has been appended.
  image.Text("GVRX").Word(0x20000).Word(0).Word(0).Word(0).Word(28).Word(0);
  const uint32_t dataSize = static_cast<uint32_t>(area.Size() + record.Size());
  // A chunk's size counts its own 8-byte head and its entry table, here 8 + 2 * 8 + 84 = 108. The
  // second word holds the entry count in the low 16 bits, and bit 16 marks the last chunk.
  image.Word(8 + 16 + dataSize).Word(2 | 1u << 16);
  // An entry is an offset into the chunk's data and a word with the kind in the low byte. Kind 1
  // is an area fragment with its index in the upper bits, and kind 2 is the index record. No size
  // is stored.
  image.Word(0).Word(1);
  image.Word(static_cast<uint32_t>(area.Size())).Word(2 | 1u << 8);
  image.bytes.insert(image.bytes.end(), area.bytes.begin(), area.bytes.end());
  image.bytes.insert(image.bytes.end(), record.bytes.begin(), record.bytes.end());
  // Fills in the total size, 28 + 108 = 136, which must not exceed the bytes handed to the reader.
  image.SetWord(16, static_cast<uint32_t>(image.Size()));
  return image;
}

// States the same content as the handwritten image, in the builder's terms. The two must be
// changed together, because one test compares them byte for byte. The value order matters: an
// output is flag, format, node index, and an input is type, uid.
PackageDescription SmallContainerDescription() {
  PackageDescription description;
  content::PackageIndexDescription record;
  record.outputUids = {101, 102};
  record.inputs = {{4, 201}};
  content::PackageGraphDescription graph;
  graph.key[0] = 5;
  graph.key[1] = 6;
  graph.nodeRecords = {{0xA0, 0xA1}, {0xB0}};
  graph.outputs = {{1, 0x12, 1}, {0, 0x34, 0}};
  graph.inputDefaults = {0x3F800000};
  record.graphs = {graph};
  description.records = {record};
  return description;
}

TEST(PackageContainer, SmallContainerReadsAsItsTablesSay) {
  const HandBytes image = SmallContainerByHand();
  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, image.bytes.data(), image.Size());
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(reader.Version(), 0x20000u);
  EXPECT_EQ(reader.TotalSize(), image.Size());
  EXPECT_EQ(reader.FirstChunkOffset(), 28u);
  ChunkReader chunk(reader);
  ASSERT_TRUE(chunk.IsValid());
  EXPECT_TRUE(chunk.IsLast());
  EXPECT_EQ(chunk.Method(), 0u);
  // The data size is the chunk size less its head and table: 108 - 24 = 84.
  EXPECT_EQ(chunk.DataSize(), 84u);
  ASSERT_EQ(chunk.Entries().size(), 2u);
  EXPECT_EQ(chunk.Entries()[0].kind, 1u);
  EXPECT_EQ(chunk.Entries()[0].offset, 0u);
  EXPECT_EQ(chunk.Entries()[0].size, 40u);
  EXPECT_EQ(chunk.Entries()[1].kind, 2u);
  EXPECT_EQ(chunk.Entries()[1].word, 1u << 8);
  EXPECT_EQ(chunk.Entries()[1].offset, 40u);
  // An entry's size is the distance to the next entry's offset, or to the end of the data for the
  // last one: 40 - 0 = 40, then 84 - 40 = 44.
  EXPECT_EQ(chunk.Entries()[1].size, 44u);
  // The payload starts after the 28-byte header and 24 bytes of chunk head and table, so data
  // offset 40 is byte 92 of the image. Comparing pointers rather than contents shows that a raw
  // chunk is read where it lies.
  EXPECT_EQ(chunk.ChunkData(40), image.bytes.data() + 28 + 24 + 40);
  EXPECT_FALSE(chunk.Next());

  PackageList packages;
  ASSERT_TRUE(ParsePackage(messages, image.bytes.data(), image.Size(), packages));
  // The list was also given to the header reader above, so this covers both passes over the image.
  EXPECT_TRUE(messages.messages.empty());
  ASSERT_EQ(packages.size(), 1u);
  const PackageEntry& entry = *packages[0];
  const uint8_t* base = image.bytes.data() + 28 + 24;
  EXPECT_EQ(entry.DataBase(), base);
  EXPECT_EQ(entry.Area().Size(), 40u);
  const PackageIndex& index = entry.Index();
  EXPECT_EQ(index.outputUids, (std::vector<uint32_t>{101, 102}));
  ASSERT_EQ(index.inputs.size(), 1u);
  EXPECT_EQ(index.inputs[0].type, 4u);
  EXPECT_EQ(index.inputs[0].uid, 201u);
  ASSERT_EQ(index.graphs.size(), 1u);
  const PackageGraphRecord& graph = index.graphs[0];
  EXPECT_EQ(graph.key[0], 5u);
  EXPECT_EQ(graph.key[1], 6u);
  // The node table's words 0 and 8 have become pointers into the image itself, so the parsed index
  // is usable only as long as the image bytes are.
  EXPECT_EQ(graph.nodes, (std::vector<const uint8_t*>{base, base + 8}));
  ASSERT_EQ(graph.outputs.size(), 2u);
  EXPECT_EQ(graph.outputs[0].flag, 1);
  EXPECT_EQ(graph.outputs[0].format, 0x12u);
  EXPECT_EQ(graph.outputs[0].nodeIndex, 1u);
  EXPECT_EQ(graph.outputs[1].flag, 0);
  EXPECT_EQ(graph.outputs[1].format, 0x34u);
  EXPECT_EQ(graph.outputs[1].nodeIndex, 0u);
  EXPECT_EQ(graph.inputDefaults, base + 36);
}

TEST(PackageBuilder, WritesTheSmallContainerByteForByte) {
  EXPECT_EQ(BuildOrFail(SmallContainerDescription()), SmallContainerByHand().bytes);
}

// --- The header check ------------------------------------------------------

struct HeaderCase {
  // Also serves as the test name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  size_t bytesGiven;        // of the 28-byte header below (more are zero)
  uint32_t sizeWord;
  const char* magic;
  uint32_t version;
  int32_t code;             // 0: valid
  const char* text;
};

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, GivesOneMessageOrPasses) {
  const HeaderCase& c = GetParam();
  HandBytes header;
  header.bytes.insert(header.bytes.end(), c.magic, c.magic + 4);
  header.Word(c.version).Word(0).Word(0).Word(c.sizeWord).Word(28).Word(0);
  // The buffer keeps at least 28 bytes even when fewer are announced. In the 27-byte case the
  // reader must therefore refuse because of the size it was told, not because of what the memory
  // holds.
  header.bytes.resize(std::max<size_t>(c.bytesGiven, 28));
  LinkMessageList messages;
  // With zero bytes the pointer is null as well, so the size has to be checked before anything is
  // read through it.
  ContainerHeaderReader reader(&messages, c.bytesGiven == 0 ? nullptr : header.bytes.data(), c.bytesGiven);
  if (c.code == 0) {
    EXPECT_TRUE(reader.IsValid());
    EXPECT_TRUE(messages.messages.empty());
    return;
  }
  EXPECT_FALSE(reader.IsValid());
  // An assertion rather than an expectation, because the lines below index the first message.
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].code, c.code);
  EXPECT_EQ(messages.messages[0].severity, 2);
  EXPECT_EQ(messages.messages[0].text, c.text);
}

// The size word may be smaller than the bytes given (30 of 40 passes) but not larger (41 of 40
// fails). For versions the upper 16 bits decide: 2 passes with 0, 1 or 0xFFFF below it, 1 is too
// old and 3 is too new, while an upper half of 0, as in 0xFFFF, passes too.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderCheck,
    ::testing::Values(
        HeaderCase{"Exactly28", 28, 28, "GVRX", 0x20000, 0, ""},
        HeaderCase{"Only27", 27, 0, "GVRX", 0x20000, 1001, kTextContainerTooSmall},
        HeaderCase{"NoBytes", 0, 0, "GVRX", 0x20000, 1001, kTextContainerTooSmall},
        HeaderCase{"SizeWordAboveBytes", 40, 41, "GVRX", 0x20000, 1001, kTextContainerTooSmall},
        HeaderCase{"SizeWordBelowBytes", 40, 30, "GVRX", 0x20000, 0, ""},
        HeaderCase{"WrongMagic", 28, 28, "GVRY", 0x20000, 1002, kTextContainerSignature},
        HeaderCase{"Version10000", 28, 28, "GVRX", 0x10000, 1003, kTextContainerVersionOld},
        HeaderCase{"Version1FFFF", 28, 28, "GVRX", 0x1FFFF, 1003, kTextContainerVersionOld},
        HeaderCase{"Version30000", 28, 28, "GVRX", 0x30000, 1003, kTextContainerVersionTooNew},
        HeaderCase{"Version20001", 28, 28, "GVRX", 0x20001, 0, ""},
        HeaderCase{"Version2FFFF", 28, 28, "GVRX", 0x2FFFF, 0, ""},
        HeaderCase{"VersionFFFF", 28, 28, "GVRX", 0xFFFF, 0, ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Every combination of flags bits 0, 1 and 3-6, bit 6 with a count of 0 and
// of 3: the words are found where the flags put them.
TEST(PackageContainer, OptionalWordsAreFoundWhereTheFlagsPutThem) {
  // Bits 3 to 6 are read together as a number from 0 to 15, the count of array words, and bit 6
  // additionally brings in the count word. Flags 0x40 thus mean 8 array words followed by a count
  // word.
  const uint32_t bitsUsed[6] = {1u << 0, 1u << 1, 1u << 3, 1u << 4, 1u << 5, 1u << 6};
  for (uint32_t combination = 0; combination < 64; ++combination) {
    uint32_t flags = 0;
    for (int b = 0; b < 6; ++b) {
      if (combination & (1u << b)) flags |= bitsUsed[b];
    }
    for (uint32_t count : {0u, 3u}) {
      // Without bit 6 there is no count word, so a count of 3 would only repeat the run with 0.
      // That leaves 32 + 2 * 32 = 96 images.
      if (!(flags & 0x40) && count != 0) continue;
      SCOPED_TRACE("flags " + std::to_string(flags) + " count " + std::to_string(count));
      PackageDescription description;
      description.flags = flags;
      description.flagWord = 0xF1A6;
      description.signedWord = -77;
      for (uint32_t i = 0; i < ((flags >> 3) & 15); ++i) description.arrayWords.push_back(1000 + i);
      description.countWord = count;
      description.countedWords = {9, 8, 7};
      description.records = {SmallRecord(5)};
      const std::vector<uint8_t> image = BuildOrFail(description);
      LinkMessageList messages;
      ContainerHeaderReader reader(&messages, image.data(), image.size());
      ASSERT_TRUE(reader.IsValid());
      EXPECT_EQ(reader.Flags(), flags);
      // Where the words are, counted by hand from the flags.
      size_t at = 28;
      // The optional words follow the header in a fixed order: flag word, signed word, array
      // words, count word, counted words. With flags 0x43 the array starts at 28 + 4 + 4 = 36, the
      // count word is at 36 + 32 = 68 and the counted words begin at 72.
      if (flags & 1) {
        EXPECT_EQ(reader.FlagWord(), 0xF1A6u);
        at += 4;
      }
      if (flags & 2) {
        EXPECT_EQ(reader.SignedWord(), -77);
        at += 4;
      } else {
        // An absent signed word reads as -1. The written value is -77, so the two cases cannot be
        // confused.
        EXPECT_EQ(reader.SignedWord(), -1);
      }
      const uint32_t n = (flags >> 3) & 15;
      ASSERT_EQ(reader.ArrayWords().size(), n);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(reader.ArrayWords()[i], 1000 + i);
        uint32_t stored;
        // Compares the image's own bytes with the reader's answer, so that a builder and reader
        // agreeing on a wrong place would still be caught. Copying the word out avoids reading a
        // uint32_t through a byte pointer.
        std::memcpy(&stored, image.data() + at + 4 * i, 4);
        EXPECT_EQ(stored, 1000 + i);
      }
      at += 4 * n;
      if (flags & 0x40) {
        EXPECT_EQ(reader.CountWord(), count);
        at += 4;
        // A count of 0 gives a null place, the same answer as when the flag is missing.
        EXPECT_EQ(reader.CountedPlace(), count == 0 ? nullptr : image.data() + at);
      } else {
        EXPECT_EQ(reader.CountedPlace(), nullptr);
      }
      // The whole parse must also succeed, which requires the first chunk to be found behind
      // whatever optional words were written.
      PackageList packages;
      EXPECT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
    }
  }
}

// --- Chunks ----------------------------------------------------------------

TEST(PackageContainer, ChunkEntriesKindsIndicesAndSizes) {
  PackageDescription description;
  // One and a half fragments of data, 786,432 bytes, so the area needs a second, shorter fragment.
  description.data = Pattern(3 * kDataAreaFragmentSize / 2, 1);
  description.records = {SmallRecord(9)};
  PackageChunkDescription raw;
  // Items give kind, index, explicit bytes and an extra word. Items of kinds 1 and 2 leave the
  // bytes empty and the builder supplies the fragment or record. Kind 7 is there to show that an
  // unknown kind is read back as 0.
  raw.items = {PackageChunkItem{3, 0, {1, 2, 3}, 0x1234},
               PackageChunkItem{7, 0, {4, 5}, 0},
               PackageChunkItem{0, 0, {6}, 0},
               PackageChunkItem{1, 1, {}, 0},
               PackageChunkItem{2, 0, {}, 0}};
  PackageChunkDescription other;
  // A method the reader cannot decode. The chunk must still be stepped over, since its size is
  // known from its head alone.
  other.method = 5;
  other.items = {PackageChunkItem{1, 0, {}, 0}};
  PackageChunkDescription compressed;
  compressed.method = 1;
  compressed.items = {PackageChunkItem{1, 0, {}, 0}, PackageChunkItem{3, 0, {1, 1, 1, 1, 1}, 0}};
  description.chunks = {raw, other, compressed};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  const size_t areaSize = layout.area.size();
  const size_t secondFragment = areaSize - kDataAreaFragmentSize;

  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, image.data(), image.size());
  ChunkReader chunk(reader);
  ASSERT_TRUE(chunk.IsValid());
  EXPECT_FALSE(chunk.IsLast());
  ASSERT_EQ(chunk.Entries().size(), 5u);
  const std::vector<uint32_t> kinds = {3, 0, 0, 1, 2};
  const std::vector<uint32_t> sizes = {3, 2, 1, static_cast<uint32_t>(secondFragment),
                                       static_cast<uint32_t>(layout.records[0].size())};
  uint32_t offset = 0;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(chunk.Entries()[i].kind, kinds[i]) << i;
    EXPECT_EQ(chunk.Entries()[i].offset, offset) << i;
    EXPECT_EQ(chunk.Entries()[i].size, sizes[i]) << i;
    offset += sizes[i];
  }
  // The extra word is stored above the kind byte, and the reader hands it back with the kind
  // cleared: 0x1234 gives 0x123400.
  EXPECT_EQ(chunk.Entries()[0].word, 0x1234u << 8);
  EXPECT_EQ(chunk.Entries()[3].FragmentIndex(), 1u);
  EXPECT_EQ(chunk.DataSize(), offset);
  // Chunks follow one another without padding: 8 bytes of head, five entries of 8 bytes, then the
  // payload.
  const uint32_t firstEnd = chunk.Position() + 8 + 8 * 5 + offset;

  ASSERT_TRUE(chunk.Next());
  EXPECT_EQ(chunk.Position(), firstEnd);  // right after the payload
  EXPECT_EQ(chunk.Method(), 5u);
  EXPECT_FALSE(chunk.IsReadable());
  EXPECT_EQ(chunk.ChunkData(0), nullptr);
  ASSERT_TRUE(chunk.Next());
  EXPECT_TRUE(chunk.IsCompressed());
  EXPECT_TRUE(chunk.IsLast());
  // For a compressed chunk the data size and the entry offsets count decoded bytes, so this is one
  // full fragment plus the five bytes of the second item.
  EXPECT_EQ(chunk.DataSize(), kDataAreaFragmentSize + 5);
  EXPECT_EQ(chunk.Entries()[1].size, 5u);
  // Walking the entries decodes nothing; the buffer appears only at the first request for data.
  EXPECT_FALSE(chunk.HasDecodedBuffer());
  const uint8_t* first = chunk.ChunkData(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(chunk.HasDecodedBuffer());
  EXPECT_EQ(std::memcmp(first, layout.area.data(), kDataAreaFragmentSize), 0);
  // Later offsets come from the same buffer, decoded once.
  EXPECT_EQ(chunk.ChunkData(kDataAreaFragmentSize), first + kDataAreaFragmentSize);
  // The last of the five 1 bytes, at the very end of the decoded data.
  EXPECT_EQ(first[kDataAreaFragmentSize + 4], 1);
  EXPECT_FALSE(chunk.Next());
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_TRUE(reader.IsValid());
}

// --- Data area assembly ----------------------------------------------------

// Blocks of at least this size taken while an area is assembled.
size_t gLargeBlockFloor = 0;
// The observer is a plain function pointer and cannot carry state, so the floor and the count live
// at namespace scope. Only the helper below should set them.
int gLargeBlocks = 0;
void CountLargeBlocks(size_t size, AllocationLabel, const char*, int) {
  if (size >= gLargeBlockFloor) ++gLargeBlocks;
}

// Assembles a fresh area and returns how many blocks of at least `floor` bytes were taken
// meanwhile. It also expects success without messages, so callers that ignore the count still get
// those checks.
int LargeBlocksWhileAssembling(const std::vector<uint8_t>& image, size_t floor, PackageDataArea& area) {
  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, image.data(), image.size());
  gLargeBlockFloor = floor;
  gLargeBlocks = 0;
  // Installed after the reader is built and removed before the expectations run, so that only
  // allocations made inside Assemble are counted.
  SetHeapAllocationObserverOfThisThread(&CountLargeBlocks);
  const bool assembled = area.Assemble(reader);
  SetHeapAllocationObserverOfThisThread(nullptr);
  EXPECT_TRUE(assembled);
  EXPECT_TRUE(messages.messages.empty());
  return gLargeBlocks;
}

TEST(PackageDataArea, OneRawFragmentAtIndexZeroIsUsedInPlace) {
  PackageDescription description;
  description.data = Pattern(100000, 2);
  description.records = {SmallRecord(3)};
  const std::vector<uint8_t> image = BuildOrFail(description);
  PackageDataAreaRef area(NewPackageDataArea());
  // The area holds at least the 100,000 data bytes, so a copy of it would reach this floor. The
  // pointer checks below show the same thing without relying on the observer.
  EXPECT_EQ(LargeBlocksWhileAssembling(image, 100000, *area.Get()), 0);
  EXPECT_TRUE(area->IsInPlace());
  // The area borrows the image's bytes. Declaring the image before the area means that it is
  // destroyed after it.
  EXPECT_GE(area->Data(), image.data());
  EXPECT_LE(area->Data() + area->Size(), image.data() + image.size());
  EXPECT_EQ(std::memcmp(area->Data(), description.data.data(), description.data.size()), 0);
}

TEST(PackageDataArea, ASecondFragmentCopiesTheFirstAndLandsAtItsSlot) {
  PackageDescription description;
  description.data = Pattern(kDataAreaFragmentSize + 1000, 3);
  description.records = {SmallRecord(3)};
  PackageChunkDescription first, second;
  first.items = {PackageChunkItem{1, 0, {}, 0}};
  second.items = {PackageChunkItem{1, 1, {}, 0}, PackageChunkItem{2, 0, {}, 0}};
  description.chunks = {first, second};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  PackageDataAreaRef area(NewPackageDataArea());
  LargeBlocksWhileAssembling(image, 1, *area.Get());
  EXPECT_FALSE(area->IsInPlace());
  // The area must lie wholly outside the image: two fragments in separate chunks have a chunk head
  // and table between them, so they cannot be used as one run of bytes.
  EXPECT_TRUE(area->Data() < image.data() || area->Data() >= image.data() + image.size());
  ASSERT_EQ(area->Size(), layout.area.size());
  EXPECT_EQ(std::memcmp(area->Data(), layout.area.data(), layout.area.size()), 0);
}

TEST(PackageDataArea, ACompressedChunkOfOneFragmentIsDecodedStraightIntoPlace) {
  PackageDescription description;
  description.data = Pattern(200000, 4);
  description.records = {SmallRecord(3)};
  PackageChunkDescription packed, raw;
  packed.method = 1;
  packed.items = {PackageChunkItem{1, 0, {}, 0}};
  raw.items = {PackageChunkItem{2, 0, {}, 0}};
  description.chunks = {packed, raw};
  content::PackageLayout layout;
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  PackageDataAreaRef area(NewPackageDataArea());
  // One block of the area's size: the area's own buffer, no chunk buffer.
  // Builds over the C runtime's allocator (the sanitizer builds) leave
  // operator new to the runtime, where the heap observer sees nothing.
#if defined(ORRERY_SYSTEM_MALLOC)
  EXPECT_EQ(LargeBlocksWhileAssembling(image, layout.area.size(), *area.Get()), 0);
#else
  // The floor equals the area's size. Decoding into a separate chunk buffer and copying from there
  // would need a second block that large and give 2.
  EXPECT_EQ(LargeBlocksWhileAssembling(image, layout.area.size(), *area.Get()), 1);
#endif
  ASSERT_EQ(area->Size(), layout.area.size());
  EXPECT_EQ(std::memcmp(area->Data(), layout.area.data(), layout.area.size()), 0);
}

struct AssemblyCase {
  const char* name;
  // Bytes of pattern data given to the builder. The finished area is larger, because the record's
  // tables are placed in it as well.
  size_t areaSize;
  // Per chunk: method, then the fragments it holds; a fragment listed in no
  // chunk is a gap (zeros).
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> chunks;
};

class DataAreaAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(DataAreaAssembly, FragmentsAssembleToTheBytesSplit) {
  const AssemblyCase& c = GetParam();
  PackageDescription description;
  description.data = Pattern(c.areaSize, 5);
  description.records = {SmallRecord(3)};
  content::PackageLayout layout;
  BuildOrFail(description, &layout);  // for the area's final size
  for (const auto& [method, fragments] : c.chunks) {
    PackageChunkDescription chunk;
    chunk.method = method;
    for (uint32_t f : fragments) chunk.items.push_back(PackageChunkItem{1, f, {}, 0});
    description.chunks.push_back(chunk);
  }
  // The index record goes into the last chunk, so a case must list at least one chunk for back()
  // to be valid.
  description.chunks.back().items.push_back(PackageChunkItem{2, 0, {}, 0});
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  // What the reader must give: the described fragments, zeros in the gaps,
  // up to the end of the furthest fragment.
  std::vector<uint8_t> expected;
  for (const auto& [method, fragments] : c.chunks) {
    for (uint32_t f : fragments) {
      // Multiplying in size_t keeps the offset from being computed in 32 bits. A listed fragment
      // must begin inside the area, or `end - begin` below would wrap around.
      const size_t begin = f * size_t{kDataAreaFragmentSize};
      const size_t end = std::min(layout.area.size(), begin + kDataAreaFragmentSize);
      // Only ever grows, since chunks may list a later fragment first, and the new bytes are zero.
      // That is what leaves zeros in the gaps.
      if (expected.size() < end) expected.resize(end);
      std::memcpy(expected.data() + begin, layout.area.data() + begin, end - begin);
    }
  }
  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, image.data(), image.size());
  PackageDataAreaRef area(NewPackageDataArea());
  ASSERT_TRUE(area->Assemble(reader));
  ASSERT_EQ(area->Size(), expected.size());
  EXPECT_EQ(std::memcmp(area->Data(), expected.data(), expected.size()), 0);
}

const size_t kFragment = kDataAreaFragmentSize;
// The orders and gaps are chosen to land fragments out of sequence. In GapInTheMiddle fragments 0
// and 3 are present, so bytes 524,288 to 1,572,863 must be zero. GapAtTheStart lacks fragment 0,
// so an area cannot be assumed to begin with stored data.
INSTANTIATE_TEST_SUITE_P(
    Arrangements, DataAreaAssembly,
    ::testing::Values(
        AssemblyCase{"OneByteRaw", 1, {{0, {0}}}},
        AssemblyCase{"OneByteCompressed", 1, {{1, {0}}}},
        AssemblyCase{"ExactlyOneFragmentRaw", kFragment - 64, {{0, {0}}}},
        AssemblyCase{"ExactlyOneFragmentCompressed", kFragment - 64, {{1, {0}}}},
        AssemblyCase{"ThreeFragmentsBackwards", 2 * kFragment + 10, {{0, {2}}, {1, {1}}, {0, {0}}}},
        AssemblyCase{"MixedInOneChunkAndAcross", 3 * kFragment + 7, {{1, {3, 0}}, {0, {2, 1}}}},
        AssemblyCase{"GapInTheMiddle", 3 * kFragment + 7, {{0, {0}}, {1, {3}}}},
        AssemblyCase{"GapAtTheStart", 2 * kFragment + 7, {{0, {2}}, {0, {1}}}}),
    [](const ::testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

TEST(PackageDataArea, ExactlyOneFragmentSlotOfData) {
  // A data area whose layout ends exactly at 524,288 bytes.
  PackageDescription description;
  description.records = {SmallRecord(3)};
  content::PackageLayout layout;
  // Built once without data to learn how many bytes the record's own tables take. The data then
  // fills the rest of the slot, and the assertion below confirms that the sum is exact.
  BuildOrFail(description, &layout);
  description.data = Pattern(kDataAreaFragmentSize - layout.area.size(), 6);
  const std::vector<uint8_t> image = BuildOrFail(description, &layout);
  ASSERT_EQ(layout.area.size(), kDataAreaFragmentSize);
  LinkMessageList messages;
  PackageList packages;
  ASSERT_TRUE(ParsePackage(messages, image.data(), image.size(), packages));
  EXPECT_EQ(packages[0]->Area().Size(), kDataAreaFragmentSize);
  EXPECT_EQ(std::memcmp(packages[0]->DataBase(), layout.area.data(), kDataAreaFragmentSize), 0);
}

// --- Method 1 --------------------------------------------------------------

// A compressed chunk whose stream is replaced by `stream` under a stated
// size of `stated`.
std::vector<uint8_t> ImageWithCompressedChunk(const std::vector<uint8_t>& stream, uint32_t stated) {
  // The tables are built from `stated` too, so they stay consistent whatever size is claimed and
  // only the decoding can disagree. Bit 17 marks the compressed method, the size word sits at byte
  // 52 and the stream starts at byte 56.
  HandBytes image;
  image.Text("GVRX").Word(0x20000).Word(0).Word(0).Word(0).Word(28).Word(0);
  image.Word(static_cast<uint32_t>(8 + 16 + 4 + stream.size())).Word(2 | 1u << 16 | 1u << 17);
  // The second entry starts where the data ends, which gives it a size of 0.
  image.Word(0).Word(1).Word(stated).Word(2);  // a fragment, then an (empty) record at the end
  image.Word(stated);
  image.bytes.insert(image.bytes.end(), stream.begin(), stream.end());
  image.SetWord(16, static_cast<uint32_t>(image.Size()));
  return image.bytes;
}

// Gets a stream by letting the builder compress one fragment and cutting off what precedes it.
// There are no records, so the area is the data alone and the table has a single entry: 8 + 8 = 16
// bytes.
std::vector<uint8_t> RawLzmaOf(const std::vector<uint8_t>& data) {
  PackageDescription description;
  description.data = data;
  PackageChunkDescription chunk;
  chunk.method = 1;
  chunk.items = {PackageChunkItem{1, 0, {}, 0}};
  description.chunks = {chunk};
  const std::vector<uint8_t> image = BuildOrFail(description);
  // Header 28, table 16, size word 4: the rest is properties and stream.
  return std::vector<uint8_t>(image.begin() + 48, image.end());
}

TEST(PackageContainer, CompressedChunksDecodeToTheOriginalBytes) {
  const std::vector<uint8_t> data = Pattern(70000, 7);
  const std::vector<uint8_t> stream = RawLzmaOf(data);
  std::vector<uint8_t> decoded(data.size());
  // liblzma's own decoder of the same stream (the independent check).
  EXPECT_EQ(DecodeRawLzmaExactly(stream.data(), stream.size(), decoded.data(), static_cast<uint32_t>(data.size())),
            RawLzmaDecodeResult::kDecoded);
  // Establishes that the stream itself is sound before the chunk reader is judged by it.
  EXPECT_EQ(decoded, data);
  const std::vector<uint8_t> image = ImageWithCompressedChunk(stream, static_cast<uint32_t>(data.size()));
  LinkMessageList messages;
  ContainerHeaderReader reader(&messages, image.data(), image.size());
  ChunkReader chunk(reader);
  ASSERT_TRUE(chunk.IsValid());
  const uint8_t* bytes = chunk.ChunkData(0);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, data.data(), data.size()), 0);
}

struct DecodeFailureCase {
  const char* name;
  int change;  // 0 truncate the stream, 1 state one byte more, 2 state one byte less, 3 damage properties
};

class CompressedChunkFailure : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(CompressedChunkFailure, RefusesTheImageWithOneMessage) {
  const std::vector<uint8_t> data = Pattern(5000, 8);
  std::vector<uint8_t> stream = RawLzmaOf(data);
  uint32_t stated = static_cast<uint32_t>(data.size());
  switch (GetParam().change) {
    case 0: stream.resize(stream.size() / 2); break;
    // The stream ends before the stated size is reached, so the decoder cannot fill its output.
    case 1: stated += 1; break;
    // The output is full while the stream still holds a byte. The size must match exactly, so this
    // is refused instead of being cut short.
    case 2: stated -= 1; break;
    // The first byte packs LZMA's lc, lp and pb values, whose highest valid combination is 224, so
    // 255 cannot be a properties byte.
    case 3: stream[0] = 0xFF; break;
  }
  const std::vector<uint8_t> image = ImageWithCompressedChunk(stream, stated);
  LinkMessageList messages;
  PackageList packages;
  EXPECT_FALSE(ParsePackage(messages, image.data(), image.size(), packages));
  EXPECT_TRUE(packages.empty());
  ASSERT_EQ(messages.messages.size(), 1u);
  // Checking the code ties the refusal to the decoding step and not to some later check of the
  // tables.
  EXPECT_EQ(messages.messages[0].code, kMessageContainerDecode);
  EXPECT_EQ(messages.messages[0].severity, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, CompressedChunkFailure,
                         ::testing::Values(DecodeFailureCase{"TruncatedStream", 0},
                                         DecodeFailureCase{"StatesMoreThanItHolds", 1},
                                         DecodeFailureCase{"StatesLessThanItHolds", 2},
                                         DecodeFailureCase{"BadProperties", 3}),
                         [](const ::testing::TestParamInfo<DecodeFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Hostile containers ----------------------------------------------------

struct HostileCase {
  const char* name;
  // Edits the small container (chunk table at 28, entries at 36 and 44,
  // payload from 52).
  void (*edit)(HandBytes&);
  int32_t code;
  // Several index cases share one code, so the text tells which check refused the image. Without
  // it a case could pass for the wrong reason.
  const char* reason = nullptr;  // part of the message text, when given
};

class HostileContainer : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileContainer, IsRefusedWithOneMessageWithinItsBytes) {
  // Built anew for each case, so one edit cannot affect another.
  HandBytes image = SmallContainerByHand();
  GetParam().edit(image);
  // An exact-size copy, so that the sanitizer sees every read past it.
  std::vector<uint8_t> exact(image.bytes);
  LinkMessageList messages;
  PackageList packages;
  EXPECT_FALSE(ParsePackage(messages, exact.data(), exact.size(), packages));
  EXPECT_TRUE(packages.empty());
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].code, GetParam().code);
  EXPECT_EQ(messages.messages[0].severity, 2);
  if (GetParam().reason != nullptr) {
    EXPECT_NE(messages.messages[0].text.find(GetParam().reason), std::string::npos) << messages.messages[0].text;
  }
}

// The index record starts at byte 92 and the 40-byte area at 52. The table edits go just over a
// limit: two node words at 36 end at 44, and 16 bytes of outputs at 28 also end at 44. The huge
// values test overflow: 0x40000000 nodes times 4 bytes, or offset 0xFFFFFFFC plus 4, are 0 in
// 32-bit arithmetic and would look harmless.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileContainer,
    ::testing::Values(
        HostileCase{"ChunkSmallerThanItsTable", [](HandBytes& b) { b.SetWord(28, 16); }, 1004},
        HostileCase{"ChunkSizeZero", [](HandBytes& b) { b.SetWord(28, 0); }, 1004},
        HostileCase{"ChunkPastTheEnd", [](HandBytes& b) { b.SetWord(28, 4000); }, 1004},
        HostileCase{"EntryCountPastTheChunk", [](HandBytes& b) { b.SetWord(32, 0xFFFF | 1u << 16); }, 1004},
        HostileCase{"FirstChunkPastTheEnd", [](HandBytes& b) { b.SetWord(20, 0x7FFFFFF0); }, 1004},
        HostileCase{"FirstChunkInsideTheHeader", [](HandBytes& b) { b.SetWord(20, 4); }, 1004},
        HostileCase{"OffsetsOutOfOrder", [](HandBytes& b) { b.SetWord(36, 50); }, 1004},
        HostileCase{"OffsetPastTheData", [](HandBytes& b) { b.SetWord(44, 85); }, 1004},
        HostileCase{"NoLastChunk", [](HandBytes& b) { b.SetWord(32, 2); }, 1004},
        HostileCase{"CompressedSizeBeyondTheCap",
                    [](HandBytes& b) {
                      // Sets the compressed bit, so that the word at byte 52, formerly the area's
                      // first, is read as the decoded size. One byte above the cap must be refused
                      // before a buffer of that size is taken.
                      b.SetWord(32, 2 | 1u << 16 | 1u << 17);
                      b.SetWord(52, kMaxChunkUncompressedBytes + 1);
                    },
                    1004},
        HostileCase{"FragmentBeyondTheAreaCap", [](HandBytes& b) { b.SetWord(40, 1 | 0x1FFFu << 8); }, 1004},
        HostileCase{"OptionalWordsPastTheEnd",
                    [](HandBytes& b) {
                      // Asks for 15 array words, which would end at 28 + 60 = 88. The image is cut
                      // to 40 bytes and its size word lowered to match, since otherwise the header
                      // check would refuse it first with another code.
                      b.SetWord(24, 15u << 3);
                      b.bytes.resize(40);
                      b.SetWord(16, 40);
                    },
                    1004},
        HostileCase{"NoIndexRecord", [](HandBytes& b) { b.SetWord(48, 3); }, kMessageNoPackageIndex},
        HostileCase{"OutputCountPastTheChunk", [](HandBytes& b) { b.bytes[92] = 0xFF; }, kMessagePackageIndexBounds},
        HostileCase{"InputCountPastTheChunk", [](HandBytes& b) { b.bytes[94] = 0x30; }, kMessagePackageIndexBounds},
        HostileCase{"NodeTableOutsideTheArea", [](HandBytes& b) { b.SetWord(92 + 32, 36); }, kMessagePackageIndexBounds, "node table"},
        HostileCase{"NodeCountPastTheArea", [](HandBytes& b) { b.SetWord(92 + 28, 0x40000000); }, kMessagePackageIndexBounds, "nodes"},
        HostileCase{"NodeRecordOutsideTheArea", [](HandBytes& b) { b.SetWord(52 + 12, 40); }, kMessagePackageIndexBounds, "node record"},
        HostileCase{"OutputTableOutsideTheArea", [](HandBytes& b) { b.SetWord(92 + 36, 28); }, kMessagePackageIndexBounds, "output table"},
        HostileCase{"TooFewDefaultWords", [](HandBytes& b) { b.SetWord(92 + 40, 40); }, kMessagePackageIndexBounds, "input defaults"},
        HostileCase{"DefaultsOffsetHuge", [](HandBytes& b) { b.SetWord(92 + 40, 0xFFFFFFFC); }, kMessagePackageIndexBounds, "input defaults"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::linker::package_container_tests
