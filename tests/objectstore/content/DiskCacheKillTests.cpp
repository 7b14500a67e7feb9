// A kill -9 while a download is written into the cache leaves the old entry
// or the new one, never a half entry that loads: a child process writes the
// archive into the cache piece by piece (telling the parent after each
// piece through a pipe), the parent kills it after a random number of
// pieces, then starts the cache again as the next run would and checks
// what is there. 50 rounds, the entry replaced again and again; the kill
// points come from the pipe, not from timing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "DiskCacheTestSupport.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/CachedBundleLoad.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery::disk_cache_kill_tests {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheFixture;

constexpr const char* kUrl = "http://127.0.0.1:1/garden.pack";
constexpr uint32_t kPiece = 2048;

bool ExchangeForTest(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0; }

// The child: the archive into the cache, one piece at a time, a byte to
// the parent after each; never returns.
[[noreturn]] void WriteInChild(const std::vector<uint8_t>& archive, int pipe) {
  GetDiskCacheManager().GetActiveCache()->WaitForScan();
  StreamedArchiveReader* reader = StreamedArchiveReader::Construct(kUrl, 0, 0);
  reader->Retain();
  for (size_t at = 0; at < archive.size(); at += kPiece) {
    const size_t piece = std::min<size_t>(kPiece, archive.size() - at);
    reader->AppendData(archive.data() + at, static_cast<uint32_t>(piece), at + piece == archive.size());
    const char tick = 'p';
    if (::write(pipe, &tick, 1) != 1) ::_exit(3);
  }
  reader->WaitUntilConsumed();
  const char done = reader->HasFailed() ? 'f' : 'd';
  // Its threads joined before the child ends.
  reader->Release();
  DestroyDiskCacheManager();
  if (::write(pipe, &done, 1) != 1) ::_exit(3);
  ::_exit(0);
}

TEST_F(CacheFixture, AKilledCacheWriteLeavesTheOldEntryOrTheNewOneNeverAHalfOne) {
  DiskCacheServices services = GetDiskCacheServices();
  services.exchangePaths = &ExchangeForTest;
  SetDiskCacheServices(services);
  // Large enough for many kill points (the reader takes its input in
  // chunks of 128 KB): a big asset file besides the garden's.
  std::vector<BundleContainedFile> files = cache_test::GardenFiles();
  const std::string longName(600000, 's');
  files.push_back({"garden/soil", bundle_test::BuildFile(R"({"objects": [{"localId": 12, "class": "PreloadListAsset",
    "fields": {"name": ")" + longName + R"("}}]})")});
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(files, BundleWriteOptions{false, 3, 1, 1});
  const uint32_t checksum = cache_test::ChecksumOf(files);
  const int pieces = static_cast<int>((archive.size() + kPiece - 1) / kPiece);
  std::mt19937 random(47);
  int completeRounds = 0;
  int killedRounds = 0;
  bool everCached = false;
  for (int round = 0; round < 50; ++round) {
    DestroyDiskCacheManager();
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // Some rounds run to the end, the rest stop anywhere in between
    // (during the writes, the final move, or just after it).
    const int killAfter =
        random() % 3 == 0 ? INT32_MAX : static_cast<int>(random() % static_cast<uint32_t>(pieces + 2));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(channel[0]);
      WriteInChild(archive, channel[1]);
    }
    ::close(channel[1]);
    int seen = 0;
    char tick = 0;
    bool finished = false;
    while (seen < killAfter && ::read(channel[0], &tick, 1) == 1) {
      ++seen;
      EXPECT_NE(tick, 'f') << "round " << round << ": the write failed";
      if (tick == 'd' || tick == 'f') finished = true;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(channel[0]);
    (finished ? completeRounds : killedRounds)++;

    // The next run: the scan, the purge of leftover download folders.
    DiskCache& cache = ActiveCache();
    EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true))) << "round " << round;
    if (finished) {
      EXPECT_TRUE(IsCached(kUrl, 0)) << "round " << round;
    }
    if (everCached) {
      // Once there, an entry is replaced in one step: never gone.
      EXPECT_TRUE(IsCached(kUrl, 0)) << "round " << round;
    }
    if (!IsCached(kUrl, 0)) {
      EXPECT_EQ(cache.CopyIndex().size(), 0u) << "round " << round;
      continue;
    }
    everCached = true;
    // Whatever is there loads whole, with the right checksum.
    auto* load = new CachedBundleLoadOperation(kUrl, 0, checksum);
    QueueBundleOperation(load);
    ASSERT_TRUE(load->IsDone());
    EXPECT_TRUE(load->GetErrorText().empty()) << "round " << round << ": " << load->GetErrorText();
    BundleAsset* bundle = ResolveBundleAsset(load->GetResult());
    ASSERT_NE(bundle, nullptr) << "round " << round;
    EXPECT_STREQ(bundle->GetName(), "Garden");
    UnloadBundleFiles(bundle, true);
    load->Release();
  }
  EXPECT_GT(completeRounds, 0);
  EXPECT_GT(killedRounds, 0);
}

}  // namespace
}  // namespace orrery::disk_cache_kill_tests
