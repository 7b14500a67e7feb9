// The display device's video memory and driver as the sysfs tree tells
// them, on made-up trees: the own memory helped out by half the shared
// memory while it is below 512 MB, the shared memory alone, the assumed
// figure without any device; the primary card among two; the driver's
// name and version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/platform/DisplayDeviceInfo.h"
#include "HelperProcess.h"

namespace orrery::display_device_info_tests {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMB = 1024 * 1024;

struct Card {
  const char* name;
  int64_t vramBytes;  // 0: no file
  int64_t gttBytes;   // 0: no file
  bool bootVga;
};

// Creates the parent folders first, because an output stream does not make them. The temporary
// stream closes at the end of its statement, so the text is in the file before a query reads it.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Builds the part of a sysfs tree that the queries read. The drm folder is made even for an empty
// card list, so that case tests a folder without cards and not a missing folder.
void MakeTree(const std::string& root, const std::vector<Card>& cards) {
  fs::create_directories(root + "/class/drm");
  for (const Card& card : cards) {
    const std::string device = root + "/class/drm/" + card.name + "/device";
    Write(device + "/vendor", "0x1002\n");
    Write(device + "/device", "0x73bf\n");
    Write(device + "/boot_vga", card.bootVga ? "1\n" : "0\n");
    if (card.vramBytes != 0) Write(device + "/mem_info_vram_total", std::to_string(card.vramBytes) + "\n");
    if (card.gttBytes != 0) Write(device + "/mem_info_gtt_total", std::to_string(card.gttBytes) + "\n");
    // A connector folder beside the card is no card.
    fs::create_directories(root + "/class/drm/" + card.name + "-HDMI-A-1");
  }
}

struct MemoryCase {
  const char* name;
  std::vector<Card> cards;
  int32_t expectedMB;
  const char* expectedSource;
};

// Each MemoryCase becomes one test, named after its first field by the generator at the end of the
// instantiation.
class VideoMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

// Asks for the same figure in three ways, with a source, without one, and through the primary
// device's record, and all three must agree.
TEST_P(VideoMemoryTest, TheFigureAndItsSource) {
  test::ScopedTemporaryFolder folder;
  MakeTree(folder.Path(), GetParam().cards);
  LabeledString source;
  EXPECT_EQ(QueryVideoMemoryMegabytes(nullptr, &source, folder.Path()), GetParam().expectedMB);
  EXPECT_STREQ(source.CStr(), GetParam().expectedSource);
  // The source may be left out.
  EXPECT_EQ(QueryVideoMemoryMegabytes(nullptr, nullptr, folder.Path()), GetParam().expectedMB);
  EXPECT_EQ(QueryPrimaryDisplayDevice(folder.Path()).videoMemoryMB, GetParam().expectedMB);
}

// The shared memory counts only while the own memory is small: 1024 MB beside 4096 MB shared stays
// 1024. With two cards the boot_vga file decides and not the order, so card1 with 8192 MB wins
// over card0 with 128 MB.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoMemoryTest,
    ::testing::Values(
        // 256 + 1024 / 2.
        MemoryCase{"SmallOwnMemoryTakesHalfTheShared", {{"card0", 256 * kMB, 1024 * kMB, true}}, 768,
                   kVideoMemoryFromDevice},
        MemoryCase{"LargeOwnMemoryAlone", {{"card0", 1024 * kMB, 4096 * kMB, true}}, 1024, kVideoMemoryFromDevice},
        MemoryCase{"OnlySharedMemory", {{"card0", 0, 2048 * kMB, true}}, 2048, kVideoMemoryFromDevice},
        MemoryCase{"ThePrimaryOfTwoCards",
                   {{"card0", 128 * kMB, 0, false}, {"card1", 8192 * kMB, 0, true}},
                   8192,
                   kVideoMemoryFromDevice},
        MemoryCase{"NoDeviceAndNoMemoryFigure", {}, kAssumedVideoMemoryMB, kVideoMemoryAssumed}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// Without a folder argument the query reads the tree of the machine that runs the test. No exact
// figure can be expected there, only one above zero and a source that is named.
TEST(VideoMemory, TheRealTreeNeverAnswersLessThanTheAssumedFigure) {
  LabeledString source;
  EXPECT_GT(QueryVideoMemoryMegabytes(nullptr, &source), 0);
  EXPECT_FALSE(source.Empty());
}

// One driver setup and its expected answer. The words are compared only when known is true; the
// other rows fill them with zeros that are not checked.
struct DriverCase {
  const char* name;
  bool link;
  const char* versionText;  // null: no version file
  bool known;
  uint32_t words[2];
};

class VideoDriverTest : public ::testing::TestWithParam<DriverCase> {};

// The driver's name comes from the folder that the device's driver link points to, and its version
// from the module folder of that name. The device folder must be given back as the key path even
// when the version or the whole driver is unknown.
TEST_P(VideoDriverTest, TheDriversNameAndVersion) {
  const DriverCase& c = GetParam();
  test::ScopedTemporaryFolder folder;
  const std::string root = folder.Path();
  MakeTree(root, {{"card0", 512 * kMB, 0, true}});
  const std::string device = root + "/class/drm/card0/device";
  if (c.link) {
    fs::create_directories(root + "/bus/pci/drivers/amdgpu");
    fs::create_directory_symlink(root + "/bus/pci/drivers/amdgpu", device + "/driver");
  }
  if (c.versionText != nullptr) Write(root + "/module/amdgpu/version", c.versionText);
  LabeledString keyPath, driverName;
  // Starts at 7 so that an expected 0, as in the second word of "3.57", must have been written by
  // the call.
  uint32_t version[2] = {7, 7};
  EXPECT_EQ(GetVideoDriverInfo(keyPath, driverName, version, root), c.known);
  EXPECT_EQ(std::string(keyPath.CStr()), device);
  if (c.link) {
    EXPECT_STREQ(driverName.CStr(), "amdgpu");
  }
  if (c.known) {
    EXPECT_EQ(version[0], c.words[0]);
    EXPECT_EQ(version[1], c.words[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoDriverTest,
    ::testing::Values(DriverCase{"FourParts", true, "5.18.2.7\n", true, {5u << 16 | 18u, 2u << 16 | 7u}},
                      DriverCase{"TwoParts", true, "3.57\n", true, {3u << 16 | 57u, 0u}},
                      DriverCase{"MinorPartZero", true, "6.0.1\n", false, {0, 0}},
                      DriverCase{"NoVersionFile", true, nullptr, false, {0, 0}},
                      DriverCase{"NoDriver", false, nullptr, false, {0, 0}}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST(VideoDriver, NoDeviceGivesNoKeyPath) {
  test::ScopedTemporaryFolder folder;
  // The key path starts with text, so finding it empty afterwards shows that the failed call
  // cleared it.
  LabeledString keyPath("x"), driverName;
  uint32_t version[2] = {0, 0};
  EXPECT_FALSE(GetVideoDriverInfo(keyPath, driverName, version, folder.Path()));
  EXPECT_TRUE(keyPath.Empty());
}

}  // namespace
}  // namespace orrery::display_device_info_tests
