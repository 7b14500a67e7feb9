#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/crash/CrashHandler.h"
#include "app/crash/CrashReporter.h"
#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSymbols.h"
#include "app/platform/HelperProcess.h"
#include "core/threads/JobQueue.h"
#include "core/threads/PlatformThread.h"

namespace orrery::crash_reporter_tests {
namespace {

using test::ListFolder;
using test::ReadWholeFile;
using test::ScopedTemporaryFolder;

// Ways to die, each in a function of its own so that it shows in the stack.
__attribute__((noinline)) void CrashByReadingAddress() {
  volatile uintptr_t address = 16;
  int value = *reinterpret_cast<volatile int*>(address);
  (void)value;
}

// The division is written out so that no sanitizer intercepts it first.
__attribute__((noinline)) void CrashByDividingByZero() {
  volatile int zero = 0;
  int divisor = zero;
  int quotient = 7;
  asm volatile("cltd; idivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
}

__attribute__((noinline)) void CrashByAborting() { std::abort(); }

__attribute__((noinline)) void CrashByIllegalInstruction() { __builtin_trap(); }

// Reading a mapped page past the end of its file.
__attribute__((noinline)) void CrashByReadingPastMappedFile() {
  char path[] = "/tmp/orrery-sigbus-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  char value = page[0];
  (void)value;
}

// Runs out of stack: every level keeps a kilobyte alive across the call.
volatile int gStopRecursion = 0;
__attribute__((noinline)) int RecurseForever(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (gStopRecursion != 0) return frame[0];
  return RecurseForever(depth + 1) + frame[0];
}

void OverflowTheStack() { RecurseForever(0); }

// The same on a thread the program starts, and on a job-queue worker; the
// main thread waits for the fault to end the process.
void OverflowOnAProgramThread() {
  static PlatformThread thread;
  thread.SetName("overflowing");
  thread.Start([](void*) -> void* { return reinterpret_cast<void*>(RecurseForever(0)); }, nullptr);
  for (;;) pause();
}

void OverflowOnAJobWorker() {
  static JobQueue queue(2, 1);
  const int32_t group = queue.BeginGroup(1);
  queue.Submit(group, [](void*) -> int32_t { return RecurseForever(0); }, nullptr);
  for (;;) pause();  // waiting for the group would run the job here instead
}

// Reports go to `base`; the program log (stdout) to base/program.log.
void InstallReporterInChild(const std::string& base, bool silent, const char* reporterProgram = nullptr) {
  int log = open((base + "/program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(log, STDOUT_FILENO);
  close(log);
  static CrashReporter* reporter = nullptr;
  reporter = new CrashReporter(reporterProgram, "OrreryTest", "1.2", base.c_str());
  reporter->SetCallback(
      [](const char* folder) {
        // Called from the crash handler: fixed buffers only, as the
        // player's callback.
        FixedCrashText<2048> marker;
        marker.Append(folder).Append("callback.txt");
        int fd = open(marker.CStr(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write(fd, folder, std::strlen(folder));
        close(fd);
      },
      silent);
  reporter->Install();
  reporter->AddFile("/var/extra/notes.txt", "Extra notes");
  InstallUnhandledExceptionFilter();
  SetCrashSymbolsProgram(ORRERY_TEST_CRASH_SYMBOLS_PROGRAM);
}

// The report folders in `base`.
std::vector<std::string> ReportFolders(const std::string& base, const std::string& prefix) {
  std::vector<std::string> folders;
  for (const std::string& name : ListFolder(base))
    if (name.rfind(prefix, 0) == 0) folders.push_back(base + "/" + name + "/");
  return folders;
}

// The INI as UTF-8, after checking its byte-order mark.
std::string ReadIni(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  EXPECT_GE(bytes.size(), 2u);
  if (bytes.size() < 2) return std::string();
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i + 1], 0) << "the test texts are ASCII";
    text.push_back(bytes[i]);
  }
  return text;
}

class CrashReport : public ::testing::Test {
 protected:
  ScopedTemporaryFolder base_;
};

TEST_F(CrashReport, WritesFolderWithIniLogAndMachineState) {
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        InstallReporterInChild(base, true);
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  std::vector<std::string> folders = ReportFolders(base, kCrashFolderPrefix);
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = folders[0];
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"callback.txt", "crash.ini", "crash.log", "crash.state"}));
  EXPECT_EQ(ReadWholeFile(folder + "callback.txt"), folder);

  std::string ini = ReadIni(folder + "crash.ini");
  std::string expectedStart = "[CrashReport]\r\nApplication=OrreryTest\r\nBuild=1.2\r\nFolder=" + folder +
                              "\r\nFile1=" + folder + "crash.log|Crash log\r\nTime=";
  EXPECT_EQ(ini.substr(0, expectedStart.size()), expectedStart) << ini;
  std::string expectedEnd = "\r\nFile2=" + folder + "crash.state|Machine state at the crash\r\n" +
                            "File3=/var/extra/notes.txt|Extra notes\r\n";
  ASSERT_GE(ini.size(), expectedEnd.size());
  EXPECT_EQ(ini.substr(ini.size() - expectedEnd.size()), expectedEnd) << ini;

  std::string log = ReadWholeFile(folder + "crash.log");
  for (const char* expected :
       {"OrreryTest 1.2\n", "orrery_app_tests caused access violation (0xC0000005) in module orrery_app_tests at 0033:",
        "Read from location 0x0000000000000010 caused an access violation.", "\nRegisters:\n", "RIP=", "EFL=",
        "\nBytes at RIP:\n", "\nStack:\n", "\nModules:\n", "1. ", "libc.so.6", "\nEnd of crash.log\n", "Time: ",
        "Physical memory: "})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;

  std::string state = ReadWholeFile(folder + "crash.state");
  ASSERT_GE(state.size(), 16u);
  EXPECT_EQ(state.substr(0, 8), "ORRCRASH");
  // The sections follow one another up to the end of the file, tags 1 to 7.
  std::vector<uint32_t> tags;
  for (size_t at = 16; at + 16 <= state.size();) {
    uint32_t header[4];
    std::memcpy(header, state.data() + at, sizeof(header));
    tags.push_back(header[0]);
    at += 16 + (static_cast<uint64_t>(header[3]) << 32 | header[2]);
    if (at == state.size()) break;
    ASSERT_LT(at, state.size());
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));

  // The program log holds the symbolised stack of the faulting thread.
  std::string programLog = ReadWholeFile(base + "/program.log");
  size_t open = programLog.find("Stack of the faulting thread");
  size_t close = programLog.find("End of stack");
  ASSERT_NE(open, std::string::npos) << programLog;
  ASSERT_NE(close, std::string::npos) << programLog;
  std::string stack = programLog.substr(open, close - open);
  // The faulting function's symbol, as the linker keeps it (in
  // orrery::crash_reporter_tests::{anonymous}).
  EXPECT_NE(stack.find("orrery_app_tests (no source file): "
                       "_ZN6orrery20crash_reporter_tests12_GLOBAL__N_121CrashByReadingAddressEv + 0x"),
            std::string::npos)
      << stack;
  EXPECT_NE(programLog.find("Module libc.so.6"), std::string::npos);
}

struct FaultCase {
  const char* name;
  void (*crash)();
  int signalNumber;
  const char* exceptionText;
};

// Test names and failure messages show the case's name.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class CrashReportOfFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  ScopedTemporaryFolder base_;
};

TEST_P(CrashReportOfFault, NamesTheFault) {
  const FaultCase& fault = GetParam();
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        InstallReporterInChild(base, true);
        fault.crash();
      },
      ::testing::KilledBySignal(fault.signalNumber), "");
  std::vector<std::string> folders = ReportFolders(base, kCrashFolderPrefix);
  ASSERT_EQ(folders.size(), 1u);
  std::string log = ReadWholeFile(folders[0] + "crash.log");
  EXPECT_NE(log.find(fault.exceptionText), std::string::npos) << log.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReportOfFault,
    ::testing::Values(FaultCase{"DivideByZero", CrashByDividingByZero, SIGFPE, "integer divide by zero (0xC0000094)"},
                      FaultCase{"Abort", CrashByAborting, SIGABRT, "caused abort (0x40000015)"},
                      FaultCase{"IllegalInstruction", CrashByIllegalInstruction, SIGILL,
                                "illegal instruction (0xC000001D)"},
                      FaultCase{"PastMappedFile", CrashByReadingPastMappedFile, SIGBUS, "in-page error (0xC0000006)"},
                      FaultCase{"StackOverflowOnTheMainThread", OverflowTheStack, SIGSEGV,
                                "stack overflow (0xC00000FD)"},
                      FaultCase{"StackOverflowOnAProgramThread", OverflowOnAProgramThread, SIGSEGV,
                                "stack overflow (0xC00000FD)"},
                      FaultCase{"StackOverflowOnAJobWorker", OverflowOnAJobWorker, SIGSEGV,
                                "stack overflow (0xC00000FD)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --- A fault inside the C runtime's allocator ---

// The C runtime writes its allocator statistics to stderr while it holds
// the allocator's lock. With stderr on a stream whose writer faults, the
// process dies inside the allocator with the lock held, as it does when
// damaged heap records make the allocator fault. Any allocation on the way
// to the report would then wait for ever (or, under ThreadSanitizer, be
// reported as a call that is not safe in a signal handler).
ssize_t FaultingStreamWrite(void*, const char*, size_t) {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  return -1;
}

// What the probe's writer does instead: it allocates, which waits for ever
// when the lock is held.
ssize_t AllocatingStreamWrite(void*, const char*, size_t size) {
  void* block = std::malloc(size_t{1} << 20);
  std::free(block);
  _exit(3);  // the allocator was free: its lock is not held while writing
  return static_cast<ssize_t>(size);
}

// The two frames the report must name stay on the stack in an optimised
// build too: each call is followed by a compiler barrier, so that it is not
// the function's last act and cannot become a jump (a tail call leaves no
// frame behind to name).
__attribute__((noinline)) void WriteAllocatorStatisticsThrough(ssize_t (*writer)(void*, const char*, size_t)) {
  // A second thread, so that the allocator takes its lock for every block.
  static std::thread idle([] {
    for (;;) pause();
  });
  cookie_io_functions_t functions = {nullptr, writer, nullptr, nullptr};
  FILE* stream = fopencookie(nullptr, "w", functions);
  setvbuf(stream, nullptr, _IONBF, 0);  // no buffer to allocate later
  stderr = stream;
  malloc_stats();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CrashInsideTheAllocator() {
  WriteAllocatorStatisticsThrough(FaultingStreamWrite);
  asm volatile("" ::: "memory");
}

TEST_F(CrashReport, FaultWhileTheAllocatorsLockIsHeldStillWritesTheReport) {
  // The premise, in a process of its own: the statistics reach the stream's
  // writer (not so where a sanitizer replaces the allocator: then there is
  // nothing to test), and there the allocator's lock is held (so where the
  // C runtime's allocator serves: the probe never ends on its own).
  pid_t probe = fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    alarm(2);
    WriteAllocatorStatisticsThrough(AllocatingStreamWrite);
    _exit(4);  // the writer was never called
  }
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
    GTEST_SKIP() << "the allocator statistics do not go through stderr here";
  const bool lockHeld = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  if (!lockHeld) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  }

  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        InstallReporterInChild(base, true);
        CrashInsideTheAllocator();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::vector<std::string> folders = ReportFolders(base, kCrashFolderPrefix);
  ASSERT_EQ(folders.size(), 1u) << (lockHeld ? "with the allocator's lock held" : "");
  std::string log = ReadWholeFile(folders[0] + "crash.log");
  EXPECT_NE(log.find("caused access violation (0xC0000005)"), std::string::npos) << log.substr(0, 400);
  EXPECT_NE(log.find("\nEnd of crash.log\n"), std::string::npos);
  // The stack is whole and named: the frames inside the allocator and the
  // test's own beneath them.
  std::string programLog = ReadWholeFile(base + "/program.log");
  size_t open = programLog.find("Stack of the faulting thread");
  size_t close = programLog.find("End of stack");
  ASSERT_NE(open, std::string::npos) << programLog;
  ASSERT_NE(close, std::string::npos) << programLog;
  const std::string stack = programLog.substr(open, close - open);
  for (const char* frame : {"FaultingStreamWrite", "malloc_stats", "WriteAllocatorStatisticsThrough",
                            "CrashInsideTheAllocator"})
    EXPECT_NE(stack.find(frame), std::string::npos) << frame << "\n" << stack;
}

// A fault as the handler would see it, made up in the test.
struct SyntheticFault {
  ucontext_t machine;
  siginfo_t info;
  CrashContext context;
  SyntheticFault() {
    getcontext(&machine);
    std::memset(&info, 0, sizeof(info));
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(16);
    context.signalNumber = SIGSEGV;
    context.signalInfo = &info;
    context.machineContext = &machine;
  }
};

TEST_F(CrashReport, OnlyTheFirstFaultIsReportedAndASecondLogsOneLine) {
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        InstallReporterInChild(base, true);
        SyntheticFault fault;
        int32_t first = HandleUnhandledException(fault.context, true);
        int32_t second = HandleUnhandledException(fault.context, true);
        int32_t third = HandleUnhandledException(fault.context, true);
        std::fflush(stdout);
        _exit(first == 1 && second == 0 && third == 0 && GetUnhandledExceptionEntryCount() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReportFolders(base, kCrashFolderPrefix).size(), 1u);
  std::string programLog = ReadWholeFile(base + "/program.log");
  size_t first = programLog.find("A further fatal signal");
  ASSERT_NE(first, std::string::npos) << programLog;
  EXPECT_EQ(programLog.find("A further fatal signal", first + 1), std::string::npos);
  EXPECT_EQ(programLog.find("Fatal signal: writing"), programLog.rfind("Fatal signal: writing"));
}

TEST_F(CrashReport, SilentReportShowsNothingAndAReportedOneNamesTheFolder) {
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        InstallReporterInChild(base, true);
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        InstallReporterInChild(base, false);
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "A report was written to the folder .*/crash-");
}

TEST_F(CrashReport, ReportThatCannotGoBesideTheProgramGoesToTheFallbackFolderAndSaysSo) {
  const std::string base = base_.Path();
  // A file where the program's folder should be: the folder cannot be made,
  // whoever runs the test.
  { FILE* blocker = std::fopen((base + "/blocker").c_str(), "w"); std::fclose(blocker); }
  mkdir((base + "/per-user").c_str(), 0755);
  EXPECT_EXIT(
      {
        int log = open((base + "/program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDOUT_FILENO);
        close(log);
        static CrashReporter* reporter = new CrashReporter(nullptr, "OrreryTest", "1.2", (base + "/blocker/bin").c_str());
        reporter->SetFallbackBaseFolder((base + "/per-user").c_str());
        reporter->SetCallback(nullptr, true);
        reporter->Install();
        InstallUnhandledExceptionFilter();
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::vector<std::string> folders = ReportFolders(base + "/per-user", kCrashFolderPrefix);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(ReadWholeFile(folders[0] + "crash.log").find("access violation"), std::string::npos);
  const std::string programLog = ReadWholeFile(base + "/program.log");
  EXPECT_NE(programLog.find("The crash report could not be written to " + base + "/blocker/bin/"), std::string::npos)
      << programLog;
  EXPECT_NE(programLog.find("it went to " + folders[0] + " instead."), std::string::npos) << programLog;
}

TEST_F(CrashReport, StartsTheReporterProgramWithTheIniFile) {
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        setenv("TMPDIR", base.c_str(), 1);
        InstallReporterInChild(base, false, ORRERY_TEST_HELPER_PROGRAM);
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  std::vector<std::string> folders = ReportFolders(base, kCrashTempFolderPrefix);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].size(), base.size() + 1 + std::strlen(kCrashTempFolderPrefix) + 32 + 1) << folders[0];
  // The reporter runs on after the crashed process has gone.
  std::string marker = folders[0] + "reporter-ran.txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadWholeFile(marker).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadWholeFile(marker), folders[0] + "crash.ini\n");
}

TEST_F(CrashReport, ReporterProgramThatCannotStartRemovesTheReport) {
  const std::string base = base_.Path();
  EXPECT_EXIT(
      {
        setenv("TMPDIR", base.c_str(), 1);
        InstallReporterInChild(base, false, "/nonexistent/reporter");
        CrashByReadingAddress();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(ReportFolders(base, kCrashTempFolderPrefix).empty());
}

TEST_F(CrashReport, WritesNothingWhileADebuggerIsAttached) {
  const std::string base = base_.Path();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    InstallReporterInChild(base, true);
    CrashByReadingAddress();
    _exit(0);
  }
  // Act as the debugger: pass every signal on.
  int status = 0;
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSTOPPED(status)) break;
    int signalNumber = WSTOPSIG(status);
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(
                                                 signalNumber == SIGSTOP ? 0 : signalNumber)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "tracing is not permitted here";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(ReportFolders(base, kCrashFolderPrefix).empty());
}

TEST_F(CrashReport, ScriptCodeOnTheStackIsNamedByTheRuntime) {
  const std::string reports = base_.Path();
  test::HelperProcessResult run =
      test::RunHelperProcess({ORRERY_TEST_HELPER_PROGRAM, "runtime-crash", ORRERY_TEST_RUNTIME_DATA,
                              ORRERY_TEST_PROBE_ASSEMBLY, reports},
                             {test::SanitizerOptionsWithoutLeakCheck()});
  EXPECT_EQ(run.signalNumber, SIGSEGV) << run.output << run.errors;
  EXPECT_EQ(run.output.find("survived"), std::string::npos);
  // The native frame, then the script code that called it, named by the
  // runtime (which frames of script code the unwinder finds beyond that
  // depends on how the runtime compiled them).
  size_t native = run.output.find("NativeCrash");
  size_t script = run.output.find(
      "(script code) (no source file): (wrapper managed-to-native) OrreryProbe.Probe:NativeCrash");
  EXPECT_NE(native, std::string::npos) << run.output;
  EXPECT_NE(script, std::string::npos) << run.output;
  EXPECT_LT(native, script);
  EXPECT_EQ(ReportFolders(reports, kCrashFolderPrefix).size(), 1u);
}

TEST(CrashReporterCodes, AFaultNearTheStackPointerIsTheStackRunningOut) {
  ucontext_t machine;
  getcontext(&machine);
  const uint64_t stackPointer = 0x7FFF00100000;
  machine.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(stackPointer);
  struct Case {
    const char* what;
    uint64_t address;
    int cause;
    uint32_t code;
  };
  for (const Case& c : {Case{"a push below it", stackPointer - 8, SEGV_MAPERR, 0xC00000FD},
                        Case{"a new frame's store above it", stackPointer + 0x428, SEGV_ACCERR, 0xC00000FD},
                        Case{"the edge of the reach", stackPointer - 65536, SEGV_MAPERR, 0xC00000FD},
                        Case{"beyond the reach", stackPointer - 65537, SEGV_MAPERR, 0xC0000005},
                        Case{"far above it", stackPointer + 0x100000, SEGV_ACCERR, 0xC0000005},
                        Case{"a null pointer's field", 16, SEGV_MAPERR, 0xC0000005},
                        Case{"sent, not raised", stackPointer - 8, SI_USER, 0xC0000005}}) {
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    info.si_signo = SIGSEGV;
    info.si_code = c.cause;
    info.si_addr = reinterpret_cast<void*>(c.address);
    CrashContext context;
    context.signalNumber = SIGSEGV;
    context.signalInfo = &info;
    context.machineContext = &machine;
    EXPECT_EQ(GetCrashExceptionCode(context), c.code) << c.what;
  }
}

TEST(CrashReporterModules, ExclusionIgnoresCase) {
  EXPECT_TRUE(IsExcludedCrashModule("libjvm.so"));
  EXPECT_TRUE(IsExcludedCrashModule("LIBJVM.SO"));
  EXPECT_FALSE(IsExcludedCrashModule("libjvm.so.1"));
  EXPECT_FALSE(IsExcludedCrashModule("orrery"));
  EXPECT_FALSE(IsExcludedCrashModule(nullptr));
}

TEST(CrashReporterSettings, DatedFolderBesideTheProgramOrGuidFolderForAReporter) {
  CrashReporter dated(nullptr, "A", "B", "/games/demo\\bin");
  const CrashReportSettings& settings = dated.GetSettings();
  EXPECT_EQ(settings.folderName.View().substr(0, 6), "crash-");
  EXPECT_EQ(settings.folderName.Size(), 6u + 19u) << settings.folderName.CStr();  // YYYY-MM-DD_HH-MM-SS
  EXPECT_EQ(settings.folder, std::string("/games/demo/bin/") + settings.folderName.CStr() + "/");
  EXPECT_EQ(settings.logEntry, settings.folder + "crash.log|Crash log");
  EXPECT_EQ(settings.dumpEntry, settings.folder + "crash.state|Machine state at the crash");
  EXPECT_FALSE(dated.IsInstalled());

  CrashReporter withProgram("/opt/reporter", "A", "B", "/games");
  EXPECT_TRUE(withProgram.GetSettings().folderName.Empty());
  EXPECT_EQ(withProgram.GetSettings().commandLine,
            "/opt/reporter --crash-report " + std::string(withProgram.GetSettings().iniPath.CStr()));
  LabeledString guid = MakeGuidHexText();
  EXPECT_EQ(guid.Size(), 32u);
  EXPECT_EQ(guid.View().find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
  EXPECT_NE(guid, MakeGuidHexText());
}

TEST(CrashStackDump, EndsAtTheEndOfTheStackMapping) {
  const long page = sysconf(_SC_PAGESIZE);
  char* region = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  munmap(region + 2 * page, page);  // nothing mapped after the "stack"
  std::memset(region, 'A', 2 * page);
  uint64_t stackPointer = reinterpret_cast<uint64_t>(region + 2 * page - 5 * 8);

  ScopedTemporaryFolder folder;
  std::string path = folder.Path() + "/dump.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CrashLogWriter log(fd);
  WriteCrashStackDump(log, stackPointer);
  log.Flush();
  close(fd);
  munmap(region, 2 * page);

  std::string dump = ReadWholeFile(path);
  // A header and two rows: four words, then the fifth and last one.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(dump.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u) << dump;
  EXPECT_EQ(lines[0], "Stack:");
  EXPECT_NE(lines[1].find("4141414141414141 4141414141414141 4141414141414141 4141414141414141  AAAAAAAA"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(": 4141414141414141 " + std::string(3 * 17, ' ') + " AAAAAAAA"), std::string::npos)
      << lines[2];
}

}  // namespace
}  // namespace orrery::crash_reporter_tests
