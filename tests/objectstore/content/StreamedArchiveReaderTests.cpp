// The streamed reader: archives of every kind the writer makes, handed over
// whole or in pieces of random size from a producer thread, give the files
// that went in; progress moves forward and never divides by zero; damaged
// and hostile archives fail with their own errors, without blocking the
// producer and without sizing anything by what they claim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "BundleTestSupport.h"
#include "core/archive/Crc32.h"
#include "objectstore/content/ArchiveDataStage.h"

namespace orrery::streamed_archive_reader_tests {
namespace {

using bundle_test::FeedInPieces;
using bundle_test::FilesOf;
using bundle_test::MixedBytes;
using bundle_test::ReportCapture;
using bundle_test::WriteArchive;

// Files shaped like a bundle's: a main file, assets of assorted sizes (one
// larger than a chunk and a block), a level, and an empty one.
std::vector<BundleContainedFile> SampleFiles() {
  // The contents add up to 525700 bytes. Order matters: tests compare the files by index, and one
  // damage case finds the second name by counting bytes from the first.
  return {
      {std::string(kAssetBundleMainPrefix) + "sample", MixedBytes(700, 1)},
      {"assets/rock-texture", MixedBytes(300000, 2)},
      {"assets/rock-mesh", MixedBytes(45000, 3)},
      {"assets/empty", {}},
      {"levels/cave.level", MixedBytes(180000, 4)},
  };
}

// Where the words of a version-3 header lie.
constexpr size_t kHeaderSizeAt = 31;
// The word follows the header size directly: 31 + 4 = 35.
constexpr size_t kRequiredLevelsAt = 35;

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // Writes the highest byte first, so 5 becomes 00 00 00 05. Nothing checks the range: four bytes
  // must exist from `at` on.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A reader owned by the test (released at the end).
struct ReaderHandle {
  // The default checksum of 0 lets a reader become ready without a matching sum, so only the
  // checksum test has to compute one.
  explicit ReaderHandle(uint32_t checksum = 0, const char* cacheName = nullptr)
      : reader(StreamedArchiveReader::Construct(cacheName, 0, checksum)) {
    // The handle takes a reference of its own and gives it back in the destructor. Readers are
    // counted, so no test deletes one directly.
    reader->Retain();
  }
  ~ReaderHandle() { reader->Release(); }
  StreamedArchiveReader* operator->() const { return reader; }
  StreamedArchiveReader* reader;
};

struct ArchiveCase {
  const char* name;
  bool compressed;
  uint32_t version;
  // How many levels the writer splits the archive into, and also how many the reader must report
  // as complete at the end.
  uint32_t levels;
};

class StreamedArchiveThreads : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(StreamedArchiveThreads, PiecesOfRandomSizeGiveTheSameFilesAsTheWholeArchive) {
  const ArchiveCase& archiveCase = GetParam();
  BundleWriteOptions options;
  options.compressed = archiveCase.compressed;
  options.version = archiveCase.version;
  options.levels = archiveCase.levels;
  // Level 1 is at the fast end of LZMA. It changes the size of the compressed bytes, not the files
  // that come out.
  options.lzmaLevel = 1;
  const std::vector<BundleContainedFile> files = SampleFiles();
  const std::vector<uint8_t> archive = WriteArchive(files, options);

  // Whole, from the creating thread.
  ReaderHandle whole;
  // The last argument marks the end of the input. Without it the reader would go on waiting for
  // more.
  whole->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  // The worker may still be reading when AppendData returns, so the results are looked at only
  // after this wait.
  whole->WaitUntilConsumed();
  ASSERT_FALSE(whole->HasFailed()) << whole->GetErrorText().CStr();
  EXPECT_TRUE(whole->IsFinished());
  // The stage follows the archive's compression. Both kinds here are memory stages, because the
  // reader got no cache name.
  EXPECT_EQ(whole->GetStageKind(), archiveCase.compressed ? kArchiveStageLzmaMemory : kArchiveStagePlainMemory);
  const std::vector<BundleContainedFile> wholeFiles = FilesOf(*whole.reader);
  ASSERT_EQ(wholeFiles.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(wholeFiles[i].name, files[i].name);
    EXPECT_TRUE(wholeFiles[i].bytes == files[i].bytes) << files[i].name;
  }
  EXPECT_EQ(whole->GetLevelsComplete(), static_cast<int32_t>(archiveCase.levels));
  EXPECT_TRUE(whole->IsReady());
  EXPECT_FLOAT_EQ(whole->GetProgress(), 1.0f);

  // Without a thread of its own, in pieces, on this thread.
  StreamedArchiveReader* inlineReader = StreamedArchiveReader::ConstructWithoutThread(nullptr, 0, 0);
  // No ReaderHandle is used here, so the reference is taken by hand and released after the checks.
  inlineReader->Retain();
  std::mt19937 random(3);
  for (size_t at = 0; at < archive.size();) {
    // Pieces are 1 to 70000 bytes long, and min() cuts the last one to what is left. `at`
    // therefore lands exactly on the archive's size, and the end flag is true for one piece only.
    // The fixed seed repeats the same cuts in each run.
    const size_t piece = std::min<size_t>(archive.size() - at, 1 + random() % 70000);
    inlineReader->AppendData(archive.data() + at, static_cast<uint32_t>(piece), at + piece == archive.size());
    at += piece;
  }
  // Holds even before the wait below: without a worker thread, the reader has done its work when
  // the call with the last piece returns.
  EXPECT_TRUE(inlineReader->HasWorkerEnded());
  inlineReader->WaitUntilConsumed();
  ASSERT_FALSE(inlineReader->HasFailed()) << inlineReader->GetErrorText().CStr();
  const std::vector<BundleContainedFile> inlineFiles = FilesOf(*inlineReader);
  ASSERT_EQ(inlineFiles.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(inlineFiles[i].bytes == files[i].bytes) << files[i].name;
  EXPECT_EQ(inlineReader->GetLevelsComplete(), static_cast<int32_t>(archiveCase.levels));
  inlineReader->Release();

  // In pieces of 1 byte to 1 MB, three different cuts, from a producer
  // thread, polled by this one meanwhile: progress never goes back.
  for (uint32_t seed : {7u, 8u, 9u}) {
    ReaderHandle pieces;
    // Seed 7 cuts at up to 1 MiB, seed 8 at up to 4096 bytes and seed 9 at up to 97. With the
    // small pieces, words of the header and entries of the file table can be split between two
    // calls.
    const size_t maxPiece = seed == 7 ? 1 << 20 : seed == 8 ? 4096 : 97;
    std::thread producer = FeedInPieces(pieces.reader, archive, seed, maxPiece);
    float last = 0.0f;
    while (!pieces->HasWorkerEnded()) {
      pieces->Poll();
      const float progress = pieces->GetProgress();
      // Each reading is compared with the one before it, so a step back shows up even if the final
      // value is right.
      EXPECT_GE(progress, last);
      EXPECT_LE(progress, 1.0f);
      last = progress;
      std::this_thread::yield();
    }
    // After the join no further AppendData can come, so the wait below covers the whole input.
    producer.join();
    pieces->WaitUntilConsumed();
    ASSERT_FALSE(pieces->HasFailed()) << pieces->GetErrorText().CStr();
    const std::vector<BundleContainedFile> pieceFiles = FilesOf(*pieces.reader);
    ASSERT_EQ(pieceFiles.size(), files.size()) << "seed " << seed;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(pieceFiles[i].bytes == files[i].bytes) << files[i].name;
    EXPECT_FLOAT_EQ(pieces->GetProgress(), 1.0f);
    // With everything consumed, the reader must have given back its chunks.
    EXPECT_LE(pieces->GetChunksInUse(), 0);
  }
}

// The compressed rows cover versions 1 to 3 and the plain ones versions 2 and 3, with one to three
// levels. The row's name also names the test, so it has to be unique.
INSTANTIATE_TEST_SUITE_P(Formats, StreamedArchiveThreads,
                         ::testing::Values(ArchiveCase{"LzmaVersion1", true, 1, 1},
                                           ArchiveCase{"LzmaVersion2", true, 2, 2},
                                           ArchiveCase{"LzmaVersion3ThreeLevels", true, 3, 3},
                                           ArchiveCase{"PlainVersion2", false, 2, 1},
                                           ArchiveCase{"PlainVersion3TwoLevels", false, 3, 2}),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) { return info.param.name; });

TEST(StreamedArchiveReaderThreads, LevelsCompleteOneByOneAsTheirBytesArrive) {
  BundleWriteOptions options;
  // A plain payload lies in the archive byte for byte, so the header's sizes tell where a level
  // ends.
  options.compressed = false;
  options.levels = 3;
  const std::vector<BundleContainedFile> files = SampleFiles();
  const std::vector<uint8_t> archive = WriteArchive(files, options);
  ContentArchiveHeader header;
  const uint8_t* cursor = archive.data();
  ASSERT_EQ(ParseContentArchiveHeader(header, cursor, archive.data() + archive.size()), kArchiveHeaderComplete);
  ASSERT_EQ(header.levels.size(), 3u);

  ReaderHandle reader;
  // Up to the first level's end (the header and whole chunks before it):
  // only the first level completes, and only its files are listed.
  const size_t firstLevelEnd = header.headerSize + header.levels[0].payloadBytes;
  // Rounds up to whole chunks beyond the level's end. An end at 1.3 chunks gives 2 chunks, and an
  // end at exactly 2 gives 3, so at least one byte past the level is handed over.
  const size_t handed = (firstLevelEnd / kArchiveChunkSize + 1) * kArchiveChunkSize;
  // Both ends count from the end of the header. If the cut reached the second one, two levels
  // would complete and the checks below would mean nothing.
  ASSERT_LT(handed, header.headerSize + header.levels[1].payloadBytes);
  reader->AppendData(archive.data(), static_cast<uint32_t>(handed), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The input has not ended, so the test polls for the first level instead of waiting for the end.
  // The deadline of 20 seconds turns a reader that is stuck into a failed check.
  while (reader->GetLevelsComplete() < 1 && std::chrono::steady_clock::now() < deadline) {
    reader->Poll();
    std::this_thread::yield();
  }
  EXPECT_EQ(reader->GetLevelsComplete(), 1);
  EXPECT_FALSE(reader->IsReady());
  EXPECT_FLOAT_EQ(reader->GetLevelProgress(0), 1.0f);
  EXPECT_LT(reader->GetLevelProgress(2), 1.0f);
  // The third level is already under way, because the bytes of the levels before it count towards
  // it too.
  EXPECT_GT(reader->GetLevelProgress(2), 0.0f);
  EXPECT_GE(reader->CopyEntries().size(), 1u);
  EXPECT_LT(reader->CopyEntries().size(), files.size());
  // Other readers may be listed at the same time, so the count is only checked from below.
  EXPECT_EQ(GetListedStreamedArchiveCount() >= 1, true);

  // Goes on at the byte where the first call stopped, and this time marks the end.
  reader->AppendData(archive.data() + handed, static_cast<uint32_t>(archive.size() - handed), true);
  reader->WaitUntilConsumed();
  EXPECT_EQ(reader->GetLevelsComplete(), 3);
  EXPECT_TRUE(reader->IsReady());
  EXPECT_EQ(reader->CopyEntries().size(), files.size());
}

TEST(StreamedArchiveReaderThreads, ProgressOfLevelsOutsideTheHeaderIsReportedAsZero) {
  BundleWriteOptions options;
  options.levels = 2;
  const std::vector<uint8_t> archive = WriteArchive(SampleFiles(), options);
  ReaderHandle reader;
  EXPECT_EQ(reader->GetProgress(), 0.0f);  // no header yet: no level asked for
  reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  reader->WaitUntilConsumed();
  // Capturing starts after the archive is read, so only the errors of the two queries below are
  // counted. With two levels the valid indices are 0 and 1, which puts -1 and 2 just outside.
  ReportCapture reports;
  EXPECT_EQ(reader->GetLevelProgress(-1), 0.0f);
  EXPECT_EQ(reader->GetLevelProgress(2), 0.0f);
  EXPECT_EQ(reports.Errors().size(), 2u) << reports.All();
  EXPECT_EQ(reader->GetLevelProgress(1), 1.0f);
}

// A plain archive whose header gives a level needing no bytes and a level
// count of 0 required: no division by zero anywhere.
TEST(StreamedArchiveReaderThreads, LevelsThatNeedNoBytesAreComplete) {
  std::vector<uint8_t> archive = WriteArchive(SampleFiles(), BundleWriteOptions{false, 3, 1, 0});
  ContentArchiveHeader header;
  const uint8_t* cursor = archive.data();
  // The parse shows that the archive is valid before its level words are set to zero.
  ASSERT_EQ(ParseContentArchiveHeader(header, cursor, archive.data() + archive.size()), kArchiveHeaderComplete);
  // The level's two words follow the fixed prefix.
  std::memset(archive.data() + kBundleFilePrefixSize, 0, 8);
  ReaderHandle reader;
  EXPECT_EQ(reader->GetChunksInUse(), 0);
  // Ten bytes are less than a header, which has words as far as offset 35 and beyond. The reader
  // has to keep them and go on when the rest arrives.
  reader->AppendData(archive.data(), 10, false);
  reader->AppendData(archive.data() + 10, static_cast<uint32_t>(archive.size() - 10), true);
  reader->WaitUntilConsumed();
  ASSERT_FALSE(reader->HasFailed()) << reader->GetErrorText().CStr();
  // Nothing needed and nothing received counts as complete. A plain division of 0 by 0 would give
  // NaN, which equals no number.
  EXPECT_EQ(reader->GetLevelProgress(0), 1.0f);
  EXPECT_EQ(reader->GetProgress(), 1.0f);

  // No level required: the progress asks for level -1, which is reported
  // and gives 0.
  std::vector<uint8_t> noneRequired = archive;
  // The copy already has the zeroed level words. Now the header also asks for no level at all,
  // while the level itself is still listed.
  PutWord(noneRequired, kRequiredLevelsAt, 0);
  ReaderHandle second;
  second->AppendData(noneRequired.data(), static_cast<uint32_t>(noneRequired.size()), true);
  second->WaitUntilConsumed();
  ASSERT_FALSE(second->HasFailed()) << second->GetErrorText().CStr();
  ReportCapture reports;
  EXPECT_EQ(second->GetProgress(), 0.0f);
  EXPECT_EQ(reports.Errors().size(), 1u) << reports.All();
  // Readiness compares levels complete with levels required, and 0 required is met although the
  // progress reads 0.
  EXPECT_TRUE(second->IsReady());
}

TEST(StreamedArchiveReaderThreads, ChecksumHoldsReadinessUntilTheWholeArchiveIsCheckedAndRefusesAMismatch) {
  const std::vector<BundleContainedFile> files = SampleFiles();
  const std::vector<uint8_t> archive = WriteArchive(files, BundleWriteOptions{true, 3, 1, 1});
  // One running CRC-32 over the contents in file order, started with all bits set and finished
  // once at the end. Names, headers and the compressed form do not enter it, so an archive packed
  // differently has the same checksum.
  uint32_t crc = 0xFFFFFFFFu;
  for (const BundleContainedFile& file : files) crc = Crc32Update(crc, file.bytes.data(), file.bytes.size());
  const uint32_t checksum = Crc32Finish(crc);

  ReaderHandle good(checksum);
  EXPECT_FALSE(good->IsReady());
  good->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  good->WaitUntilConsumed();
  EXPECT_FALSE(good->HasFailed()) << good->GetErrorText().CStr();
  EXPECT_TRUE(good->IsReady());

  // Flipping the lowest bit gives a sum that cannot match. The archive is the one that just
  // passed, so the comparison is the only thing left to fail.
  ReaderHandle bad(checksum ^ 1);
  bad->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  bad->WaitUntilConsumed();
  EXPECT_TRUE(bad->HasFailed());
  EXPECT_FALSE(bad->IsReady());
  EXPECT_NE(std::string(bad->GetErrorText().CStr()).find("checksum"), std::string::npos);
}

struct DamageCase {
  const char* name;
  // Changes the archive (compressed unless `plain`).
  void (*damage)(std::vector<uint8_t>& archive, const ContentArchiveHeader& header);
  // True for damage to the total size or the file table. In a plain archive the table starts right
  // after the header, while in a compressed one it lies inside the LZMA data and cannot be edited
  // in place.
  bool plain;
  // A part of the expected message. It is searched for in the error text, so the wording around it
  // may change.
  const char* error;
};

// The total size follows the level table: 43 bytes come before the table and each level takes 8,
// so one level puts the word at 51 and three levels at 67.
size_t TotalSizeAt(const ContentArchiveHeader& header) { return 43 + 8 * header.levels.size(); }

class StreamedArchiveDamageThreads : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StreamedArchiveDamageThreads, FailsWithItsErrorAndKeepsNothing) {
  const DamageCase& damageCase = GetParam();
  std::vector<uint8_t> archive = WriteArchive(SampleFiles(), BundleWriteOptions{!damageCase.plain, 3, 1, 1});
  ContentArchiveHeader header;
  const uint8_t* cursor = archive.data();
  // The header is read while the archive is still intact, because the damage functions find their
  // targets by its true sizes.
  ASSERT_EQ(ParseContentArchiveHeader(header, cursor, archive.data() + archive.size()), kArchiveHeaderComplete);
  damageCase.damage(archive, header);
  // Pieces of up to 1 MiB and of up to 1000 bytes: the error must not depend on how the input was
  // cut.
  for (size_t maxPiece : {size_t{1} << 20, size_t{1000}}) {
    ReaderHandle reader;
    std::thread producer = FeedInPieces(reader.reader, archive, 3, maxPiece);
    // The reader can fail long before the input ends. If AppendData then waited for room, the test
    // would hang at this join.
    producer.join();
    reader->WaitUntilConsumed();
    EXPECT_TRUE(reader->HasFailed()) << damageCase.name;
    EXPECT_TRUE(reader->IsFinished());
    EXPECT_FALSE(reader->IsReady());
    EXPECT_NE(std::string(reader->GetErrorText().CStr()).find(damageCase.error), std::string::npos)
        << reader->GetErrorText().CStr();
  }
}

// The lambdas capture nothing, so they convert to the plain function pointer in DamageCase. The
// offset h.headerSize is the start of the payload: the file count in a plain archive, the LZMA
// properties in a compressed one.
INSTANTIATE_TEST_SUITE_P(
    Archives, StreamedArchiveDamageThreads,
    ::testing::Values(
        DamageCase{"NotAnArchive", [](std::vector<uint8_t>& a, const ContentArchiveHeader&) { a[0] = 'X'; }, false,
                   "no valid archive header"},
        DamageCase{"RequiredLevelsPastTheLevels",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader&) { PutWord(a, kRequiredLevelsAt, 5); },
                   false, "no valid archive header"},
        DamageCase{"HeaderLargerThanTheFirstChunk",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader&) {
                     // Claims 100 bytes more than one chunk. The header has to fit in the first
                     // chunk, so the claim is refused instead of waiting for more input.
                     PutWord(a, kHeaderSizeAt, kArchiveChunkSize + 100);
                   },
                   false, "no valid archive header"},
        DamageCase{"PlainTotalSizeZero",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) { PutWord(a, TotalSizeAt(h), 0); },
                   true, "total size (0) does not cover"},
        DamageCase{"PlainTotalSizeBelowTheHeader",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) { PutWord(a, TotalSizeAt(h), 10); },
                   true, "does not cover its header"},
        DamageCase{"PlainPayloadLongerThanItsTotal",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader&) { a.resize(a.size() + 5000, 0); },
                   true, "payload bytes, more than"},
        DamageCase{"PlainTotalSizeShortOfItsLevels",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) {
                     // The level still claims its full payload while the total is 5000 bytes
                     // smaller, so the header contradicts itself.
                     PutWord(a, TotalSizeAt(h), h.totalSize - 5000);
                   },
                   true, "declared sizes disagree"},
        DamageCase{"EndsShortOfItsSize", [](std::vector<uint8_t>& a, const ContentArchiveHeader&) { a.resize(a.size() - 3000); },
                   false, "ended before its announced size"},
        DamageCase{"FileTableCountBeyondItsBytes",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) { PutWord(a, h.headerSize, 0x7FFFFFFF); },
                   true, "file table"},
        DamageCase{"FileNameClimbsOut",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) {
                     // The second name, "assets/rock-texture", becomes "../sets/rock-texture".
                     const size_t at = h.headerSize + 4 + std::strlen(kAssetBundleMainPrefix) + 6 + 1 + 8;
                     // The offset skips the file count (4 bytes), the first name (the prefix and
                     // the 6 letters of "sample"), its closing zero and 8 bytes of numbers. Three
                     // letters are replaced in place, so the name keeps its length and the rest of
                     // the table is still read at the right offsets.
                     std::memcpy(a.data() + at, "../", 3);
                   },
                   true, "file table"},
        DamageCase{"LzmaPropertiesRefused",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) { a[h.headerSize] = 0xFF; }, false,
                   "properties are refused"},
        DamageCase{"LzmaDataDamaged",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) {
                     // Starting 40 bytes in leaves the properties and the decoded size intact, so
                     // the reader accepts the stream's start and fails only while decoding.
                     for (size_t i = h.headerSize + 40; i < a.size(); i += 7) a[i] ^= 0x5A;
                   },
                   false, "cannot be decoded"},
        DamageCase{"LzmaSizeBeyondTheLimit",
                   [](std::vector<uint8_t>& a, const ContentArchiveHeader& h) {
                     // The size follows the 5 bytes of properties, lowest byte first, so offset 5
                     // + 3 = 8 holds its bits 24 to 31. With 0xFF there, the claim is at least
                     // 0xFF000000, over four billion bytes, and must be refused before memory is
                     // set aside for it.
                     a[h.headerSize + 8] = 0xFF;  // the decoded size's top byte
                   },
                   false, "more than the"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(StreamedArchiveReaderThreads, AFailedReaderDropsFurtherInputWithoutBlockingTheProducer) {
  std::vector<uint8_t> garbage = MixedBytes(kArchiveChunkSize, 11);
  // Spoils the first byte of the signature, so the first chunk already makes the reader fail.
  garbage[0] = 'X';
  ReaderHandle reader;
  reader->AppendData(garbage.data(), static_cast<uint32_t>(garbage.size()), false);
  // Far more than nine chunks: a failed reader must not hold the producer.
  const std::vector<uint8_t> more = MixedBytes(30 * kArchiveChunkSize, 12);
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    reader->AppendData(more.data(), static_cast<uint32_t>(more.size()), true);
    returned = true;
  });
  // The join is the real check. A producer waiting for chunks that a failed reader does not take
  // would hang here.
  producer.join();
  EXPECT_TRUE(returned.load());
  reader->WaitUntilConsumed();
  EXPECT_TRUE(reader->HasFailed());
  EXPECT_LE(reader->GetChunksInUse(), kMaxChunksPerReader);
}

TEST(StreamedArchiveReaderThreads, AProducerNeverHoldsMoreThanNineChunks) {
  // 40 chunks of payload, handed over in one call from a producer thread;
  // the chunks in use are sampled while it runs.
  const std::vector<BundleContainedFile> files = {{std::string(kAssetBundleMainPrefix) + "big", MixedBytes(700, 1)},
                                                  {"big-asset", MixedBytes(40 * kArchiveChunkSize, 5)}};
  // Without compression the payload keeps its 40 chunks, far more than the limit, so the producer
  // has to wait for the worker on the way.
  const std::vector<uint8_t> archive = WriteArchive(files, BundleWriteOptions{false, 3, 1, 1});
  ReaderHandle reader;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
    done = true;
  });
  // Only this thread writes the highest count, so it needs no atomic; the flag that ends the loop
  // does.
  int32_t most = 0;
  while (!done.load()) most = std::max(most, reader->GetChunksInUse());
  producer.join();
  reader->WaitUntilConsumed();
  EXPECT_FALSE(reader->HasFailed()) << reader->GetErrorText().CStr();
  EXPECT_LE(most, kMaxChunksPerReader);
  // Chunks that were given back may be kept for later use, but their number has a limit of its
  // own.
  EXPECT_LE(GetPooledArchiveChunkCount(), static_cast<size_t>(kMaxPooledChunks));
}

TEST(StreamedArchiveReaderThreads, ADecodedSizePastTheLimitIsRefusedAtTheHeader) {
  const std::vector<uint8_t> archive = WriteArchive(SampleFiles(), BundleWriteOptions{true, 3, 1, 1});
  // The limit holds for the whole process, so it must be set before the reader sees the header.
  // The sample files decode to more than 525700 bytes, well above 100000.
  SetArchiveDecodeLimit(100000);
  ReaderHandle reader;
  reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  reader->WaitUntilConsumed();
  // Put back before the checks, so that later tests read with the normal limit whatever the result
  // is.
  SetArchiveDecodeLimit(kArchiveMemoryPayloadLimit);
  EXPECT_TRUE(reader->HasFailed());
  EXPECT_NE(std::string(reader->GetErrorText().CStr()).find("more than the 100000"), std::string::npos);
}

// A cache stage that fails on its first data (no room in the cache): the
// reader goes on as a memory reader and forgets the cache name.
class RefusingCacheStage final : public ArchiveDataStage {
 public:
  void AddFile(const LabeledString&, uint32_t, uint32_t) override {}
  void Finish() override {}
  // A stage reports failure through its error text, since Feed returns nothing. This one fails
  // before it has kept a single byte.
  void Feed(const uint8_t*, uint32_t) override { SetErrorText("the cache has no room"); }
  // The kind differs from both memory kinds, so the test can tell whether the reader really
  // switched stages.
  int32_t GetKind() const override { return kArchiveStagePlainCache; }
  uint32_t GetExpectedSize() const override { return 0; }
  uint32_t GetAvailableSize() const override { return 0; }
};

ArchiveDataStage* MakeRefusingCacheStage(bool, const LabeledString&, int32_t, const ContentArchiveHeader&) {
  return new RefusingCacheStage();
}

TEST(StreamedArchiveReaderThreads, ACacheStageThatFailsAtOnceFallsBackToMemory) {
  const std::vector<BundleContainedFile> files = SampleFiles();
  for (bool compressed : {true, false}) {
    // Null stands for no cache at all, and the other factory for a cache without room; the reader
    // must end up in memory both times. The cast gives null the pointer type that the list needs.
    for (ArchiveCacheStageFactory factory : {static_cast<ArchiveCacheStageFactory>(nullptr), &MakeRefusingCacheStage}) {
      SetArchiveCacheStageFactory(factory);
      const std::vector<uint8_t> archive = WriteArchive(files, BundleWriteOptions{compressed, 3, 1, 1});
      ReaderHandle reader(0, "http://example.test/sample.bundle");
      // The cache name is still there before any data arrives. It is dropped only when the
      // fallback happens.
      EXPECT_EQ(std::string(reader->GetCacheName().CStr()), "http://example.test/sample.bundle");
      reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
      reader->WaitUntilConsumed();
      // The factory is shared by all readers, so it is reset before the ASSERT below, which could
      // leave the test early.
      SetArchiveCacheStageFactory(nullptr);
      ASSERT_FALSE(reader->HasFailed()) << reader->GetErrorText().CStr();
      EXPECT_TRUE(reader->GetCacheName().Empty());
      EXPECT_EQ(reader->GetStageKind(), compressed ? kArchiveStageLzmaMemory : kArchiveStagePlainMemory);
      // A full set of files shows that the bytes offered to the refusing stage were not lost but
      // given to the memory stage as well.
      EXPECT_EQ(FilesOf(*reader.reader).size(), files.size());
    }
  }
}

TEST(StreamedArchiveReaderThreads, StoppingAReaderWaitingForInputEndsItsWorker) {
  const std::vector<uint8_t> archive = WriteArchive(SampleFiles(), BundleWriteOptions{true, 3, 1, 1});
  ReaderHandle reader;
  // Half of the archive without the end flag leaves the worker waiting for input that will not
  // come.
  reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size() / 2), false);
  reader->Stop();
  // Checked with no wait in between: Stop() must not return before the worker has ended.
  EXPECT_TRUE(reader->HasWorkerEnded());
  EXPECT_FALSE(reader->IsReady());
}

}  // namespace
}  // namespace orrery::streamed_archive_reader_tests
