/*
 * Checks which addresses may be opened and how an accepted one reaches the opener program. The
 * opener is found through PATH and runs on its own, so a script under its name in a folder of the
 * test takes its place and reports back through a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ScopedUserFolders.h"
#include "app/platform/UrlOpener.h"

using namespace orrery;
using orrery::testing::ScopedEnvironmentVariable;
using orrery::testing::ScopedUserFolders;

TEST(UrlOpener, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool openable;
  };
  // Besides the scheme, which may be in capitals, something must follow the slashes, and a line
  // break is refused.
  for (const Case& c : {Case{"http://example.com", true}, Case{"HTTPS://example.com/a?b=c", true},
                        Case{"file:///home/user/readme.txt", false}, Case{"FILE:///tmp/run.desktop", false}, Case{"http://", false},
                        Case{"javascript:alert(1)", false}, Case{"ftp://example.com", false},
                        Case{"--help", false}, Case{"", false}, Case{"mailto:someone@example.com", false},
                        Case{"http://example.com/\nsecond line", false}}) {
    EXPECT_EQ(IsOpenableUrl(c.url), c.openable) << c.url;
  }
}

TEST(UrlOpener, TheOpenerGetsTheAddressAsItsOneArgumentWithNoShellInBetween) {
  ScopedUserFolders folders;
  std::string bin = folders.Path("bin");
  std::filesystem::create_directories(bin);
  std::string output = folders.Path("opener-output");
  {
    // The script writes under another name and then renames, so the output is complete as soon as
    // it exists. PATH will hold this folder alone, hence the full path to mv.
    std::ofstream script(bin + "/" + kUrlOpenerProgram);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$ORRERY_TEST_OPENER_OUTPUT.part\"\n"
              "/bin/mv \"$ORRERY_TEST_OPENER_OUTPUT.part\" \"$ORRERY_TEST_OPENER_OUTPUT\"\n";
  }
  chmod((bin + "/" + kUrlOpenerProgram).c_str(), 0755);
  ScopedEnvironmentVariable path("PATH", bin.c_str());
  ScopedEnvironmentVariable out("ORRERY_TEST_OPENER_OUTPUT", output.c_str());
  std::string marker = folders.Path("shell-ran");
  // A shell would end the command at the semicolon or run the part in $(), and so create the
  // marker file.
  std::string url = "http://example.com/a b;touch " + marker + ";$(touch " + marker + ")'\"";
  ASSERT_TRUE(OpenUrl(url));
  // The opener runs on its own; wait for its output (bounded).
  for (int i = 0; i < 500 && !std::filesystem::exists(output); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(output);
  std::string count;
  std::string argument;
  std::getline(in, count);
  std::getline(in, argument);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, url);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(UrlOpener, RefusedAddressesAndAMissingOpenerFail) {
  ScopedUserFolders folders;
  ScopedEnvironmentVariable path("PATH", folders.Path("empty-bin").c_str());
  EXPECT_FALSE(OpenUrl("javascript:alert(1)"));
  // This address passes the filter, so the failure comes from PATH, whose folder the test does not
  // create.
  EXPECT_FALSE(OpenUrl("https://example.com"));
}
