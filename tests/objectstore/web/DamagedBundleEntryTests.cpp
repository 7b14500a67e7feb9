// Damaged bundles through every entry that opens one: a bundle file opened
// in place, bytes in memory, a download held in memory, a download into the
// disk cache, and the content tool's list and unpack. Each damaged form is
// refused by every entry, with one clear error, nothing left open, nothing
// cached and nothing unpacked; the good bundle opens through each of them.
// Among the forms are decompression bombs (an archive that declares small
// sizes and decodes far more, and one that declares a huge size), whose
// refusal must come before they take memory.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "content/ContentBundles.h"
#include "core/memory/MemoryManager.h"
#include "objectstore/content/ArchiveDataStage.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/content/DiskCacheTestSupport.h"
#include "objectstore/web/BundleDownloadRequest.h"
#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"

namespace orrery::damaged_bundle_entry_tests {
namespace {

namespace fs = std::filesystem;
using bundle_test::ReportCapture;
using cache_test::CacheFixture;
using cache_test::GardenFiles;
using web_test::LoopbackHttpServer;
using web_test::Route;

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<uint8_t>(value);
}

uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t at) {
  return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
         (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

ContentArchiveHeader HeaderOf(const std::vector<uint8_t>& archive) {
  ContentArchiveHeader header;
  const uint8_t* cursor = archive.data();
  EXPECT_EQ(ParseContentArchiveHeader(header, cursor, archive.data() + archive.size()), kArchiveHeaderComplete);
  return header;
}

// Where the first level record and the words after the level records lie
// (version 3).
size_t LevelAt(const ContentArchiveHeader&) { return kBundleFilePrefixSize; }
size_t TotalSizeAt(const ContentArchiveHeader& header) { return kBundleFilePrefixSize + 8 * header.levels.size(); }
size_t TableSizeAt(const ContentArchiveHeader& header) { return TotalSizeAt(header) + 4; }

// The plain payload's file table entries: the byte where each entry's
// offset word lies.
std::vector<size_t> EntryOffsetsAt(const std::vector<uint8_t>& archive, const ContentArchiveHeader& header) {
  std::vector<size_t> at;
  size_t cursor = header.headerSize + 4;
  const uint32_t count = GetWord(archive, header.headerSize);
  for (uint32_t i = 0; i < count; ++i) {
    cursor += std::strlen(reinterpret_cast<const char*>(archive.data() + cursor)) + 1;
    at.push_back(cursor);
    cursor += 8;
  }
  return at;
}

// A compressed archive of version 3 made by hand: `payload` compressed,
// with `declaredSize` in the stream's header and in the archive's level.
std::vector<uint8_t> CompressedArchive(const std::vector<uint8_t>& payload, uint64_t declaredSize,
                                       uint32_t tableSize) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> stored(5);
  lzma_properties_encode(filters, stored.data());
  for (int i = 0; i < 8; ++i) stored.push_back(static_cast<uint8_t>(declaredSize >> (8 * i)));
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  std::vector<uint8_t> coded(payload.size() / 2 + 65536);
  stream.next_in = payload.data();
  stream.avail_in = payload.size();
  stream.next_out = coded.data();
  stream.avail_out = coded.size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) {
    result = lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_OK && stream.avail_out == 0) {
      const size_t used = coded.size();
      coded.resize(coded.size() * 2);
      stream.next_out = coded.data() + used;
      stream.avail_out = coded.size() - used;
    }
  }
  EXPECT_EQ(result, LZMA_STREAM_END);
  coded.resize(stream.total_out);
  lzma_end(&stream);
  stored.insert(stored.end(), coded.begin(), coded.end());

  std::vector<uint8_t> archive;
  auto text = [&](const char* value) { archive.insert(archive.end(), value, value + std::strlen(value) + 1); };
  auto word = [&](uint32_t value) {
    archive.resize(archive.size() + 4);
    PutWord(archive, archive.size() - 4, value);
  };
  text(kCompressedArchiveSignature);
  word(3);
  text(kArchiveWriterTextA);
  text(kArchiveWriterTextB);
  word(0);
  const uint32_t headerSize = 64;
  word(headerSize);
  word(1);
  word(1);
  word(static_cast<uint32_t>(stored.size()));
  word(static_cast<uint32_t>(std::min<uint64_t>(declaredSize, UINT32_MAX)));
  word(headerSize + static_cast<uint32_t>(stored.size()));
  word(tableSize);
  archive.resize(headerSize, 0);
  archive.insert(archive.end(), stored.begin(), stored.end());
  return archive;
}

// The garden's payload as the content tool lays it out, read back from a
// plain archive.
std::vector<uint8_t> GardenPayload(uint32_t& tableSize) {
  const std::vector<uint8_t> plain = bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{false, 3, 1, 1});
  const ContentArchiveHeader header = HeaderOf(plain);
  tableSize = header.fileTableSize;
  return std::vector<uint8_t>(plain.begin() + header.headerSize, plain.end());
}

struct DamageCase {
  const char* name;
  // The damaged archive.
  std::function<std::vector<uint8_t>()> make;
  // Part of the error every streamed entry gives (the file entry words
  // its own, or refuses a compressed archive by its signature).
  const char* error;
  // Bombs: refused before their payload takes memory.
  bool bomb = false;
};

std::vector<uint8_t> Plain() { return bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{false, 3, 1, 1}); }
std::vector<uint8_t> Compressed() {
  return bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{true, 3, 1, 1});
}

const DamageCase kDamageCases[] = {
    {"PlainTotalSizeZero",
     [] {
       std::vector<uint8_t> a = Plain();
       PutWord(a, TotalSizeAt(HeaderOf(a)), 0);
       return a;
     },
     "total size"},
    {"FileTableSizePastTheEnd",
     [] {
       std::vector<uint8_t> a = Plain();
       PutWord(a, TableSizeAt(HeaderOf(a)), 0x7FFFFFF0);
       return a;
     },
     "file table"},
    {"LevelSizePastTheEnd",
     [] {
       std::vector<uint8_t> a = Plain();
       const ContentArchiveHeader h = HeaderOf(a);
       PutWord(a, LevelAt(h) + 4, h.levels[0].unpackedBytes + 4096);
       return a;
     },
     "level 0"},
    {"CompressedLevelSizePastTheEnd",
     [] {
       std::vector<uint8_t> a = Compressed();
       const ContentArchiveHeader h = HeaderOf(a);
       PutWord(a, LevelAt(h) + 4, h.levels[0].unpackedBytes + 4096);
       return a;
     },
     "level 0"},
    {"FileOffsetPastTheEnd",
     [] {
       std::vector<uint8_t> a = Plain();
       const ContentArchiveHeader h = HeaderOf(a);
       PutWord(a, EntryOffsetsAt(a, h).back(), h.totalSize);
       return a;
     },
     "outside"},
    {"FileStartsInsideTheTable",
     [] {
       std::vector<uint8_t> a = Plain();
       PutWord(a, EntryOffsetsAt(a, HeaderOf(a))[1], 4);
       return a;
     },
     "inside the"},
    {"FilesOverlap",
     [] {
       std::vector<uint8_t> a = Plain();
       const std::vector<size_t> at = EntryOffsetsAt(a, HeaderOf(a));
       PutWord(a, at[2], GetWord(a, at[1]));
       return a;
     },
     "share payload bytes"},
    {"NamesRepeat",
     [] {
       // A fourth file named one letter apart from the second, then given
       // the second's name.
       std::vector<BundleContainedFile> files = GardenFiles();
       files.push_back({"garden/plantz", files[1].bytes});
       std::vector<uint8_t> a = bundle_test::WriteArchive(files, BundleWriteOptions{false, 3, 1, 1});
       const std::string text(a.begin(), a.end());
       const size_t at = text.find("garden/plantz");
       EXPECT_NE(at, std::string::npos);
       a[at + 12] = 's';
       return a;
     },
     "two files"},
    {"CompressedStoredPastItsTotal",
     [] {
       std::vector<uint8_t> a = Compressed();
       a.resize(a.size() + 5000, 0x5A);
       return a;
     },
     "goes on past|decodes past"},
    {"CompressedSize64GiBPlusItsOwn",
     [] {
       std::vector<uint8_t> a = Compressed();
       a[HeaderOf(a).headerSize + 5 + 4] = 0x10;  // bit 36 of the decoded size
       return a;
     },
     "more than the", true},
    {"CompressedDeclaresAHugeSize",
     [] {
       uint32_t tableSize = 0;
       const std::vector<uint8_t> payload = GardenPayload(tableSize);
       // The stream's header and the level both say 768 MiB.
       return CompressedArchive(payload, 768u << 20, tableSize);
     },
     // Into memory: past the memory limit; into the cache: the table's
     // files end long before what the stream declares.
     "more than the|files end", true},
    {"CompressedDecodesPastItsDeclaredSize",
     [] {
       uint32_t tableSize = 0;
       std::vector<uint8_t> payload = GardenPayload(tableSize);
       const size_t declared = payload.size();
       // 64 MiB of zeros more than declared: a few kilobytes compressed.
       payload.resize(declared + (64u << 20), 0);
       return CompressedArchive(payload, declared, tableSize);
     },
     "decodes past", true},
};

enum class Entry { kFile, kBytes, kDownload, kCache, kToolList, kToolUnpack };

const char* EntryName(Entry entry) {
  switch (entry) {
    case Entry::kFile: return "File";
    case Entry::kBytes: return "Bytes";
    case Entry::kDownload: return "Download";
    case Entry::kCache: return "Cache";
    case Entry::kToolList: return "ToolList";
    case Entry::kToolUnpack: return "ToolUnpack";
  }
  return "";
}

struct EntryCase {
  DamageCase damage;
  Entry entry;
};

class DamagedBundleEntries : public CacheFixture, public ::testing::WithParamInterface<EntryCase> {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             kWebProxyVariable})
      ::unsetenv(name);
    ASSERT_TRUE(server_.IsListening());
  }
  void TearDown() override {
    server_.Stop();
    CacheFixture::TearDown();
  }

  // Opens the archive through the entry; true when a bundle (or, for the
  // tool, a listing or unpacked folder) came of it. `error` collects what
  // the entry said.
  bool Open(Entry entry, const std::vector<uint8_t>& archive, std::string& error) {
    switch (entry) {
      case Entry::kFile: {
        folder_.Write("garden.bundle", archive);
        ReportCapture reports;
        BundleAsset* bundle = CreateBundleFromFile("garden.bundle");
        error = reports.All();
        reportCount_ = reports.Errors().size();
        if (bundle == nullptr) return false;
        UnloadBundleFiles(bundle, true);
        return true;
      }
      case Entry::kBytes: {
        ReportCapture reports;
        BundleFromMemoryRequest* request =
            BundleFromMemoryRequest::Create(archive.data(), static_cast<uint32_t>(archive.size()));
        EXPECT_TRUE(request->IsDone());
        BundleAsset* bundle = ResolveBundleAsset(request->GetBundleId());
        if (request->GetReader() != nullptr) error = request->GetReader()->GetErrorText().CStr();
        error += reports.All();
        reportCount_ = reports.Errors().size();
        request->Release();
        if (bundle == nullptr) return false;
        UnloadBundleFiles(bundle, true);
        return true;
      }
      case Entry::kDownload:
      case Entry::kCache: {
        const bool cache = entry == Entry::kCache;
        server_.SetRoute("/garden.pack", Route{200, "OK", {}, std::string(archive.begin(), archive.end())});
        const std::string url = server_.Url("/garden.pack");
        if (cache) ActiveCache();
        WebRequest* request = WebRequest::Create(url.c_str(), nullptr, -1, {}, cache, 1, 0);
        request->Retain();
        request->WaitUntilDone();
        error = request->GetErrorText().CStr();
        bool opened = false;
        {
          ReportCapture reports;
          if (cache) {
            opened = error.empty() && IsCached(url, 1);
          } else if (BundleAsset* bundle = CreateBundleFromRequest(request)) {
            UnloadBundleFiles(bundle, true);
            opened = true;
          }
          // A download into the cache carries its error as its text; one
          // held in memory reports it once when asked for its bundle.
          reportCount_ = cache ? reports.Errors().size() + (error.empty() ? 0 : 1) : reports.Errors().size();
          if (!opened && !cache) error += reports.All();
        }
        request->Release();
        if (cache) {
          EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
          EXPECT_EQ(IsCached(url, 1), opened);
          if (opened) ActiveCache().Clear();
        }
        return opened;
      }
      case Entry::kToolList:
      case Entry::kToolUnpack: {
        const fs::path path = folder_.Path() / "garden.pack";
        folder_.Write("garden.pack", archive);
        LabeledString toolError;
        bool ok = false;
        if (entry == Entry::kToolList) {
          std::string text;
          ok = ListBundle(path.string(), text, toolError);
          if (ok) {
            EXPECT_NE(text.find("garden/plants"), std::string::npos) << text;
          }
        } else {
          const fs::path out = folder_.Path() / "unpacked";
          fs::remove_all(out);
          ok = UnpackBundle(path.string(), out.string(), toolError);
          EXPECT_EQ(ok, fs::exists(out / "garden/plants"));
          fs::remove_all(out);
        }
        error = toolError.CStr();
        reportCount_ = ok ? 0 : 1;
        return ok;
      }
    }
    return false;
  }

  size_t reportCount_ = 0;
  LoopbackHttpServer server_;
};

TEST_P(DamagedBundleEntries, AreRefusedWithOneClearErrorAndTheGoodBundleOpens) {
  const EntryCase& c = GetParam();
  std::string error;
  // The good bundle first: plain through every entry, compressed through
  // all but the file entry (which opens plain bundle files only).
  ASSERT_TRUE(Open(c.entry, Plain(), error)) << error;
  if (c.entry != Entry::kFile) {
    ASSERT_TRUE(Open(c.entry, Compressed(), error)) << error;
  }

  const std::vector<uint8_t> damaged = c.damage.make();
  AllocatorBase* archiveMemory = GetMemoryManager().GetAllocatorForLabel(kLabelArchiveData);
  const size_t before = archiveMemory != nullptr ? archiveMemory->GetAllocatedBytes() : 0;
  const size_t peakBefore = archiveMemory != nullptr ? archiveMemory->GetPeakAllocatedBytes() : 0;
  EXPECT_FALSE(Open(c.entry, damaged, error)) << c.damage.name;
  EXPECT_FALSE(error.empty());
  // One error from the entry itself (the file entry and the bytes entry
  // report once; a download carries it as its error text).
  EXPECT_EQ(reportCount_, 1u) << error;
  if (c.entry != Entry::kFile) {
    // One of the case's alternatives ('|'-separated) names what is wrong.
    bool named = false;
    const std::string alternatives = c.damage.error;
    for (size_t start = 0; start <= alternatives.size();) {
      size_t end = alternatives.find('|', start);
      if (end == std::string::npos) end = alternatives.size();
      if (error.find(alternatives.substr(start, end - start)) != std::string::npos) named = true;
      start = end + 1;
    }
    EXPECT_TRUE(named) << error;
  }
  EXPECT_FALSE(AnyGardenFileOpen());
  if (c.damage.bomb && archiveMemory != nullptr) {
    // The bomb took no more than a few of the reader's buffers: either no
    // new peak at all, or one close above what was in use before.
    const size_t peakAfter = archiveMemory->GetPeakAllocatedBytes();
    EXPECT_TRUE(peakAfter == peakBefore || peakAfter - before < (16u << 20))
        << "peak " << peakAfter << " from " << before;
  }
}

std::vector<EntryCase> AllEntryCases() {
  std::vector<EntryCase> cases;
  for (const DamageCase& damage : kDamageCases)
    for (Entry entry : {Entry::kFile, Entry::kBytes, Entry::kDownload, Entry::kCache, Entry::kToolList,
                        Entry::kToolUnpack})
      cases.push_back(EntryCase{damage, entry});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Forms, DamagedBundleEntries, ::testing::ValuesIn(AllEntryCases()),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return std::string(info.param.damage.name) + "Through" + EntryName(info.param.entry);
                         });

}  // namespace
}  // namespace orrery::damaged_bundle_entry_tests
