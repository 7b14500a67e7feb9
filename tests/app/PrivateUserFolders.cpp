// Every test of this program runs with the user's folders (HOME, the XDG
// folders, TMPDIR) in a private temporary folder of its own, made before
// the first test and removed after the last: nothing a test does, a main
// window's last size, a quality level, a log, reaches the settings and files
// of the user who runs the tests. Tests that need folders of their own nest
// their own ScopedUserFolders inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/platform/RegistrySettingsStore.h"
#include "app/platform/ScopedUserFolders.h"

namespace orrery::testing {
namespace {

class PrivateUserFoldersEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { folders_ = std::make_unique<ScopedUserFolders>(); }
  void TearDown() override { folders_.reset(); }

 private:
  std::unique_ptr<ScopedUserFolders> folders_;
};

// Notes the home folder the tests run with (set up after the folders).
class RecordingEnvironment final : public ::testing::Environment {
 public:
  explicit RecordingEnvironment(std::string* root) : root_(root) {}
  void SetUp() override {
    const char* home = std::getenv("HOME");
    *root_ = home != nullptr ? home : "";
  }

 private:
  std::string* root_;
};

std::string& PrivateHome() {
  static std::string home;
  return home;
}

::testing::Environment* const kPrivateFolders = ::testing::AddGlobalTestEnvironment(new PrivateUserFoldersEnvironment);
::testing::Environment* const kRecordHome = ::testing::AddGlobalTestEnvironment(new RecordingEnvironment(&PrivateHome()));

TEST(TestRunFolders, SettingsAndHomeAreThoseOfThisRunAlone) {
  ASSERT_FALSE(PrivateHome().empty());
  EXPECT_EQ(PrivateHome().rfind("/tmp/orrery-app-", 0), 0u) << PrivateHome();
  const LabeledString settings = GetRegistrySettingsRoot();
  EXPECT_EQ(std::string(settings.View()).rfind("/tmp/orrery-app-", 0), 0u) << settings.CStr();
}

}  // namespace
}  // namespace orrery::testing
