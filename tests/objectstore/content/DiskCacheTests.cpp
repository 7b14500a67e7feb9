// The disk cache: info files read as hostile input, entry and file names
// that never leave their folders, the index built by the scan (and again
// after a restart), eviction by size and last use, entries in use kept,
// expiry of entries and of whole caches, leftover download folders, the
// limits of the settings, and the player's shutdown of the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DiskCacheTestSupport.h"
#include "objectstore/content/DiskCacheNames.h"

namespace orrery::disk_cache_tests {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheFixture;
using cache_test::TestNow;

// --- Info files ---

struct EntryInfoCase {
  const char* name;
  const char* text;
  // The result expected when the caller passes null for the names. The count line must be there,
  // but its value is not judged: -4 and 99999999999 both pass, while a text that ends before the
  // count fails.
  bool validWithoutNames;
  // The result expected when the names are read too. This is stricter: a count of 3 with one name,
  // an empty name, an absolute path or a climbing name turns the pass above into a failure.
  bool validWithNames;
};

class EntryInfoFiles : public ::testing::TestWithParam<EntryInfoCase> {};

TEST_P(EntryInfoFiles, AreReadAsTheirLinesAllow) {
  const EntryInfoCase& c = GetParam();
  int64_t lastUsed = 0;
  std::vector<std::string> names;
  // Null for the list asks only for the last use, so the names in the text cannot make this call
  // fail.
  EXPECT_EQ(ParseEntryInfo(c.text, &lastUsed, nullptr), c.validWithoutNames);
  EXPECT_EQ(ParseEntryInfo(c.text, &lastUsed, &names), c.validWithNames);
}

// The rows differ in one rule at a time. A first line of -1 passes and 1 does not; lines beyond
// the count are tolerated, missing ones are not; line ends may be \r\n. The row's name becomes
// part of the test's name, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, EntryInfoFiles,
    ::testing::Values(EntryInfoCase{"TwoNames", "-1\n1700\n2\nlevel-group-a\nassets/b\n", true, true},
                      EntryInfoCase{"MoreLinesThanNames", "-1\n1700\n1\nlevel-group-a\nextra\n", true, true},
                      EntryInfoCase{"FewerNamesThanCounted", "-1\n1700\n3\nlevel-group-a\n", true, false},
                      EntryInfoCase{"CountZeroWithoutALine", "-1\n1700\n0\n", true, false},
                      EntryInfoCase{"PositiveFirstLine", "1\n1700\n0\nx\n", false, false},
                      EntryInfoCase{"MissingCount", "-1\n1700\n", false, false},
                      EntryInfoCase{"NegativeCount", "-1\n1700\n-4\nx\n", true, false},
                      EntryInfoCase{"HugeCount", "-1\n1700\n99999999999\nx\n", true, false},
                      EntryInfoCase{"NotANumber", "-1\nyesterday\n1\nx\n", false, false},
                      EntryInfoCase{"ClimbingName", "-1\n1700\n1\n../../outside\n", true, false},
                      EntryInfoCase{"AbsoluteName", "-1\n1700\n1\n/etc/passwd\n", true, false},
                      EntryInfoCase{"EmptyName", "-1\n1700\n2\nlevel-group-a\n\n", true, false},
                      EntryInfoCase{"CarriageReturns", "-1\r\n1700\r\n1\r\nlevel-group-a\r\n", true, true}),
    [](const ::testing::TestParamInfo<EntryInfoCase>& info) { return std::string(info.param.name); });

TEST(CacheInfoFiles, TheCacheInfoNeedsAFormatAndItsThirdLine) {
  int64_t expiry = 0;
  int64_t oldest = 0;
  // A single line with the expiry is already a valid text.
  EXPECT_TRUE(ParseCacheInfo("1900000000\n", expiry, oldest));
  EXPECT_EQ(expiry, 1900000000);
  // A round trip: the parser must give back both times that the formatter wrote.
  EXPECT_TRUE(ParseCacheInfo(FormatCacheInfo(1900000001, 1700), expiry, oldest));
  EXPECT_EQ(expiry, 1900000001);
  EXPECT_EQ(oldest, 1700);
  // Refused are a second line of 0 followed by a 5, a second line of 1 with nothing after it, an
  // empty text and a word in place of the expiry.
  EXPECT_FALSE(ParseCacheInfo("1900000000\n0\n5\n", expiry, oldest));
  EXPECT_FALSE(ParseCacheInfo("1900000000\n1\n", expiry, oldest));
  EXPECT_FALSE(ParseCacheInfo("", expiry, oldest));
  EXPECT_FALSE(ParseCacheInfo("soon\n", expiry, oldest));
}

TEST(CacheNames, ContainedNamesBecomeOnePathComponentThatCannotClimb) {
  // The slash turns into its hex code %2F, so a name with a folder part stays a single file name.
  EXPECT_EQ(CacheFileNameOf("assets/rocks"), "assets%2Frocks");
  EXPECT_EQ(CacheFileNameOf("level-group-caves"), "level-group-caves");
  // Escaping the leading dot is enough here: "%2E." is an ordinary name, while ".." would be the
  // parent folder. The same rule keeps a contained name from appearing on disk as .cache-info.
  EXPECT_EQ(CacheFileNameOf(".."), "%2E.");
  EXPECT_EQ(CacheFileNameOf(".cache-info"), "%2Ecache-info");
  const std::string longName = CacheFileNameOf(std::string(300, 'a'));
  EXPECT_EQ(longName.find('/'), std::string::npos);
  EXPECT_LE(longName.size(), kMaxEscapedLength);
  // Both names start with the same 300 letters, so simply cutting them to one length would make
  // them the same file and one would overwrite the other.
  EXPECT_NE(CacheFileNameOf(std::string(300, 'a')), CacheFileNameOf(std::string(301, 'a')));
}

TEST_F(CacheFixture, EntryNamesHashTheWholeUrlSoServersNeverShareAnEntry) {
  DiskCache& cache = ActiveCache();
  const std::string a = cache.MakeEntryName("http://good.example/bundles/garden.pack", 0);
  EXPECT_EQ(a.size(), 40u);
  // The next four calls change one thing each: the host, the folder, the number (2 for 0) and the
  // query. An entry shared by two of them would answer one request with the other's content.
  EXPECT_NE(a, cache.MakeEntryName("http://evil.example/bundles/garden.pack", 0));
  EXPECT_NE(a, cache.MakeEntryName("http://good.example/other/garden.pack", 0));
  EXPECT_NE(a, cache.MakeEntryName("http://good.example/bundles/garden.pack", 2));
  EXPECT_NE(a, cache.MakeEntryName("http://good.example/bundles/garden.pack?user=2", 0));
  // The part after # is not sent to a server, so both addresses fetch the same bytes and may share
  // an entry.
  EXPECT_EQ(a, cache.MakeEntryName("http://good.example/bundles/garden.pack#part", 0));
}

TEST_F(CacheFixture, TheCacheFolderIsNamedAfterTheContentAndLivesInTheUserFolder) {
  EXPECT_EQ(MakeCacheFolderName(false), "Lantern Works-Garden Walk");
  DiskCache& cache = ActiveCache();
  EXPECT_EQ(cache.GetName(), "Lantern Works-Garden Walk");
  const std::string root = GetCacheRoot();
  EXPECT_EQ(root, cache_test::UserCacheFolder() + "/" + kCacheVendorFolder + "/" + kCacheRootName);
  // An empty entry name gives the cache's own folder.
  EXPECT_EQ(cache.GetFolder("", false), root + "/Lantern Works-Garden Walk");
}

TEST_F(CacheFixture, FolderNamesFromHostileSettingsStayOneName) {
  // Starting from the fixture's services keeps the user folder inside the test's temporary folder;
  // only the identity is replaced.
  DiskCacheServices services = GetDiskCacheServices();
  services.applicationIdentity = [](LabeledString& company, LabeledString& product) {
    company = "../..";
    product = "A.B/C";
    return true;
  };
  SetDiskCacheServices(services);
  for (bool formA : {true, false}) {
    const std::string name = MakeCacheFolderName(formA);
    // A slash would split the name into several path components, and ".." as a component would
    // lead out of the root.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
}

TEST_F(CacheFixture, DeletingNeverReachesTheRootOrOutside) {
  DiskCache& cache = ActiveCache();
  const std::string root = GetCacheRoot();
  fs::create_directories(cache.GetFolder("entry", true));
  const fs::path outside = folder_.Path() / "precious";
  fs::create_directories(outside);
  // These three take a name below the root. An empty one would mean the root itself, and the other
  // two climb.
  EXPECT_FALSE(DeleteCacheFolder(""));
  EXPECT_FALSE(DeleteCacheFolder(".."));
  EXPECT_FALSE(DeleteCacheFolder("../../precious"));
  // This function takes a full path instead of a name. It must refuse the root, a path that starts
  // with the root but climbs out of it, and a folder that lies elsewhere.
  EXPECT_FALSE(DeleteCacheTree(root));
  EXPECT_FALSE(DeleteCacheTree(root + "/../.."));
  EXPECT_FALSE(DeleteCacheTree(outside.string()));
  EXPECT_TRUE(fs::exists(root));
  EXPECT_TRUE(fs::exists(outside));
}

// --- The index ---

// An entry folder as a finished download leaves it.
void MakeEntry(DiskCache& cache, const std::string& name, size_t bytes, int64_t lastUsed) {
  // Passing true creates the folder, which has to exist before the next line because an ofstream
  // makes no folders.
  const std::string folder = cache.GetFolder(name, true);
  // The stream is a temporary, so the file is written and closed at the end of this statement. The
  // name goes through CacheFileNameOf so that tests can find the same file again to hold it.
  std::ofstream(folder + "/" + CacheFileNameOf("level-group-x"), std::ios::binary) << std::string(bytes, 'x');
  // A result of 0 means that nothing was written. The ASSERT leaves only this helper when it
  // fails, not the test that called it.
  ASSERT_GT(WriteEntryInfoFile(folder, {"level-group-x"}, lastUsed), 0u);
}

TEST_F(CacheFixture, TheScanIndexesEntriesByLastUseAndSurvivesARestart) {
  DiskCache& first = ActiveCache();
  // By last use the order is a (500 seconds ago), c (20), b (10). That differs from the order of
  // creation, of the names and of the sizes, so no other sorting passes by chance.
  MakeEntry(first, "b", 1000, TestNow() - 10);
  MakeEntry(first, "a", 2000, TestNow() - 500);
  MakeEntry(first, "c", 3000, TestNow() - 20);
  // The next run finds them.
  DestroyDiskCacheManager();
  // References from before the restart, such as `first`, must not be used any more. This call asks
  // the new manager and waits for its scan, so the index is complete when it is copied.
  DiskCache& cache = ActiveCache();
  EXPECT_TRUE(cache.IsReady());
  const std::vector<CacheEntryRecord> index = cache.CopyIndex();
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(fs::path(index[0].folder).filename(), "a");
  EXPECT_EQ(fs::path(index[1].folder).filename(), "c");
  EXPECT_EQ(fs::path(index[2].folder).filename(), "b");
  // Sizes include the info files.
  EXPECT_GT(cache.GetUsedBytes(), 6000);
  // The contents take 1000 + 2000 + 3000 = 6000 bytes, which leaves the three info files less than
  // 100 bytes each on average.
  EXPECT_LT(cache.GetUsedBytes(), 6000 + 3 * 100);
}

TEST_F(CacheFixture, EvictionTakesTheLeastRecentlyUsedEntriesThatAreNotInUse) {
  DiskCache& first = ActiveCache();
  MakeEntry(first, "old", 4000, TestNow() - 300);
  MakeEntry(first, "held", 4000, TestNow() - 200);
  MakeEntry(first, "new", 4000, TestNow() - 100);
  DestroyDiskCacheManager();
  DiskCache& cache = ActiveCache();
  const int64_t used = cache.GetUsedBytes();
  // With the limit equal to what is used, no byte is free and any request has to be met by
  // eviction.
  cache.SetMaxBytes(used);
  // A file held open (a download or a loaded bundle) keeps its entry.
  void* held = HoldCacheFile(cache.GetFolder("held", false) + "/" + CacheFileNameOf("level-group-x"));
  ASSERT_NE(held, nullptr);
  // Removing "old" frees a little over 4000 bytes, which is not enough for 6000. "held" would be
  // next by age but is skipped, so "new" goes as well although it was used last.
  EXPECT_TRUE(cache.EnsureFreeSpace(6000));
  EXPECT_FALSE(fs::exists(cache.GetFolder("old", false)));
  EXPECT_TRUE(fs::exists(cache.GetFolder("held", false)));
  EXPECT_FALSE(fs::exists(cache.GetFolder("new", false)));
  // Nothing more can go.
  EXPECT_FALSE(cache.EnsureFreeSpace(used));
  EXPECT_TRUE(fs::exists(cache.GetFolder("held", false)));
  ReleaseCacheFile(held);
}

TEST_F(CacheFixture, TouchingAnEntryMovesItToTheBackOfTheEviction) {
  DiskCache& first = ActiveCache();
  MakeEntry(first, "one", 1000, TestNow() - 300);
  MakeEntry(first, "two", 1000, TestNow() - 200);
  DestroyDiskCacheManager();
  DiskCache& cache = ActiveCache();
  // "one" starts as the older entry (300 seconds against 200). The touch gives it the current
  // time, which leaves "two" as the first to go.
  cache.TouchEntry(cache.GetFolder("one", false), TestNow());
  cache.SetMaxBytes(cache.GetUsedBytes());
  // Nothing is free, so 500 bytes cost one entry; the 1000 bytes of "two" cover them and "one" can
  // stay.
  EXPECT_TRUE(cache.EnsureFreeSpace(500));
  EXPECT_TRUE(fs::exists(cache.GetFolder("one", false)));
  EXPECT_FALSE(fs::exists(cache.GetFolder("two", false)));
}

TEST_F(CacheFixture, EntriesUnusedForTheExpirationPeriodGoAtTheScan) {
  DiskCache& first = ActiveCache();
  // Ten seconds past the period puts the entry clearly on the expired side.
  MakeEntry(first, "stale", 100, TestNow() - kCacheMaxExpirationPeriod - 10);
  MakeEntry(first, "fresh", 100, TestNow() - 10);
  DestroyDiskCacheManager();
  // No purge is asked for: the scan that this call waits for has to remove the stale entry by
  // itself.
  DiskCache& cache = ActiveCache();
  EXPECT_FALSE(fs::exists(cache.GetFolder("stale", false)));
  EXPECT_TRUE(fs::exists(cache.GetFolder("fresh", false)));
  EXPECT_EQ(cache.CopyIndex().size(), 1u);
}

TEST_F(CacheFixture, CachesPastTheirExpiryAndLeftoverDownloadsGoAtStartUp) {
  ActiveCache();
  const std::string root = GetCacheRoot();
  // Another content's cache, expired yesterday; and one still valid.
  fs::create_directories(root + "/Other-Old");
  // 86400 seconds are one day, so this expiry lies in the past and the one below in the future.
  ASSERT_TRUE(WriteCacheInfoFile(root + "/Other-Old", TestNow() - 86400, 0));
  fs::create_directories(root + "/Other-New");
  ASSERT_TRUE(WriteCacheInfoFile(root + "/Other-New", TestNow() + 86400, 0));
  // A download folder of a crashed run (marker not held), one without a
  // marker, and one still being written.
  const std::string crashed = MakeTempDownloadFolder();
  // The marker is created and closed at once. It exists but nobody holds it, which is how a run
  // that died leaves it.
  std::ofstream(crashed + "/" + kCacheMarkerFileName) << "";
  const std::string bare = MakeTempDownloadFolder();
  const std::string live = MakeTempDownloadFolder();
  // The held marker is the only thing that sets this folder apart from the two leftovers.
  void* marker = HoldCacheFile(live + "/" + kCacheMarkerFileName);
  DestroyDiskCacheManager();
  ActiveCache();
  EXPECT_FALSE(fs::exists(root + "/Other-Old"));
  EXPECT_TRUE(fs::exists(root + "/Other-New"));
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_TRUE(fs::exists(live));
  ReleaseCacheFile(marker);
}

TEST_F(CacheFixture, SettingsAreCappedWithAnError) {
  DiskCache& cache = ActiveCache();
  bundle_test::ReportCapture reports;
  // A period above the maximum is not refused: the maximum is stored and one error is reported.
  cache.SetExpirationPeriod(13000000);
  EXPECT_EQ(cache.GetExpirationPeriod(), kCacheMaxExpirationPeriod);
  // The expiry of the cache follows the capped period, not the one asked for.
  EXPECT_EQ(cache.GetExpiry(), TestNow() + kCacheMaxExpirationPeriod);
  EXPECT_EQ(reports.Errors().size(), 1u);
  GetDiskCacheManager().SetActiveCache("Limited", 5000, false);
  DiskCache& limited = ActiveCache();
  // This cache was opened with a limit of 5000, so 6000 is cut to 5000 and the error count rises
  // from 1 to 2.
  limited.SetMaxBytes(6000);
  EXPECT_EQ(limited.GetMaxBytes(), 5000);
  EXPECT_EQ(reports.Errors().size(), 2u);
  limited.SetMaxBytes(4000);
  EXPECT_EQ(limited.GetMaxBytes(), 4000);
  // The cache is new and empty, so its free bytes equal the lowered limit.
  EXPECT_EQ(limited.GetFreeBytes(), 4000);
}

TEST_F(CacheFixture, ClearEmptiesTheActiveCacheButNotOthers) {
  DiskCache& cache = ActiveCache();
  MakeEntry(cache, "one", 100, TestNow());
  fs::create_directories(GetCacheRoot() + "/Other-Content/entry");
  EXPECT_TRUE(cache.Clear());
  EXPECT_FALSE(fs::exists(cache.GetFolder("one", false)));
  EXPECT_EQ(cache.GetUsedBytes(), 0);
  EXPECT_TRUE(fs::exists(GetCacheRoot() + "/Other-Content/entry"));
  // Every cache of the root is listed, the temporary folder never.
  MakeEntry(cache, "two", 100, TestNow());
  MakeTempDownloadFolder();
  std::vector<std::string> names;
  for (DiskCache* listed : GetCacheList()) names.push_back(listed->GetName());
  // The order of the list is not part of what is tested, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Lantern Works-Garden Walk", "Other-Content"}));
}

TEST_F(CacheFixture, WithoutAUserFolderNothingIsCached) {
  // Empty services have no function that gives a user folder, which leaves the cache without a
  // root.
  SetDiskCacheServices(DiskCacheServices{});
  EXPECT_EQ(GetCacheRoot(), "");
  // The manager can still be created without a root; it just has no active cache, and the
  // questions below answer false.
  GetDiskCacheManager();
  EXPECT_FALSE(IsDiskCacheActive());
  EXPECT_FALSE(IsCached("http://127.0.0.1/x.pack", 0));
  EXPECT_FALSE(MarkCachedAsUsed("http://127.0.0.1/x.pack", 0));
}

}  // namespace
}  // namespace orrery::disk_cache_tests

namespace orrery::disk_cache_tests {
namespace {

TEST_F(CacheFixture, ExpiredEntriesArePurgedOnRequestButNotThoseInUse) {
  DiskCache& first = ActiveCache();
  // Two hours old is still within the period that the scan applies, so the entry survives the
  // restart. Only the period of 3600 seconds set later makes it expired.
  MakeEntry(first, "stale", 100, TestNow() - 7200);
  MakeEntry(first, "held", 100, TestNow() - 7200);
  MakeEntry(first, "fresh", 100, TestNow() - 10);
  DestroyDiskCacheManager();
  DiskCache& cache = ActiveCache();
  void* held = HoldCacheFile(cache.GetFolder("held", false) + "/" + CacheFileNameOf("level-group-x"));
  ASSERT_NE(held, nullptr);
  cache.SetExpirationPeriod(3600);
  // "stale" and "held" are equally old, but the result counts only what was removed, so it is 1.
  EXPECT_EQ(cache.PurgeExpiredEntries(), 1);
  EXPECT_FALSE(fs::exists(cache.GetFolder("stale", false)));
  EXPECT_TRUE(fs::exists(cache.GetFolder("held", false)));
  EXPECT_TRUE(fs::exists(cache.GetFolder("fresh", false)));
  EXPECT_EQ(cache.CopyIndex().size(), 2u);
  ReleaseCacheFile(held);
}

TEST_F(CacheFixture, ShutdownWaitsForLeasesStopsTheCacheAndLeavesNothingInUse) {
  DiskCache& cache = ActiveCache();
  MakeEntry(cache, "one", 100, TestNow());
  std::atomic<bool> shutDown{false};
  std::thread shutdown;
  {
    // A download writing an entry holds a lease; the shutdown waits for it.
    ActiveCacheLease lease;
    // Checked before the thread starts: a failed ASSERT returns from the test, and destroying a
    // thread that was not joined would end the program.
    ASSERT_EQ(lease.Get(), &cache);
    // The shutdown blocks until the lease is gone, so it needs a thread of its own. The flag is
    // set only after the call returns, which lets the test see whether it waited.
    shutdown = std::thread([&shutDown] {
      ShutdownDiskCacheManager();
      shutDown = true;
    });
    while (!IsDiskCacheShutDown()) std::this_thread::yield();
    // New downloads are not cached any more, new leases get nothing, and
    // the held cache is still there to finish the entry.
    EXPECT_FALSE(IsDiskCacheActive());
    // This lease is a temporary that ends with the statement, so it does not hold up the shutdown.
    EXPECT_EQ(ActiveCacheLease().Get(), nullptr);
    EXPECT_FALSE(shutDown.load());
    // The cache must still work for the holder of the lease while the shutdown waits.
    cache.TouchEntry(cache.GetFolder("one", false), TestNow());
    EXPECT_EQ(cache.GetName(), "Lantern Works-Garden Walk");
  }
  // The lease ended with the block above. Joining inside that block would wait forever, since the
  // shutdown waits for the lease.
  shutdown.join();
  EXPECT_TRUE(shutDown.load());
  // The entry stays on disk for the next run; nothing of the cache is held.
  EXPECT_TRUE(fs::exists(GetCacheRoot() + "/Lantern Works-Garden Walk/one"));
  EXPECT_FALSE(IsCachePathInUse(GetCacheRoot()));
  EXPECT_FALSE(IsDiskCacheActive());
  // A fresh start (tests) opens the cache again.
  DestroyDiskCacheManager();
  // Destroying the manager also clears the shut-down state; otherwise the next ActiveCache() would
  // find no cache.
  EXPECT_FALSE(IsDiskCacheShutDown());
  EXPECT_EQ(ActiveCache().CopyIndex().size(), 1u);
  EXPECT_TRUE(IsDiskCacheActive());
}

}  // namespace
}  // namespace orrery::disk_cache_tests
