/*
 * Checks the bit-level writers and readers of the packed visibility tables against words built by
 * hand in the tests. Most tests lay out a small record or table in 32-bit words, wrap it in a
 * RelativeArrayView or pass its raw bytes, and compare the decoded values with the ones that were
 * put in. The rank directory is also built a second time from its description, so writer and
 * reader are held to an independent result. Two conventions recur: an offset of 0 means the table
 * is absent, and an index field with all bits set means none. The last test runs a complete
 * container through creation, tile lookup and row decoding.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "visibility/query/BakedDataSections.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/HandBuiltContainer.h"
#include "visibility/query/RowDecoding.h"
#include "visibility/query/PackedTables.h"

namespace orrery::packed_tables_tests {
namespace {

// Both implementations must agree with std::bit_width, including 0 for the value 0. Packed field
// widths are derived from this number, so an error of one would shift every later element of a
// table.
TEST(BitLength, EqualsTheStandardBitWidth) {
  // Powers of two and their neighbours are where the width steps: 255 needs 8 bits, 256 needs 9.
  std::vector<uint32_t> values = {0, 1, 2, 3, 4, 7, 8, 255, 256, 65535, 65536, 0x80000000u, 0xFFFFFFFFu};
  std::mt19937 random(7);
  // The random shift of 0 to 31 spreads the samples over all widths; unshifted 32-bit draws would
  // almost all be 25 bits or wider. The fixed seed keeps failures repeatable.
  for (int i = 0; i < 1000; ++i) values.push_back(random() >> (random() % 32));
  for (uint32_t v : values) EXPECT_EQ(BitLength(v), static_cast<uint32_t>(std::bit_width(v))) << v;
  for (uint32_t v : values) EXPECT_EQ(BitLengthByLookup(v), static_cast<uint32_t>(std::bit_width(v))) << v;
}

// The rank directory as the stored format describes it, built here from
// words of 16 codes: area A for every word index that is a non-zero multiple
// of 4096, B for multiples of 16 that are not, C for the others.
std::vector<uint32_t> DirectoryFromDescription(const std::vector<uint8_t>& kinds) {
  const uint32_t n = static_cast<uint32_t>(kinds.size());
  // Two bits per code, rounded up to whole words: 17 codes take 34 bits and so 2 words.
  const uint32_t codeWords = (2 * n + 31) / 32;
  std::vector<uint32_t> words(codeWords, 0);
  for (uint32_t i = 0; i < n; ++i) words[i / 16] |= uint32_t{kinds[i]} << (2 * (i % 16));
  // Counts the codes other than 3 in the half-open word range from..to, clipped to n because the
  // last word may be only partly used.
  auto innerInWords = [&](uint32_t from, uint32_t to) {
    uint32_t count = 0;
    for (uint32_t i = from * 16; i < to * 16 && i < n; ++i) count += kinds[i] != 3;
    return count;
  };
  // A word boundary gets an entry only if all codes before it exist, that is if w * 16 <= n. For n
  // = 70000 there are 4375 such boundaries: 1 in A, 273 - 1 = 272 in B and 4375 - 273 = 4102 in C.
  const uint32_t aEntries = n >> 16, bEntries = (n >> 8) - (n >> 16), cEntries = (n >> 4) - (n >> 8);
  std::vector<uint32_t> a;
  std::vector<uint16_t> b;
  std::vector<uint8_t> c;
  // Boundaries are visited in ascending order, so each area fills in the order of its word
  // indices. The test for 4096 has to come first because its multiples are multiples of 16 too.
  for (uint32_t w = 1; a.size() < aEntries || b.size() < bEntries || c.size() < cEntries; ++w) {
    if (w % 4096 == 0) {
      // A holds absolute counts from the first code on, hence the 32-bit entries.
      if (a.size() < aEntries) a.push_back(innerInWords(0, w));
    } else if (w % 16 == 0) {
      // B counts from the last A boundary only. At most 4080 words of 16 codes precede a B entry
      // there, 65280 codes, which still fits 16 bits.
      if (b.size() < bEntries) b.push_back(static_cast<uint16_t>(innerInWords(w / 4096 * 4096, w)));
    } else if (c.size() < cEntries) {
      // C counts from the last multiple of 16 words, at most 15 * 16 = 240 codes, so a byte is
      // enough.
      c.push_back(static_cast<uint8_t>(innerInWords(w / 16 * 16, w)));
    }
  }
  std::vector<uint32_t> out = words;
  out.insert(out.end(), a.begin(), a.end());
  // Two B entries or four C entries share a word, rounded up. For n = 257 that is 1 B entry in 1
  // word and 15 C entries in 4 words.
  const size_t bWords = ((n >> 8) - (n >> 16) + 1) / 2, cWords = ((n >> 4) - (n >> 8) + 3) / 4;
  // The zero fill defines the padding after an odd number of entries, and the comparison with the
  // writer's output covers that padding as well.
  std::vector<uint32_t> bPacked(bWords, 0), cPacked(cWords, 0);
  // An empty vector may return a null data pointer, which memcpy must not be given even for 0
  // bytes.
  if (!b.empty()) std::memcpy(bPacked.data(), b.data(), b.size() * 2);
  if (!c.empty()) std::memcpy(cPacked.data(), c.data(), c.size());
  out.insert(out.end(), bPacked.begin(), bPacked.end());
  out.insert(out.end(), cPacked.begin(), cPacked.end());
  return out;
}

// The parameter is the number of node codes.
class NodeCodeTrees : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NodeCodeTrees, DirectoryIsTheDescribedOneAndCountsMatchANaiveCount) {
  const uint32_t n = GetParam();
  // Seeding with n gives each size its own sequence and the same one on every run.
  std::mt19937 random(n);
  std::vector<uint8_t> kinds(n);
  for (auto& k : kinds) k = static_cast<uint8_t>(random() % 4);
  // The stated total size of codes and directory.
  const uint32_t total = (n >> 16) + ((n >> 8) - (n >> 16) + 1) / 2 + ((n >> 4) - (n >> 8) + 3) / 4 + (2 * n + 31) / 32;
  // Has to stop the test on failure, since the buffer below is sized from total and a larger real
  // size would let the writer run past it.
  ASSERT_EQ(NodeCodeWords(n) + NodeCodeDirectoryWords(n), total);
  // One extra word acts as a guard behind the directory. The non-zero fill also exposes words the
  // writer leaves untouched, padding included.
  std::vector<uint32_t> ours(total + 1, 0xDEADBEEFu);
  WriteNodeCodesWithDirectory(kinds.data(), n, ours.data());
  EXPECT_EQ(ours[total], 0xDEADBEEFu) << "wrote past the directory";
  ours.resize(total);
  EXPECT_EQ(ours, DirectoryFromDescription(kinds));
  uint32_t naive = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Updated before the comparison because the count for node i includes node i itself.
    naive += kinds[i] != 3;
    ASSERT_EQ(CountInnerCodes(ours.data(), n, i), naive) << "node " << i;
  }
}

// The sizes sit on and beside 16, 256 and 65536, where areas C, B and A gain their first entry;
// 70000 has entries in all three with a partly filled block after the last A entry.
INSTANTIATE_TEST_SUITE_P(Sizes, NodeCodeTrees,
                         ::testing::Values(1u, 15u, 16u, 17u, 255u, 256u, 257u, 4095u, 4096u, 65535u, 65536u,
                                           70000u),
                         [](const auto& info) { return "Nodes" + std::to_string(info.param); });

TEST(CountInnerCodes, AtBlockAndGroupBoundariesOfAllInnerCodes) {
  // Every code inner: the count up to i is i + 1, whichever directory
  // entries a boundary takes.
  const uint32_t n = 70000;
  std::vector<uint8_t> kinds(n, 1);
  std::vector<uint32_t> codes(NodeCodeWords(n) + NodeCodeDirectoryWords(n));
  WriteNodeCodesWithDirectory(kinds.data(), n, codes.data());
  // The pairs 15/16, 255/256 and 65535/65536 are the last code before a C, B or A boundary and the
  // first one after it; 69999 is the last code of all.
  for (uint32_t i : {15u, 16u, 255u, 256u, 65535u, 65536u, 69999u}) EXPECT_EQ(CountInnerCodes(codes.data(), n, i), i + 1);
}

// The view only points into words, so the vector must outlive it. An offset of 0 would make the
// readers treat the table as absent.
RelativeArrayView ViewOf(const std::vector<uint32_t>& words, uint32_t count) {
  // The owner is one word before the table, so the offset is not 0.
  return RelativeArrayView{reinterpret_cast<const uint8_t*>(words.data()) - 4, 4, 4, count};
}

// fieldBits is written out instead of computed, so the test does not depend on the width rule it
// checks. The width is the bit length of m, not of m - 1, which keeps the all-ones pattern free: m
// = 8 needs 4 bits, with 15 as none, while m = 7 fits in 3, with 7 as none.
struct PackedIndexCase {
  const char* name;
  uint32_t m;
  uint32_t fieldBits;
};

class PackedIndexWidths : public ::testing::TestWithParam<PackedIndexCase> {};

TEST_P(PackedIndexWidths, FieldsAreBitLengthWideAndAllOnesIsNone) {
  const auto& c = GetParam();
  // Values 0 .. m - 1 and the all-ones value, 40 elements back to back.
  std::vector<uint32_t> values;
  // Every fifth element is the none pattern. With m = 7, element 4 stores 7 and element 13 stores
  // 13 % 7 = 6.
  for (uint32_t i = 0; i < 40; ++i) values.push_back(i % 5 == 4 ? (1u << c.fieldBits) - 1 : i % c.m);
  std::vector<uint32_t> words((40 * c.fieldBits + 31) / 32, 0);
  // Writes one bit at a time, lowest first, so elements crossing a word boundary need no special
  // case. With 10-bit fields, element 3 covers bits 30..39 and is split between words 0 and 1.
  for (uint32_t i = 0; i < 40; ++i)
    for (uint32_t b = 0; b < c.fieldBits; ++b)
      if ((values[i] >> b) & 1) words[(i * c.fieldBits + b) / 32] |= 1u << ((i * c.fieldBits + b) % 32);
  const RelativeArrayView view = ViewOf(words, static_cast<uint32_t>(words.size()));
  for (uint32_t i = 0; i < 40; ++i) {
    const int32_t expected = i % 5 == 4 ? -1 : static_cast<int32_t>(values[i]);
    EXPECT_EQ(ReadPackedIndex(true, c.m, view, i), expected) << i;
  }
  // With m = 0 there is no valid index, so the result is none whatever the table holds.
  EXPECT_EQ(ReadPackedIndex(true, 0, view, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Widths, PackedIndexWidths,
                         ::testing::Values(PackedIndexCase{"EightValuesFourBits", 8, 4},
                                           PackedIndexCase{"SevenValuesThreeBits", 7, 3},
                                           PackedIndexCase{"ThousandValuesTenBits", 1000, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPackedIndex, ElementStraddlingTwoWords) {
  // 3-bit fields: element 10 covers bits 30..32.
  std::vector<uint32_t> words = {0u, 0u};
  words[0] |= 0b01u << 30;  // bits 30, 31 of value 5 (binary 101): 1, 0
  words[0] = (words[0] & ~(3u << 30)) | (1u << 30);
  words[1] |= 1u;  // bit 32: the value's bit 2
  EXPECT_EQ(ReadPackedIndex(true, 7, ViewOf(words, 2), 10), 5);
}

TEST(ReadPackedIndex, ElementEndingAtTheLastWordReadsNothingBeyond) {
  // 32 elements of 3 bits are exactly 3 words, placed at the very end of a
  // heap block so that a read of a fourth word would be caught.
  auto* block = static_cast<uint8_t*>(std::malloc(16 + 12));
  std::memset(block, 0, 28);
  uint32_t last[3] = {0, 0, 6u << 29};  // element 31 = 6 in bits 93..95
  std::memcpy(block + 16, last, 12);
  const RelativeArrayView view{block, 16, 4, 3};
  // Bits 93..95 lie wholly in word 2, so the reader has no reason to load a following word.
  EXPECT_EQ(ReadPackedIndex(true, 7, view, 31), 6);
  EXPECT_EQ(ReadPackedIndex(true, 7, view, 30), 0);
  std::free(block);
}

TEST(ReadPackedIndex, PlainTablesAreWordsAndAbsentTablesNone) {
  // Plain tables use a whole word per element, and 0xFFFFFFFF becomes -1 when read as signed.
  std::vector<uint32_t> words = {7u, 0xFFFFFFFFu, 3u};
  EXPECT_EQ(ReadPackedIndex(false, 8, ViewOf(words, 3), 0), 7);
  EXPECT_EQ(ReadPackedIndex(false, 8, ViewOf(words, 3), 1), -1);
  // Here the base is the table itself, so ignoring the zero offset would return 7 instead of none.
  EXPECT_EQ(ReadPackedIndex(false, 8, RelativeArrayView{reinterpret_cast<const uint8_t*>(words.data()), 0, 4, 3}, 0), -1);
}

TEST(MakeIndexTableView, WordCountsOfPackedPlainAndEmptyTables) {
  uint32_t record[8] = {};
  record[2] = 16;  // field at byte 8
  struct Case {
    bool compact;
    // Compact tables need count * bitlength(m) bits rounded up to words: m = 8 with 10 elements is
    // 40 bits, 2 words; m = 1 with 33 elements is 33 bits, also 2. Plain tables need one word per
    // element. With m = 0 both forms are empty, yet the offset is still taken from the field.
    uint32_t m, count, words;
  } cases[] = {{true, 8, 10, 2}, {true, 7, 32, 3}, {true, 1, 33, 2}, {false, 8, 10, 10}, {true, 0, 10, 0}, {false, 0, 10, 0}};
  for (const auto& c : cases) {
    const RelativeArrayView view = MakeIndexTableView(reinterpret_cast<uint8_t*>(record), 8, c.compact, c.m, c.count);
    EXPECT_EQ(view.count, c.words) << c.compact << " m " << c.m << " count " << c.count;
    EXPECT_EQ(view.offset, 16);
    EXPECT_EQ(view.stride, 4u);
  }
}

TEST(ReadBitField, ElementsFromAWordOffsetWithoutTheNoneRule) {
  std::vector<uint32_t> words = {0xAAAAAAAAu, 0xFFFFFFFFu, 0x12345678u};
  const RelativeArrayView view = ViewOf(words, 3);
  // The arguments after the view are the field width, the word where the fields begin and the
  // element index.
  EXPECT_EQ(ReadBitField(view, 4, 1, 0), 0xFu);  // all ones is a value here
  EXPECT_EQ(ReadBitField(view, 8, 2, 0), 0x78u);
  // Element 3 of 8 bits is the top byte of word 2.
  EXPECT_EQ(ReadBitField(view, 8, 2, 3), 0x12u);
  EXPECT_EQ(ReadBitField(view, 12, 1, 2), 0x8FFu);  // bits 24..31 of word 1, 0..3 of word 2
  // A width of 0 yields 0 for every index, so a table whose values are all 0 needs no storage.
  EXPECT_EQ(ReadBitField(view, 0, 0, 5), 0u);
}

TEST(ReadLeafCell, PackedAndPlainAfterTheCoarseWords) {
  // A record whose field at 44 refers to a chunk of K = 2 coarse words
  // followed by the leaf cell table; m = 5 cells.
  struct Case {
    const char* name;
    bool compact;
  };
  for (const Case c : {Case{"Packed", true}, Case{"Plain", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> record(64, 0);
    const uint32_t chunk = 32;  // words
    // Word 11 is the field at byte 44, and it holds a byte offset from the start of the record.
    record[11] = chunk * 4;
    // The cell count sits in the low bits and the number of coarse words from bit 16 up.
    const uint32_t descriptor = 5u | (2u << 16);
    // The non-zero coarse words make a reader that fails to skip them return wrong cells.
    record[chunk] = 0x11111111u;
    record[chunk + 1] = 0x22222222u;
    // Leaf codes: cell 3, none, cell 4 shared (split), cell 0.
    const int32_t codes[] = {6, -1, 9, 0};
    if (c.compact) {
      // One bit more than the cell index needs, for the split bit. The largest code for 5 cells is
      // 9, so 15 stays free for none.
      const uint32_t w = 4;  // bitlength(5) + 1
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t v = codes[j] < 0 ? 0xFu : static_cast<uint32_t>(codes[j]);
        record[chunk + 2 + (j * w) / 32] |= v << ((j * w) % 32);
      }
    } else {
      for (uint32_t j = 0; j < 4; ++j)
        record[chunk + 2 + j] = codes[j] < 0 ? 0xFFFFFFFFu : (static_cast<uint32_t>(codes[j]) << 3) | (codes[j] & 1);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(ReadLeafCell(bytes, 44, c.compact, descriptor, 4, j), codes[j]) << j;
    // Clearing the field makes the chunk absent, which has to read as none although its words are
    // still in the record.
    record[11] = 0;
    EXPECT_EQ(ReadLeafCell(bytes, 44, c.compact, descriptor, 4, 0), -1);
  }
}

TEST(ReadTableEntry, EntriesAndAbsentTables) {
  uint32_t record[12] = {};
  // The field at byte 4 points to byte 16, which is word 4, so entry 1 is word 5. The field at
  // byte 8 stays 0, and an absent table reads as 0 here, not as none.
  record[1] = 16;
  record[4] = 10;
  record[5] = 20;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  EXPECT_EQ(ReadTableEntry(bytes, 4, 1), 20u);
  EXPECT_EQ(ReadTableEntry(bytes, 8, 1), 0u);
}

TEST(ArrayCursor, ResolvesViewsWithAndWithoutTag) {
  uint32_t record[8] = {};
  const RelativeArrayView view{reinterpret_cast<const uint8_t*>(record), 12, 8, 3};
  ArrayCursor cursor;
  // A marker value, so that a write to stride by the plain form would show.
  cursor.stride = 99;
  InitArrayCursor(&cursor, view);
  EXPECT_EQ(cursor.data, reinterpret_cast<const uint8_t*>(record) + 12);
  EXPECT_EQ(cursor.count, 3u);
  EXPECT_EQ(cursor.stride, 99u);  // the plain form copies address and count only
  InitArrayCursorWithTag(&cursor, view, 0x55);
  EXPECT_EQ(cursor.stride, 8u);
  EXPECT_EQ(cursor.tag, 0x55u);
  InitArrayCursor(&cursor, RelativeArrayView{reinterpret_cast<const uint8_t*>(record), 0, 4, 3});
  EXPECT_EQ(cursor.data, nullptr);
}

struct CompressedCase {
  const char* name;
  uint32_t log2Group;
  bool prefix;
};

class CompressedTables : public ::testing::TestWithParam<CompressedCase> {};

// The table is laid out as two header words, the bit-packed group starts, the data and a 7-word
// trailer. Group sizes vary, so an address or length taken from the wrong group is noticed.
TEST_P(CompressedTables, LocatesEachGroupsDataAndTheTrailer) {
  const auto& c = GetParam();
  // The last group may be short: groups of 16 split 20 vectors into 16 and 4.
  const uint32_t vectors = 20, g = 1u << c.log2Group, groups = (vectors + g - 1) / g;
  // Data: an optional 3-word prefix, then groups of (group index + 1) words.
  std::vector<uint32_t> starts;
  uint32_t data = c.prefix ? 3 : 0;
  for (uint32_t k = 0; k < groups; ++k) {
    starts.push_back(data);
    data += k + 1;
  }
  // Starts are as wide as the bit length of the total data size. For groups of four with a prefix
  // the starts are 3, 4, 6, 9 and 13 and the total is 18, so 5 fields of 5 bits fit in 1 word.
  const uint32_t f = static_cast<uint32_t>(std::bit_width(data)), offsetWords = (groups * f + 31) / 32;
  std::vector<uint32_t> table(2 + offsetWords + data + 7, 0);
  // Bit 0 flags the prefix, the run unit starts at bit 16 and the log2 of the group size at bit
  // 24.
  table[0] = (c.prefix ? 1u : 0u) | (5u << 16) | (c.log2Group << 24);
  // The last group has no following start, so its end has to come from this total: 18 - 13 = 5
  // words in the case above.
  table[1] = data;
  for (uint32_t k = 0; k < groups; ++k)
    for (uint32_t b = 0; b < f; ++b)
      if ((starts[k] >> b) & 1) table[2 + (k * f + b) / 32] |= 1u << ((k * f + b) % 32);
  for (uint32_t t = 0; t < 7; ++t) table[2 + offsetWords + data + t] = 100 + t;
  for (uint32_t a = 0; a < vectors; ++a) {
    CompressedVectorLocation where;
    uint8_t trailer[28];
    LocateCompressedVector(table.data(), vectors, 0x77, a, trailer, &where);
    EXPECT_EQ(where.runUnit, 5u);
    EXPECT_EQ(where.groupSize, g);
    // All vectors of a group share one data range, so the location depends on a / g only.
    const uint32_t group = a / g;
    EXPECT_EQ(where.data.data, reinterpret_cast<const uint8_t*>(table.data() + 2 + offsetWords + starts[group]));
    EXPECT_EQ(where.data.count, group + 1);
    EXPECT_EQ(where.data.tag, 0x77u);
    EXPECT_EQ(where.prefix.count, c.prefix ? 3u : 0u);
    if (c.prefix) {
      EXPECT_EQ(where.prefix.data, reinterpret_cast<const uint8_t*>(table.data() + 2 + offsetWords));
    }
    uint32_t firstTrailerWord;
    std::memcpy(&firstTrailerWord, trailer, 4);
    EXPECT_EQ(firstTrailerWord, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, CompressedTables,
                         ::testing::Values(CompressedCase{"GroupOfOne", 0, false}, CompressedCase{"GroupOfFour", 2, false},
                                           CompressedCase{"GroupOfFourWithPrefix", 2, true},
                                           CompressedCase{"GroupOfSixteenWithPrefix", 4, true},
                                           CompressedCase{"GroupOfSixteen", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bits count from the lowest bit of word 0; bit must be below the ring's 512.
bool RingBit(const RunLengthDecoder& d, uint32_t bit) { return (d.ring[bit / 32] >> (bit % 32)) & 1; }

// The top two bits select a run, 10 for zeros and 11 for ones, and the low six give its length in
// units. Length 0 must leave position, fill count and ring alone even though the unit is 7.
TEST(ExpandCode, RunsOfLengthZeroAdvanceNothing) {
  for (uint8_t code : {uint8_t{0x80}, uint8_t{0xC0}}) {
    RunLengthDecoder d;
    d.unit = 7;
    d.writePosition = 100;
    ExpandCode(&d, code);
    EXPECT_EQ(d.writePosition, 100u);
    EXPECT_EQ(d.bufferedBits, 0u);
    for (uint32_t w : d.ring) EXPECT_EQ(w, 0u);
  }
}

TEST(ExpandCode, LiteralsAppendSevenBitsLowestFirst) {
  RunLengthDecoder d;
  // A literal of seven zero bits changes no ring word but still has to advance the position by 7.
  ExpandCode(&d, 0x00);
  EXPECT_EQ(d.writePosition, 7u);
  EXPECT_EQ(d.bufferedBits, 7u);
  EXPECT_EQ(d.ring[0], 0u);
  ExpandCode(&d, 0x45);  // bits 0, 2, 6
  // The second literal starts at bit 7, so its bits 0, 2 and 6 land on 7, 9 and 13.
  EXPECT_EQ(d.ring[0], (1u << 7) | (1u << 9) | (1u << 13));
  EXPECT_EQ(d.writePosition, 14u);
}

TEST(ExpandCode, RunsWrapPastTheRingsLastBit) {
  RunLengthDecoder d;
  d.unit = 3;
  d.writePosition = 505;
  ExpandCode(&d, 0xC0 | 4);  // 12 one bits: 505..511 and 0..4
  // 505 + 12 = 517 wraps to 5, while bufferedBits counts the bits themselves and does not wrap.
  EXPECT_EQ(d.writePosition, 5u);
  EXPECT_EQ(d.bufferedBits, 12u);
  for (uint32_t b = 0; b < 512; ++b) EXPECT_EQ(RingBit(d, b), b >= 505 || b < 5) << b;
  ExpandCode(&d, 0x80 | 2);  // 6 zero bits leave the ring as it was
  EXPECT_EQ(d.writePosition, 11u);
  EXPECT_EQ(d.bufferedBits, 18u);
  ExpandCode(&d, 0x7F);  // a literal across no boundary
  for (uint32_t b = 11; b < 18; ++b) EXPECT_TRUE(RingBit(d, b));
}

TEST(PortalBox, BothCornersOnThePlaneHighHalvesFirst) {
  // The extents are multiples of 65535, so one step of a 16-bit coordinate is exactly 1 unit in x
  // and y and 2 in z.
  const float min[3] = {0, 10, 100}, max[3] = {65535, 10 + 65535, 100 + 2 * 65535};
  // Axis y (1): next axes z (2) then x (0).
  uint32_t words[4];
  // The axis is stored from bit 30 up. The low half of the next word places the plane on it, 10 +
  // 500 = 510, and its high half must not affect the box.
  words[0] = 1u << 30;
  words[1] = 500u | (3u << 16);
  words[2] = (2000u << 16) | 1000u;  // z: first 2000, second 1000
  words[3] = (40u << 16) | 30u;      // x: first 40, second 30
  float first[3], second[3];
  PortalBox(reinterpret_cast<const uint8_t*>(words), min, max, first, second);
  EXPECT_FLOAT_EQ(first[1], 510.0f);
  EXPECT_FLOAT_EQ(second[1], 510.0f);
  EXPECT_FLOAT_EQ(first[2], 100.0f + 2 * 2000.0f);
  EXPECT_FLOAT_EQ(second[2], 100.0f + 2 * 1000.0f);
  EXPECT_FLOAT_EQ(first[0], 40.0f);
  EXPECT_FLOAT_EQ(second[0], 30.0f);
}

TEST(PortalGeneration, DiffersFromTheTargetTilesIdentityByte) {
  // The generation 3 is stored from bit 22 and compared with the identity's bits from 24 up. Bit
  // 26 lies just above the 4-bit field and must not disturb the match.
  const uint32_t portal = 5u | (3u << 22) | (1u << 26);
  EXPECT_TRUE(PortalGenerationMatches(portal, 0x03000005u));
  EXPECT_TRUE(PortalGenerationMatches(portal, 0x13000005u));  // only the low 4 bits are compared
  EXPECT_FALSE(PortalGenerationMatches(portal, 0x04000005u));
}

}  // namespace
}  // namespace orrery::packed_tables_tests

namespace orrery::packed_tables_tests {
namespace {

TEST(CompressedRows, DecodeThroughTheBlockWithAMaskStream) {
  const visibility_test::HandBuiltContainer c = visibility_test::MakeTwoTileContainer();
  BakedVisibilityData* data = CreateBakedVisibilityData(c.bytes.data(), c.bytes.size(), nullptr);
  ASSERT_NE(data, nullptr);
  const uint8_t* tile = GetTileRecordOfSlot(data, 0);
  ASSERT_NE(tile, nullptr);
  uint32_t rowsAndWidth, rowsOffset;
  // The low half of this field is the row count and the high half the row width; the field at byte
  // 76 is the table's byte offset from the tile record.
  std::memcpy(&rowsAndWidth, tile + 68, 4);
  std::memcpy(&rowsOffset, tile + 76, 4);
  const uint32_t rows = rowsAndWidth & 0xFFFF, width = rowsAndWidth >> 16;
  const auto* table = reinterpret_cast<const uint32_t*>(tile + rowsOffset);
  // One entry for each row of the tile in slot 0; the loop indexes it by row, so the container's
  // row count must not exceed 2.
  const std::vector<std::vector<uint32_t>> expected = {{0xCu, 0x3u}, {0x8u, 0xCu}};
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t trailer[28];
    std::vector<uint32_t> row;
    ASSERT_TRUE(visibility_test::DecodeCompressedRowForTest(table, rows, width, r, &row, trailer));
    EXPECT_EQ(row, expected[r]) << "row " << r;
    uint32_t sizes;
    std::memcpy(&sizes, trailer + 24, 4);
    // The last of the seven trailer words packs three sizes, 2, 2 and 1, at bits 0, 8 and 16. The
    // trailer belongs to the table, so it is the same for both rows.
    EXPECT_EQ(sizes, 2u | (2u << 8) | (1u << 16));
  }
  DestroyBakedVisibilityData(data, nullptr);
}

}  // namespace
}  // namespace orrery::packed_tables_tests
