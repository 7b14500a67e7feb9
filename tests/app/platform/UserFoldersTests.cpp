/*
 * Checks how company and product names become the user's data and cache folders. An identity
 * provider supplies the names, a sanitizer makes each fit for a folder name, and the two are
 * joined below the base folder from the environment. There are two namings: the current one is
 * used for new folders, but an existing folder of the earlier one is kept. Failures give an empty
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedUserFolders.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/UserFolders.h"

namespace user_folders_tests {

using namespace orrery;
using orrery::testing::ScopedEnvironmentVariable;
using orrery::testing::ScopedUserFolders;

namespace {

const char* gCompany = "My Co.";
const char* gProduct = "Game: One";

bool TestIdentity(LabeledString& company, LabeledString& product) {
  company = gCompany;
  product = gProduct;
  return true;
}

LabeledString TestDataFolder() { return LabeledString("/games/data"); }

class UserFoldersTest : public ::testing::Test {
 protected:
  // Tests may change these globals, so they are put back before each one.
  void SetUp() override {
    gCompany = "My Co.";
    gProduct = "Game: One";
    SetApplicationIdentityProvider(&TestIdentity);
  }
  void TearDown() override {
    SetApplicationIdentityProvider(nullptr);
    SetDataFolderProvider(nullptr);
  }
  ScopedUserFolders folders_;
};

std::string Sanitized(const char* text, bool earlier) {
  LabeledString value(text);
  if (earlier) {
    SanitizeFolderNameEarlierForm(value);
  } else {
    SanitizeFolderName(value);
  }
  return std::string(value.View());
}

}  // namespace

TEST(UserFolderNames, BothNamingsReplaceWhatDoesNotBelongInAFolderName) {
  struct Case {
    const char* text;
    const char* current;
    const char* earlier;
  };
  // The current naming replaces the offending character itself; the earlier one keeps it and
  // replaces the character after it. In "../x" the earlier form keeps the first dot, then replaces
  // the second dot, the slash and the x, since each follows a dot or a slash. In "A." nothing
  // follows the dot, so the name stays. A tab is replaced by the current naming alone.
  for (const Case& c : {Case{"My Co.", "My Co_", "My Co."}, Case{"Game: One", "Game_ One", "Game:_One"},
                        Case{"A.B", "A_B", "A._"}, Case{"A.", "A_", "A."}, Case{"../x", "___x", ".___"},
                        Case{"Tab\there", "Tab_here", "Tab\there"}, Case{"", "", ""}}) {
    EXPECT_EQ(Sanitized(c.text, false), c.current) << c.text;
    EXPECT_EQ(Sanitized(c.text, true), c.earlier) << c.text;
  }
}

TEST_F(UserFoldersTest, PersistentFolderIsMadeOnceUnderTheCurrentNaming) {
  EXPECT_EQ(GetCompanyProductFolderName(false), "My Co_/Game_ One");
  EXPECT_EQ(GetCompanyProductFolderName(true), "My Co./Game:_One");
  std::string expected = folders_.Path("data/My Co_/Game_ One");
  EXPECT_EQ(GetPersistentDataFolder(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  // Making an entry in a folder changes that folder's write time, so an equal time afterwards
  // shows that the second call made nothing there.
  auto before = std::filesystem::last_write_time(folders_.Path("data/My Co_"));
  EXPECT_EQ(GetPersistentDataFolder(), expected);
  EXPECT_EQ(std::filesystem::last_write_time(folders_.Path("data/My Co_")), before);
  EXPECT_EQ(GetTemporaryCacheFolder(), folders_.Path("cache/My Co_/Game_ One"));
}

TEST_F(UserFoldersTest, AFolderOfTheEarlierNamingKeepsBeingUsed) {
  std::string earlier = folders_.Path("data/My Co./Game:_One");
  std::filesystem::create_directories(earlier);
  EXPECT_EQ(GetPersistentDataFolder(), earlier);
  EXPECT_FALSE(std::filesystem::exists(folders_.Path("data/My Co_")));
}

TEST_F(UserFoldersTest, FailuresGiveTheEmptyPath) {
  {
    ScopedEnvironmentVariable noData("XDG_DATA_HOME", nullptr);
    ScopedEnvironmentVariable noCache("XDG_CACHE_HOME", nullptr);
    // Empty, so that there is no home folder to fall back on either.
    ScopedEnvironmentVariable noHome("HOME", "");
    EXPECT_EQ(GetPersistentDataFolder(), "");
    EXPECT_EQ(GetTemporaryCacheFolder(), "");
  }
  // A plain file is about to take the company folder's name, so the product folder cannot be made
  // below it.
  std::filesystem::create_directories(folders_.Path("data"));
  { std::ofstream(folders_.Path("data/My Co_")) << "a file in the way"; }
  EXPECT_EQ(GetPersistentDataFolder(), "");
  SetApplicationIdentityProvider(nullptr);
  EXPECT_EQ(GetCompanyProductFolderName(false), "");
  EXPECT_EQ(GetTemporaryCacheFolder(), "");
}

TEST_F(UserFoldersTest, NamesThatComeOutEmptyOrAsDotsStayInsideTheBase) {
  gCompany = "";
  gProduct = "..";
  // An empty name becomes one underscore. A product folder named ".." would lead back out of the
  // company folder, so the earlier naming turns it into "._" and the current one into "__".
  EXPECT_EQ(GetCompanyProductFolderName(true), "_/._");
  EXPECT_EQ(GetCompanyProductFolderName(false), "_/__");
  EXPECT_EQ(GetPersistentDataFolder(), folders_.Path("data/_/__"));
}

TEST_F(UserFoldersTest, DataFolderPathsComeFromTheStartUp) {
  // SetUp sets no data folder provider. Without one the subfolder is empty too, rather than a
  // relative path made of its own name.
  EXPECT_EQ(GetDataFolderPath(), "");
  EXPECT_EQ(GetDataSubfolderPath(), "");
  SetDataFolderProvider(&TestDataFolder);
  EXPECT_EQ(GetDataFolderPath(), "/games/data");
  EXPECT_EQ(GetDataSubfolderPath(), "/games/data/streamed-assets");
}

}  // namespace user_folders_tests
