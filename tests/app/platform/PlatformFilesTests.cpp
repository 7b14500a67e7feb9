/*
 * Checks the file layer against the real file system: path resolution, open modes and positions,
 * exclusion between openers, whole-file helpers, listing and deletion. The fixture gives each of
 * its tests a private folder tree and makes "base" inside it the base folder for relative paths.
 * Tests mostly prepare and inspect files through the standard library, so that a mistake in the
 * code under test cannot hide itself by being made on both sides.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScopedUserFolders.h"
#include "app/platform/PlatformFile.h"
#include "app/platform/PlatformFiles.h"
#include "core/objects/ReportCapture.h"

namespace platform_files_tests {

using namespace orrery;
using orrery::testing::ScopedUserFolders;

namespace {

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller goes on.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests for
// absence ask the file system instead.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the set's own iteration order, so comparisons with the result also check the order of the
// paths.
std::vector<std::string> ToStrings(const PathSet& set) {
  std::vector<std::string> out;
  for (const LabeledString& path : set) out.emplace_back(path.View());
  return out;
}

// The base folder is a setting outside the fixture object, so it must be cleared again after each
// test. The member folders_ outlives TearDown, which means the setting is dropped before the
// folder it names is removed.
class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBaseFolder(folders_.Path("base"));
    std::filesystem::create_directories(folders_.Path("base"));
  }
  void TearDown() override { SetBaseFolder(""); }

  ScopedUserFolders folders_;
};

}  // namespace

TEST_F(PlatformFilesTest, ToAbsolutePathJoinsRelativePathsOntoTheBaseFolder) {
  // This folder need not exist, since the test only compares strings. Backslashes in the base
  // folder come back as slashes.
  SetBaseFolder("C:\\data\\folder");
  EXPECT_EQ(GetBaseFolder(), "C:/data/folder");
  struct Case {
    const char* path;
    const char* expected;
  };
  // An empty path gives the base folder itself. A leading slash, a leading backslash or a drive
  // prefix makes a path absolute, and it is then returned unchanged: "\x" keeps its backslash
  // although the base folder's were converted.
  for (const Case& c : {Case{"", "C:/data/folder"}, Case{"a/b", "C:/data/folder/a/b"}, Case{"/x/y", "/x/y"},
                        Case{"\\x", "\\x"}, Case{"D:/z", "D:/z"}}) {
    EXPECT_EQ(ToAbsolutePath(c.path), c.expected) << c.path;
  }
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("a"));
}

TEST_F(PlatformFilesTest, RelativePathsResolveAgainstTheBaseFolder) {
  const char kText[] = "payload";
  // The length 7 leaves out the terminating null of the eight-byte array.
  ASSERT_TRUE(WriteWholeFile(kText, 7, "relative.bin"));
  EXPECT_EQ(ReadText(folders_.Path("base/relative.bin")), "payload");
  EXPECT_TRUE(IsExistingFile("relative.bin"));
  EXPECT_FALSE(IsExistingDirectory("relative.bin"));
  EXPECT_TRUE(CreateFolder("made"));
  EXPECT_TRUE(std::filesystem::is_directory(folders_.Path("base/made")));
  EXPECT_TRUE(IsExistingDirectory("made"));
  EXPECT_TRUE(DeletePath("relative.bin"));
  EXPECT_FALSE(std::filesystem::exists(folders_.Path("base/relative.bin")));
}

TEST_F(PlatformFilesTest, CreateFolderRefusesAFileAndAcceptsAnExistingFolder) {
  WriteText(folders_.Path("base/file"), "x");
  EXPECT_FALSE(CreateFolder(folders_.Path("base/file")));
  EXPECT_TRUE(CreateFolder(folders_.Path("base")));
  // Only the last folder of a path is created. With its parent missing the call fails and leaves
  // nothing behind.
  EXPECT_FALSE(CreateFolder(folders_.Path("base/missing/child")));
  EXPECT_FALSE(std::filesystem::exists(folders_.Path("base/missing")));
}

TEST_F(PlatformFilesTest, ChangeFileAttributesNeedsAnExistingPath) {
  EXPECT_TRUE(ChangeFileAttributes(folders_.Path("base"), 3, 3));
  EXPECT_FALSE(ChangeFileAttributes(folders_.Path("base/none"), 0, kFileAttributeTemporary));
}

TEST_F(PlatformFilesTest, AppendOpenCreatesAMissingFileAndStartsAtTheEndOfAnExistingOne) {
  std::string path = folders_.Path("base/log.txt");
  PlatformFile file;
  ASSERT_TRUE(file.Open(path, kFileModeAppend));
  EXPECT_EQ(file.GetPosition(), 0);
  EXPECT_TRUE(file.Write("abc", 3));
  file.Close();
  ASSERT_TRUE(file.Open(path, kFileModeAppend));
  // The three bytes from the first round put the start at 3, so "de" follows "abc" instead of
  // overwriting it.
  EXPECT_EQ(file.GetPosition(), 3);
  EXPECT_TRUE(file.Write("de", 2));
  file.Close();
  EXPECT_EQ(ReadText(path), "abcde");
}

TEST_F(PlatformFilesTest, WriteOpenTruncatesAndReadOpenNeedsAnExistingFile) {
  std::string path = folders_.Path("base/data.bin");
  WriteText(path, "old contents");
  PlatformFile file;
  ASSERT_TRUE(file.Open(path, kFileModeWrite));
  // Three bytes at offset 0 show whether the open truncated: if the old text had stayed, the file
  // would now read "new contents".
  EXPECT_TRUE(file.WriteAt(0, "new", 3));
  file.Close();
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_FALSE(file.Open(folders_.Path("base/absent"), kFileModeRead));
  EXPECT_FALSE(file.Open(path, 7));
  EXPECT_FALSE(file.Open(folders_.Path("base"), kFileModeRead));  // a folder is no file
}

TEST_F(PlatformFilesTest, ReadAtSeeksAgainAfterAFailedRead) {
  std::string path = folders_.Path("base/digits");
  WriteText(path, "0123456789");
  PlatformFile file;
  ASSERT_TRUE(file.Open(path, kFileModeRead));
  char buffer[8] = {};
  // Bytes 8 to 11 are asked of a ten-byte file. ReadAt is all or nothing and answers 0, not 2, and
  // the position becomes -1, so the next ReadAt has to seek even when its offset looks familiar.
  EXPECT_EQ(file.ReadAt(8, buffer, 4), 0u);  // only two bytes remain
  EXPECT_EQ(file.GetPosition(), -1);
  ASSERT_EQ(file.ReadAt(0, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.GetPosition(), 4);
  ASSERT_EQ(file.ReadAt(4, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  // Unlike ReadAt, a plain Read hands over what is left: from position 8 it gets two bytes and
  // stops at 10.
  EXPECT_EQ(file.Read(buffer, 8), 2u);  // short at the end of the file
  EXPECT_EQ(file.GetPosition(), 10);
  file.Close();
}

TEST_F(PlatformFilesTest, OperationsOnAClosedFileAreReported) {
  orrery::testing::ReportCapture reports;
  PlatformFile file;
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0u);
  EXPECT_FALSE(file.Write(buffer, 4));
  EXPECT_EQ(file.ReadAt(0, buffer, 4), 0u);
  EXPECT_FALSE(file.WriteAt(0, buffer, 4));
  // Each of the four refused calls makes exactly one report.
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_TRUE(file.Close());
}

TEST_F(PlatformFilesTest, WriterExcludesEveryOtherOpenAndReadersShare) {
  std::string path = folders_.Path("base/shared");
  WriteText(path, "x");
  PlatformFile reader1;
  PlatformFile reader2;
  ASSERT_TRUE(reader1.Open(path, kFileModeRead));
  EXPECT_TRUE(reader2.Open(path, kFileModeRead));
  PlatformFile writer;
  // Exclusion has to be settled before the file is truncated, or a refused writer would still
  // destroy what the readers are reading.
  EXPECT_FALSE(writer.Open(path, kFileModeWrite));
  EXPECT_EQ(ReadText(path), "x");  // the refused write open did not truncate
  EXPECT_TRUE(IsPathInUse(path));
  reader1.Close();
  reader2.Close();
  EXPECT_FALSE(IsPathInUse(path));
  ASSERT_TRUE(writer.Open(path, kFileModeReadWrite));
  EXPECT_FALSE(reader1.Open(path, kFileModeRead));
  // With no pause the retrying open fails quickly, as the writer stays open throughout. The pause
  // is a shared setting, so the default is put back straight afterwards.
  SetFileOpenRetryPause(0.0);
  EXPECT_FALSE(reader1.Open(path, kFileModeRead, kFileOpenRetry));
  SetFileOpenRetryPause(kDefaultFileOpenRetryPauseSeconds);
  EXPECT_TRUE(IsPathInUse(folders_.Path("base")));  // through the folder's entries
  writer.Close();
  EXPECT_FALSE(IsPathInUse(folders_.Path("base")));
  EXPECT_FALSE(IsPathInUse(folders_.Path("base/absent")));
}

TEST_F(PlatformFilesTest, IsPathInUseSeesAFileThatAnotherProcessHolds) {
  std::string path = folders_.Path("base/held");
  WriteText(path, "x");
  // Two pipes keep the processes in step: the child writes to "ready" once it has tried to open
  // the file, then blocks on "release" until the parent has looked.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never runs the fixture's destructors, which would delete
  // the folder the parent is still using. Exit code 1 means the open failed, 2 and 3 that a pipe
  // did.
  if (child == 0) {
    PlatformFile file;
    bool opened = file.Open(path, kFileModeWrite);
    char byte = opened ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    if (read(release[0], &byte, 1) != 1) _exit(3);
    _exit(opened ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_TRUE(IsPathInUse(path));
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child never called Close; the end of its process alone released the file.
  EXPECT_FALSE(IsPathInUse(path));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(PlatformFilesTest, WholeFileHelpers) {
  std::string path = folders_.Path("base/whole");
  ASSERT_TRUE(WriteWholeFile("0123456789", 10, path));
  LabeledString text;
  ASSERT_TRUE(ReadFileToString(text, path));
  EXPECT_EQ(text, "0123456789");
  EXPECT_EQ(GetFileSizeByPath(path), 10u);
  char buffer[4] = {};
  // Offset 6 plus 4 bytes ends exactly at the file size of 10, the last range that still fits.
  ASSERT_TRUE(ReadFileRange(path, buffer, 6, 4));
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_FALSE(ReadFileRange(path, buffer, 8, 4));  // fewer bytes than asked remain
  EXPECT_FALSE(ReadFileRange(path, buffer, 0, 11));

  // Old text in the target shows that a failed read empties it rather than leaving it alone.
  text = "stale";
  EXPECT_FALSE(ReadFileToString(text, folders_.Path("base/absent")));
  EXPECT_TRUE(text.Empty());
  // A missing file has size 0, so this result cannot tell it from an empty one.
  EXPECT_EQ(GetFileSizeByPath(folders_.Path("base/absent")), 0u);

  // A replacement leaves no temporary file behind and keeps the file's mode.
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteWholeFile("new", 3, path));
  EXPECT_EQ(ReadText(path), "new");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder must hold one entry, the file itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders_.Path("base")),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(WriteWholeFile("x", 1, folders_.Path("base/missing-folder/file")));
}

TEST(PlatformFiles, IsIgnoredEntryNamesHiddenBackupAndTemporaryEntries) {
  struct Case {
    const char* name;
    bool ignored;
  };
  // The near misses fix the limits of the rules: "tmp" has no dot before it, and "CVSX" only
  // begins with the ignored name.
  for (const Case& c : {Case{".hidden", true}, Case{"CVS", true}, Case{"notes~", true}, Case{"x.tmp", true},
                        Case{".tmp", true}, Case{"tmp", false}, Case{"CVSX", false}, Case{"data.bin", false},
                        Case{"a", false}}) {
    EXPECT_EQ(IsIgnoredEntry(c.name), c.ignored) << c.name;
  }
}

TEST_F(PlatformFilesTest, ListingLeavesIgnoredEntriesOutButDeletionRemovesThem) {
  std::string root = folders_.Path("base/tree");
  std::filesystem::create_directories(root + "/sub/deeper");
  std::filesystem::create_directories(root + "/CVS");
  for (const char* name : {"a.txt", ".hidden", "b~", "c.tmp", "sub/d.txt", "sub/.e", "sub/deeper/f", "CVS/g"}) {
    WriteText(root + "/" + name, "x");
  }
  PathSet listed;
  ASSERT_TRUE(ListDirectoryNames(root, listed));
  // Without recursion only direct entries appear, each with the root in front, and "sub" is listed
  // like a file.
  EXPECT_EQ(ToStrings(listed), (std::vector<std::string>{root + "/a.txt", root + "/sub"}));
  listed.clear();
  // The trailing slash must not turn up doubled in the results. Ignored folders are not entered
  // either, so "CVS/g" stays out although its own name is ordinary.
  ASSERT_TRUE(ListDirectory(root + "/", listed, true));
  EXPECT_EQ(ToStrings(listed), (std::vector<std::string>{root + "/a.txt", root + "/sub", root + "/sub/d.txt",
                                                          root + "/sub/deeper", root + "/sub/deeper/f"}));
  EXPECT_FALSE(ListDirectory("", listed, false));
  EXPECT_FALSE(ListDirectory(root + "/absent", listed, false));

  // Read-only files and a folder without write permission go too.
  chmod((root + "/sub/d.txt").c_str(), 0400);
  // Mode 0500 forbids removing entries from the folder, so for an ordinary user "f" can go only
  // after the deletion has restored write permission.
  chmod((root + "/sub/deeper").c_str(), 0500);
  EXPECT_TRUE(DeleteFolderRecursively(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_FALSE(DeleteFolder(root));
}

TEST_F(PlatformFilesTest, DeletionRemovesSymbolicLinksWithoutFollowingThem) {
  std::string outside = folders_.Path("outside");
  std::filesystem::create_directories(outside);
  WriteText(outside + "/keep", "x");
  std::string root = folders_.Path("base/tree");
  std::filesystem::create_directories(root);
  std::filesystem::create_directory_symlink(outside, root + "/link");
  PathSet listed;
  ASSERT_TRUE(ListDirectory(root, listed, true));
  // The link is listed but not entered, otherwise "link/keep" would appear too.
  EXPECT_EQ(ToStrings(listed), (std::vector<std::string>{root + "/link"}));
  EXPECT_TRUE(DeletePath(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));
  // Here the link is the path given, not an entry met on the way down, and again only the link may
  // go.
  std::filesystem::create_directory_symlink(outside, folders_.Path("base/link2"));
  EXPECT_TRUE(DeletePath(folders_.Path("base/link2")));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));
}

}  // namespace platform_files_tests
