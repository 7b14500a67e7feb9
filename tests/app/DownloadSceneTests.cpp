// Downloads in the player: a scene whose behaviour (data/scripts/
// DownloadVisitor.cs) asks the test's loopback server for a bundle through
// the disk cache, waits for it in a coroutine and loads an asset from it,
// makes a bundle from a plain request's body, sees a missing bundle fail
// and fetches a text. The player runs twice with one per-user cache folder:
// the second run finds the bundle in the cache and never asks the server
// for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PlayerProcess.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/web/LoopbackHttpServer.h"
#include "objectstore/web/WebNames.h"

namespace orrery {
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

  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(ORRERY_TEST_DOWNLOAD_SCENE, data);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  test::WriteText(data + "/server-address.txt", server.Url(""));

  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  // The loopback server is reached directly, whatever proxy the machine
  // names.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                           kWebProxyVariable})
    test::SetVariable(environment, name, "");
  test::SetVariable(environment, "no_proxy", "*");
  test::SetVariable(environment, "NO_PROXY", "*");

  const char* const common[] = {
      "DownloadVisitor: through the cache: done True, error none, bundle 'quarry', lantern 'Lantern'",
      "DownloadVisitor: cached after: True, another version False",
      "DownloadVisitor: a missing bundle: error True, bundle none",
      "DownloadVisitor: greeting 'Hello from the quarry'",
      "DownloadVisitor: done, quitting",
  };
  const std::string fromPlain = "DownloadVisitor: from a plain request: " + std::to_string(lzmaBundle.size()) +
                                " bytes, bundle 'quarry-lzma', lantern 'Lantern'";
  for (int run = 0; run < 2; ++run) {
    const std::string logPath = copy.Root() + "/player-" + std::to_string(run) + ".log";
    RunningPlayer player({copy.Program(), "-log-file", logPath, "-no-window"}, environment, copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    const std::string log = ReadWholeFile(logPath);
    const std::string before = run == 0 ? "DownloadVisitor: cached before: False, cache enabled True"
                                        : "DownloadVisitor: cached before: True, cache enabled True";
    EXPECT_TRUE(test::Contains(log, before)) << "run " << run << "\n" << log;
    for (const char* line : common) EXPECT_TRUE(test::Contains(log, line)) << "run " << run << ": " << line << "\n" << log;
    EXPECT_TRUE(test::Contains(log, fromPlain)) << "run " << run << "\n" << log;
    EXPECT_FALSE(test::Contains(log, "Exception")) << log;
    // The cached bundle was asked of the server once, in the first run;
    // the plain request goes to the server each time.
    EXPECT_EQ(RequestsFor(server, "/bundles/quarry.bundle"), 1) << "run " << run;
    EXPECT_EQ(RequestsFor(server, "/bundles/quarry-lzma.bundle"), run + 1);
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
}  // namespace orrery
