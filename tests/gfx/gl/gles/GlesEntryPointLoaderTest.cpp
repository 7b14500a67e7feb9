// The entry-point loader on two small stub libraries: which library's
// address each slot ends with, and the log lines of the two passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesTestSupport.h"

namespace orrery::gles_entry_point_loader_test {
namespace {

// Finds the address without using the loader. Opening a library that is already loaded yields the
// same mapping, so the result can be compared with a slot. RTLD_LOCAL keeps the equal names of the
// two libraries apart, and the handle is left open so that the address stays valid.
void* Symbol(const char* file, const char* name) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// The spaces on both sides keep a name from matching a longer one that begins with it.
std::vector<std::string> LinesNaming(const ReportAndLineCapture& capture, const char* name) {
  std::vector<std::string> result;
  const std::string word = std::string(" ") + name + " ";
  for (const std::string& line : capture.Lines()) {
    if (line.find(word) != std::string::npos) result.push_back(line);
  }
  return result;
}

class GlesEntryPointLoader : public ::testing::Test {
 protected:
  // Starts with every slot null, so a slot that is still null was not filled.
  GlEntryPointTable table = {};
  ReportAndLineCapture capture;
};

TEST_F(GlesEntryPointLoader, EntryInBothLibrariesComesFromTheFirstAndIsLoggedTwice) {
  // The second library's pass runs first and the first library's pass then overwrites what both
  // have.
  ASSERT_TRUE(LoadGlesLibraryFiles(table, ORRERY_GLES_STUB_FIRST, ORRERY_GLES_STUB_SECOND));
  void* first = Symbol(ORRERY_GLES_STUB_FIRST, "glEnable");
  void* second = Symbol(ORRERY_GLES_STUB_SECOND, "glEnable");
  // Were the two addresses equal, the next check could not tell which library won.
  ASSERT_NE(first, second);
  EXPECT_EQ(table.slots[kGles_glEnable], first);
  const std::vector<std::string> lines = LinesNaming(capture, "glEnable");
  ASSERT_EQ(lines.size(), 2u);
  char previous[64];
  // The replaced address is looked for as text: the second log line must carry it, while the first
  // has nothing to replace.
  std::snprintf(previous, sizeof(previous), "%p", second);
  EXPECT_EQ(lines[0].find(previous), std::string::npos);
  EXPECT_NE(lines[1].find(previous), std::string::npos) << lines[1];
}

TEST_F(GlesEntryPointLoader, EntryOnlyInTheSecondLibraryComesFromItAndIsLoggedOnce) {
  ASSERT_TRUE(LoadGlesLibraryFiles(table, ORRERY_GLES_STUB_FIRST, ORRERY_GLES_STUB_SECOND));
  // The later pass finds no such entry in the first library and must leave the slot alone.
  EXPECT_EQ(table.slots[kGles_eglGetError], Symbol(ORRERY_GLES_STUB_SECOND, "eglGetError"));
  EXPECT_EQ(LinesNaming(capture, "eglGetError").size(), 1u);
  EXPECT_EQ(table.slots[kGles_glClear], Symbol(ORRERY_GLES_STUB_FIRST, "glClear"));
}

TEST_F(GlesEntryPointLoader, MissingEntryStaysEmptyAndIsNotLogged) {
  // Null for the second library means a single pass. Entries that are not found do not make the
  // load fail.
  ASSERT_TRUE(LoadGlesLibraryFiles(table, ORRERY_GLES_STUB_FIRST, nullptr));
  EXPECT_EQ(table.slots[kGles_glFlush], nullptr);
  EXPECT_EQ(LinesNaming(capture, "glFlush").size(), 0u);
  EXPECT_EQ(table.slots[kGles_eglGetError], nullptr);
  // One library: one line for each entry point it has.
  EXPECT_EQ(LinesNaming(capture, "glEnable").size(), 1u);
}

TEST_F(GlesEntryPointLoader, LinesFollowTheTableOrderInEachPass) {
  ASSERT_TRUE(LoadGlesLibraryFiles(table, ORRERY_GLES_STUB_FIRST, ORRERY_GLES_STUB_SECOND));
  std::vector<std::string> names;
  for (const std::string& line : capture.Lines()) {
    for (const char* name : {"eglGetError", "glClear", "glDisable", "glEnable"}) {
      if (line.find(std::string(" ") + name + " ") != std::string::npos) names.push_back(name);
    }
  }
  // Second library's pass (EGL group first), then the first library's.
  EXPECT_EQ(names, (std::vector<std::string>{"eglGetError", "glDisable", "glEnable", "glClear", "glDisable",
                                             "glEnable"}));
}

TEST_F(GlesEntryPointLoader, LibraryThatDoesNotLoadIsLoggedAndLeavesTheTable) {
  EXPECT_FALSE(LoadGlesLibraryFiles(table, "/nonexistent/libNothing.so", ORRERY_GLES_STUB_SECOND));
  EXPECT_EQ(capture.LinesWith("libNothing.so"), 1);
  EXPECT_FALSE(LoadGlesLibraryFiles(table, ORRERY_GLES_STUB_FIRST, "/nonexistent/libNeither.so"));
  EXPECT_EQ(capture.LinesWith("libNeither.so"), 1);
  // In each call one library does load, yet nothing from it may stay in the table.
  for (void* slot : table.slots) EXPECT_EQ(slot, nullptr);
}

// Slots are reached by number, so these edges pin the layout. EGL takes 0 to 32, and 33 to 90
// holds 58 entries. One past the last entry, 279, gives an empty string and not null.
TEST(GlesEntryPointTable, GroupsKeepTheirOrderAndSizes) {
  EXPECT_STREQ(GetGlesEntryName(0), "eglGetError");
  EXPECT_STREQ(GetGlesEntryName(32), "eglCopyBuffers");
  EXPECT_STREQ(GetGlesEntryName(33), "glActiveTexture");
  EXPECT_STREQ(GetGlesEntryName(90), "glViewport");
  EXPECT_STREQ(GetGlesEntryName(91), "glAlphaFunc");
  EXPECT_STREQ(GetGlesEntryName(119), "glTranslatef");
  EXPECT_STREQ(GetGlesEntryName(120), "glAlphaFuncx");
  EXPECT_STREQ(GetGlesEntryName(176), "glVertexPointer");
  EXPECT_STREQ(GetGlesEntryName(177), "glAttachShader");
  EXPECT_STREQ(GetGlesEntryName(260), "glVertexAttribPointer");
  EXPECT_STREQ(GetGlesEntryName(261), "glIsRenderbufferOES");
  EXPECT_STREQ(GetGlesEntryName(275), "glGenerateMipmapOES");
  EXPECT_STREQ(GetGlesEntryName(278), "glGetBufferPointervOES");
  EXPECT_STREQ(GetGlesEntryName(279), "");
}

}  // namespace
}  // namespace orrery::gles_entry_point_loader_test
