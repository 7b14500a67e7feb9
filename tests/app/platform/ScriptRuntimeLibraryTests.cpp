#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/HelperProcess.h"
#include "app/platform/ScriptRuntimeLibrary.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

namespace orrery::script_runtime_library_tests {
namespace {

using test::RunHelperProcess;

struct StarterRecord {
  int calls = 0;
  size_t folderCount = 0;
  std::string configurationPath;
  std::vector<std::string> arguments;
  bool answer = true;
};
StarterRecord gStarter;

bool RecordingStarter(const std::vector<LabeledString>& searchFolders, LabeledString configurationPath,
                      int32_t argumentCount, char** arguments, int32_t) {
  ++gStarter.calls;
  gStarter.folderCount = searchFolders.size();
  gStarter.configurationPath = configurationPath.CStr();
  gStarter.arguments.clear();
  for (int32_t i = 0; i < argumentCount; ++i) gStarter.arguments.emplace_back(arguments[i]);
  return gStarter.answer;
}

bool TableIsEmpty() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  for (int32_t slot = 1; slot <= kScriptRuntimeSlotCount; ++slot)
    if (GetScriptRuntimeSlotAddress(api, slot) != nullptr) return false;
  return api.moduleHandle == nullptr;
}

class ScriptRuntimeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLoaderErrors();
    gStarter = StarterRecord();
    SetScriptRuntimeStarter(RecordingStarter);
  }
  void TearDown() override {
    UnloadRuntimeLibrary();
    SetScriptRuntimeStarter(nullptr);
    ClearLoaderErrors();
  }
  // A runtime folder that holds the runtime's core library (an empty file
  // stands in for it: the recording starter never reads it).
  bool Load(const char* libraryPath) {
    const std::string runtime = data_.Path() + "/Runtime";
    const std::string core = runtime + "/" + kScriptRuntimeAssemblyRootName + "/" + kScriptRuntimeCoreAssemblyPath;
    std::filesystem::create_directories(std::filesystem::path(core).parent_path());
    std::ofstream(core).put('\0');
    return RuntimeLibraryLoader({LabeledString((data_.Path() + "/Scripts").c_str()), LabeledString(runtime.c_str())},
                                LabeledString((runtime + "/etc").c_str()), LabeledString(libraryPath), nullptr, 0);
  }
  std::string RuntimeFolder() const { return data_.Path() + "/Runtime"; }
  test::ScopedTemporaryFolder data_;
};

TEST_F(ScriptRuntimeLibrary, PathsFollowTheDataFolder) {
  ScriptRuntimePaths paths = MakeScriptRuntimePaths(LabeledString("/games/demo-data"));
  ASSERT_EQ(paths.searchFolders.size(), 2u);
  EXPECT_EQ(paths.searchFolders[0], "/games/demo-data/Scripts");
  EXPECT_EQ(paths.searchFolders[1], "/games/demo-data/Runtime");
  EXPECT_EQ(paths.configurationPath, "/games/demo-data/Runtime/etc");
  EXPECT_EQ(paths.libraryPath, "/games/demo-data/Runtime/libmonosgen-2.0.so.1");
}

TEST_F(ScriptRuntimeLibrary, MissingLibraryGivesOneMessageWithThePath) {
  EXPECT_FALSE(Load("/nonexistent/folder/libmonosgen-2.0.so.1"));
  LabeledString errors = GetLoaderErrors();
  EXPECT_NE(errors.Find("/nonexistent/folder/libmonosgen-2.0.so.1"), LabeledString::npos) << errors.CStr();
  EXPECT_NE(errors.Find("No such file"), LabeledString::npos) << errors.CStr();
  EXPECT_EQ(errors.Find(kLoaderErrorSeparator), LabeledString::npos) << "exactly one message";
  EXPECT_EQ(gStarter.calls, 0);
  EXPECT_TRUE(TableIsEmpty());
}

TEST_F(ScriptRuntimeLibrary, ReportsEveryMissingEntryInSlotOrderAndFreesTheLibrary) {
  EXPECT_FALSE(Load(ORRERY_TEST_STUB_RUNTIME_LACKING));
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  std::string expected = std::string(MakeMissingEntryMessage(slots[20 - 1]).CStr()) + kLoaderErrorSeparator +
                         MakeMissingEntryMessage(slots[132 - 1]).CStr() + kLoaderErrorSeparator +
                         MakeMissingEntryMessage(slots[170 - 1]).CStr();
  EXPECT_EQ(std::string(GetLoaderErrors().CStr()), expected);
  EXPECT_NE(expected.find("mono_object_new"), std::string::npos);
  EXPECT_EQ(gStarter.calls, 0);
  EXPECT_TRUE(TableIsEmpty());
}

TEST_F(ScriptRuntimeLibrary, FillsEverySlotThatHasAnExportAndStartsTheRuntime) {
  ASSERT_TRUE(Load(ORRERY_TEST_STUB_RUNTIME)) << GetLoaderErrors().CStr();
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  EXPECT_NE(api.moduleHandle, nullptr);
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  int resolved = 0;
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) {
    const void* address = GetScriptRuntimeSlotAddress(api, slots[i].slot);
    if (slots[i].exportName != nullptr) {
      EXPECT_NE(address, nullptr) << slots[i].fieldName;
      ++resolved;
    } else {
      EXPECT_EQ(address, nullptr) << slots[i].fieldName;
    }
  }
  EXPECT_EQ(resolved, kScriptRuntimeSlotCount - 12);
  EXPECT_TRUE(GetLoaderErrors().Empty());

  EXPECT_EQ(gStarter.calls, 1);
  EXPECT_EQ(gStarter.folderCount, 2u);
  EXPECT_EQ(gStarter.configurationPath, RuntimeFolder() + "/etc");
  // The runtime receives this process's own command line.
  std::vector<LabeledString> own = ReadProcessArgumentsForScripts();
  ASSERT_EQ(gStarter.arguments.size(), own.size());
  ASSERT_FALSE(own.empty());
  for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(gStarter.arguments[i], own[i].CStr());
}

TEST_F(ScriptRuntimeLibrary, RuntimeThatDoesNotStartIsReportedAndUnloaded) {
  gStarter.answer = false;
  EXPECT_FALSE(Load(ORRERY_TEST_STUB_RUNTIME));
  EXPECT_EQ(gStarter.calls, 1);
  EXPECT_FALSE(GetLoaderErrors().Empty());
  EXPECT_TRUE(TableIsEmpty());
}

TEST_F(ScriptRuntimeLibrary, UnloadClearsEverythingAndASecondUnloadDoesNothing) {
  ASSERT_TRUE(Load(ORRERY_TEST_STUB_RUNTIME));
  UnloadRuntimeLibrary();
  EXPECT_TRUE(TableIsEmpty());
  UnloadRuntimeLibrary();
  EXPECT_TRUE(TableIsEmpty());
}

TEST(ScriptRuntimeArguments, ReachTheRuntimeAsUtf8AndOverlongOnesAsEmpty) {
  const std::string accented = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string longest(998, 'x');    // 999 bytes with the terminator: fits
  const std::string tooLong(999, 'y');   // 1000 bytes: does not
  test::HelperProcessResult run = RunHelperProcess(
      {ORRERY_TEST_HELPER_PROGRAM, "stub-arguments", ORRERY_TEST_STUB_RUNTIME, accented, longest, tooLong});
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("folders 2 config /folder/b/config reserved 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("count 6\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("argument 0 [" ORRERY_TEST_HELPER_PROGRAM "]\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("argument 3 [" + accented + "]\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("argument 4 [" + longest + "]\n"), std::string::npos);
  EXPECT_NE(run.output.find("argument 5 []\n"), std::string::npos);
}

TEST(ScriptRuntime, StartsFromTheDataFolderAndScriptsCallRegisteredNativeFunctions) {
  const std::string accented = "\xC3\xBC" "ber";
  test::HelperProcessResult run =
      RunHelperProcess({ORRERY_TEST_HELPER_PROGRAM, "runtime", ORRERY_TEST_RUNTIME_DATA, ORRERY_TEST_PROBE_ASSEMBLY,
                        accented},
                       {test::SanitizerOptionsWithoutLeakCheck()});
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("loaded\n"), std::string::npos) << run.output;
  // Run(20) = NativeAdd(20, 1) * 2, with NativeAdd implemented here.
  EXPECT_NE(run.output.find("run 42 after 1 native calls\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("arguments " ORRERY_TEST_HELPER_PROGRAM "|runtime|"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("|" + accented + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("unloaded clean\n"), std::string::npos) << run.output;
}

// When the runtime ends the process on its own (a fail-fast from script
// code, a failed check inside it) it must not leave its crash dump in the
// user's current folder: the player's crash handler reports the fault.
TEST(ScriptRuntime, AbortingRuntimeLeavesNoCrashDumpInTheCurrentFolder) {
  test::ScopedTemporaryFolder current;
  // Left to itself, the runtime's abort path writes a debugger command file
  // under a fixed path in /tmp, outside the test's folders; its debug option
  // turns that step off without touching the path under test.
  test::HelperProcessResult run = RunHelperProcess(
      {ORRERY_TEST_HELPER_PROGRAM, "runtime-abort", ORRERY_TEST_RUNTIME_DATA, ORRERY_TEST_PROBE_ASSEMBLY,
       current.Path()},
      {test::SanitizerOptionsWithoutLeakCheck(), {"MONO_DEBUG", "no-gdb-backtrace"}});
  ASSERT_TRUE(run.started);
  EXPECT_NE(run.output.find("loaded\n"), std::string::npos) << run.output << run.errors;
  EXPECT_EQ(run.output.find("survived"), std::string::npos) << run.output;
  EXPECT_EQ(run.signalNumber, SIGABRT) << "exit " << run.exitCode << "\n" << run.output << run.errors;
  std::vector<std::string> left;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(current.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left in the current folder: " << left.front();
}

// The start-up names the main thread right after the runtime started; with
// another thread keeping the runtime's collector (and its lock) busy that
// call must run in the runtime's unsafe state, or the runtime aborts the
// process. Each start is a process of its own; four run at a time.
// The fault shows in a few of hundreds of starts, so the normal build makes
// 500. Under ThreadSanitizer a start takes seconds (500 would take a quarter
// of an hour), and what that build looks for, unordered accesses of the
// start-up itself, shows in every start: it makes 24. The large count is
// only for catching a rare abort, which the normal build keeps doing.
TEST(ScriptRuntime, StartsWhileAnotherThreadKeepsTheCollectorBusy) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kStarts = 24;
#else
  constexpr int kStarts = 500;
#endif
  constexpr int kAtATime = 4;
  // One start takes well under a second (seconds under the sanitizers); a
  // start that hangs is killed after this and named with its threads, long
  // before ctest's limit would end the whole program without a word.
  constexpr std::chrono::milliseconds kOneStartLimit{60000};
  std::atomic<int> next{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::vector<std::thread> runners;
  for (int r = 0; r < kAtATime; ++r) {
    runners.emplace_back([&] {
      while (next.fetch_add(1) < kStarts) {
        test::HelperProcessResult run = RunHelperProcess(
            {ORRERY_TEST_HELPER_PROGRAM, "runtime-busy-start", ORRERY_TEST_RUNTIME_DATA},
            {test::SanitizerOptionsWithoutLeakCheck()}, kOneStartLimit);
        if (run.exitCode == 0 && run.output.find("started with ") != std::string::npos) continue;
        std::lock_guard<std::mutex> hold(failuresLock);
        failures.push_back(std::string(run.timedOut ? "hung, killed; " : "") + "exit " + std::to_string(run.exitCode) + " signal " + std::to_string(run.signalNumber) +
                           "\n" + run.output + run.errors.substr(0, 2000));
      }
    });
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kStarts << " starts failed; the first:\n"
                                << (failures.empty() ? std::string() : failures.front());
}

}  // namespace
}  // namespace orrery::script_runtime_library_tests
