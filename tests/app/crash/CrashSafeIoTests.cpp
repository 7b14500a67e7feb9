/*
 * Exercises the helpers a crash handler leans on: text built in fixed buffers, memory reads that
 * report failure instead of faulting, file and folder work, a buffered log writer, and calls
 * guarded against faults and hangs. Each test sets up its own conditions, such as a hole in the
 * address space or a locked folder, and compares the helper's result with a known value. The
 * guarded calls run in a child process, because they install signal handlers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSignals.h"
#include "app/platform/HelperProcess.h"

namespace orrery::crash_safe_io_tests {
namespace {

TEST(CrashText, FormatsNumbersAndCutsAtItsCapacity) {
  FixedCrashText<64> text;
  text.AppendUnsigned(0).AppendChar(' ').AppendSigned(-42).AppendChar(' ').AppendHex(0xBEEF, 6).AppendChar(' ');
  text.AppendAddress(0x10).AppendChar(' ').AppendUnsignedPadded(7, 3, '0');
  EXPECT_STREQ(text.CStr(), "0 -42 00BEEF 0x0000000000000010 007");
  // The capacity counts the terminator, so 8 leaves room for seven characters and the rest of the
  // text is dropped.
  FixedCrashText<8> small;
  small.Append("abcdefghijk");
  EXPECT_STREQ(small.CStr(), "abcdefg");
  EXPECT_TRUE(small.Full());
  // The lowest value has no positive counterpart in 64 bits, so a plain negation before formatting
  // would overflow.
  FixedCrashText<32> lowest;
  lowest.AppendSigned(INT64_MIN);
  EXPECT_STREQ(lowest.CStr(), "-9223372036854775808");
}

TEST(CrashText, WritesDatesAndTimesWithoutTheCLibrary) {
  struct Case {
    int64_t seconds;
    int64_t offset;
    bool even;
    const char* expected;
  };
  // In the fourth case 1700000001 plus the offset 3600 gives 23:13:21, and the even flag lowers
  // the odd second to 20. The last case lies before the epoch, where the division into days must
  // round down to reach the previous day.
  const Case cases[] = {
      {0, 0, false, "1970-01-01 00:00:00"},
      {951782399, 0, false, "2000-02-28 23:59:59"},
      {951782400 + 86400, 0, false, "2000-03-01 00:00:00"},  // 2000 is a leap year
      {1700000001, 3600, true, "2023-11-14 23:13:20"},
      {-1, 0, false, "1969-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    FixedCrashText<64> text;
    CrashAppendDateTime(text, c.seconds, c.offset, c.even);
    EXPECT_STREQ(text.CStr(), c.expected) << c.seconds;
  }
}

TEST(CrashSafeIo, ReadsMemoryWithoutFaulting) {
  long page = sysconf(_SC_PAGESIZE);
  char* mapped = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mapped, MAP_FAILED);
  // Unmapping the second page leaves a hole right behind the first, so the byte at page - 1 is the
  // last readable one.
  munmap(mapped + page, page);
  mapped[page - 1] = 'z';
  char byte = 0;
  EXPECT_TRUE(CrashReadMemory(&byte, mapped + page - 1, 1));
  EXPECT_EQ(byte, 'z');
  char two[2];
  EXPECT_FALSE(CrashReadMemory(two, mapped + page - 1, 2));
  EXPECT_FALSE(CrashReadMemory(&byte, reinterpret_cast<const void*>(16), 1));
  EXPECT_EQ(CrashFindMappingEnd(reinterpret_cast<uint64_t>(mapped)), reinterpret_cast<uint64_t>(mapped + page));
  EXPECT_EQ(CrashFindMappingEnd(16), 0u);
  munmap(mapped, page);
}

TEST(CrashSafeIo, DeletesAFolderTreeWithReadOnlyParts) {
  test::ScopedTemporaryFolder base;
  std::string root = base.Path() + "/report";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/inner").c_str(), 0755), 0);
  for (int i = 0; i < 200; ++i) std::ofstream(root + "/file" + std::to_string(i)) << i;
  std::ofstream(root + "/inner/locked") << "x";
  chmod((root + "/inner/locked").c_str(), 0444);
  // Removing an entry needs write permission on its folder, so for an ordinary user the deletion
  // has to lift this mode first. It is set last because the file inside must be created before it.
  chmod((root + "/inner").c_str(), 0555);
  EXPECT_TRUE(CrashDeleteFolderRecursive(root.c_str()));
  EXPECT_TRUE(test::ListFolder(base.Path()).empty());
  EXPECT_FALSE(CrashDeleteFolderRecursive(root.c_str()));
}

TEST(CrashSafeIo, CopiesFilesAndSeesNoDebugger) {
  test::ScopedTemporaryFolder base;
  std::string source = base.Path() + "/source.log";
  std::string content(5000, 'q');
  std::ofstream(source) << content;
  EXPECT_TRUE(CrashCopyFile(source.c_str(), (base.Path() + "/copy.log").c_str()));
  EXPECT_EQ(test::ReadWholeFile(base.Path() + "/copy.log"), content);
  EXPECT_FALSE(CrashCopyFile((base.Path() + "/missing").c_str(), (base.Path() + "/x").c_str()));
  EXPECT_FALSE(CrashIsDebuggerAttached());
}

TEST(CrashLogWriter, WritesEverythingThroughItsBuffer) {
  test::ScopedTemporaryFolder base;
  std::string path = base.Path() + "/log.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CrashLogWriter log(fd);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string line(100 + i, static_cast<char>('a' + i % 26));
    line += '\n';
    log.Write(line.c_str(), line.size());
    expected += line;
  }
  std::string longLine(3000, 'L');
  log.Write(longLine.c_str(), longLine.size());  // cut to one line's limit
  expected += std::string(kCrashLogMaxLine, 'L');
  // Text still in the buffer reaches the file only through this call, so it must come before close
  // and before the file is read back.
  log.Flush();
  close(fd);
  EXPECT_FALSE(log.Failed());
  EXPECT_EQ(test::ReadWholeFile(path), expected);
}

TEST(CrashGuardedCall, ReturnsFalseAfterAFaultOrATimeout) {
  EXPECT_EXIT(
      {
        SetCrashFilter(nullptr);  // installs the handlers
        bool faulted = !CrashGuardedCall(
            [](void*) {
              volatile uintptr_t address = 16;
              *reinterpret_cast<volatile int*>(address) = 1;
            },
            nullptr, 0);
        bool timedOut = !CrashGuardedCall(
            [](void*) {
              // pause returns after each handled signal, so the loop keeps the call hanging until
              // the guard's limit of 50 ends it.
              for (;;) pause();
            },
            nullptr, 50);
        bool completed = CrashGuardedCall([](void* flag) { *static_cast<bool*>(flag) = true; }, &faulted, 1000);
        _exit(faulted && timedOut && completed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orrery::crash_safe_io_tests
