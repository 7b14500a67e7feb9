/*
 * Checks path handling that works on the text alone: joining, splitting into parts, folder tests,
 * slash conversion and the step to UTF-16 for Windows calls. The forward slash is the separator
 * for joining and splitting; a backslash is an ordinary character there unless the backslash form
 * is called. Several tests also check the label, since some results keep the source's label and
 * others get the one for strings. The last two tests cover the fixed-size wide buffer, including a
 * path that just fits and one that is a single unit too long.
 */
#include "core/text/PathUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace orrery::path_utilities_tests {
namespace {

// Any label other than kLabelString will do; it shows whether a function kept its argument's
// label.
constexpr AllocationLabel kOtherLabel = kLabelStoredObjects;

struct JoinCase {
  const char* a;
  const char* b;
  const char* joined;
};

TEST(PathJoin, PutsExactlyOneSeparatorAtTheSeam) {
  // A separator is added when neither side has one at the seam, and one is dropped when both do.
  // If either side is empty, the other comes back unchanged, so "/b" keeps its slash. The
  // backslash in "a\" is no separator here, so a '/' is still added.
  const JoinCase cases[] = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},
      {"a/", "/b", "a/b"},
      {"", "b", "b"},
      {"a", "", "a"},
      {"", "", ""},
      {"", "/b", "/b"},
      {"a/", "", "a/"},
      // Only one separator at the seam is removed.
      {"a//", "/b", "a//b"},
      {"a/", "//b", "a//b"},
      {"dir/sub", "file.txt", "dir/sub/file.txt"},
      {"a\\", "b", "a\\/b"},
  };
  for (const JoinCase& c : cases) {
    LabeledString joined = PathJoin(c.a, c.b);
    EXPECT_EQ(joined, c.joined) << "'" << c.a << "' + '" << c.b << "'";
    EXPECT_EQ(joined.Label(), kLabelString);
  }
}

TEST(PathJoin, BackslashFormUsesBackslashAsTheSeparator) {
  // The roles are swapped here: the '/' at the end of "a/" does not count as a separator, so a
  // backslash follows it.
  const JoinCase cases[] = {
      {"C:", "dir", "C:\\dir"},
      {"C:\\", "\\dir", "C:\\dir"},
      {"a/", "b", "a/\\b"},
      {"", "b", "b"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(PathJoinBackslash(c.a, c.b), c.joined) << "'" << c.a << "' + '" << c.b << "'";
  }
  // The shared rule takes any character as the separator: ';' stands on both sides of the seam and
  // remains once.
  EXPECT_EQ(JoinWithSeparator("x;", ";y", ';'), "x;y");
}

TEST(PathAppendExtension, AddsDotAndExtensionUnlessExtensionIsEmpty) {
  EXPECT_EQ(PathAppendExtension("dir/file", "txt"), "dir/file.txt");
  EXPECT_EQ(PathAppendExtension("dir/file", ""), "dir/file");
  EXPECT_EQ(PathAppendExtension("", "txt"), ".txt");
}

struct PartsCase {
  const char* path;
  const char* directory;
  const char* fileName;
  const char* extension;
  const char* withoutExtension;
};

TEST(PathParts, SplitAtTheLastSeparatorAndTheLastElementsDot) {
  // The directory loses its final separator, so "/file" and "file" both give an empty directory. A
  // dot counts only after the last '/', which is why "dir.x/file" has no extension. The last dot
  // wins, so "file.tar.gz" yields "gz", and a leading dot counts too: ".hidden" is all extension.
  // A trailing dot gives an empty extension but is still removed by PathDeleteExtension.
  const PartsCase cases[] = {
      {"dir/file.txt", "dir", "file.txt", "txt", "dir/file"},
      {"file", "", "file", "", "file"},
      {"/file", "", "file", "", "/file"},
      {"dir/", "dir", "", "", "dir/"},
      {"dir.x/file", "dir.x", "file", "", "dir.x/file"},
      {"dir/file.tar.gz", "dir", "file.tar.gz", "gz", "dir/file.tar"},
      {"a/b/c.", "a/b", "c.", "", "a/b/c"},
      {".hidden", "", ".hidden", "hidden", ""},
      {"a\\b.c", "", "a\\b.c", "c", "a\\b"},
      {"", "", "", "", ""},
  };
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathGetDirectory(c.path), c.directory);
    EXPECT_EQ(PathGetFileName(c.path), c.fileName);
    EXPECT_EQ(PathGetExtension(c.path), c.extension);
    EXPECT_EQ(PathDeleteExtension(LabeledString(c.path)), c.withoutExtension);
  }
}

TEST(PathDeleteExtension, UnchangedCopyKeepsTheSourceLabel) {
  LabeledString unchanged(std::string_view("dir.x/file"), kOtherLabel);
  EXPECT_EQ(PathDeleteExtension(unchanged).Label(), kOtherLabel);
  LabeledString withExtension(std::string_view("dir/file.x"), kOtherLabel);
  // When an extension is cut off, the result is a new string with the string label, unlike the
  // unchanged copy above.
  LabeledString cut = PathDeleteExtension(withExtension);
  EXPECT_EQ(cut, "dir/file");
  EXPECT_EQ(cut.Label(), kLabelString);
}

struct FolderCase {
  const char* path;
  const char* folder;
  bool inside;
};

TEST(PathStartsWithFolder, MatchesCaseInsensitivelyUpToAFolderBoundary) {
  // A matching prefix is not enough: the path must end there or go on with a separator, so
  // "DataX/a" is not inside "Data". The empty folder contains every path, even the empty one.
  const FolderCase cases[] = {
      {"Data/Maps", "data", true},
      {"DataX/a", "Data", false},
      {"Data", "DATA", true},
      {"data/", "data", true},
      {"Data/Maps/x", "data/maps", true},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"Dat", "Data", false},
      {"Other/Data", "Data", false},
      {"data/maps", "data/", false},  // the character after the match is 'm'
      {"\xC3\x84/x", "\xC3\xA4", false},  // only ASCII letters fold
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(PathStartsWithFolder(c.path, c.folder), c.inside) << "'" << c.path << "' in '" << c.folder << "'";
  }
}

TEST(PathSlashes, ConvertInPlaceKeepingLabelAndLength) {
  // The doubled backslash shows that characters are swapped one for one and separators are not
  // merged. The way back also turns the original '/' into a backslash, so the round trip does not
  // restore the input.
  LabeledString path(std::string_view("a\\b/c\\\\d"), kOtherLabel);
  PathToForwardSlashes(path);
  EXPECT_EQ(path, "a/b/c//d");
  EXPECT_EQ(path.Label(), kOtherLabel);
  PathToBackslashes(path);
  EXPECT_EQ(path, "a\\b\\c\\\\d");
  EXPECT_EQ(path.Label(), kOtherLabel);
}

TEST(Utf8PathToWindowsWide, ConvertsAndUsesBackslashes) {
  char16_t buffer[kMaxSystemPathUnits];
  // Two UTF-8 bytes become one unit for U+00E4, and four become a surrogate pair for U+1F600. That
  // makes 14 units, and the count returned includes the terminator: 15.
  size_t written = Utf8PathToWindowsWide("Data/M\xC3\xA4ps/\xF0\x9F\x98\x80.x", buffer, kMaxSystemPathUnits);
  EXPECT_EQ(std::u16string_view(buffer), u"Data\\M\u00E4ps\\\U0001F600.x");
  EXPECT_EQ(written, std::u16string_view(buffer).size() + 1);
}

TEST(Utf8PathToWindowsWide, PathTooLongForTheBufferGivesEmptyText) {
  // The path alone fills the limit and leaves no place for the terminator. The buffer is four
  // units larger than the size passed on, so a write past the limit lands on a marker.
  std::string path(kMaxSystemPathUnits, 'a');
  char16_t buffer[kMaxSystemPathUnits + 4];
  for (char16_t& unit : buffer) unit = u'#';
  EXPECT_EQ(Utf8PathToWindowsWide(path, buffer, kMaxSystemPathUnits), 0u);
  // Failure stores only a terminator in the first unit, leaving an empty text rather than a cut
  // path that could name another file.
  EXPECT_EQ(buffer[0], u'\0');
  for (size_t i = 1; i < std::size(buffer); ++i) EXPECT_EQ(buffer[i], u'#') << i;

  path.pop_back();  // 1039 units and the terminator fit exactly
  EXPECT_EQ(Utf8PathToWindowsWide(path, buffer, kMaxSystemPathUnits), kMaxSystemPathUnits);
  EXPECT_EQ(buffer[kMaxSystemPathUnits - 1], u'\0');
  EXPECT_EQ(buffer[kMaxSystemPathUnits], u'#');
}

}  // namespace
}  // namespace orrery::path_utilities_tests
