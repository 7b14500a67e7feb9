// Bundles downloaded from the tests' loopback server: into the disk cache
// (compressed and plain archives) and loaded from there, a second request
// served from the cache without any request reaching the server (also
// after a restart), a checksum that differs, a cache without room, a
// download held in memory, a 404, a replaced entry, a damaged entry, an
// aborted download whose temporary folder goes, error statuses whose body
// is a whole bundle, a reset halfway and a transfer that fails after the
// whole archive arrived (none of which caches anything).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "LoopbackHttpServer.h"
#include "objectstore/content/DiskCacheTestSupport.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/web/BundleDownloadRequest.h"
#include "objectstore/web/WebNames.h"

namespace orrery::bundle_download_tests {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheFixture;
using cache_test::GardenFiles;
using web_test::LoopbackHttpServer;
using web_test::Route;

constexpr int32_t kPreloadListClass = 150;

class BundleDownloadTest : public CacheFixture {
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
  void Serve(const std::string& path, const std::vector<uint8_t>& archive) {
    Route route;
    route.body.assign(archive.begin(), archive.end());
    route.headers = {{"Content-Type", "application/octet-stream"}};
    server_.SetRoute(path, route);
  }
  // Requests the bundle, checks that the fern loads from it, and unloads
  // it again; the request is returned done (the caller releases it).
  BundleDownloadRequest* LoadGarden(const std::string& url, int32_t version, uint32_t checksum, bool expectBundle) {
    BundleDownloadRequest* request = BundleDownloadRequest::Create(url.c_str(), version, checksum);
    BundleAsset* bundle = request->GetBundle();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(bundle != nullptr, expectBundle) << request->GetErrorText().CStr();
    if (bundle != nullptr) {
      EXPECT_STREQ(bundle->GetName(), "Garden");
      ClassIdAssetFilter preloadLists(kPreloadListClass);
      ObjectBase* fern = bundle->LoadAsset("fern", preloadLists);
      EXPECT_NE(fern, nullptr);
      if (fern != nullptr) {
        EXPECT_STREQ(fern->GetName(), "Fern");
      }
      UnloadBundleFiles(bundle, true);
      EXPECT_FALSE(AnyGardenFileOpen());
    }
    return request;
  }

  LoopbackHttpServer server_;
};

class CachedDownloads : public BundleDownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CachedDownloads, GoIntoTheCacheAndTheSecondLoadMakesNoRequest) {
  const bool compressed = GetParam();
  const std::vector<BundleContainedFile> files = GardenFiles();
  Serve("/garden.pack", bundle_test::WriteArchive(files, BundleWriteOptions{compressed, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  const uint32_t checksum = cache_test::ChecksumOf(files);
  ActiveCache();

  BundleDownloadRequest* first = LoadGarden(url, 4, checksum, true);
  EXPECT_TRUE(first->IsFromCache());
  EXPECT_EQ(first->GetDownloadCount(), 1);
  EXPECT_EQ(first->GetProgress(), 1.0f);
  first->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_TRUE(IsCached(url, 4));
  EXPECT_FALSE(IsCached(url, 5));
  // Nothing is left below the download folder.
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));

  BundleDownloadRequest* second = LoadGarden(url, 4, checksum, true);
  EXPECT_EQ(second->GetDownloadCount(), 0);
  EXPECT_EQ(second->GetProgress(), 1.0f);
  second->Release();
  EXPECT_EQ(server_.RequestCount(), 1);

  // The next run of the player finds it too.
  DestroyDiskCacheManager();
  ActiveCache();
  BundleDownloadRequest* third = LoadGarden(url, 4, checksum, true);
  EXPECT_EQ(third->GetDownloadCount(), 0);
  third->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
  // The entry's size counts its info file.
  const std::vector<CacheEntryRecord> index = ActiveCache().CopyIndex();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_GT(index[0].size, static_cast<int32_t>(files[0].bytes.size() + files[1].bytes.size() + files[2].bytes.size()));
}

// The request is the first use of the cache (nothing asked the cache
// before): the download still goes into it, and the next request (also
// after a restart) is served from there.
TEST_P(CachedDownloads, GoIntoTheCacheWhenTheRequestIsTheCachesFirstUse) {
  const std::vector<BundleContainedFile> files = GardenFiles();
  Serve("/garden.pack", bundle_test::WriteArchive(files, BundleWriteOptions{GetParam(), 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  const uint32_t checksum = cache_test::ChecksumOf(files);
  BundleDownloadRequest* first = LoadGarden(url, 4, checksum, true);
  EXPECT_TRUE(first->IsFromCache());
  first->Release();
  EXPECT_TRUE(IsCached(url, 4));
  DestroyDiskCacheManager();
  BundleDownloadRequest* second = LoadGarden(url, 4, checksum, true);
  EXPECT_EQ(second->GetDownloadCount(), 0);
  second->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Archives, CachedDownloads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Compressed" : "Plain");
                         });

TEST_P(CachedDownloads, KeepOnlyTheStartOfTheirBodyInMemory) {
  // The garden's files and a 2 MB file of pseudo-random bytes, which no
  // compression shrinks.
  std::vector<BundleContainedFile> files = GardenFiles();
  std::vector<uint8_t> big(2u << 20);
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& byte : big) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  files.push_back({"garden/stones", big});
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(files, BundleWriteOptions{GetParam(), 3, 1, 1});
  Serve("/stones.pack", archive);
  const std::string url = server_.Url("/stones.pack");
  ActiveCache();
  WebRequest* request = WebRequest::Create(url.c_str(), nullptr, -1, {}, true, 2, cache_test::ChecksumOf(files));
  request->Retain();
  request->WaitUntilDone();
  EXPECT_TRUE(request->GetErrorText().Empty()) << request->GetErrorText().CStr();
  EXPECT_TRUE(request->IsStoredInCache());
  // The archive went to the cache whole; of its bytes, the request kept
  // only those before its reader took over.
  EXPECT_TRUE(IsCached(url, 2));
  EXPECT_GT(request->GetSize(), 0);
  EXPECT_LT(static_cast<size_t>(request->GetSize()), archive.size() / 8);
  request->Release();
  std::ifstream stones(GetCachedEntryFolder(url, 2) + "/" + CacheFileNameOf("garden/stones"), std::ios::binary);
  const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(stones)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(stored == big);
}

TEST_F(BundleDownloadTest, AChecksumThatDiffersGivesAnErrorAndNothingCached) {
  const std::vector<BundleContainedFile> files = GardenFiles();
  Serve("/garden.pack", bundle_test::WriteArchive(files, BundleWriteOptions{true, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  ActiveCache();
  bundle_test::ReportCapture reports;
  BundleDownloadRequest* request = LoadGarden(url, 1, cache_test::ChecksumOf(files) ^ 1u, false);
  EXPECT_NE(request->GetErrorText().View().find("checksum"), std::string_view::npos)
      << request->GetErrorText().CStr();
  EXPECT_FALSE(request->CheckNoError());
  // Into the cache first, then once more into memory; both refused.
  EXPECT_EQ(request->GetDownloadCount(), 2);
  request->Release();
  EXPECT_FALSE(IsCached(url, 1));
  EXPECT_FALSE(AnyGardenFileOpen());
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
}

TEST_F(BundleDownloadTest, ADamagedCacheEntryIsDroppedAndDownloadedAgain) {
  const std::vector<BundleContainedFile> files = GardenFiles();
  Serve("/garden.pack", bundle_test::WriteArchive(files, BundleWriteOptions{true, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  const uint32_t checksum = cache_test::ChecksumOf(files);
  ActiveCache();
  LoadGarden(url, 0, checksum, true)->Release();
  const std::string entry = GetCachedEntryFolder(url, 0);
  {
    std::fstream plants(entry + "/" + CacheFileNameOf("garden/plants"), std::ios::in | std::ios::out | std::ios::binary);
    plants.seekp(40);
    plants.put('\x7F');
  }
  BundleDownloadRequest* request = LoadGarden(url, 0, checksum, true);
  EXPECT_EQ(request->GetDownloadCount(), 1);
  request->Release();
  EXPECT_EQ(server_.RequestCount(), 2);
  EXPECT_TRUE(IsCached(url, 0));
}

TEST_F(BundleDownloadTest, ACacheWithoutRoomGivesAMemoryOnlyBundle) {
  Serve("/garden.pack", bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{true, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  GetDiskCacheManager().SetActiveCache("Tiny", 100, false);
  ActiveCache();
  BundleDownloadRequest* request = LoadGarden(url, 0, 0, true);
  EXPECT_FALSE(request->IsFromCache());
  request->Release();
  EXPECT_FALSE(IsCached(url, 0));
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
}

TEST_F(BundleDownloadTest, WithoutStoringDownloadsTheBundleComesFromMemory) {
  Serve("/garden.pack", bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{false, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  ActiveCache();
  GetDiskCacheManager().SetStoreDownloads(false);
  BundleDownloadRequest* request = LoadGarden(url, 0, 0, true);
  EXPECT_FALSE(request->IsFromCache());
  request->Release();
  EXPECT_FALSE(IsCached(url, 0));
}

TEST_F(BundleDownloadTest, AMissingBundleIsAnErrorWithItsStatus) {
  ActiveCache();
  BundleDownloadRequest* request = LoadGarden(server_.Url("/nothing.pack"), 0, 0, false);
  EXPECT_STREQ(request->GetErrorText().CStr(), "404 Not Found");
  request->Release();
}

TEST_F(BundleDownloadTest, ANewDownloadReplacesTheEntryUnlessItIsInUse) {
  const std::vector<BundleContainedFile> files = GardenFiles();
  Serve("/garden.pack", bundle_test::WriteArchive(files, BundleWriteOptions{true, 3, 1, 1}));
  const std::string url = server_.Url("/garden.pack");
  ActiveCache();
  LoadGarden(url, 0, 0, true)->Release();
  const std::string entry = GetCachedEntryFolder(url, 0);
  // The same URL and version written again (a cache-stored web request):
  // the entry is replaced.
  WebRequest* again = WebRequest::Create(url.c_str(), nullptr, -1, {}, true, 0, 0);
  again->Retain();
  again->WaitUntilDone();
  EXPECT_TRUE(again->GetErrorText().Empty()) << again->GetErrorText().CStr();
  EXPECT_TRUE(again->IsStoredInCache());
  again->Release();
  EXPECT_TRUE(IsCached(url, 0));
  EXPECT_EQ(ActiveCache().CopyIndex().size(), 1u);
  // With the entry's bundle loaded, a new download cannot replace it.
  BundleDownloadRequest* loaded = BundleDownloadRequest::Create(url.c_str(), 0, 0);
  BundleAsset* bundle = loaded->GetBundle();
  ASSERT_NE(bundle, nullptr);
  WebRequest* blocked = WebRequest::Create(url.c_str(), nullptr, -1, {}, true, 0, 0);
  blocked->Retain();
  blocked->WaitUntilDone();
  EXPECT_NE(blocked->GetErrorText().View().find("in use"), std::string_view::npos) << blocked->GetErrorText().CStr();
  blocked->Release();
  UnloadBundleFiles(bundle, true);
  loaded->Release();
  EXPECT_TRUE(IsCached(url, 0));
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
}

TEST_F(BundleDownloadTest, AnAbortedDownloadLeavesNoTemporaryFolder) {
  Route route;
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{false, 3, 1, 1});
  route.body.assign(archive.begin(), archive.end());
  route.cutAfter = static_cast<long>(archive.size() / 2);
  route.stall = true;
  server_.SetRoute("/slow.pack", route);
  ActiveCache();
  WebRequest* request = WebRequest::Create(server_.Url("/slow.pack").c_str(), nullptr, -1, {}, true, 0, 0);
  request->Retain();
  while (request->GetSizeNoWait() < route.cutAfter) std::this_thread::yield();
  request->Abort();
  request->WaitUntilDone();
  EXPECT_STREQ(request->GetErrorText().CStr(), kWebAbortedText);
  request->Release();
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
  EXPECT_FALSE(IsCached(server_.Url("/slow.pack"), 0));
}

TEST_F(BundleDownloadTest, APlantedEntryWithClimbingNamesIsNotCached) {
  const std::string url = server_.Url("/planted.pack");
  DiskCache& cache = ActiveCache();
  const std::string entry = cache.GetFolder(cache.MakeEntryName(url, 0), true);
  std::ofstream(entry + "/" + kCacheInfoFileName) << "-1\n1700000000\n1\n../../../outside\n";
  EXPECT_FALSE(IsCached(url, 0));
  Serve("/planted.pack", bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{true, 3, 1, 1}));
  BundleDownloadRequest* request = LoadGarden(url, 0, 0, true);
  EXPECT_EQ(request->GetDownloadCount(), 1);
  request->Release();
  EXPECT_TRUE(IsCached(url, 0));
}

// A server that answers with an error status or a redirect without a
// Location (which is not followed), its body a complete and valid bundle:
// the request fails with the status, and neither the cache nor a bundle
// takes the body.
struct ErrorAnswer {
  int status;
  const char* reason;
  bool compressed;
};

class ErrorAnswers : public BundleDownloadTest, public ::testing::WithParamInterface<ErrorAnswer> {};

TEST_P(ErrorAnswers, NeverEnterTheCacheEvenWithAWholeBundleAsBody) {
  const ErrorAnswer answer = GetParam();
  const std::vector<BundleContainedFile> files = GardenFiles();
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(files, BundleWriteOptions{answer.compressed, 3, 1, 1});
  server_.SetRoute("/garden.pack", Route{answer.status, answer.reason, {{"Content-Type", "application/octet-stream"}},
                                         std::string(archive.begin(), archive.end())});
  const std::string url = server_.Url("/garden.pack");
  const std::string expected = std::to_string(answer.status) + " " + answer.reason;
  ActiveCache();

  BundleDownloadRequest* first = LoadGarden(url, 3, cache_test::ChecksumOf(files), false);
  EXPECT_EQ(first->GetErrorText().View(), expected);
  EXPECT_FALSE(first->CheckNoError());
  first->Release();
  EXPECT_FALSE(IsCached(url, 3));
  EXPECT_TRUE(ActiveCache().CopyIndex().empty());
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
  EXPECT_FALSE(AnyGardenFileOpen());
  EXPECT_EQ(server_.RequestCount(), 1);

  // The next request asks the server again instead of trusting a cache.
  BundleDownloadRequest* second = LoadGarden(url, 3, cache_test::ChecksumOf(files), false);
  EXPECT_EQ(second->GetErrorText().View(), expected);
  second->Release();
  EXPECT_EQ(server_.RequestCount(), 2);
  EXPECT_FALSE(IsCached(url, 3));

  // A web request that stores into the cache keeps the body for its caller
  // but reads no archive from it.
  WebRequest* plain = WebRequest::Create(url.c_str(), nullptr, -1, {}, true, 3, 0);
  plain->Retain();
  plain->WaitUntilDone();
  EXPECT_EQ(plain->GetErrorText().View(), expected);
  EXPECT_EQ(plain->GetArchiveReader(), nullptr);
  EXPECT_EQ(static_cast<size_t>(plain->GetSize()), archive.size());
  {
    bundle_test::ReportCapture reports;
    EXPECT_EQ(CreateBundleFromRequest(plain), nullptr);
  }
  plain->Release();
  EXPECT_FALSE(IsCached(url, 3));
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorAnswers,
                         ::testing::Values(ErrorAnswer{300, "Multiple Choices", true},
                                           ErrorAnswer{302, "Found", false},
                                           ErrorAnswer{307, "Temporary Redirect", true},
                                           ErrorAnswer{404, "Not Found", true}, ErrorAnswer{404, "Not Found", false},
                                           ErrorAnswer{500, "Internal Server Error", true},
                                           ErrorAnswer{500, "Internal Server Error", false}),
                         [](const ::testing::TestParamInfo<ErrorAnswer>& info) {
                           return "Status" + std::to_string(info.param.status) +
                                  (info.param.compressed ? "Compressed" : "Plain");
                         });

// The connection is reset halfway through a download into the cache: the
// request fails with the transfer's error, no entry is written (not even a
// temporary one is left), and the next request downloads again.
TEST_F(BundleDownloadTest, AConnectionResetMidwayLeavesNoEntryAndTheNextRequestDownloadsAgain) {
  const std::vector<BundleContainedFile> files = GardenFiles();
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(files, BundleWriteOptions{false, 3, 1, 1});
  Route broken;
  broken.body.assign(archive.begin(), archive.end());
  broken.cutAfter = static_cast<long>(archive.size() / 2);
  broken.reset = true;
  server_.SetRoute("/garden.pack", broken);
  const std::string url = server_.Url("/garden.pack");
  const uint32_t checksum = cache_test::ChecksumOf(files);
  ActiveCache();

  BundleDownloadRequest* failed = LoadGarden(url, 2, checksum, false);
  EXPECT_FALSE(failed->GetErrorText().Empty());
  EXPECT_FALSE(failed->CheckNoError());
  failed->Release();
  EXPECT_FALSE(IsCached(url, 2));
  EXPECT_TRUE(ActiveCache().CopyIndex().empty());
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
  EXPECT_FALSE(AnyGardenFileOpen());
  const int afterFailure = server_.RequestCount();
  EXPECT_GE(afterFailure, 1);

  // The server mends: the next request downloads the bundle and caches it.
  Serve("/garden.pack", archive);
  BundleDownloadRequest* mended = LoadGarden(url, 2, checksum, true);
  EXPECT_EQ(mended->GetDownloadCount(), 1);
  mended->Release();
  EXPECT_EQ(server_.RequestCount(), afterFailure + 1);
  EXPECT_TRUE(IsCached(url, 2));
}

// The whole archive arrives, but the transfer still fails (the server
// announced more bytes than it sent, then closed): what arrived is not
// trusted, so nothing enters the cache although it forms a whole bundle.
TEST_F(BundleDownloadTest, AFailedTransferCachesNothingEvenWhenTheWholeArchiveArrived) {
  const std::vector<uint8_t> archive = bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{false, 3, 1, 1});
  Route route;
  route.body.assign(archive.begin(), archive.end());
  route.contentLength = std::to_string(archive.size() + 100);
  server_.SetRoute("/short.pack", route);
  const std::string url = server_.Url("/short.pack");
  ActiveCache();
  WebRequest* request = WebRequest::Create(url.c_str(), nullptr, -1, {}, true, 5, 0);
  request->Retain();
  request->WaitUntilDone();
  EXPECT_FALSE(request->GetErrorText().Empty());
  EXPECT_NE(request->GetResultCode(), 0);
  ASSERT_NE(request->GetArchiveReader(), nullptr);
  EXPECT_TRUE(request->GetArchiveReader()->HasFailed());
  request->Release();
  EXPECT_FALSE(IsCached(url, 5));
  EXPECT_TRUE(ActiveCache().CopyIndex().empty());
  EXPECT_TRUE(fs::is_empty(GetCacheFolder(kCacheTempFolder, true)));
}

TEST_F(BundleDownloadTest, ADownloadThatIsNoArchiveGivesNoBundle) {
  server_.SetRoute("/page.html", Route{200, "OK", {}, "<html>not a bundle</html>"});
  bundle_test::ReportCapture reports;
  WebRequest* request = WebRequest::Create(server_.Url("/page.html").c_str(), nullptr, -1, {}, false, 0, 0);
  request->Retain();
  EXPECT_EQ(CreateBundleFromRequest(request), nullptr);
  EXPECT_EQ(request->GetArchiveReader(), nullptr);
  EXPECT_EQ(reports.Errors().size(), 1u);
  request->Release();
}

// The same answers for a bundle request that keeps its download in memory
// (the cache stores no downloads): the status is the request's error, and
// the body is never made a bundle.
TEST_P(ErrorAnswers, HeldInMemoryAreAnErrorWithTheirStatus) {
  const ErrorAnswer answer = GetParam();
  const std::vector<uint8_t> archive =
      bundle_test::WriteArchive(GardenFiles(), BundleWriteOptions{answer.compressed, 3, 1, 1});
  server_.SetRoute("/garden.pack",
                   Route{answer.status, answer.reason, {}, std::string(archive.begin(), archive.end())});
  ActiveCache();
  GetDiskCacheManager().SetStoreDownloads(false);
  BundleDownloadRequest* request = LoadGarden(server_.Url("/garden.pack"), 3, 0, false);
  EXPECT_EQ(request->GetErrorText().View(), std::to_string(answer.status) + " " + answer.reason);
  request->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_FALSE(AnyGardenFileOpen());
}

// A 2xx answer whose body is no bundle: the bundle request ends with why in
// its error (not only in the log), and the server is asked once, whether
// the download was meant for the cache or for memory.
class NoBundleBodies : public BundleDownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoBundleBodies, FailWithTheReasonAndAskTheServerOnce) {
  server_.SetRoute("/page.pack", Route{200, "OK", {}, "<html>not a bundle</html>"});
  const std::string url = server_.Url("/page.pack");
  ActiveCache();
  GetDiskCacheManager().SetStoreDownloads(GetParam());
  BundleDownloadRequest* request = LoadGarden(url, 1, 0, false);
  EXPECT_NE(request->GetErrorText().View().find("holds no content bundle"), std::string_view::npos)
      << request->GetErrorText().CStr();
  EXPECT_FALSE(request->CheckNoError());
  EXPECT_EQ(request->GetDownloadCount(), 1);
  request->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_FALSE(IsCached(url, 1));
}

INSTANTIATE_TEST_SUITE_P(Stores, NoBundleBodies, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "IntoTheCache" : "IntoMemory";
                         });

// The same archive held in memory (the cache stores no downloads): the
// request's error says the files were refused.
TEST_F(BundleDownloadTest, WithoutStoringAnArchiveOfNoContentFilesFailsWithWhy) {
  const std::vector<BundleContainedFile> files = {{cache_test::kGardenMain, std::vector<uint8_t>(4096, 0)}};
  Serve("/zeros.pack", bundle_test::WriteArchive(files, BundleWriteOptions{false, 3, 1, 1}));
  ActiveCache();
  GetDiskCacheManager().SetStoreDownloads(false);
  bundle_test::ReportCapture reports;
  BundleDownloadRequest* request = LoadGarden(server_.Url("/zeros.pack"), 6, 0, false);
  EXPECT_NE(request->GetErrorText().View().find("cannot be loaded"), std::string_view::npos)
      << request->GetErrorText().CStr();
  EXPECT_FALSE(request->CheckNoError());
  request->Release();
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_FALSE(AnyGardenFileOpen());
}

// A sound archive whose files are no object-store files: the cache takes
// it, but it cannot load. The entry is removed (one log line), the request
// fails without asking the server again, and the next request downloads
// it anew instead of finding a cached entry that never loads.
TEST_F(BundleDownloadTest, AnEntryThatCannotLoadIsRemovedAndTheRequestFails) {
  const std::vector<BundleContainedFile> files = {{cache_test::kGardenMain, std::vector<uint8_t>(4096, 0)},
                                                  {"garden/plants", std::vector<uint8_t>(300, 0x5A)}};
  Serve("/zeros.pack", bundle_test::WriteArchive(files, BundleWriteOptions{true, 3, 1, 1}));
  const std::string url = server_.Url("/zeros.pack");
  ActiveCache();
  for (int round = 1; round <= 2; ++round) {
    BundleDownloadRequest* request = LoadGarden(url, 6, 0, false);
    EXPECT_NE(request->GetErrorText().View().find("cannot be loaded"), std::string_view::npos)
        << request->GetErrorText().CStr();
    EXPECT_EQ(request->GetDownloadCount(), 1);
    request->Release();
    EXPECT_EQ(server_.RequestCount(), round);
    EXPECT_FALSE(IsCached(url, 6));
    EXPECT_TRUE(ActiveCache().CopyIndex().empty());
    EXPECT_FALSE(AnyGardenFileOpen());
  }
}

}  // namespace
}  // namespace orrery::bundle_download_tests
