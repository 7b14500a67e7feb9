#include <gtest/gtest.h>

#include <string>

#include "objectstore/ExternalFilePathCheck.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery {
namespace {

struct PathCase {
  std::string path;
  bool accepted;
  const char* reasonPart;
};

class ExternalFilePathCheck : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExternalFilePathCheck, AcceptsOnlyPathsInsideTheDataFolder) {
  const PathCase& c = GetParam();
  LabeledString reason;
  EXPECT_EQ(IsAcceptableExternalFilePath(c.path, reason), c.accepted) << c.path;
  if (!c.accepted) {
    EXPECT_NE(reason.View().find(c.reasonPart), std::string_view::npos) << reason.CStr();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExternalFilePathCheck,
    ::testing::Values(PathCase{"shared.assets", true, ""}, PathCase{"levels/one.level", true, ""},
                      PathCase{kBuiltinResourcesName, true, ""}, PathCase{"a/../b.assets", true, ""},
                      PathCase{"a\\b.assets", true, ""}, PathCase{"./a/./b.assets", true, ""},
                      PathCase{"", false, "empty"}, PathCase{"/etc/passwd", false, "absolute"},
                      PathCase{"\\\\server\\share\\x", false, "absolute"}, PathCase{"C:/x.assets", false, "absolute"},
                      PathCase{"c:x.assets", false, "absolute"}, PathCase{"../x.assets", false, "climbs out"},
                      PathCase{"a/../../x.assets", false, "climbs out"},
                      PathCase{"a\\..\\..\\x.assets", false, "climbs out"}, PathCase{"a/..", false, "data folder"},
                      PathCase{".", false, "data folder"}, PathCase{std::string("a\nb"), false, "control"},
                      PathCase{std::string("a\0b", 3), false, "control"}, PathCase{"a\x7f", false, "control"},
                      PathCase{std::string(kMaxExternalFilePathLength, 'a'), true, ""},
                      PathCase{std::string(kMaxExternalFilePathLength + 1, 'a'), false, "long"}));

TEST(ExternalFilePathNormalizing, GivesOneSpellingPerFile) {
  EXPECT_EQ(NormalizeExternalFilePath("a/../b.assets"), "b.assets");
  EXPECT_EQ(NormalizeExternalFilePath(".\\levels\\\\one.level"), "levels/one.level");
  EXPECT_EQ(NormalizeExternalFilePath(kBuiltinResourcesName), kBuiltinResourcesName);
}

TEST(ExternalFilePathNormalizing, ShowsPathsSafelyInMessages) {
  EXPECT_EQ(PrintableExternalFilePath(std::string("a\nb\x01", 4)), "a?b?");
  const LabeledString shown = PrintableExternalFilePath(std::string(5000, 'x'));
  EXPECT_EQ(shown.Size(), 203u);
}

}  // namespace
}  // namespace orrery
