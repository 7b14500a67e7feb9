/*
 * Checks which external file paths are accepted, how they are reduced to one spelling and how they
 * are shown in messages. A table of paths drives a single parameterized test, which also looks for
 * part of the reason when a path is refused. Two plain tests cover normalizing and printing.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <string>

#include "objectstore/ExternalFilePathCheck.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery::external_file_path_check_tests {
namespace {

// The member reasonPart is compared only when accepted is false, so accepted paths leave it empty.
struct PathCase {
  std::string path;
  bool accepted;
  const char* reasonPart;
};
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << (c.accepted ? "accepts " : "refuses ") << ::testing::PrintToString(c.path);
}

class ExternalFilePathCheck : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExternalFilePathCheck, AcceptsOnlyPathsInsideTheDataFolder) {
  const PathCase& c = GetParam();
  LabeledString reason;
  EXPECT_EQ(IsAcceptableExternalFilePath(c.path, reason), c.accepted) << c.path;
  if (!c.accepted) {
    EXPECT_NE(reason.View().find(c.reasonPart), std::string_view::npos) << reason.CStr();
  }
}

// A path may step back as long as it stays in the folder: a/../b.assets goes one level down and
// one up, while a/../../x.assets ends one level above and is refused. The path a/.. comes back to
// the folder itself and names no file. The explicit length 3 keeps the zero byte, at which the
// string would otherwise stop. The last two rows show that the length limit is inclusive.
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
                      PathCase{std::string(kMaxExternalFilePathLength + 1, 'a'), false, "long"}),
    // A readable name made of the path: letters and digits kept, anything
    // else spelled out, so that every case shows which path it was.
    [](const ::testing::TestParamInfo<PathCase>& info) {
      std::string name = info.param.accepted ? "Accepts_" : "Refuses_";
      // Returns without the index, so long paths in the table must differ in length to keep test
      // names unique.
      if (info.param.path.size() > 40) return name + "LongPathOf" + std::to_string(info.param.path.size());
      if (info.param.path.empty()) return name + "Empty";
      for (char c : info.param.path) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (std::isalnum(static_cast<unsigned char>(c))) {
          name += c;
        } else {
          switch (c) {
            case '/': name += "_slash_"; break;
            case '\\': name += "_backslash_"; break;
            case '.': name += "_dot_"; break;
            case ':': name += "_colon_"; break;
            default: name += "_x" + std::to_string(static_cast<unsigned char>(c)) + "_"; break;
          }
        }
      }
      // The index keeps names unique even if two paths are spelled alike; "." at index 15 becomes
      // Refuses__dot__15.
      return name + "_" + std::to_string(info.index);
    });

TEST(ExternalFilePathNormalizing, GivesOneSpellingPerFile) {
  EXPECT_EQ(NormalizeExternalFilePath("a/../b.assets"), "b.assets");
  // Here the leading dot goes, backslashes become slashes and the doubled separator shrinks to
  // one.
  EXPECT_EQ(NormalizeExternalFilePath(".\\levels\\\\one.level"), "levels/one.level");
  EXPECT_EQ(NormalizeExternalFilePath(kBuiltinResourcesName), kBuiltinResourcesName);
}

TEST(ExternalFilePathNormalizing, ShowsPathsSafelyInMessages) {
  EXPECT_EQ(PrintableExternalFilePath(std::string("a\nb\x01", 4)), "a?b?");
  const LabeledString shown = PrintableExternalFilePath(std::string(5000, 'x'));
  // However long the path, a message should stay short: 5000 characters come back as 203.
  EXPECT_EQ(shown.Size(), 203u);
}

}  // namespace
}  // namespace orrery::external_file_path_check_tests
