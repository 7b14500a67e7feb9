// Screen capture requests and the interleaving of supersampled passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/display/ScreenCapture.h"
#include "bindings/ApplicationHelpers.h"

namespace orrery::screen_capture_tests {
namespace {

TEST(ScreenCaptureRequest, TheMultiplierIsClampedAndTheLastRequestWins) {
  RequestScreenCapture("/tmp/first.png", 40);
  EXPECT_EQ(GetScreenCaptureMultiplier(), kMaxCaptureMultiplier);
  EXPECT_EQ(GetPendingScreenCaptureFile(), "/tmp/first.png");
  RequestScreenCapture("/tmp/second.png", -3);
  EXPECT_EQ(GetScreenCaptureMultiplier(), 0);
  EXPECT_TRUE(IsScreenCapturePending());
  EXPECT_EQ(GetPendingScreenCaptureFile(), "/tmp/second.png") << "the second request replaced the first";
  RequestScreenCapture("/tmp/third.png", 3);
  EXPECT_EQ(GetScreenCaptureMultiplier(), 3);
  EXPECT_EQ(GetPendingScreenCaptureFile(), "/tmp/third.png");
  // Without a graphics device the capture fails with its report and the
  // request is dropped.
  ServiceScreenCapture();
  EXPECT_FALSE(IsScreenCapturePending());
  EXPECT_EQ(GetPendingScreenCaptureFile(), "");
}

TEST(ScreenCaptureInterleave, PassPixelsLandAtTheirSubpixelPositions) {
  // A 2 x 1 tile per pass, multiplier 2: result 4 x 2.
  const int32_t m = 2;
  std::vector<uint8_t> result(4 * 2 * 4, 0);
  for (int32_t row = 0; row < m; ++row) {
    for (int32_t column = 0; column < m; ++column) {
      std::vector<uint8_t> tile(2 * 1 * 4);
      for (int32_t px = 0; px < 2; ++px) tile[static_cast<size_t>(px) * 4] = static_cast<uint8_t>(10 * (row * m + column) + px);
      InterleaveCaptureTile(tile.data(), 2, 1, m, column, row, result.data());
    }
  }
  // Result pixel (px m + j, py m + i) holds pass (j, i)'s pixel (px, py).
  auto at = [&](int32_t x, int32_t y) { return result[static_cast<size_t>(y * 4 + x) * 4]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(1, 0), 10);
  EXPECT_EQ(at(2, 0), 1);
  EXPECT_EQ(at(3, 0), 11);
  EXPECT_EQ(at(0, 1), 20);
  EXPECT_EQ(at(3, 1), 31);
}

// Names a script may capture to: relative .png names that stay below the
// data folder by their text alone.
struct CaptureNameCase {
  const char* label;
  const char* name;
  bool acceptable;
};

void PrintTo(const CaptureNameCase& value, std::ostream* out) { *out << value.label; }

class ScriptCaptureName : public ::testing::TestWithParam<CaptureNameCase> {};

TEST_P(ScriptCaptureName, IsAcceptedOnlyWhenItStaysInsideTheDataFolder) {
  EXPECT_EQ(IsScriptCaptureNameAcceptable(GetParam().name), GetParam().acceptable) << GetParam().name;
}

const CaptureNameCase kCaptureNames[] = {
    {"PlainName", "shot.png", true},
    {"InASubfolder", "captures/frame-1.PNG", true},
    {"Empty", "", false},
    {"OnlyTheExtension", ".png", false},
    {"Absolute", "/tmp/shot.png", false},
    {"ParentFolder", "../shot.png", false},
    {"ParentFolderInside", "captures/../../shot.png", false},
    {"CurrentFolderPart", "./shot.png", false},
    {"EmptyPart", "captures//shot.png", false},
    {"Backslash", "..\\shot.png", false},
    {"DriveLetter", "C:shot.png", false},
    {"ControlCharacter", "sh\not.png", false},
    {"NotAPicture", "globalmanagers.assets", false},
    {"TrailingSlash", "shot.png/", false},
};

INSTANTIATE_TEST_SUITE_P(Names, ScriptCaptureName, ::testing::ValuesIn(kCaptureNames),
                         [](const ::testing::TestParamInfo<CaptureNameCase>& info) { return info.param.label; });

TEST(ScriptCaptureName, ALongNameIsRefused) {
  // Appended in place: GCC 12 takes the copy out of a temporary's short
  // buffer that `+` makes for an over-read.
  std::string longest(kMaxCaptureNameBytes - 4, 'a');
  longest += ".png";
  std::string tooLong(kMaxCaptureNameBytes - 3, 'a');
  tooLong += ".png";
  EXPECT_TRUE(IsScriptCaptureNameAcceptable(longest));
  EXPECT_FALSE(IsScriptCaptureNameAcceptable(tooLong));
}

// A capture requested for content lands only in folders inside the given
// one, once symbolic links are resolved.
class ScreenCaptureInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("orrery-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "data" / "captures");
    std::filesystem::create_directories(root_ / "elsewhere");
    std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "data" / "out");
  }
  void TearDown() override {
    // The last request is dropped without a device.
    ServiceScreenCapture();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  std::string Data() const { return (root_ / "data").string(); }

  std::filesystem::path root_;
};

TEST_F(ScreenCaptureInFolder, AFolderInsideIsAcceptedAndALinkLeadingOutIsRefused) {
  EXPECT_TRUE(RequestScreenCaptureInFolder(Data(), "shot.png", 1));
  EXPECT_TRUE(RequestScreenCaptureInFolder(Data(), "captures/shot.png", 1));
  ServiceScreenCapture();
  EXPECT_FALSE(RequestScreenCaptureInFolder(Data(), "out/shot.png", 1));
  EXPECT_FALSE(IsScreenCapturePending());
  EXPECT_FALSE(RequestScreenCaptureInFolder(Data(), "missing/shot.png", 1));
  EXPECT_FALSE(RequestScreenCaptureInFolder((root_ / "no-data").string(), "shot.png", 1));
  EXPECT_FALSE(IsScreenCapturePending());
}

}  // namespace
}  // namespace orrery::screen_capture_tests
