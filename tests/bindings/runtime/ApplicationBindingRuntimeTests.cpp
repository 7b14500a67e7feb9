// The application bindings, called from the test assembly's
// ApplicationBindingTests (tests/script/managed/ApplicationBindingTests.cs)
// against the shell's real services: the level list of a build list made
// here, quitting through the input manager's quit request, folders, screen
// captures kept inside the data folder, settings and version texts,
// capture-device access, log lines. Level loads are queued through a
// recording stand-in for the background loader, so that no level file is
// read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/settings/AppSettingsManager.h"
#include "app/levels/BuildListManager.h"
#include "app/input/InputAxisManager.h"
#include "app/levels/LevelLoadState.h"
#include "app/display/ScreenCapture.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/UserFolders.h"
#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/NumberText.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/content/AsyncOperation.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptThreads.h"
#include "bindings/ApplicationHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::application_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;
namespace fs = std::filesystem;

constexpr const char* kTests = "ApplicationBindingTests";

// Runs a static method of the managed test class and returns its result as text. The managed side
// joins several answers into one string, so a single comparison checks them together, order
// included.
std::string Call(const char* method, std::vector<void*> arguments = {}) {
  return TextOf(CallTestStatic(kTests, method, std::move(arguments)));
}

// A load the stand-in queued: not done, a quarter through.
class RecordedLoad final : public AsyncOperation {
 public:
  void Run() override {}
};

// One entry for each queued load, ended by a semicolon. The fixture does not clear it, so a test
// that compares the whole text relies on no load having been queued earlier in the same process.
std::string gQueued;

// Has the signature of the queueContentLoad service and writes down its arguments instead of
// reading a file. Opening "Castle" by name gives "castle.level,assets1,1,0,sync;": file, content
// name, level index, mode and whether the load is synchronous.
AsyncOperation* RecordQueuedLoad(const LabeledString& filePath, const LabeledString& contentName, int32_t levelIndex,
                                 int32_t mode, bool synchronous) {
  gQueued += std::string(filePath.CStr()) + "," + contentName.CStr() + "," + std::to_string(levelIndex) + "," +
             std::to_string(mode) + "," + (synchronous ? "sync" : "async") + ";";
  auto* operation = new RecordedLoad;
  // Nothing here finishes the operation, so scripts keep seeing done=False. A quarter is exact in
  // binary, which lets the tests compare the text "0.25".
  operation->SetProgress(0.25f);
  return operation;
}

// Makes a manager and enters it in the table under the given slot, replacing the slot's former
// entry. The returned pointer lets a test fill in fields; the fixture's teardown does not empty
// the slot, so a test that frees the manager must clear the slot itself.
template <class T>
T* PlaceManager(int32_t slot) {
  T* manager = ProduceObjectOfClass<T>();
  SetManagerByIndex(slot, manager);
  return manager;
}

class ApplicationBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("orrery-appbind-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "data" / "captures");
    SetBaseFolder((folder_ / "data").string());
    // The build list: "Intro" has no file, "Castle" has one.
    buildList_ = PlaceManager<BuildListManager>(kManagerSlotBuildList);
    // levelNames and levelFiles are matched by position, so both must grow in the same order:
    // index 0 is "Intro" with intro.level, index 1 is "Castle" with castle.level.
    buildList_->levelNames.push_back("Intro");
    buildList_->levelNames.push_back("Castle");
    buildList_->levelFiles.push_back("intro.level");
    buildList_->levelFiles.push_back("castle.level");
    WriteFile(folder_ / "data" / "castle.level");
    SetCurrentLevelIndex(0);
    // The current set is read, changed in one entry and written back, so that the other services
    // keep their present functions.
    ApplicationBindingServices services = GetApplicationBindingServices();
    services.queueContentLoad = &RecordQueuedLoad;
    SetApplicationBindingServices(services);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal through it instead of throwing a
    // filesystem error out of the teardown.
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  static void WriteFile(const fs::path& path) {
    FILE* file = std::fopen(path.string().c_str(), "wb");
    // A failed ASSERT returns from this helper only; the caller goes on, with the test already
    // marked as failed.
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  // Compares the flags for equality, so a report that carries a further flag besides the expected
  // one is not counted.
  size_t ReportsWithFlags(const std::string& fragment, ReportFlags flags) const {
    size_t count = 0;
    for (const test::RecordedReport& report : ScriptTestRuntime::ReportsContaining(fragment))
      if (report.flags == flags) ++count;
    return count;
  }

  fs::path folder_;
  BuildListManager* buildList_ = nullptr;
};

TEST_F(ApplicationBindings, TheLevelListAnswersByIndexAndName) {
  EXPECT_EQ(Call("LevelList"),
            "count=2 current=0:Intro exists=False,True,True,False progress=0,1,0 canOpen=True,False,False");
}

TEST_F(ApplicationBindings, LevelsOpenByNameAndIndexAndBadOnesGiveNullWithAnError) {
  // Eight attempts are made: "Castle" and index 1 name the same level and succeed, the other six
  // give null. Each refused attempt leaves one report, which makes the six counted at the end.
  EXPECT_EQ(Call("OpenLevels"),
            "Castle:done=False progress=0.25|1:done=False progress=0.25|Nowhere:null|Intro:null|5:null|-2:null|"
            "null:null|long:null");
  // Replace, synchronous by name; add, in the background by index.
  EXPECT_EQ(gQueued, "castle.level,assets1,1,0,sync;castle.level,assets1,1,1,async;");
  // A name that is not in the list is reported with index -1, whereas "Intro" is found at index 0
  // and refused all the same, since its file does not exist.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("The level 'Nowhere' (index -1) cannot be loaded").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("The level 'Intro' (index 0) cannot be loaded").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("(index 5) cannot be loaded").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("(index -2) cannot be loaded").size(), 1u);
  // The total also covers the null and the overlong name, which have no check of their own above.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be loaded").size(), 6u);
}

TEST_F(ApplicationBindings, AnOperationsEntriesAndAnObjectWithoutOperationRaise) {
  EXPECT_EQ(Call("OperationEntries"),
            "priority=0,7,0 mayFinish=True,False empty=NullReferenceException,NullReferenceException,"
            "NullReferenceException");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kNegativePriorityText).size(), 1u);
}

// An operation whose teardown notes the thread it ran on.
std::atomic<int> gTornDown{0};
// Atomic because the destructor may run on another thread than the test that reads the result.
std::atomic<bool> gTornDownOnMain{false};
class TeardownRecordingLoad final : public AsyncOperation {
 public:
  ~TeardownRecordingLoad() override {
    // The flag is stored before the count goes up, so whoever sees the new count also sees the
    // thread answer that belongs to it.
    gTornDownOnMain = IsMainThread();
    ++gTornDown;
  }
  void Run() override {}
};

TEST_F(ApplicationBindings, AnOperationThatScriptsDroppedIsTornDownOnTheMainThread) {
  // Reset here so that the test also holds when it is repeated within one process.
  gTornDown = 0;
  // Made on a thread of its own, so that no stack of a live thread still
  // points at the operation's script object; scripts hold the only
  // reference.
  std::thread maker([] {
    // Covers the whole life of the thread's script work: it is entered before the script object is
    // made and left when the lambda returns.
    ScriptThreadScope scope;
    ASSERT_NE(NewLoaderOperationObject(new TeardownRecordingLoad), nullptr);
  });
  maker.join();
  // Its finaliser runs on the runtime's finalizer thread and hands the
  // release to the main thread.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("CollectAndFinalize"), "finalized");
  // Still zero after three collections: finalising only queues the release. Deleting the operation
  // there would run its destructor off the main thread.
  EXPECT_EQ(gTornDown.load(), 0);
  // Empties the queue on the calling thread, here the main thread, and the operation's destructor
  // runs within this call.
  RunQueuedMainThreadReleases();
  EXPECT_EQ(gTornDown.load(), 1);
  EXPECT_TRUE(gTornDownOnMain.load());
}

TEST_F(ApplicationBindings, QuitSetsTheQuitRequestAndCancelClearsIt) {
  InputAxisManager* input = PlaceManager<InputAxisManager>(kManagerSlotInputAxes);
  Call("RequestQuit");
  EXPECT_TRUE(input->quitRequested);
  Call("RequestAndCancelQuit");
  EXPECT_FALSE(input->quitRequested);
  // Without the input manager there is nothing to set, and nothing breaks.
  SetManagerByIndex(kManagerSlotInputAxes, nullptr);
  // The slot is cleared before the object is freed, so the table never points at freed memory and
  // the next call finds no manager.
  DestroyObjectAndFree(input);
  Call("RequestQuit");
}

TEST_F(ApplicationBindings, FoldersAreTheDataFolderAndThePerUserFolders) {
  const std::string data = (folder_ / "data").string();
  // Asks for the base folder at each call, so the answer follows the folder that SetUp chose for
  // the current test.
  SetDataFolderProvider([] { return GetBaseFolder(); });
  ::setenv("XDG_DATA_HOME", (folder_ / "share").string().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder_ / "cache").string().c_str(), 1);
  AppSettingsManager* settings = PlaceManager<AppSettingsManager>(kManagerSlotAppSettings);
  // Company and product become the last two parts of the per-user paths, here "Test Works/Orbit"
  // below both the share and the cache folder.
  settings->companyName = "Test Works";
  settings->productName = "Orbit";
  EXPECT_EQ(Call("Folders"), data + "|" + data + "/" + kDataSubfolderName + "|" + (folder_ / "share").string() +
                                 "/Test Works/Orbit|" + (folder_ / "cache").string() + "/Test Works/Orbit");
  // The test never creates this folder itself, so its presence shows that asking for the path also
  // makes it.
  EXPECT_TRUE(fs::is_directory(folder_ / "share" / "Test Works" / "Orbit"));
}

TEST_F(ApplicationBindings, ACaptureNameThatLeavesTheDataFolderRaisesAndNothingIsCaptured) {
  // A name that goes through this link lies inside the data folder as text but leads outside on
  // disk, so comparing path prefixes alone would let it pass.
  fs::create_directory_symlink(fs::temp_directory_path(), folder_ / "data" / "linked-out");
  EXPECT_EQ(Call("CaptureMisuse"),
            "ArgumentException|ArgumentException|ArgumentException|ArgumentException|ArgumentException|"
            "ArgumentException|ArgumentException|ArgumentException");
  EXPECT_FALSE(IsScreenCapturePending());
  EXPECT_EQ(Call("CaptureInside"), "none");
  EXPECT_TRUE(IsScreenCapturePending());
  // The multiplier asked for by CaptureInside is kept with the pending request until the capture
  // is serviced.
  EXPECT_EQ(GetScreenCaptureMultiplier(), 2);
  // Without a graphics device the capture is dropped with its report.
  ServiceScreenCapture();
  EXPECT_FALSE(IsScreenCapturePending());
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.png"));
}

TEST_F(ApplicationBindings, SettingsVersionsAndFixedAnswers) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  buildList_->versionNumber = ParseVersionToBcd("3.1.0");
  // An unsigned int prints as at most eight hexadecimal digits, so 16 characters hold the text and
  // its end.
  char parsed[16];
  char content[16];
  // The expected texts come from the same parser as the engine's answer. The test thus shows that
  // scripts receive that number unchanged, not which digits it has.
  std::snprintf(parsed, sizeof(parsed), "%x", ParseVersionToBcd("2.6.1"));
  std::snprintf(content, sizeof(content), "%x", buildList_->versionNumber);
  EXPECT_EQ(Call("Settings"), std::string("version=") + kObjectStoreVersionText + "|parsed=" + parsed +
                                  "|content=" + content +
                                  "|playing=False|fixed=1,2,''|texts='',''|frameRate=-5|frameRate=30|"
                                  "loader=0,ArgumentException,ArgumentException,0|loader=4|language=15|"
                                  "background=False|screen=0x0");
}

// Without the user's grant up front (the player's command line, a service
// here) a request stays open for the player's permission dialog; content
// that answers its own request with a yes is refused.
bool gUserAllows = false;

TEST_F(ApplicationBindings, CaptureAccessIsTheUsersToGrantNeverTheContents) {
  ApplicationBindingServices services = GetApplicationBindingServices();
  // A lambda without captures fits the plain function entry; it reads the global at each call, so
  // the user's answer can change later without installing the services again.
  services.userAllowsCaptureDevices = [] { return gUserAllows; };
  SetApplicationBindingServices(services);
  GetCaptureAuthorization().Reset();
  GetCaptureAuthorization().ForgetGrants();
  gUserAllows = false;
  // First round, without the user's consent: the request stays open (done=False, requested=1), and
  // the content's own yes is refused with one report.
  EXPECT_EQ(Call("CaptureAccess"),
            "has=False,True|request=done=False progress=0 has=False,False requested=1|self-granted has=False|"
            "again=done=True progress=1");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kContentGrantRefusedText).size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kAuthorizationPendingText).size(), 1u);
  // The user's answer in the dialog finishes it.
  GetCaptureAuthorization().Answer(false);
  gUserAllows = true;
  EXPECT_EQ(Call("CaptureAccess"),
            "has=False,True|request=done=True progress=1 has=True,False requested=0|self-granted has=False|"
            "again=done=True progress=1");
  // Reports are not cleared between the rounds, so the second refusal brings the count to two.
  // Content may not grant itself access even when the user allows the devices.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kContentGrantRefusedText).size(), 2u);
  GetCaptureAuthorization().ForgetGrants();
}

TEST_F(ApplicationBindings, LogLinesCarryTheirKindAndContext) {
  EntityObject* entity = test::ScriptTestWorld::MakeEntity("Context");
  ScriptObject* wrapper = GetOrCreateScriptObject(entity);
  EXPECT_EQ(Call("LogLines", {wrapper}), "ArgumentException");
  const auto plain = ScriptTestRuntime::ReportsContaining("plain line");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].flags, kReportScriptLog);
  // The entity passed as context is recognised by its instance id, which ties the log line to that
  // object.
  EXPECT_EQ(plain[0].instanceId, entity->GetInstanceId());
  EXPECT_EQ(ReportsWithFlags("warning line", kReportScriptWarning), 1u);
  EXPECT_EQ(ReportsWithFlags("error line", kReportScriptError), 1u);
  EXPECT_EQ(ReportsWithFlags("External call: page call", kReportLog), 1u);
  const auto logged = ScriptTestRuntime::ReportsContaining("logged on purpose");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].instanceId, entity->GetInstanceId());
}

TEST_F(ApplicationBindings, ForwardedLogLinesReachTheScriptHandlerWhileEnabled) {
  EXPECT_EQ(Call("ForwardedLines"), "3:first|0:second");
}

TEST_F(ApplicationBindings, ForcedFailuresReportButNeverEndThePlayer) {
  EXPECT_EQ(Call("Failures"), "still running");
  // One report carries the out-of-memory flag, while two contain the text that the player goes on.
  // The returned "still running" shows that control came back to the script after the failures.
  EXPECT_EQ(ReportsWithFlags(kForcedFailureReportText, kReportOutOfMemory), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the player goes on").size(), 2u);
}

}  // namespace
}  // namespace orrery::application_binding_runtime_tests
