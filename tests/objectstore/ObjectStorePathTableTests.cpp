/*
 * Checks how a path table hands out file indices: a path gets the next index, counted from 0, when
 * it is first looked up with creation allowed, and keeps it from then on. A lookup without
 * creation reports -1 for an unknown path and leaves the table as it was. Paths are told apart by
 * their exact text.
 */
#include <gtest/gtest.h>

#include "objectstore/ObjectStorePathTable.h"

namespace orrery::object_store_path_table_tests {
namespace {

TEST(ObjectStorePathTable, GivesIndicesInTheOrderPathsAreFirstSeen) {
  ObjectStorePathTable table;
  std::vector<int32_t> grownTo;
  table.SetGrowFunction([](void* owner, int32_t count) { static_cast<std::vector<int32_t>*>(owner)->push_back(count); },
                        &grownTo);
  EXPECT_EQ(table.GetFileIndex("data/first.assets", true), 0);
  EXPECT_EQ(table.GetFileIndex("data/second.assets", true), 1);
  EXPECT_EQ(table.GetFileIndex("data/first.assets", true), 0);
  EXPECT_EQ(table.GetFileIndex("data/first.assets", false), 0);
  // Four lookups grow the table only twice: the callback gets the new count, 1 and then 2.
  EXPECT_EQ(grownTo, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(table.GetFilePath(1), "data/second.assets");
  const ExternalFileEntry entry = table.GetExternalFileEntry(0);
  EXPECT_EQ(entry.path, "data/first.assets");
  EXPECT_EQ(entry.type, 0);
}

TEST(ObjectStorePathTable, UnknownPathWithoutCreateAddsNothing) {
  ObjectStorePathTable table;
  EXPECT_EQ(table.GetFileIndex("missing.assets", false), -1);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.GetFilePath(0), "");
}

TEST(ObjectStorePathTable, PathsDifferingInCaseOrSeparatorsAreDifferentFiles) {
  ObjectStorePathTable table;
  ExternalFileEntry entry;
  entry.path = "Data/Level.assets";
  entry.guid[0] = 7;  // plays no part
  EXPECT_EQ(table.RegisterExternalFile(entry, true), 0);
  EXPECT_EQ(table.GetFileIndex("data/level.assets", true), 1);
  // The literal holds one backslash, so this is a third spelling beside indices 0 and 1.
  EXPECT_EQ(table.GetFileIndex("Data\\Level.assets", true), 2);
  EXPECT_EQ(table.RegisterExternalFile(entry, false), 0);
}

}  // namespace
}  // namespace orrery::object_store_path_table_tests
