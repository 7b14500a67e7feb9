// Looking native plug-in libraries up in data folders the tests make: only
// bare names, only regular files, only inside the plug-in folder (or its
// sub-folder, when that exists).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/platform/HelperProcess.h"
#include "app/platform/PluginPaths.h"

namespace orrery::plugin_paths_tests {
namespace {

namespace fs = std::filesystem;

// A data folder holding:
//   NativeModules/lamp.so             a library in the plain folder
//   NativeModules/folder.so/          a folder under a library's name
//   NativeModules/escape.so  ->       a link to outside/escape.so
//   NativeModules/inner.so   ->       a link to lamp.so (stays inside)
//   NativeModules/pipe.so             a named pipe
//   outside/escape.so                 a library outside the plug-in folder
class PluginFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_ = data_.Path() + "/NativeModules";
    fs::create_directories(plugins_ + "/folder.so");
    fs::create_directories(data_.Path() + "/outside");
    Touch(plugins_ + "/lamp.so");
    Touch(data_.Path() + "/outside/escape.so");
    fs::create_symlink(data_.Path() + "/outside/escape.so", plugins_ + "/escape.so");
    fs::create_symlink("lamp.so", plugins_ + "/inner.so");
    ASSERT_EQ(mkfifo((plugins_ + "/pipe.so").c_str(), 0600), 0);
  }
  static void Touch(const std::string& path) { std::ofstream(path) << "library bytes"; }

  test::ScopedTemporaryFolder data_;
  std::string plugins_;
};

struct LookupCase {
  const char* label;
  std::string name;
  PluginLookup outcome;
};

class PluginLookupTable : public PluginFolder, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(PluginLookupTable, AnswersEachName) {
  const PluginLookupResult result = FindPluginLibrary(data_.Path(), GetParam().name);
  EXPECT_EQ(result.outcome, GetParam().outcome);
  if (GetParam().outcome == PluginLookup::kFound) {
    EXPECT_EQ(std::string(result.path.View()), plugins_ + "/" + GetParam().name + ".so");
  } else {
    EXPECT_TRUE(result.path.Empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PluginLookupTable,
    ::testing::Values(LookupCase{"Present", "lamp", PluginLookup::kFound},
                      LookupCase{"LinkInsideTheFolder", "inner", PluginLookup::kFound},
                      LookupCase{"Missing", "candle", PluginLookup::kNotFound},
                      LookupCase{"ExtensionGivenTwice", "lamp.so", PluginLookup::kNotFound},
                      LookupCase{"LinkLeadingOut", "escape", PluginLookup::kOutsideFolder},
                      // A folder is no file at all: not found, as the lookup of a missing one.
                      LookupCase{"AFolder", "folder", PluginLookup::kNotFound},
                      LookupCase{"ANamedPipe", "pipe", PluginLookup::kNotRegularFile},
                      LookupCase{"ParentPath", "../outside/escape", PluginLookup::kRefusedName},
                      LookupCase{"SubPath", "x/lamp", PluginLookup::kRefusedName},
                      LookupCase{"AbsolutePath", "/usr/lib/x86_64-linux-gnu/libm", PluginLookup::kRefusedName},
                      LookupCase{"Backslash", "..\\outside\\escape", PluginLookup::kRefusedName},
                      LookupCase{"Dot", ".", PluginLookup::kRefusedName},
                      LookupCase{"DotDot", "..", PluginLookup::kRefusedName},
                      LookupCase{"Empty", "", PluginLookup::kRefusedName},
                      LookupCase{"EmbeddedNul", std::string("lamp\0x", 6), PluginLookup::kRefusedName},
                      LookupCase{"LongestAccepted", std::string(kMaxPluginNameBytes, 'n'), PluginLookup::kNotFound},
                      LookupCase{"TooLong", std::string(kMaxPluginNameBytes + 1, 'n'), PluginLookup::kRefusedName}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST_F(PluginFolder, TheSubFolderWhenItExistsIsTheOnlyPlaceLookedIn) {
  fs::create_directories(plugins_ + "/x86-64");
  Touch(plugins_ + "/x86-64/torch.so");
  EXPECT_EQ(std::string(GetPluginFolder(data_.Path()).View()), plugins_ + "/x86-64");
  const PluginLookupResult torch = FindPluginLibrary(data_.Path(), "torch");
  EXPECT_EQ(torch.outcome, PluginLookup::kFound);
  EXPECT_EQ(std::string(torch.path.View()), plugins_ + "/x86-64/torch.so");
  // Only in the plain plug-in folder: not found any more.
  EXPECT_EQ(FindPluginLibrary(data_.Path(), "lamp").outcome, PluginLookup::kNotFound);
}

TEST_F(PluginFolder, NoPluginFolderFindsNothing) {
  test::ScopedTemporaryFolder empty;
  EXPECT_EQ(FindPluginLibrary(empty.Path(), "lamp").outcome, PluginLookup::kNotFound);
}

}  // namespace
}  // namespace orrery::plugin_paths_tests

namespace orrery::plugin_paths_tests {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file the checks were made on is the file handed to the loader, even
// when a link to a library outside the folder has taken its name since.
TEST_F(PluginFolder, TheCheckedFileIsTheOneLoadedAfterItsNameIsSwapped) {
  std::ofstream(data_.Path() + "/outside/escape.so", std::ios::trunc) << "outside bytes";
  PluginLibraryFile lamp = OpenPluginLibrary(data_.Path(), "lamp");
  ASSERT_EQ(lamp.outcome, PluginLookup::kFound);
  EXPECT_EQ(std::string(lamp.path.View()), plugins_ + "/lamp.so");
  fs::remove(plugins_ + "/lamp.so");
  fs::create_symlink(data_.Path() + "/outside/escape.so", plugins_ + "/lamp.so");
  EXPECT_EQ(ReadAll(std::string(lamp.loadPath.View())), "library bytes");
  // Looked up again, the name now leads out of the folder.
  EXPECT_EQ(FindPluginLibrary(data_.Path(), "lamp").outcome, PluginLookup::kOutsideFolder);
}

TEST_F(PluginFolder, AFileThatFailsTheChecksIsNotHeldForLoading) {
  for (const char* name : {"escape", "pipe", "candle", ".."}) {
    const PluginLibraryFile file = OpenPluginLibrary(data_.Path(), name);
    EXPECT_NE(file.outcome, PluginLookup::kFound) << name;
    EXPECT_TRUE(file.loadPath.Empty()) << name;
  }
}

}  // namespace
}  // namespace orrery::plugin_paths_tests
