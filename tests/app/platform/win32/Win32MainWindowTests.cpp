// The Winelib player's Win32 main window: the title it is made with, in any
// length and script, reaches the window as UTF-16 and leaves the core's
// heaps whole (the title's conversion once wrote the C library's four-byte
// wide characters into a buffer sized for Win32's two-byte ones).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/platform/win32/Win32MainWindow.h"
#include "app/platform/win32/Win32WindowReads.h"
#include "core/memory/AllocatorBase.h"
#include "core/memory/MemoryManager.h"

namespace orrery::app_test::win32_main_window_tests {
namespace {

struct TitleCase {
  const char* name;
  std::string utf8;
  // The compiler's own UTF-16 encoding of the same text.
  std::u16string utf16;
};

void PrintTo(const TitleCase& title, std::ostream* out) { *out << title.name; }

std::vector<TitleCase> TitleCases() {
  std::string longUtf8;
  std::u16string longUtf16;
  for (int i = 0; i < 40; ++i) {
    longUtf8 += "Orbit ";
    longUtf16 += u"Orbit ";
  }
  return {
      {"Empty", "", u""},
      {"OneLetter", "O", u"O"},
      {"RenderSceneTitle", "Orrery Render Test", u"Orrery Render Test"},
      {"TwoHundredFortyLetters", longUtf8, longUtf16},
      {"AccentsDashAndKana", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x94 \xe3\x82\xaa\xe3\x83\xbc\xe3\x83\xaa",
       u"Gr\u00f6\u00dfe \u2014 \u30aa\u30fc\u30ea"},
      {"BeyondTheBasicPlane", "Planet \xf0\x9f\xaa\x90", u"Planet \U0001FA90"},
  };
}

bool EveryAllocatorConsistent() {
  MemoryManager& manager = GetMemoryManager();
  bool consistent = true;
  for (int i = 0; i < manager.GetAllocatorCount(); ++i) {
    AllocatorBase* allocator = manager.GetAllocator(i);
    if (allocator != nullptr && !allocator->CheckConsistency()) consistent = false;
  }
  return consistent;
}

class Win32MainWindowTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Win32MainWindowTitle, ReachesTheWindowAndLeavesTheHeapsWhole) {
  const TitleCase& title = GetParam();
  ASSERT_TRUE(EveryAllocatorConsistent());
  void* window = CreateWin32MainWindow(64, 48, title.utf8.c_str(), Win32MainWindowCallbacks{});
  ASSERT_NE(window, nullptr);
  const std::vector<uint16_t> shown = test::ReadWin32WindowTitle(window);
  test::DestroyWin32Window(window);
  EXPECT_EQ(std::u16string(shown.begin(), shown.end()), title.utf16);
  EXPECT_TRUE(EveryAllocatorConsistent());
}

INSTANTIATE_TEST_SUITE_P(Titles, Win32MainWindowTitle, ::testing::ValuesIn(TitleCases()),
                         [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::app_test::win32_main_window_tests
