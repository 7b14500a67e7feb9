// The archive format's readers: headers of every version, cut at every
// length; big-endian words and NUL-ended texts at the end of their bytes;
// contained-file names that could leave a folder; file tables whose counts,
// offsets or names lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BundleTestSupport.h"
#include "objectstore/content/ContentArchiveFormat.h"

namespace orrery::content_archive_format_tests {
namespace {

using bundle_test::MixedBytes;
using bundle_test::WriteArchive;

// Exercises the archive readers and the writer on bytes held in memory. TwoFiles gives the usual
// input, a main file of 300 bytes followed by a level of 5000, and WriteArchive turns it into a
// whole archive. The header tests parse that archive in five forms, then cut it short or overwrite
// single words in it. File tables are built by Table instead, because their counts and offsets
// must be able to lie. The last test hands the writer inputs it has to refuse.
std::vector<BundleContainedFile> TwoFiles() {
  return {{std::string(kLevelBundleMainPrefix) + "caves", MixedBytes(300, 1)},
          {"levels/caves.level", MixedBytes(5000, 2)}};
}

TEST(ContentArchiveWords, ReadOnlyWhatLiesBeforeTheEnd) {
  // Bytes 0 to 3 are a whole word, 5 to 7 are "ab" with its NUL, and the closing 'c' is a text
  // without an end.
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 'a', 'b', 0, 'c'};
  const uint8_t* cursor = bytes;
  uint32_t word = 0;
  EXPECT_TRUE(ReadBigEndianU32(cursor, bytes + 4, word));
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(cursor, bytes + 4);
  // The end is exclusive: from byte 4 to byte 7 there are three bytes, one short of a word. The
  // failed read must leave the cursor where it was, so that a caller can try again with more
  // input.
  EXPECT_FALSE(ReadBigEndianU32(cursor, bytes + 7, word));  // three bytes left
  EXPECT_EQ(cursor, bytes + 4);

  cursor = bytes + 5;
  LabeledString text;
  // This reader takes the end first and the cursor last, unlike ReadBigEndianU32. On success the
  // cursor lands behind the NUL, here at byte 8.
  EXPECT_TRUE(ReadNulTerminatedText(bytes + 9, text, cursor));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(cursor, bytes + 8);
  EXPECT_FALSE(ReadNulTerminatedText(bytes + 9, text, cursor));  // "c" has no NUL
  EXPECT_EQ(cursor, bytes + 8);
  EXPECT_FALSE(ReadNulTerminatedText(bytes + 8, text, cursor));  // nothing left
}

// One archive form to write and parse back. The name becomes the test's suffix, so it must be
// unique and free of spaces and punctuation.
struct HeaderCase {
  const char* name;
  bool compressed;
  uint32_t version;
  uint32_t levels;
};

class ContentArchiveHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ContentArchiveHeaders, ParseWholeAndAskForMoreWhenCut) {
  const HeaderCase& headerCase = GetParam();
  BundleWriteOptions options;
  options.compressed = headerCase.compressed;
  options.version = headerCase.version;
  options.levels = headerCase.levels;
  const std::vector<BundleContainedFile> files = TwoFiles();
  const std::vector<uint8_t> archive = WriteArchive(files, options);
  ContentArchiveHeader header;
  const uint8_t* cursor = archive.data();
  ASSERT_EQ(ParseContentArchiveHeader(header, cursor, archive.data() + archive.size()), kArchiveHeaderComplete);
  EXPECT_TRUE(header.parsed);
  EXPECT_EQ(header.compressed, headerCase.compressed);
  EXPECT_EQ(header.version, headerCase.version);
  EXPECT_EQ(header.textA, kArchiveWriterTextA);
  EXPECT_EQ(header.textB, kArchiveWriterTextB);
  EXPECT_EQ(header.levels.size(), headerCase.levels);
  // The writer marks every level as required, so both counts equal the number asked for.
  EXPECT_EQ(header.requiredLevels, headerCase.levels);
  // After the last word; the payload starts at headerSize (a multiple of 4).
  EXPECT_LE(cursor, archive.data() + header.headerSize);
  // Together with the line above this allows at most three bytes of padding. With one level in
  // version 3 the words end at 43 + 8 + 8 = 59 and headerSize is 60.
  EXPECT_GT(cursor + 4, archive.data() + header.headerSize);
  // Version 1 headers carry no total size, and the parser reports 0 for them.
  EXPECT_EQ(header.totalSize, headerCase.version >= 2 ? archive.size() : 0u);
  // The two files alone unpack to 300 + 5000 bytes. The last level's figure must be larger, even
  // when the archive has two levels, because the file table is counted too.
  EXPECT_EQ(header.levels.back().unpackedBytes > 5300u, true);
  if (headerCase.version >= 3) {
    // A bundle file's fixed prefix ends at byte 43.
    EXPECT_EQ(header.fileTableSize, 4 + (files[0].name.size() + 9) + (files[1].name.size() + 9));
    // The prefix is followed by 8 bytes for each level and two more words, rounded up to 4. Two
    // levels give 43 + 16 + 8 = 67, hence 68.
    EXPECT_EQ(header.headerSize, (kBundleFilePrefixSize + 8 * headerCase.levels + 8 + 3) / 4 * 4);
  EXPECT_EQ(header.headerSize % 4, 0u);
  }
  // Every cut inside the header asks for more; none moves the cursor.
  for (size_t cut = 0; cut < header.headerSize; ++cut) {
    // A fresh header for each cut, so nothing parsed from a longer or shorter piece carries over.
    // The cuts run up to headerSize and not just to the last word, so a header lacking only its
    // padding also counts as incomplete.
    ContentArchiveHeader partial;
    const uint8_t* at = archive.data();
    EXPECT_EQ(ParseContentArchiveHeader(partial, at, archive.data() + cut), kArchiveHeaderIncomplete) << cut;
    EXPECT_EQ(at, archive.data());
    EXPECT_FALSE(partial.parsed);
  }
}

// Plain archives start at version 2 here, since the writer refuses a plain version 1.
INSTANTIATE_TEST_SUITE_P(Versions, ContentArchiveHeaders,
                         ::testing::Values(HeaderCase{"LzmaVersion1", true, 1, 1}, HeaderCase{"LzmaVersion2", true, 2, 2},
                                           HeaderCase{"LzmaVersion3", true, 3, 1},
                                           HeaderCase{"PlainVersion2", false, 2, 2},
                                           HeaderCase{"PlainVersion3", false, 3, 2}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(ContentArchiveHeaders, OtherBytesAndInconsistentHeadersAreRefused) {
  const std::vector<uint8_t> archive = WriteArchive(TwoFiles(), BundleWriteOptions{false, 3, 1, 1});
  // Takes its bytes by value and returns the outcome alone, since these cases do not look at the
  // header's fields.
  auto parse = [](std::vector<uint8_t> bytes) {
    ContentArchiveHeader header;
    const uint8_t* cursor = bytes.data();
    return ParseContentArchiveHeader(header, cursor, bytes.data() + bytes.size());
  };
  // Overwrites one word in the format's big-endian order, highest byte first. Each case below
  // starts again from a copy of the good archive, so one altered word is all that can cause the
  // result.
  auto putWord = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  // Neither signature, not even as a beginning.
  EXPECT_EQ(parse({'G', 'I', 'F', '8', '9', 'a'}), kArchiveHeaderInvalid);
  // Begins like a signature and then strays from it. More input cannot mend that, so the answer is
  // invalid and not incomplete.
  EXPECT_EQ(parse({'O', 'r', 'r', 'P', 'a', 'c', 'k', '1', 'x', 0}), kArchiveHeaderInvalid);
  // A beginning of a signature asks for more.
  EXPECT_EQ(parse({'O', 'r', 'r'}), kArchiveHeaderIncomplete);
  // Version 3: headerSize at 31, requiredLevels at 35, levelCount at 39.
  std::vector<uint8_t> bytes = archive;
  putWord(bytes, 35, 2);  // two required of one level
  EXPECT_EQ(parse(bytes), kArchiveHeaderInvalid);
  bytes = archive;
  putWord(bytes, 39, 1000);  // the levels reach past headerSize
  EXPECT_EQ(parse(bytes), kArchiveHeaderInvalid);
  bytes = archive;
  putWord(bytes, 31, 40);  // headerSize before its own words
  EXPECT_EQ(parse(bytes), kArchiveHeaderInvalid);
  bytes = archive;
  putWord(bytes, 9, 0);  // version 0
  EXPECT_EQ(parse(bytes), kArchiveHeaderInvalid);
  bytes = archive;
  // A huge headerSize is not a contradiction in itself, as the rest could still arrive. The
  // comparison with the bytes present must hold without wrapping around, or the header would pass
  // as complete.
  putWord(bytes, 31, 0xFFFFFFF0u);  // more than the bytes there
  EXPECT_EQ(parse(bytes), kArchiveHeaderIncomplete);
}

struct NameCase {
  const char* name;
  std::string text;
  bool accepted;
};

class ContainedFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ContainedFileNames, StayInsideAnyFolder) {
  LabeledString reason;
  // The reason is printed on a mismatch, which shows why a good name was turned down.
  EXPECT_EQ(IsAcceptableContainedFileName(GetParam().text, reason), GetParam().accepted) << reason.CStr();
  if (!GetParam().accepted) {
    EXPECT_FALSE(reason.Empty());
  }
}

// Two dots are refused only as a whole part of the path, so "a..b" passes. The NUL case needs its
// explicit length, because a plain literal would end at "a". The control case is split in two
// literals, because "\x1bb" would read the b as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, ContainedFileNames,
    ::testing::Values(NameCase{"MainFile", "level-group-caves", true}, NameCase{"Level", "levels/caves.level", true},
                      NameCase{"Nested", "assets/rocks/granite", true}, NameCase{"Dots", "a..b/c.d", true},
                      NameCase{"Empty", "", false}, NameCase{"Absolute", "/etc/passwd", false},
                      NameCase{"DriveLetter", "C:caves", false}, NameCase{"Climbs", "levels/../../x", false},
                      NameCase{"OnlyDotDot", "..", false}, NameCase{"Dot", "./x", false},
                      NameCase{"EmptyPart", "a//b", false}, NameCase{"TrailingSlash", "a/", false},
                      NameCase{"Backslash", "a\\..\\b", false}, NameCase{"Nul", std::string("a\0b", 3), false},
                      NameCase{"Control", "a\x1b" "b", false}, NameCase{"Overlong", std::string(1025, 'a'), false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Builds a table as the format lays it out: the count, then for each file its name, a NUL, the
// offset and the size. The count is a separate argument so that it can disagree with the entries.
std::vector<uint8_t> Table(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& entries,
                           uint32_t count) {
  std::vector<uint8_t> bytes;
  auto word = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
  };
  word(count);
  for (const auto& [name, offset, size] : entries) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    word(offset);
    word(size);
  }
  return bytes;
}

TEST(ArchiveFileTables, CountsOffsetsAndNamesAreChecked) {
  std::vector<ArchiveFileTableEntry> entries;
  LabeledString error;
  // The table takes 4 + 16 + 17 = 37 bytes. The last file ends at 150, which rounds up to the
  // payload size of 152 passed below. The second file is empty and starts where the first one
  // ends, which is allowed.
  const std::vector<uint8_t> good = Table({{"pk-main", 100, 50}, {"assets/a", 150, 0}}, 2);
  // The payload ends with the last file (give or take its padding to 4).
  ASSERT_TRUE(ParseArchiveFileTable(good.data(), good.size(), 152, entries, error)) << error.CStr();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "assets/a");
  EXPECT_EQ(entries[1].offset, 150u);

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t payload;
  };
  // The last four payload sizes matter. For the repeated name, the file inside the table and the
  // shared bytes, they equal the last file's end rounded up to 4 (130 to 132, 110 to 112, 115 to
  // 116), so the size check cannot hide the fault meant. The final row breaks just that check,
  // with 200 where 152 is right. In the overflow row, 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits
  // and would seem to fit.
  const Bad bad[] = {
      {"empty", {}, 200},
      {"count only", Table({}, 1), 200},
      {"count past the bytes", Table({{"pk-main", 0, 1}}, 0x10000000), 200},
      {"cut inside a name", std::vector<uint8_t>(good.begin(), good.begin() + 7), 200},
      {"cut inside a word", std::vector<uint8_t>(good.begin(), good.end() - 2), 200},
      {"past the payload", good, 140},
      {"offset and size overflow", Table({{"pk-main", 0xFFFFFFF0u, 0x20}}, 1), UINT32_MAX},
      {"climbing name", Table({{"pk-main", 0, 1}, {"../x", 1, 1}}, 2), 200},
      {"absolute name", Table({{"/x", 0, 1}}, 1), 200},
      {"a name given twice", Table({{"pk-main", 100, 10}, {"assets/a", 110, 10}, {"assets/a", 120, 10}}, 3), 132},
      {"a file inside the table", Table({{"pk-main", 100, 10}, {"assets/a", 8, 4}}, 2), 112},
      {"two files sharing bytes", Table({{"pk-main", 100, 10}, {"assets/a", 105, 10}}, 2), 116},
      {"a payload declaring more than its files", good, 200},
  };
  for (const Bad& item : bad) {
    // Starts with one stale entry, so the empty list expected below proves that a failed parse
    // clears its output.
    entries.assign(1, ArchiveFileTableEntry{});
    error.Clear();
    EXPECT_FALSE(ParseArchiveFileTable(item.bytes.data(), item.bytes.size(), item.payload, entries, error))
        << item.what;
    EXPECT_TRUE(entries.empty()) << item.what;
    EXPECT_FALSE(error.Empty()) << item.what;
  }
}

TEST(ContentArchiveWriter, RefusesWhatNoPlayerCouldRead) {
  std::vector<uint8_t> archive;
  LabeledString error;
  // A plain archive of version 1 is refused, and the message has to name the version as the cause.
  EXPECT_FALSE(WriteContentArchive(TwoFiles(), BundleWriteOptions{false, 1, 1, 1}, archive, error));
  EXPECT_NE(std::string(error.CStr()).find("version 1"), std::string::npos);
  std::vector<BundleContainedFile> files = TwoFiles();
  std::swap(files[0], files[1]);
  EXPECT_FALSE(WriteContentArchive(files, BundleWriteOptions{}, archive, error));  // no main file first
  files = TwoFiles();
  files[1].name = "../outside";
  EXPECT_FALSE(WriteContentArchive(files, BundleWriteOptions{}, archive, error));
  files = TwoFiles();
  // Both names are acceptable by themselves; the repetition is what the writer must notice.
  files[1].name = files[0].name;
  EXPECT_FALSE(WriteContentArchive(files, BundleWriteOptions{}, archive, error));
  EXPECT_FALSE(WriteContentArchive(TwoFiles(), BundleWriteOptions{true, 3, 3, 1}, archive, error));  // 3 levels, 2 files
}

}  // namespace
}  // namespace orrery::content_archive_format_tests
