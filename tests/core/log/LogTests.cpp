/*
 * Exercises the log from a report or printed line through to its receivers: listeners, the line
 * hook, the script and rewrite hooks, and the output stream or file. Callbacks record what they
 * get in globals, which the fixture clears before each test; the fixture also takes the hooks out
 * and closes the log afterwards, since that state is shared by the whole process. The log path is
 * not reset by the fixture, so tests that set it put back an empty one themselves. The later tests
 * redirect the real stdout and stderr and check that closing the log restores them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/text/LabeledString.h"
#include "core/threads/ThreadIds.h"

namespace log_tests {

using namespace orrery;

namespace {

struct Captured {
  LogMessageKind kind;
  std::string text;
};
// Written without a lock: where a test reports from a worker thread, it joins that thread before
// going on. A test with several reporting threads at once would need a lock here, as gLines has.
std::vector<Captured> gListened;
std::vector<std::string> gLines;
std::vector<std::string> gScriptHook;
int gNestedReports = 0;

// Text beyond 4095 characters is cut off, since vsnprintf keeps the last byte for the terminator.
// The argument list is used up by the call, so each hook formats just once.
std::string Format(const char* format, va_list arguments) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  return buffer;
}

void Listener(LogMessageKind kind, const char* format, va_list arguments) {
  gListened.push_back({kind, Format(format, arguments)});
}
// The prefix lets a test tell which of the two listeners was called, and in which order.
void SecondListener(LogMessageKind kind, const char* format, va_list arguments) {
  gListened.push_back({kind, "second:" + Format(format, arguments)});
}
// Reports from inside a report. The counter goes up before the nested call, so a log that passed
// the inner report on would show as a count above one.
void ReportingListener(LogMessageKind, const char*, va_list) {
  ++gNestedReports;
  ReportError("inner report", 0, "inner.cpp", 1, kReportError);
}
// The line hook runs on every writing thread, as listeners do.
std::mutex gLinesLock;
void LineHook(int level, const char* format, va_list arguments) {
  // Formatting happens before the lock is taken, so threads wait for each other only during the
  // push. The level goes in front, so a warning line starts with "2|".
  std::string line = std::to_string(level) + "|" + Format(format, arguments);
  std::lock_guard<std::mutex> lock(gLinesLock);
  gLines.push_back(std::move(line));
}
void ScriptHook(const LabeledString& message, const LabeledString&, LogMessageKind) {
  gScriptHook.push_back(std::string(message.View()));
}
// Leaves the message alone but gives listeners and console different extra text, so a test can see
// which text went where.
void Rewrite(const LabeledString& message, LabeledString& listenerExtra, LabeledString& consoleExtra, int32_t,
             LabeledString& sourceFile, int32_t* line, ReportFlags, InstanceId) {
  listenerExtra = "stack for listeners";
  consoleExtra = "stack for console";
  sourceFile = "rewritten.cs";
  *line = 99;
  (void)message;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gListened.clear();
    gLines.clear();
    gScriptHook.clear();
    gNestedReports = 0;
    SetLogLineHook(&LineHook);
  }
  // Everything set here outlives a test, so each hook, listener and provider is removed even if
  // the test did not set it. Closing the log lets the next test choose its stream afresh.
  void TearDown() override {
    ReleaseLogListeners();
    SetLogLineHook(nullptr);
    SetScriptLogHook(nullptr, false);
    SetMessageRewriteHook(nullptr);
    SetReportListenerHook(nullptr);
    SetLogFileSettingProvider(nullptr);
    CloseLog();
  }
};

}  // namespace

TEST(LogFlags, KindAndPrintLevelFollowTheFlagTables) {
  struct Case {
    ReportFlags flags;
    LogMessageKind kind;
    int level;
  };
  // Kind and level are looked up separately. 0x4 alone is a log at level 3; with 0x40 added, 0x44
  // becomes an error but keeps level 3. Adding 0x4000 to 0x200 changes neither result, and no
  // flags at all give a log at level 0.
  const Case cases[] = {
      {0x20104, kLogKindException, 3}, {0x8011, kLogKindError, 0},   {0x200, kLogKindWarning, 2},
      {0x4, kLogKindLog, 3},           {0x2, kLogKindAssert, 1},     {0x4200, kLogKindWarning, 2},
      {0x4100, kLogKindError, 0},      {0x0, kLogKindLog, 0},        {0x1, kLogKindError, 0},
      {0x4400, kLogKindLog, 3},        {0x11, kLogKindError, 0},     {0x44, kLogKindError, 3},
      {0x804, kLogKindError, 3},       {0x1000, kLogKindWarning, 0}, {0x100000, kLogKindError, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogKindForFlags(c.flags), c.kind) << std::hex << c.flags;
    EXPECT_EQ(PrintLevelForFlags(c.flags), c.level) << std::hex << c.flags;
  }
}

TEST_F(LogTest, ReportReachesListenersInOrderAndPrintsWithLocation) {
  AddLogListener(&Listener);
  AddLogListener(&SecondListener);
  ReportError("something broke", 0, "file.cpp", 12, kReportWarning);
  ASSERT_EQ(gListened.size(), 2u);
  EXPECT_EQ(gListened[0].kind, kLogKindWarning);
  EXPECT_EQ(gListened[0].text, "something broke");
  EXPECT_EQ(gListened[1].text, "second:something broke");
  ASSERT_EQ(gLines.size(), 1u);
  // LineHook puts the level first, and a warning prints at level 2. The rest is searched piece by
  // piece, so the test does not fix the exact layout of the line.
  EXPECT_EQ(gLines[0].substr(0, 2), "2|");
  EXPECT_NE(gLines[0].find("something broke"), std::string::npos);
  EXPECT_NE(gLines[0].find("file.cpp"), std::string::npos);
  EXPECT_NE(gLines[0].find("12"), std::string::npos);
}

TEST_F(LogTest, NonZeroCodeIsPrintedWithTheMessage) {
  AddLogListener(&Listener);
  ReportError("bad thing", 1234, "file.cpp", 5, kReportError);
  ASSERT_EQ(gListened.size(), 1u);
  // Listeners receive the code inside the text itself, as the printed line does; compare the
  // report with code 0 above, whose listener text is the bare message.
  EXPECT_NE(gListened[0].text.find("1234"), std::string::npos);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("1234"), std::string::npos);
}

TEST_F(LogTest, ReportRaisedWhileReportingIsDropped) {
  // The nesting listener is added first, so the inner report is raised while Listener is still
  // waiting for the outer one. Listener must then get the outer report only.
  AddLogListener(&ReportingListener);
  AddLogListener(&Listener);
  ReportError("outer report", 0, "outer.cpp", 1, kReportError);
  EXPECT_EQ(gNestedReports, 1);
  ASSERT_EQ(gListened.size(), 1u);
  EXPECT_EQ(gListened[0].text, "outer report");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].find("inner report"), std::string::npos);
  // The flag is cleared afterwards: the next report goes through.
  ReportError("later report", 0, "later.cpp", 1, kReportError);
  EXPECT_EQ(gListened.size(), 2u);
}

TEST_F(LogTest, MainThreadOnlyScriptHookSkipsWorkerReports) {
  // Makes the test's own thread the main thread, so that the first report counts as a main-thread
  // report and the one from the new thread does not.
  SetMainThreadId(GetCurrentThreadId());
  AddLogListener(&Listener);
  SetScriptLogHook(&ScriptHook, false);
  ReportError("from main", 0, "a.cpp", 1, kReportError);
  std::thread([] { ReportError("from worker", 0, "b.cpp", 2, kReportError); }).join();
  ASSERT_EQ(gScriptHook.size(), 1u);
  EXPECT_EQ(gScriptHook[0], "from main");
  // The restriction applies to the script hook alone: listeners and printed lines still get both
  // reports.
  EXPECT_EQ(gListened.size(), 2u);
  EXPECT_EQ(gLines.size(), 2u);

  // With true as the second argument the hook also accepts reports from other threads, so the
  // count rises from one to two.
  SetScriptLogHook(&ScriptHook, true);
  std::thread([] { ReportError("any thread", 0, "c.cpp", 3, kReportError); }).join();
  ASSERT_EQ(gScriptHook.size(), 2u);
  EXPECT_EQ(gScriptHook[1], "any thread");
}

namespace {
std::string gListenerText;
std::string gHookFile;
int gHookLine = 0;
// Copies the text and the file name, so the checks do not depend on how long the passed pointers
// stay valid.
void ReportHook(const LabeledString& text, int32_t, const char* file, int32_t line, ReportFlags, InstanceId,
                int32_t) {
  gListenerText = std::string(text.View());
  gHookFile = file;
  gHookLine = line;
}
}  // namespace

TEST_F(LogTest, RewriteHookChangesLocationAndAddsExtras) {
  SetMessageRewriteHook(&Rewrite);
  SetReportListenerHook(&ReportHook);
  ReportError("script failed", 0, "native.cpp", 10, kReportError);
  EXPECT_EQ(gHookFile, "rewritten.cs");
  EXPECT_EQ(gHookLine, 99);
  // The extra text follows the message after a newline. The listener side gets its own extra,
  // while the printed line below carries the console one.
  EXPECT_EQ(gListenerText, "script failed\nstack for listeners");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("script failed\nstack for console"), std::string::npos);
  EXPECT_NE(gLines[0].find("rewritten.cs"), std::string::npos);
}

TEST_F(LogTest, LogPrintfWritesAtLevelFive) {
  LogPrintf("value %d\n", 42);
  ASSERT_EQ(gLines.size(), 1u);
  // Compared in full: the line keeps its own newline and gains no location or other text.
  EXPECT_EQ(gLines[0], "5|value 42\n");
}

TEST_F(LogTest, LogTextLinesSkipsEmptyLines) {
  LogTextLines("\r\n\r\n");
  EXPECT_TRUE(gLines.empty());
  // Splitting gives "first", an empty piece and "second"; the empty piece is dropped, which leaves
  // two lines.
  LogTextLines("first\r\n\r\nsecond");
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_NE(gLines[0].find("first"), std::string::npos);
  EXPECT_NE(gLines[1].find("second"), std::string::npos);
}

TEST_F(LogTest, EnvironmentPathReplacesOnlyANonEmptyPath) {
  setenv(kLogPathEnvironmentVariable, "/tmp/from-environment.log", 1);
  // An empty path stays empty even while the variable is set, so the environment can redirect a
  // log file but cannot turn one on.
  EXPECT_EQ(SetLogFilePath(LabeledString("")), "");
  EXPECT_EQ(SetLogFilePath(LabeledString("data/player.log")), "/tmp/from-environment.log");
  unsetenv(kLogPathEnvironmentVariable);
  EXPECT_EQ(SetLogFilePath(LabeledString("data/player.log")), "data/player.log");
  EXPECT_EQ(GetLogFilePath(), "data/player.log");
  // The path survives the fixture's teardown, so it is cleared here for the tests that follow.
  SetLogFilePath(LabeledString(""));
}

TEST_F(LogTest, StreamIsChosenOnlyOnceTheSettingsExist) {
  // While the provider has no settings, a line may be written but the stream stays undecided; the
  // next line after the settings appear makes the choice.
  SetLogFileSettingProvider([] { return LogFileSetting::kNoSettingsYet; });
  LogPrintf("early line\n");
  EXPECT_EQ(GetLogStream(), nullptr);
  // The log-file flag with an empty path means standard output.
  SetLogFilePath(LabeledString(""));
  SetLogFileSettingProvider([] { return LogFileSetting::kUseLogFile; });
  LogPrintf("latched line\n");
  EXPECT_EQ(GetLogStream(), stdout);
}

TEST_F(LogTest, LogFileReplacesStdoutAndStderrAndEveryLineIsFlushed) {
  char path[] = "/tmp/orrery-log-XXXXXX";
  // mkstemp creates the file and puts its final name into path. Only the name is needed, so the
  // descriptor is closed at once.
  int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  SetLogFilePath(LabeledString(path));
  SetLogFileSettingProvider([] { return LogFileSetting::kUseLogFile; });
  LogPrintf("first line\n");
  ReportError("an error", 0, "src.cpp", 3, kReportError);
  // Written past the log on purpose: both standard streams must end up in the log file, in the
  // order of the calls, which holds only if neither keeps its text in a buffer.
  std::fprintf(stderr, "from stderr\n");
  std::fprintf(stdout, "from stdout\n");
  // Read back while still redirected: every line must already be in the file.
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  // Closing comes before the checks so that a failure message from the test framework reaches the
  // real standard output and not the temporary file.
  CloseLog();
  SetLogFilePath(LabeledString(""));
  std::remove(path);
  EXPECT_NE(text.find("first line"), std::string::npos);
  EXPECT_NE(text.find("an error"), std::string::npos);
  EXPECT_NE(text.find("from stderr"), std::string::npos);
  EXPECT_NE(text.find("from stdout"), std::string::npos);
  EXPECT_LT(text.find("first line"), text.find("an error"));
  EXPECT_LT(text.find("from stderr"), text.find("from stdout"));
}

namespace {
// The file a descriptor refers to (device and inode), and how many
// descriptors the process has open.
std::pair<dev_t, ino_t> FileIdentity(int descriptor) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0) return {0, 0};
  return {info.st_dev, info.st_ino};
}
// fcntl fails for a number that is not open, so the successes are the open descriptors. Those
// numbered 4096 or higher are not counted.
int OpenDescriptorCount() {
  int count = 0;
  for (int descriptor = 0; descriptor < 4096; ++descriptor)
    if (fcntl(descriptor, F_GETFD) != -1) ++count;
  return count;
}
}  // namespace

// Eight threads race to write the first line, the moment at which the file is opened and the
// streams are redirected. Twenty rounds raise the chance of hitting a bad interleaving, and a
// redirect done twice would show up as a changed stream or an extra descriptor.
TEST_F(LogTest, ThreadsWritingTheFirstLineTogetherRedirectOnce) {
  char path[] = "/tmp/orrery-log-race-XXXXXX";
  int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  const auto originalOut = FileIdentity(STDOUT_FILENO);
  const auto originalErr = FileIdentity(STDERR_FILENO);
  // Taken after the temporary descriptor is closed; otherwise the baseline would be one too high.
  const int descriptorsBefore = OpenDescriptorCount();
  for (int round = 0; round < 20; ++round) {
    SetLogFilePath(LabeledString(path));
    SetLogFileSettingProvider([] { return LogFileSetting::kUseLogFile; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) writers.emplace_back([t] { LogPrintf("first line from thread %d\n", t); });
    // All writers must be finished before the log is closed, or a late line could open it again.
    for (std::thread& writer : writers) writer.join();
    CloseLog();
    SetLogFileSettingProvider(nullptr);
    // The lines pile up over the rounds: 8 after the first, 160 after the last.
    EXPECT_EQ(gLines.size(), 8u * (round + 1)) << "round " << round;
    // Both streams are back on what they were, and nothing leaked.
    ASSERT_EQ(FileIdentity(STDOUT_FILENO), originalOut) << "round " << round;
    ASSERT_EQ(FileIdentity(STDERR_FILENO), originalErr) << "round " << round;
    ASSERT_EQ(OpenDescriptorCount(), descriptorsBefore) << "round " << round;
  }
  SetLogFilePath(LabeledString(""));
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  std::remove(path);
  EXPECT_NE(content.str().find("first line from thread 7"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogFileWithoutAFallbackStaysOnStdoutAndSaysSo) {
  SetLogFallbackFolderProvider(nullptr);
  SetLogFilePath(LabeledString("/nonexistent-folder/sub/player.log"));
  SetLogFileSettingProvider([] { return LogFileSetting::kUseLogFile; });
  ::testing::internal::CaptureStdout();
  LogPrintf("still logged\n");
  // Capture starts before the first line because the notice about the failed open is written then,
  // together with the line itself.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetLogStream(), stdout);
  EXPECT_NE(out.find("The log file /nonexistent-folder/sub/player.log could not be opened"), std::string::npos) << out;
  EXPECT_NE(out.find("the log goes to standard output"), std::string::npos) << out;
  EXPECT_NE(out.find("still logged"), std::string::npos) << out;
  SetLogFilePath(LabeledString(""));
}

namespace {
// Lives outside the test because the provider lambda captures nothing and reads the folder from
// here.
std::string gFallbackFolder;
}

TEST_F(LogTest, UnwritableLogFileGoesToTheFallbackFolderUnderItsNameAndSaysSo) {
  char folder[] = "/tmp/orrery-log-fallback-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  gFallbackFolder = folder;
  SetLogFallbackFolderProvider([] { return LabeledString(gFallbackFolder.c_str()); });
  SetLogFilePath(LabeledString("/nonexistent-folder/sub/player.log"));
  SetLogFileSettingProvider([] { return LogFileSetting::kUseLogFile; });
  LogPrintf("logged in the fallback\n");
  // Only the last part of the requested path is kept: /nonexistent-folder/sub/player.log becomes
  // player.log in the fallback folder.
  const std::string fallback = gFallbackFolder + "/player.log";
  EXPECT_EQ(std::string(GetActiveLogFilePathForCrash()), fallback);
  EXPECT_EQ(std::string(GetLogFilePath().CStr()), fallback);
  CloseLog();
  // The path for crash handling is set only while a log file is open, so closing the log empties
  // it.
  EXPECT_STREQ(GetActiveLogFilePathForCrash(), "");
  SetLogFallbackFolderProvider(nullptr);
  SetLogFilePath(LabeledString(""));
  std::ifstream file(fallback);
  std::stringstream content;
  content << file.rdbuf();
  // The file has to go first, since rmdir removes only an empty folder.
  std::remove(fallback.c_str());
  rmdir(folder);
  // The notice goes into the fallback file itself, so whoever finds that log also learns which
  // path failed.
  EXPECT_NE(content.str().find("The log file /nonexistent-folder/sub/player.log could not be opened"),
            std::string::npos)
      << content.str();
  EXPECT_NE(content.str().find("the log goes to " + fallback), std::string::npos) << content.str();
  EXPECT_NE(content.str().find("logged in the fallback"), std::string::npos) << content.str();
}

namespace {
std::string gExtraFileText;
}

TEST_F(LogTest, ExtraLogFileGetsEveryListenerMessage) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  AddLogFileListener(memory);
  ReportError("to the extra file", 0, "x.cpp", 1, kReportError);
  // The buffer and size of a memory stream are valid only after a flush or close, so the stream is
  // closed before the text is copied. The buffer then belongs to the caller and is freed here.
  std::fclose(memory);
  gExtraFileText.assign(buffer, size);
  std::free(buffer);
  AddLogFileListener(nullptr);
  EXPECT_EQ(gExtraFileText, "to the extra file\n");
}

TEST_F(LogTest, RemovedListenersFreeTheirSlots) {
  // Ends with no listener left. If removal did not give the slot back, 200 rounds would fill a
  // small table and the last add would have no effect.
  for (int i = 0; i < 200; ++i) {
    AddLogListener(&Listener);
    RemoveLogListener(&Listener);
  }
  AddLogListener(&Listener);
  ReportError("still heard", 0, "x.cpp", 1, kReportError);
  ASSERT_EQ(gListened.size(), 1u);
  EXPECT_EQ(gListened[0].text, "still heard");
}

TEST_F(LogTest, RemovingAListenerKeepsTheOthersInOrder) {
  AddLogListener(&SecondListener);
  AddLogListener(&ReportingListener);
  AddLogListener(&Listener);
  // Removes the middle of three, so both a lost neighbour and a swapped order would show in the
  // texts below.
  RemoveLogListener(&ReportingListener);
  ReportError("ordered", 0, "x.cpp", 1, kReportError);
  ASSERT_EQ(gListened.size(), 2u);
  EXPECT_EQ(gListened[0].text, "second:ordered");
  EXPECT_EQ(gListened[1].text, "ordered");
  EXPECT_EQ(gNestedReports, 0);
}

}  // namespace log_tests
