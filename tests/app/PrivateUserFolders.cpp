// Every test of this program runs with the user's own folders (HOME and the
// XDG folders) in a private temporary folder, made before the first test and
// removed after the last: nothing a test does, a main window's last size, a
// quality level, a log, reaches the settings and files of the user who runs
// the tests. TMPDIR stays as it is: the folders the tests make there hold
// the players' socket paths, which must stay short. Tests that need folders
// of their own nest their own ScopedUserFolders inside it.
//
// The OpenGL driver's compiled shaders are kept in the same private folder
// for every player this process starts (each player's own cache folder is
// in its copy's folder, so each would compile every shader again): the
// tests of one suite share one process, and most of a scene test's player
// run is the driver compiling the same shaders as the test before. What a
// shader draws does not depend on whether it came from the cache.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/RegistrySettingsStore.h"
#include "app/platform/ScopedUserFolders.h"

namespace orrery::testing::private_user_folders {
namespace {

constexpr const char* kPrivatePrefix = "/tmp/orrery-app-tests-";

class PrivateUserFoldersEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // A process this program starts again (a death test's child) inherits
    // its parent's private folders and keeps them: it may end without
    // tearing anything down.
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::string(home).rfind(kPrivatePrefix, 0) == 0) return;
    // Appended in place: GCC 12 takes the copy out of a temporary's short
    // buffer that `+` makes for an over-read.
    std::string pattern = kPrivatePrefix;
    pattern += "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/run");
    std::filesystem::create_directories(root_ + "/shaders");
    for (const auto& [name, folder] : {std::pair{"HOME", "/home"}, std::pair{"XDG_CONFIG_HOME", "/config"},
                                       std::pair{"XDG_DATA_HOME", "/data"}, std::pair{"XDG_CACHE_HOME", "/cache"},
                                       std::pair{"XDG_RUNTIME_DIR", "/run"},
                                       std::pair{"MESA_SHADER_CACHE_DIR", "/shaders"}}) {
      variables_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, (root_ + folder).c_str()));
    }
  }
  void TearDown() override {
    variables_.clear();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

::testing::Environment* const kPrivateFolders = ::testing::AddGlobalTestEnvironment(new PrivateUserFoldersEnvironment);

TEST(TestRunFolders, SettingsAndHomeAreThoseOfThisRunAlone) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home).rfind(kPrivatePrefix, 0), 0u) << home;
  const LabeledString settings = GetRegistrySettingsRoot();
  EXPECT_EQ(std::string(settings.View()).rfind(kPrivatePrefix, 0), 0u) << settings.CStr();
}

}  // namespace
}  // namespace orrery::testing::private_user_folders
