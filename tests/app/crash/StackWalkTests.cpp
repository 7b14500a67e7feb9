#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/crash/CrashHandler.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "app/crash/StackWalk.h"
#include "app/crash/CrashSymbols.h"

namespace orrery::stack_walk_tests {
namespace {

// Keeps what the walker reports.
class RecordingWalker : public CallStackWalker {
 public:
  RecordingWalker() : CallStackWalker(kCallStackAllOptions) {}
  std::vector<CallstackEntry> frames;
  std::string output;

 protected:
  void OnCallstackEntry(CallstackEntryKind kind, const CallstackEntry& entry) override {
    if (kind != CallstackEntryKind::kLast) frames.push_back(entry);
    CallStackWalker::OnCallstackEntry(kind, entry);
  }
  void OnOutput(const char* text) override { output += text; }
};

__attribute__((noinline)) bool WalkFromHere(RecordingWalker& walker) {
  bool walked = walker.ShowCallstack(nullptr);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return walked;
}

__attribute__((noinline)) bool WalkAtDepth(RecordingWalker& walker, int depth) {
  bool walked = depth == 0 ? WalkFromHere(walker) : WalkAtDepth(walker, depth - 1);
  asm volatile("" ::: "memory");
  return walked;
}

bool HasFrameNamed(const RecordingWalker& walker, const char* part) {
  for (const CallstackEntry& entry : walker.frames)
    if (std::strstr(entry.name, part) != nullptr) return true;
  return false;
}

TEST(CallStackWalker, NamesTheFramesOfTheCurrentStack) {
  SetCrashSymbolsProgram(ORRERY_TEST_CRASH_SYMBOLS_PROGRAM);
  static RecordingWalker walker;  // several kilobytes of buffers
  walker.frames.clear();
  ASSERT_TRUE(WalkAtDepth(walker, 3));
  EXPECT_TRUE(HasFrameNamed(walker, "WalkFromHere"));
  EXPECT_TRUE(HasFrameNamed(walker, "WalkAtDepth"));
  EXPECT_TRUE(HasFrameNamed(walker, "main"));
  bool sawTestProgram = false;
  for (const CallstackEntry& entry : walker.frames)
    if (std::strcmp(entry.moduleName, "orrery_app_tests") == 0) sawTestProgram = true;
  EXPECT_TRUE(sawTestProgram);
  // LoadModules reported the set-up and the modules first.
  EXPECT_EQ(walker.output.rfind("Symbols: search path", 0), 0u) << walker.output.substr(0, 200);
  EXPECT_NE(walker.output.find("Module orrery_app_tests ("), std::string::npos);
  EXPECT_NE(walker.output.find(" (no source file): "), std::string::npos);
}

TEST(CallStackWalker, StopsAfterAHundredFrames) {
  static RecordingWalker walker;
  walker.frames.clear();
  ASSERT_TRUE(WalkAtDepth(walker, 150));
  EXPECT_EQ(walker.frames.size(), static_cast<size_t>(kMaxCallStackFrames));
}

// Code the runtime generated lives in memory no module owns.
struct AnonymousCode {
  void* page;
  AnonymousCode() {
    page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memset(page, 0xC3, 4096);
  }
  ~AnonymousCode() { munmap(page, 4096); }
};

TEST(CallStackWalker, AsksTheScriptRuntimeAboutCodeNoModuleOwns) {
  SetScriptRuntimeStarter([](const std::vector<LabeledString>&, LabeledString, int32_t, char**, int32_t) {
    return true;
  });
  ASSERT_TRUE(RuntimeLibraryLoader({}, LabeledString("/x/config"), LabeledString(ORRERY_TEST_STUB_RUNTIME), nullptr, 0));
  AnonymousCode code;
  ucontext_t machine;
  getcontext(&machine);
  machine.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.page) + 16;
  CrashContext context;
  context.signalNumber = SIGSEGV;
  context.machineContext = &machine;

  static RecordingWalker walker;
  walker.frames.clear();
  EXPECT_TRUE(walker.ShowCallstack(&context));
  UnloadRuntimeLibrary();
  SetScriptRuntimeStarter(nullptr);
  ASSERT_FALSE(walker.frames.empty());
  EXPECT_STREQ(walker.frames[0].name, "StubScript.Method (0x1)");
  EXPECT_STREQ(walker.frames[0].moduleName, kScriptCodeModuleName);
  EXPECT_EQ(walker.frames[0].address, reinterpret_cast<uint64_t>(code.page) + 16);
}

// Walks from a fault whose frame pointer and stack point at unmapped memory;
// returns the number of frames reported.
int WalkFromBrokenFrame() {
  InstallUnhandledExceptionFilter();  // lets the guarded walk survive faults
  AnonymousCode code;
  ucontext_t machine;
  getcontext(&machine);
  machine.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.page) + 16;
  machine.uc_mcontext.gregs[REG_RBP] = 24;  // nothing is mapped there
  machine.uc_mcontext.gregs[REG_RSP] = 48;
  CrashContext context;
  context.signalNumber = SIGSEGV;
  context.machineContext = &machine;
  static RecordingWalker walker;
  struct Call {
    RecordingWalker* walker;
    CrashContext* context;
  };
  Call call{&walker, &context};
  CrashGuardedCall(
      [](void* argument) {
        Call& c = *static_cast<Call*>(argument);
        c.walker->ShowCallstack(c.context);
      },
      &call, 0);
  return static_cast<int>(walker.frames.size());
}

// The walker's library exports the C++ runtime's unwinding entries as well.
// The process keeps the compiler's own (in the address builds the sanitizer
// answers some of them first and passes them on): C++ exceptions and
// sanitizer stack traces go through them, and the walker's library, asked
// to walk through the script runtime's generated code, reads unmapped
// memory.
TEST(CallStackWalker, LeavesTheProcessTheCompilersOwnUnwinder) {
  for (const char* name : {"_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_Backtrace", "_Unwind_GetIP"}) {
    void* entry = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(entry, nullptr) << name;
    Dl_info where{};
    ASSERT_NE(dladdr(entry, &where), 0) << name;
    ASSERT_NE(where.dli_fname, nullptr) << name;
    EXPECT_EQ(std::strstr(where.dli_fname, "libunwind"), nullptr) << name << " is answered by " << where.dli_fname;
  }
}

TEST(CallStackWalker, UnreadableFramePointerEndsTheWalk) {
  EXPECT_EXIT(_exit(WalkFromBrokenFrame() == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orrery::stack_walk_tests
