// Downloads in the player: a scene whose behaviour (data/scripts/
// DownloadVisitor.cs) asks the test's loopback server for a bundle through
// the disk cache, waits for it in a coroutine and loads an asset from it,
// makes a bundle from a plain request's body, sees a missing bundle fail
// and fetches a text, then meets a server error whose body is a valid
// bundle, answers that hold no bundle (a redirect without a Location, a
// page, a sound archive of files that are no content files), a download
// reset halfway and damaged bundles through every entry a script has
// (file, bytes, plain and cached downloads), each refused and none cached.
// The script's first act is the request through the cache. The player runs
// twice with one per-user cache folder: the second run finds the bundle in
// the cache and never asks the server for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "PlayerProcess.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/web/LoopbackHttpServer.h"
#include "objectstore/web/WebNames.h"

namespace orrery::download_scene_tests {
namespace {

using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
using web_test::LoopbackHttpServer;
using web_test::Route;
namespace fs = std::filesystem;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutWord(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t WordAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Damaged forms of the test's bundles (the plain one of version 3 with one
// level, the LZMA one of version 2 with two): the header's words after the
// 43-byte prefix and its level records, and the file table at headerSize.
std::vector<std::pair<std::string, std::string>> DamagedForms(const std::string& plain, const std::string& lzma) {
  constexpr size_t kPrefix = 43;
  std::vector<std::pair<std::string, std::string>> forms;
  const size_t plainLevels = WordAt(plain, kPrefix - 4);
  const size_t plainTotalAt = kPrefix + 8 * plainLevels;
  const size_t plainHeader = WordAt(plain, 31);
  std::string totalZero = plain;
  PutWord(totalZero, plainTotalAt, 0);
  forms.emplace_back("total-size-zero", totalZero);
  std::string tablePast = plain;
  PutWord(tablePast, plainTotalAt + 4, 0x7FFFFFF0u);
  forms.emplace_back("table-size-past-the-end", tablePast);
  std::string levelPast = plain;
  PutWord(levelPast, kPrefix + 4, static_cast<uint32_t>(plain.size()));
  forms.emplace_back("level-past-the-end", levelPast);
  std::string offsetPast = plain;
  const size_t firstName = plainHeader + 4;
  PutWord(offsetPast, firstName + std::strlen(plain.c_str() + firstName) + 1, static_cast<uint32_t>(plain.size()));
  forms.emplace_back("file-offset-past-the-end", offsetPast);
  std::string huge = lzma;
  huge[WordAt(lzma, 31) + 9] = 0x10;  // bit 36 of the stream's decoded size
  forms.emplace_back("stream-size-64-gib-more", huge);
  return forms;
}

// The plain bundle with every byte after its file table zeroed: the
// archive's header and table stay sound, its files hold no content.
std::string ZeroedFiles(const std::string& plain) {
  const size_t table = WordAt(plain, 31);
  const uint32_t count = WordAt(plain, table);
  size_t at = table + 4;
  for (uint32_t i = 0; i < count && at < plain.size(); ++i) at += std::strlen(plain.c_str() + at) + 1 + 8;
  std::string zeroed = plain;
  for (size_t i = at; i < zeroed.size(); ++i) zeroed[i] = '\0';
  return zeroed;
}

int RequestsFor(LoopbackHttpServer& server, const std::string& path) {
  int count = 0;
  for (const web_test::RecordedRequest& request : server.Requests())
    if (request.path == path) ++count;
  return count;
}

TEST(DownloadedContent, AScriptDownloadsABundleThroughTheCacheAndTheNextRunReadsItFromThere) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.IsListening());
  const std::string plainBundle = FileBytes(ORRERY_TEST_PLAIN_BUNDLE);
  const std::string lzmaBundle = FileBytes(ORRERY_TEST_LZMA_BUNDLE);
  ASSERT_FALSE(plainBundle.empty());
  server.SetRoute("/bundles/quarry.bundle", Route(200, "OK", {{"Content-Type", "application/octet-stream"}}, plainBundle));
  Route chunked(200, "OK", {}, lzmaBundle);
  chunked.chunked = true;
  server.SetRoute("/bundles/quarry-lzma.bundle", chunked);
  server.SetRoute("/bundles/none.bundle", Route(404, "Not Found", {}, "no such bundle"));
  server.SetRoute("/greeting", Route(200, "OK", {{"Content-Type", "text/plain"}}, "Hello from the quarry"));
  // A server error whose body is the whole valid bundle, and a download
  // reset halfway.
  server.SetRoute("/bundles/error.bundle", Route(500, "Internal Server Error", {}, plainBundle));
  Route reset(200, "OK", {}, plainBundle);
  reset.cutAfter = static_cast<long>(plainBundle.size() / 2);
  reset.reset = true;
  server.SetRoute("/bundles/reset.bundle", reset);
  // Answers that hold no bundle: a redirect without a Location whose body
  // is the whole bundle, a page, and the plain bundle with its files'
  // bytes zeroed (a sound archive of files that are no content files).
  server.SetRoute("/bundles/redirect.bundle", Route(300, "Multiple Choices", {}, plainBundle));
  server.SetRoute("/bundles/page.bundle", Route(200, "OK", {{"Content-Type", "text/html"}}, "<html>no bundle</html>"));
  server.SetRoute("/bundles/unloadable.bundle", Route(200, "OK", {}, ZeroedFiles(plainBundle)));

  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(ORRERY_TEST_DOWNLOAD_SCENE, data);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  test::WriteText(data + "/server-address.txt", server.Url(""));
  // Damaged forms of the two bundles, each in the data folder (for the
  // file and bytes entries) and on the server (for the downloads).
  const std::vector<std::pair<std::string, std::string>> damaged = DamagedForms(plainBundle, lzmaBundle);
  std::string formList;
  fs::create_directories(data + "/damaged");
  for (const auto& [form, bytes] : damaged) {
    test::WriteText(data + "/damaged/" + form + ".bundle", bytes);
    server.SetRoute("/damaged/" + form + ".bundle", Route(200, "OK", {}, bytes));
    formList += form + "\n";
  }
  test::WriteText(data + "/damaged-forms.txt", formList);

  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  // The loopback server is reached directly, whatever proxy the machine
  // names.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                           kWebProxyVariable})
    test::SetVariable(environment, name, "");
  test::SetVariable(environment, "no_proxy", "*");
  test::SetVariable(environment, "NO_PROXY", "*");

  std::vector<std::string> common = {
      "DownloadVisitor: through the cache: done True, error none, bundle 'quarry', lantern 'Lantern'",
      "DownloadVisitor: cached after: True, another version False, cache enabled True",
      "DownloadVisitor: refused redirect: error True, bundle none, in cache False (300 Multiple Choices)",
      "DownloadVisitor: refused page: error True, bundle none, in cache False (The download ",
      "DownloadVisitor: refused unloadable: error True, bundle none, in cache False (The bundle ",
      "DownloadVisitor: a missing bundle: error True, bundle none",
      "DownloadVisitor: greeting 'Hello from the quarry'",
      "DownloadVisitor: an error answer: error '500 Internal Server Error', bundle none, in cache False",
      "DownloadVisitor: a reset download: error True, bundle none, in cache False",
      "DownloadVisitor: done, quitting",
  };
  for (const auto& [form, bytes] : damaged) {
    common.push_back("DownloadVisitor: damaged " + form +
                     ": file none, bytes none, download none error True, cached none error True, in cache False");
  }
  const std::string fromPlain = "DownloadVisitor: from a plain request: " + std::to_string(lzmaBundle.size()) +
                                " bytes, bundle 'quarry-lzma', lantern 'Lantern'";
  for (int run = 0; run < 2; ++run) {
    const std::string logPath = copy.Root() + "/player-" + std::to_string(run) + ".log";
    RunningPlayer player({copy.Program(), "-log-file", logPath, "-no-window"}, environment, copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    const std::string log = ReadWholeFile(logPath);
    // The first run downloads the bundle into the cache, the second loads
    // it from there (the script asked the cache nothing before).
    const std::string cachedDownload = "Downloading the bundle " + server.Url("/bundles/quarry.bundle") + "\n";
    EXPECT_EQ(test::Contains(log, cachedDownload), run == 0) << "run " << run << "\n" << log;
    const std::string fromCache = "Loading the bundle " + server.Url("/bundles/quarry.bundle") + " from the disk cache";
    EXPECT_EQ(test::Contains(log, fromCache), run == 0) << log;
    // The unloadable entry left the cache as soon as it failed to load.
    EXPECT_TRUE(test::Contains(log, "The cached bundle " + server.Url("/bundles/unloadable.bundle") +
                                        " cannot be loaded"))
        << log;
    for (const std::string& line : common)
      EXPECT_TRUE(test::Contains(log, line)) << "run " << run << ": " << line << "\n" << log;
    EXPECT_TRUE(test::Contains(log, fromPlain)) << "run " << run << "\n" << log;
    EXPECT_FALSE(test::Contains(log, "Exception")) << log;
    // The cached bundle was asked of the server once, in the first run;
    // the plain request goes to the server each time.
    EXPECT_EQ(RequestsFor(server, "/bundles/quarry.bundle"), 1) << "run " << run;
    EXPECT_EQ(RequestsFor(server, "/bundles/quarry-lzma.bundle"), run + 1);
    // The error answer was never cached: each run asks for it again.
    EXPECT_EQ(RequestsFor(server, "/bundles/error.bundle"), run + 1);
    // Each answer without a bundle is asked for once a run, never twice and
    // never served from the cache.
    for (const char* path : {"/bundles/redirect.bundle", "/bundles/page.bundle", "/bundles/unloadable.bundle"})
      EXPECT_EQ(RequestsFor(server, path), run + 1) << path;
  }
  // The cache lives in the player's per-user cache folder, and the player
  // left no download in progress there: nothing is half written or marked
  // as being written.
  const fs::path root = fs::path(copy.Root()) / "cache" / kCacheVendorFolder / kCacheRootName;
  EXPECT_TRUE(fs::is_directory(root / "Orrery Project-Orrery Download Test")) << root;
  const fs::path temp = root / kCacheTempFolder;
  EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp)) << temp;
  server.Stop();
}

}  // namespace
}  // namespace orrery::download_scene_tests
