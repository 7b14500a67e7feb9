// The web and disk-cache bindings, called from the test assembly's
// WebBindingTests (tests/script/managed/WebBindingTests.cs) against a
// loopback server of the test's own and a disk cache in the test's own
// temporary folder: plain requests (GET and POST with headers, a server
// error, bytes that are no UTF-8, a body that is no bundle), what scripts
// may get wrong (refused URLs and headers, null header entries, an
// unfinished or disposed request), the blocking fetch, and the cache's
// settings, entries and folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/web/LoopbackHttpServer.h"
#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::web_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;
using web_test::LoopbackHttpServer;
using web_test::Route;
namespace fs = std::filesystem;

constexpr const char* kTests = "WebBindingTests";

std::string& UserCacheFolder() {
  static std::string folder;
  return folder;
}

class WebBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             kWebProxyVariable})
      ::unsetenv(name);
    folder_ = fs::temp_directory_path() / ("orrery-webbind-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    UserCacheFolder() = (folder_ / "user-cache").string();
    DiskCacheServices services;
    services.userCacheFolder = [] { return LabeledString(UserCacheFolder()); };
    services.applicationIdentity = [](LabeledString& company, LabeledString& product) {
      company = "Lantern Works";
      product = "Quarry Walk";
      return true;
    };
    SetDiskCacheServices(services);
    ASSERT_TRUE(server_.IsListening());
    Route lamp(200, "OK", {{"X-Served", "quarry"}}, "Lamp oil");
    server_.SetRoute("/lamp", lamp);
    server_.SetRoute("/echo", Route(200, "OK", {}, "posted"));
    server_.SetRoute("/missing", Route(404, "Not Found", {}, "no such lamp"));
    server_.SetRoute("/broken", Route(200, "OK", {}, std::string("A\xff\0B\xe2\x82", 6)));
    Route stall(200, "OK", {}, "never");
    stall.stall = true;
    stall.cutAfter = 0;
    server_.SetRoute("/stall", stall);
  }
  void TearDown() override {
    server_.Stop();
    RunQueuedMainThreadReleases();
    DestroyDiskCacheManager();
    SetDiskCacheServices(DiskCacheServices{});
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  std::string Call(const char* method, std::vector<std::string> texts = {}) {
    std::vector<void*> arguments;
    for (const std::string& text : texts) arguments.push_back(NewScriptStringOrEmpty(text.c_str()));
    return TextOf(CallTestStatic(kTests, method, std::move(arguments)));
  }
  std::string Url(const char* path) { return server_.Url(path); }

  fs::path folder_;
  LoopbackHttpServer server_;
};

TEST_F(WebBindings, AGetAnswersItsBodyAsTextAndBytesWithTheServersHeaders) {
  EXPECT_EQ(Call("Get", {Url("/lamp")}), "error=none size=8 received=8 progress=1 text=Lamp oil bytes=8 served=True");
  const std::vector<web_test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(WebBindings, APostSendsItsBytesAndHeaderPairsButNotAnOddLastName) {
  EXPECT_EQ(Call("Post", {Url("/echo")}), "error=none size=6 received=6 progress=1 upload=1 text=posted");
  const std::vector<web_test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, std::string("\x01\x02\x00\xff\x07", 5));
  EXPECT_NE(requests[0].headers.find("X-Lamp: oil"), std::string::npos) << requests[0].headers;
  EXPECT_EQ(requests[0].headers.find("X-Odd"), std::string::npos) << requests[0].headers;
}

TEST_F(WebBindings, HeadersNeedPostDataAndAnEmptyArrayMakesAGetWithHeaders) {
  EXPECT_EQ(Call("HeadersWithoutData", {Url("/echo")}),
            "refused True:True empty post error=none size=6 received=6 progress=1");
  const std::vector<web_test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_NE(requests[0].headers.find("X-Lamp: oil"), std::string::npos) << requests[0].headers;
}

TEST_F(WebBindings, AServerErrorIsTheRequestsErrorNotAnException) {
  const std::string text = Call("NotFound", {Url("/missing")});
  EXPECT_NE(text.find("404"), std::string::npos) << text;
  EXPECT_EQ(text.find("error=none"), std::string::npos) << text;
}

TEST_F(WebBindings, BytesThatAreNoUtf8BecomeReplacementCharactersAndKeepTheirNul) {
  EXPECT_EQ(Call("BrokenText", {Url("/broken")}), "41,FFFD,0,42,FFFD");
}

TEST_F(WebBindings, RefusedUrlsAndHeadersNeverReachTheServer) {
  EXPECT_EQ(Call("Refused", {Url("/lamp")}),
            "True:True|True:True|True:True|True:True|True:True|True:True|header True:True|name True:True|"
            "null value ArgumentException|null name ArgumentException");
  EXPECT_EQ(server_.RequestCount(), 0);
}

TEST_F(WebBindings, AnUnfinishedRequestRefusesItsBodyAndADisposedOneEverything) {
  EXPECT_EQ(Call("Unfinished", {Url("/stall")}),
            "done=False text=InvalidOperationException bytes=InvalidOperationException "
            "bundle=InvalidOperationException priority=ArgumentException,4 "
            "disposed=NullReferenceException,NullReferenceException");
}

TEST_F(WebBindings, APlainBodyThatIsNoBundleGivesNoBundle) {
  EXPECT_EQ(Call("NoBundle", {Url("/lamp")}), "bundle=null");
}

TEST_F(WebBindings, TheBlockingFetchAnswersTextOrThrowsWithTheReason) {
  EXPECT_EQ(Call("FetchNow", {Url("/lamp"), Url("/missing")}),
            "Lamp oil missing=InvalidOperationException refused=InvalidOperationException");
}

// The blocking fetch holds the script's thread only until the request's
// deadline (a server trickling its text for a minute), and takes no text
// larger than a text's body limit.
TEST_F(WebBindings, TheBlockingFetchEndsAtItsDeadlineAndRefusesAnOversizedText) {
  Route trickle(200, "OK", {}, std::string(1200, 'o'));
  trickle.trickleMilliseconds = 50;
  server_.SetRoute("/trickle", trickle);
  server_.SetRoute("/tome", Route(200, "OK", {}, std::string(kWebTextBodyLimit + 1, 't')));
  server_.SetRoute("/note", Route(200, "OK", {}, std::string(1000, 'n')));
  SetWebTimeoutSeconds(1);
  EXPECT_EQ(Call("FetchOnly", {Url("/trickle")}), "InvalidOperationException");
  SetWebTimeoutSeconds(kWebDefaultTimeoutSeconds);
  EXPECT_EQ(Call("FetchOnly", {Url("/tome")}), "InvalidOperationException");
  EXPECT_EQ(Call("FetchOnly", {Url("/note")}), "length=1000");
}

TEST_F(WebBindings, CacheSettingsRefuseNegativeSizesAndCapTheExpiration) {
  GetDiskCacheManager().GetActiveCache()->WaitForScan();
  EXPECT_EQ(Call("CacheSettings"),
            "negative kept True|max 1000 free 1000 occupied 0|expiration 12960000|expiration 3600|"
            "enabled True,False|ready True");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("negative").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("12960000").size(), 1u);
}

TEST_F(WebBindings, CacheEntriesAreFoundByUrlAndVersionAndFoldersDeletedOnlyByTheirName) {
  const std::string url = "http://127.0.0.1:9/quarry.bundle";
  DiskCache* cache = GetDiskCacheManager().GetActiveCache();
  cache->WaitForScan();
  const std::string entry = GetCachedEntryFolder(url, 3);
  ASSERT_FALSE(entry.empty());
  fs::create_directories(entry);
  std::ofstream(entry + "/" + CacheFileNameOf("assets/lamps")) << "lamps";
  ASSERT_GT(WriteEntryInfoFile(entry, {"assets/lamps"}, CacheNow()), 0u);
  const std::string name = cache->GetName();
  EXPECT_EQ(Call("CacheEntries", {url}), "cached True,False,False|marked True,False|folders " + name +
                                             ":True:12960000|delete bad False,False,False,False,False");
  EXPECT_TRUE(fs::exists(entry));

  // A folder of another content with a file in use stays; once released,
  // it goes, and the active one is cleared by its name.
  const std::string other = GetCacheRoot() + "/Other-Content";
  fs::create_directories(other + "/entry");
  void* held = HoldCacheFile(other + "/entry/file");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Call("CacheDelete", {"Other-Content"}), "deleted False");
  EXPECT_TRUE(fs::exists(other + "/entry/file"));
  ReleaseCacheFile(held);
  EXPECT_EQ(Call("CacheDelete", {"Other-Content"}), "deleted True");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(Call("CacheDelete", {name}), "deleted True");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(GetCacheRoot()));
  EXPECT_EQ(Call("CacheClean"), "cleaned True");
}

}  // namespace
}  // namespace orrery::web_binding_runtime_tests

namespace orrery::web_binding_runtime_tests {
namespace {

using test::ScriptTestWorld;

// A behaviour's coroutines that yield requests: resumed in a frame after
// the request is done, at once for a disposed one, and never again once
// stopped or their entity is gone (the request's wait ends with them).
class WebCoroutines : public WebBindings {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    WebBindings::SetUp();
    entity_ = ScriptTestWorld::MakeEntity("Downloads");
    downloads_ = ScriptTestWorld::AddBehaviour(entity_, "Downloads");
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    if (entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
    WebBindings::TearDown();
  }
  void Aim(const char* path) { CallTestStatic("Downloads", "Aim", {NewScriptStringOrEmpty(Url(path).c_str())}); }
  // Frames until the behaviour records something (the transfer runs on its
  // own thread; each frame looks at it once).
  std::string FramesUntilRecorded() {
    std::string recorded;
    for (int frame = 0; frame < 100000 && recorded.empty(); ++frame) {
      ScriptTestWorld::Frame();
      recorded = ScriptTestWorld::Take();
    }
    return recorded;
  }

  EntityObject* entity_ = nullptr;
  ScriptBehaviourComponent* downloads_ = nullptr;
};

TEST_F(WebCoroutines, AYieldedRequestResumesTheCoroutineOnceDone) {
  // The reply waits for the gate, so the request cannot be done before the
  // behaviour looks at it, however the threads are scheduled.
  Route lamp(200, "OK", {}, "Lamp oil");
  lamp.gate = std::make_shared<std::atomic<bool>>(false);
  server_.SetRoute("/gated-lamp", lamp);
  Aim("/gated-lamp");
  ScriptTestWorld::CallOn(downloads_, "StartWait");
  EXPECT_EQ(ScriptTestWorld::Take(), "Wait.started False");
  lamp.gate->store(true);
  EXPECT_EQ(FramesUntilRecorded(), "Wait.resumed True Lamp oil");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(WebCoroutines, ADisposedRequestResumesInTheNextFrame) {
  Aim("/stall");
  ScriptTestWorld::CallOn(downloads_, "StartWaitDisposed");
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "WaitDisposed.resumed");
}

TEST_F(WebCoroutines, AStoppedOrDestroyedWaiterNeverResumes) {
  Aim("/stall");
  ScriptTestWorld::CallOn(downloads_, "StartWait");
  ScriptTestWorld::CallOn(downloads_, "StopEverything");
  ScriptTestWorld::Frames(3);
  ScriptTestWorld::CallOn(downloads_, "StartWait");
  ScriptTestWorld::Frames(3);
  ScriptTestWorld::Destroy(entity_);
  entity_ = nullptr;
  // The server lets the stalled transfers go; their requests end with an
  // error, and nothing waits for them any more.
  server_.Stop();
  ScriptTestWorld::Frames(5);
  EXPECT_EQ(ScriptTestWorld::Take(), "Wait.started False|Wait.started False");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

}  // namespace
}  // namespace orrery::web_binding_runtime_tests
