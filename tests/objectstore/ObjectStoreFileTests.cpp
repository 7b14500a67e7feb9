/*
 * Checks reading stored objects out of an object-store file: JSON descriptions are built into file
 * bytes, the bytes are opened from memory or from disk, and single objects are read by local id
 * and compared field by field. Objects are read raw when the stored layout equals the class's own,
 * or when the file has no layouts, and otherwise by field name. The fixture installs a reference
 * resolver before the reads and destroys the objects afterwards. The last part damages a
 * well-formed file and expects one error and an empty file object.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "ObjectStoreTestClasses.h"
#include "ObjectStoreWorldSupport.h"

namespace orrery::object_store_file_tests {
namespace {

using store_test::StoreTestEmpty;
using store_test::StoreTestRenamed;
using store_test::StoreTestThing;
using store_test::StoreTestVariable;
using testing::ReportCapture;

// References read back as fileIndex * 100000 + localId * 2, so that tests
// can see both words.
InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) { return fileIndex * 100000 + localId * 2; }

// A failed build is noted with the builder's error text but does not stop the test, so the caller
// goes on with whatever bytes there are. Overrides are settings applied on top of the description,
// which lets one text serve several file forms.
std::vector<uint8_t> Build(const std::string& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

class ObjectStoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_test::EnsureStoreTestClasses();
    // References are turned into ids while an object is read, so the resolver must be in place
    // before the first Read. TearDown removes it so that it does not reach other tests.
    SetFileReferenceHooks(&ResolveForTest, nullptr);
  }
  void TearDown() override {
    for (ObjectBase* object : objects_) DestroyObjectAndFree(object);
    SetFileReferenceHooks(nullptr, nullptr);
  }

  bool Open(ObjectStoreFile& file, const std::vector<uint8_t>& bytes, uint32_t options = 0,
            const char* name = "test.assets") {
    // Callers pass temporaries such as the result of Build, so the bytes are kept in the fixture
    // for the reads that follow. A second Open in the same test replaces them.
    bytes_ = bytes;
    return file.OpenFromMemory(name, store_test::MemoryBlocksOf(bytes_), static_cast<uint32_t>(bytes_.size()), 0,
                               options);
  }

  template <class T>
  T* Read(ObjectStoreFile& file, int32_t localId, bool* converted = nullptr,
          const FieldLayoutNode** layout = nullptr) {
    // The call asks for instance id 0, registration at once and a persistent object. On failure
    // nothing is kept and the caller gets null; on success the object is entered for TearDown
    // before the class check, so a wrong class does not leak it.
    ObjectBase* object = nullptr;
    const FieldLayoutNode* storedLayout = nullptr;
    bool wasConverted = false;
    if (!file.ReadObject(localId, 0, false, true, storedLayout, wasConverted, object)) return nullptr;
    objects_.push_back(object);
    if (converted != nullptr) *converted = wasConverted;
    if (layout != nullptr) *layout = storedLayout;
    EXPECT_EQ(object->GetClassId(), T::kClassId);
    return static_cast<T*>(object);
  }

  std::vector<uint8_t> bytes_;
  std::vector<ObjectBase*> objects_;
};

// The values probe the edges of their types: 200 does not fit a signed byte, -9000000000 needs
// more than 32 bits, and the fractions are exact in binary so they compare with ==. An empty
// string, one longer than sixteen bytes and a point with only x given are included too. Local ids
// 3 and 4 are left out, so ids must be looked up and not used as positions.
const char* const kThingsDescription = R"({
  "externalFiles": [{"path": "shared.assets", "guid": [1, 2, 3, 4], "type": 3}],
  "objects": [
    {"localId": 1, "class": "StoreTestThing", "fields": {
      "count": -5, "speed": 2.25, "flag": true, "small": 200, "shortNumber": -300, "big": -9000000000,
      "precise": 0.125, "label": "hello", "values": [1, -2, 3], "bytes": "00ff10",
      "names": ["a", "", "a longer name than sixteen bytes"],
      "position": {"x": 1, "y": 2, "z": 3}, "path": [{"x": 4, "y": 5, "z": 6}, {"x": -1}],
      "target": {"localId": 2}, "other": {"file": "shared.assets", "localId": 9}, "cached": 2}},
    {"localId": 2, "class": "StoreTestThing", "fields": {"label": "second"}},
    {"localId": 5, "class": "StoreTestEmpty"}
  ]})";

void ExpectFirstThing(const StoreTestThing& thing) {
  EXPECT_EQ(thing.count, -5);
  EXPECT_EQ(thing.speed, 2.25f);
  EXPECT_TRUE(thing.flag);
  EXPECT_EQ(thing.small, 200);
  EXPECT_EQ(thing.shortNumber, -300);
  EXPECT_EQ(thing.big, -9000000000LL);
  EXPECT_EQ(thing.precise, 0.125);
  EXPECT_EQ(thing.label, "hello");
  EXPECT_EQ(thing.values, (std::vector<int32_t>{1, -2, 3}));
  EXPECT_EQ(thing.bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  ASSERT_EQ(thing.names.size(), 3u);
  EXPECT_EQ(thing.names[2], "a longer name than sixteen bytes");
  EXPECT_EQ(thing.position, (store_test::Point{1, 2, 3}));
  EXPECT_EQ(thing.path, (std::vector<store_test::Point>{{4, 5, 6}, {-1, 0, 0}}));
  // File index 0 is the file itself and external files count from 1, so shared.assets with local
  // id 9 gives 100018, while local id 2 of this file gives 4.
  EXPECT_EQ(thing.target.instanceId, ResolveForTest(0, 2));
  EXPECT_EQ(thing.other.instanceId, ResolveForTest(1, 9));
  EXPECT_EQ(thing.cached.GetInstanceId(), ResolveForTest(0, 2));
}

struct FileFormatCase {
  int32_t format;
  bool bigEndian;
  bool layouts;
};
// Failure messages and the test list name the case, not its bytes.
void PrintTo(const FileFormatCase& c, std::ostream* out) {
  *out << "format " << c.format << (c.bigEndian ? ", big-endian" : ", little-endian")
       << (c.layouts ? ", with layouts" : ", without layouts");
}

class ObjectStoreFormatTest : public ObjectStoreFileTest, public ::testing::WithParamInterface<FileFormatCase> {};

TEST_P(ObjectStoreFormatTest, WrittenObjectsReadBackTheSame) {
  const FileFormatCase& format = GetParam();
  ContentBuildOverrides overrides;
  overrides.format = format.format;
  overrides.bigEndian = format.bigEndian ? 1 : 0;
  overrides.writeLayouts = format.layouts ? 1 : 0;
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(kThingsDescription, overrides)));
  EXPECT_EQ(file.Info().formatVersion, static_cast<uint32_t>(format.format));
  EXPECT_EQ(file.IsSwapped(), format.bigEndian);
  EXPECT_EQ(file.HasLayouts(), format.layouts);
  ASSERT_EQ(file.ExternalFileCount(), 1u);
  EXPECT_EQ(file.ExternalFile(0).path, "shared.assets");
  EXPECT_EQ(file.ExternalFile(0).guid[3], 4u);
  EXPECT_EQ(file.ExternalFile(0).type, 3);

  bool converted = true;
  const FieldLayoutNode* layout = nullptr;
  StoreTestThing* first = Read<StoreTestThing>(file, 1, &converted, &layout);
  ASSERT_NE(first, nullptr);
  ExpectFirstThing(*first);
  EXPECT_FALSE(converted);  // the stored layout is the class's own: read raw
  EXPECT_EQ(layout != nullptr, format.layouts);
  EXPECT_TRUE(first->IsPersistent());

  StoreTestThing* second = Read<StoreTestThing>(file, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->label, "second");
  EXPECT_EQ(second->count, 7);  // the class's default, written by the tool
  EXPECT_EQ(second->target.instanceId, 0);
  EXPECT_NE(Read<StoreTestEmpty>(file, 5), nullptr);
  EXPECT_EQ(file.HighestLocalId(), 5);
}

const FileFormatCase kLayoutForms[] = {{9, false, true}, {9, true, true}, {8, false, true}, {8, true, true},
                                       {5, true, true}};
const FileFormatCase kPlainForms[] = {{9, false, false}, {9, true, false}, {8, false, false}, {8, true, false}};

// Test names may hold only letters, digits and underscores and must be unique in a suite, so the
// three values are spelled out: {9, false, true} becomes Format9LittleWithLayouts.
std::string FormName(const ::testing::TestParamInfo<FileFormatCase>& info) {
  return "Format" + std::to_string(info.param.format) + (info.param.bigEndian ? "Big" : "Little") +
         (info.param.layouts ? "WithLayouts" : "WithoutLayouts");
}

INSTANTIATE_TEST_SUITE_P(WithLayouts, ObjectStoreFormatTest, ::testing::ValuesIn(kLayoutForms), FormName);
INSTANTIATE_TEST_SUITE_P(WithoutLayouts, ObjectStoreFormatTest, ::testing::ValuesIn(kPlainForms), FormName);

TEST_F(ObjectStoreFileTest, FileOpenedFromPathReadsLikeMemory) {
  const std::vector<uint8_t> bytes = Build(kThingsDescription, ContentBuildOverrides{0, 1, -1, true});
  const std::string path = ::testing::TempDir() + "objectstore_path_test.assets";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  ObjectStoreFile file;
  CompanionDataFile* const none[3] = {nullptr, nullptr, nullptr};
  // Small blocks and a tiny cache, so that objects cross blocks.
  ASSERT_TRUE(file.OpenFromPath(path.c_str(), none, 64, 2, 0, 0));
  StoreTestThing* first = Read<StoreTestThing>(file, 1);
  ASSERT_NE(first, nullptr);
  ExpectFirstThing(*first);
  std::remove(path.c_str());
}

// The older form of StoreTestRenamed (see ObjectStoreTestClasses.h).
const char* const kRenamedDescription = R"({
  "fieldLayouts": [{"typeId": 232, "layout": {"field": "object", "type": "StoreTestRenamed", "children": [
    {"field": "retyped", "type": "Int16"},
    {"field": "removed", "type": "String"},
    {"field": "b", "type": "Float32"},
    {"field": "a", "type": "Int32"}]}}],
  "objects": [{"localId": 3, "class": "StoreTestRenamed",
               "fields": {"a": 11, "b": 2.5, "retyped": -1234, "removed": "gone"}}]})";

// Only files with layouts can be read by name.
class ObjectStoreConversionTest : public ObjectStoreFormatTest {};

// The stored object lists retyped, removed, b, a, in that order. The by-name read must pass over
// the string removed for b and a to come out right, and added, which has no stored counterpart,
// keeps 42. Reading these bytes raw in the class's own layout would mix the fields up.
TEST_P(ObjectStoreConversionTest, ObjectOfAChangedClassLoadsByName) {
  const FileFormatCase& format = GetParam();
  ContentBuildOverrides overrides;
  overrides.format = format.format;
  overrides.bigEndian = format.bigEndian ? 1 : 0;
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(kRenamedDescription, overrides)));
  bool converted = false;
  StoreTestRenamed* renamed = Read<StoreTestRenamed>(file, 3, &converted);
  ASSERT_NE(renamed, nullptr);
  EXPECT_TRUE(converted);
  EXPECT_EQ(renamed->a, 11);
  EXPECT_EQ(renamed->renamedB, 2.5f);     // found under its former name
  EXPECT_EQ(renamed->retyped, -1234);     // Int16 widened to Int64
  EXPECT_EQ(renamed->added, 42);          // not stored: the default from Reset
}

INSTANTIATE_TEST_SUITE_P(WithLayouts, ObjectStoreConversionTest, ::testing::ValuesIn(kLayoutForms), FormName);

TEST_F(ObjectStoreFileTest, ObjectOfVariableLayoutIsReadByNameAndNotCountedAsConverted) {
  const char* description = R"({
    "fieldLayouts": [{"typeId": -3, "layout": {"field": "object", "type": "StoreTestVariable", "children": [
      {"field": "base", "type": "Int32"}, {"field": "extra1", "type": "Int32"}, {"field": "extra0", "type": "Int32"}]}}],
    "objects": [{"localId": 1, "class": "StoreTestVariable", "typeId": -3,
                 "fields": {"base": 1, "extra0": 10, "extra1": 11}}]})";
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(description)));
  auto* object = static_cast<StoreTestVariable*>(
      ProduceObject(ProduceObjectRequest{store_test::kVariableClassId, 0, kLabelStoredObjects}));
  objects_.push_back(object);
  // The number of extras decides the object's layout, so it is set before the read, and the object
  // is made here and handed in through target instead of being produced by ReadObject.
  object->extraCount = 2;
  ObjectBase* target = object;
  const FieldLayoutNode* layout = nullptr;
  bool converted = true;
  ASSERT_TRUE(file.ReadObject(1, 0, false, false, layout, converted, target));
  EXPECT_FALSE(converted);
  EXPECT_EQ(object->base, 1);
  // extra1 is stored before extra0, so a raw read would put 11 here.
  EXPECT_EQ(object->extras[0], 10);
  EXPECT_EQ(object->extras[1], 11);
}

// Four entries cover the cases: 2 and 8 are ordinary, 4 is marked to be skipped and 6 has a class
// id without a registered class. HasObject is false both for a skipped entry and for an id the
// file does not hold, such as 3.
TEST_F(ObjectStoreFileTest, SkippedEntriesAreNeverReadAndDestroyedObjectsAreMarked) {
  const char* description = R"({
    "fieldLayouts": [{"typeId": 4000, "layout": {"field": "object", "type": "Unknown", "children": []}}],
    "objects": [{"localId": 2, "class": "StoreTestEmpty"},
                {"localId": 4, "class": "StoreTestEmpty", "skip": true},
                {"localId": 6, "classId": 4000, "typeId": 4000},
                {"localId": 8, "class": "StoreTestEmpty"}]})";
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(description)));
  EXPECT_TRUE(file.HasObject(2));
  EXPECT_FALSE(file.HasObject(4));
  EXPECT_FALSE(file.HasObject(3));
  EXPECT_EQ(file.GetClassId(2), store_test::kEmptyClassId);
  EXPECT_EQ(Read<StoreTestEmpty>(file, 4), nullptr);
  std::vector<int32_t> ids;
  file.CollectLoadableIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 8}));  // 4 is skipped, class 4000 is not registered

  EXPECT_TRUE(file.MarkObjectDestroyed(8));
  EXPECT_FALSE(file.MarkObjectDestroyed(5));  // not in the file: a skipped entry is inserted
  EXPECT_TRUE(file.HasDestroyedObjects());
  EXPECT_FALSE(file.HasObject(8));
  ASSERT_NE(file.FindEntry(5), nullptr);
  EXPECT_EQ(file.FindEntry(5)->skip, 1);
  EXPECT_EQ(Read<StoreTestEmpty>(file, 8), nullptr);
  // The destroyed object's id still counts, so an id chosen above the highest one does not collide
  // with 8.
  EXPECT_EQ(file.HighestLocalId(), 8);
  ids.clear();
  file.CollectLoadableIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{2}));
}

TEST_F(ObjectStoreFileTest, DeferredObjectsAreLeftUnregisteredAndBuiltinObjectsGetAllObjectFlags) {
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(kThingsDescription), kArchiveBuiltinResources));
  ObjectBase* deferred = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  // The first flag asks for a deferred object: it has its id, but the id table must not find it.
  // The second asks for a persistent one; both are false in the read below, which registers its
  // object at once.
  ASSERT_TRUE(file.ReadObject(2, 20002, true, true, layout, converted, deferred));
  EXPECT_EQ(deferred->GetInstanceId(), 20002);
  EXPECT_EQ(FindObjectByIdLocked(20002), nullptr);
  EXPECT_EQ(deferred->GetObjectFlags(), ObjectBase::kObjectFlagBits);
  DestroyObjectAndFree(deferred);

  ObjectBase* registered = nullptr;
  ASSERT_TRUE(file.ReadObject(2, 20004, false, false, layout, converted, registered));
  objects_.push_back(registered);
  EXPECT_EQ(FindObjectByIdLocked(20004), registered);
  EXPECT_FALSE(registered->IsPersistent());
}

// Negative ids are valid here and stand before positive ones, and 70000 needs more than 16 bits.
// Running both byte orders catches a swap of the wrong width, which a file in the host's own order
// would hide.
TEST_F(ObjectStoreFileTest, WideLocalIdsReadInBothByteOrders) {
  for (int big = 0; big <= 1; ++big) {
    const std::string description =
        std::string(R"({"wideLocalIds": true, "byteOrder": ")") + (big ? "big" : "little") +
        R"(", "objects": [{"localId": -7, "class": "StoreTestThing", "fields": {"count": 3}},
                          {"localId": 70000, "class": "StoreTestThing", "fields": {"count": 4}}]})";
    ObjectStoreFile file;
    ASSERT_TRUE(Open(file, Build(description)));
    EXPECT_EQ(file.Info().wideLocalIds, 1u);
    StoreTestThing* low = Read<StoreTestThing>(file, -7);
    StoreTestThing* high = Read<StoreTestThing>(file, 70000);
    ASSERT_TRUE(low != nullptr && high != nullptr);
    EXPECT_EQ(low->count, 3);
    EXPECT_EQ(high->count, 4);
  }
}

// Raw reading is only right if the writer's classes match, so a file without layouts is refused
// when its version text does not fit. The text fits if it is Orrery1, or if its second line is
// "orrery stored objects" after a first line such as "any build". With kArchiveBuiltinResources
// the text Orrery2 is let through as well.
TEST_F(ObjectStoreFileTest, FileWithoutLayoutsNeedsThisProgramsVersionText) {
  struct Case {
    const char* versionText;
    uint32_t options;
    bool opens;
  };
  const Case cases[] = {
      {"Orrery1", 0, true},
      {"Orrery2", 0, false},
      {"any build\norrery stored objects", 0, true},
      {"any build\nanother program", 0, false},
      {"Orrery2", kArchiveBuiltinResources, true},
  };
  for (const Case& c : cases) {
    ContentJson description = ContentJson::parse(R"({"layouts": false, "objects": [{"localId": 1, "class": "StoreTestEmpty"}]})");
    description["versionText"] = c.versionText;
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytes(description, {}, bytes, error)) << error.CStr();
    ReportCapture reports;
    ObjectStoreFile file;
    EXPECT_EQ(Open(file, bytes, c.options), c.opens) << c.versionText;
    EXPECT_EQ(reports.CountContaining("another version"), c.opens ? 0u : 1u) << c.versionText;
  }
}

TEST_F(ObjectStoreFileTest, ObjectWhoseTypeHasNoStoredLayoutIsNotRead) {
  ObjectStoreFileWriter writer;
  FieldLayoutNode layout;
  layout.fieldName = "object";
  layout.typeName = "StoreTestEmpty";
  layout.byteSize = 0;
  // The layout is stored under type id 1 only. Both objects have the same class, but the second
  // names type id 99, so the file still opens and the error shows only when that object is read.
  writer.SetLayout(1, layout);
  writer.AddObject(ObjectStoreWriteEntry{1, 1, store_test::kEmptyClassId, false, {}});
  writer.AddObject(ObjectStoreWriteEntry{2, 99, store_test::kEmptyClassId, false, {}});
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(writer.Write({}, bytes, error));
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, bytes));
  EXPECT_NE(Read<StoreTestEmpty>(file, 1), nullptr);
  ReportCapture reports;
  EXPECT_EQ(Read<StoreTestEmpty>(file, 2), nullptr);
  EXPECT_EQ(reports.CountContaining("no field layout is stored"), 1u);
}

TEST_F(ObjectStoreFileTest, ObjectOfAClassThatCannotBeProducedIsReportedAndNotRead) {
  const char* description = R"({"fieldLayouts": [{"typeId": 4000, "layout": {"field": "object", "type": "Gone", "children": []}}],
    "objects": [{"localId": 1, "classId": 4000, "typeId": 4000}]})";
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(description)));
  ReportCapture reports;
  // A layout is stored for type 4000, so the read gets past the layout lookup and fails at making
  // the object. The report must name the class id, and object must stay null.
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  EXPECT_FALSE(file.ReadObject(1, 0, false, false, layout, converted, object));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(reports.CountContaining("4000"), 1u);
}

TEST_F(ObjectStoreFileTest, RawReadOfTheWrongSizeIsReportedAndKeepsWhatWasRead) {
  // Without layouts the object is read raw; the stored bytes hold a field the
  // class does not read.
  const char* description = R"({"layouts": false,
    "fieldLayouts": [{"typeId": 230, "layout": {"field": "object", "type": "StoreTestThing", "children": [
      {"field": "count", "type": "Int32"}]}}],
    "objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"count": 12}}]})";
  ObjectStoreFile file;
  ASSERT_TRUE(Open(file, Build(description)));
  ReportCapture reports;
  // Only the four bytes of count are stored, while StoreTestThing goes on to read its other
  // fields. The size mismatch is reported, but the object is still returned, with count as stored.
  StoreTestThing* thing = Read<StoreTestThing>(file, 1);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->count, 12);
  EXPECT_GE(reports.CountContaining("StoreTestThing read"), 1u);
}

// ---------------------------------------------------------------------------
// Damaged files: one error naming the file and what is wrong, nothing kept.

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value, bool bigEndian) {
  // Writes the four bytes one at a time, so the result does not depend on the host's byte order.
  // For 8, big-endian shifts run 24, 16, 8, 0 and give 00 00 00 08; little-endian shifts run 0, 8,
  // 16, 24 and give 08 00 00 00.
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> shift);
  }
}

// A format-9 little-endian file without layouts holding two empty objects:
// metadata at 20 = "Orrery1\0" (8), platform (4), layout count (4) at 32,
// wide ids (4), object count (4) at 40, entries of 20 bytes from 44.
std::vector<uint8_t> TwoObjectFile() {
  // The damage cases patch this file at fixed offsets, so a longer version text or another number
  // of objects would move their targets: the two entries end at 44 + 2 * 20 = 84, where the count
  // of external files stands.
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(R"({"layouts": false, "objects": [
      {"localId": 1, "class": "StoreTestThing"}, {"localId": 2, "class": "StoreTestThing"}]})",
                                            {}, bytes, error));
  return bytes;
}

// The root counts as level 1 and each pass adds one child below the last node, so ChainLayout(50)
// adds 49 nodes and is 50 levels deep.
FieldLayoutNode ChainLayout(int32_t levels) {
  FieldLayoutNode root;
  root.fieldName = "object";
  root.typeName = "Chain";
  FieldLayoutNode* node = &root;
  for (int32_t level = 2; level <= levels; ++level) {
    node = node->AddChild();
    node->fieldName = "next";
    node->typeName = "Chain";
  }
  return root;
}

std::vector<uint8_t> FileWithLayout(const FieldLayoutNode& layout) {
  ObjectStoreFileWriter writer;
  writer.SetLayout(1, layout);
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(writer.Write({}, bytes, error));
  return bytes;
}

// Two objects of 8 bytes each; with `shared` the second entry's start is
// made the first's, so both name the same bytes.
std::vector<uint8_t> TwoObjectsWithBytes(bool shared) {
  ObjectStoreFileWriter writer;
  for (int32_t localId : {1, 2}) {
    ObjectStoreWriteEntry entry;
    entry.localId = localId;
    entry.classId = 1;
    entry.bytes.assign(8, 0);
    writer.AddObject(std::move(entry));
  }
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(writer.Write({}, bytes, error));
  // Each entry keeps its start four bytes in, after the local id. This copies the first entry's
  // start, at 48, over the second's, at 68; the sizes stay 8, so the ranges coincide.
  if (shared) std::memcpy(bytes.data() + 44 + 20 + 4, bytes.data() + 44 + 4, 4);
  return bytes;
}

// make is a function and not ready bytes because kDamageCases is filled before any test runs,
// while the builder needs the test classes that SetUp registers. name also becomes the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  const char* said;  // part of the one error expected; null: the file opens
};
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedFileTest : public ObjectStoreFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsRefusedWithOneErrorNamingIt) {
  const DamageCase& damage = GetParam();
  ReportCapture reports;
  ObjectStoreFile file;
  const bool opened = Open(file, damage.make(), 0, "damaged.assets");
  if (damage.said == nullptr) {
    EXPECT_TRUE(opened);
    EXPECT_EQ(reports.Count(), 0u);
    return;
  }
  EXPECT_FALSE(opened);
  // One report exactly: a check that fails must end the opening, without later checks adding their
  // own.
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("damaged.assets"), std::string::npos) << reports.Reports()[0].text;
  EXPECT_NE(reports.Reports()[0].text.find(damage.said), std::string::npos) << reports.Reports()[0].text;
  EXPECT_TRUE(file.ObjectTable().empty());
  EXPECT_FALSE(file.HasLayouts());
}

// Header words are patched big-endian, although the metadata of this file is little-endian. Offset
// 0 is the metadata size, 8 the format, 12 the data offset and 16 the byte-order mark; within an
// entry, 8 is the object's size. Limits are tested at their edge: 19 bytes are one short of a
// header, 50 levels open and 51 do not, 5000 children open and 5001 do not. LocalIdsOutOfOrder
// makes the ids 1 and 1, so equal ids are refused too.
const DamageCase kDamageCases[] = {
    {"Intact", [] { return TwoObjectFile(); }, nullptr},
    {"ShorterThanAHeader", [] { return std::vector<uint8_t>(19, 0); }, "too short"},
    {"MetadataSizeAllOnes", [] { auto b = TwoObjectFile(); PutWord(b, 0, 0xFFFFFFFFu, true); return b; }, "no object-store header"},
    {"FormatOne", [] { auto b = TwoObjectFile(); PutWord(b, 8, 1, true); return b; }, "no object-store header"},
    {"FormatTen", [] { auto b = TwoObjectFile(); PutWord(b, 8, 10, true); return b; }, "no object-store header"},
    {"Truncated", [] { auto b = TwoObjectFile(); b.resize(b.size() - 1); return b; }, "only"},
    {"DataOffsetPastTheEnd", [] { auto b = TwoObjectFile(); PutWord(b, 12, static_cast<uint32_t>(b.size() + 1), true); return b; }, "past its end"},
    {"MetadataLargerThanTheFile", [] { auto b = TwoObjectFile(); PutWord(b, 0, static_cast<uint32_t>(b.size()), true); return b; }, "do not fit"},
    {"ByteOrderMarkTwo", [] { auto b = TwoObjectFile(); b[16] = 2; return b; }, "byte-order mark"},
    {"UnknownPlatform", [] { auto b = TwoObjectFile(); PutWord(b, 28, 8, false); return b; }, "unknown target platform 8"},
    {"NegativeLayoutCount", [] { auto b = TwoObjectFile(); PutWord(b, 32, 0x80000000u, false); return b; }, "field layouts"},
    {"ObjectCountBeyondTheMetadata", [] { auto b = TwoObjectFile(); PutWord(b, 40, 1000000, false); return b; }, "claims 1000000 objects"},
    {"ObjectPastTheData", [] { auto b = TwoObjectFile(); PutWord(b, 44 + 8, 0x10000, false); return b; }, "outside its object data"},
    {"NegativeObjectSize", [] { auto b = TwoObjectFile(); PutWord(b, 44 + 8, 0x80000000u, false); return b; }, "outside its object data"},
    {"ObjectsWithBytesApart", [] { return TwoObjectsWithBytes(false); }, nullptr},
    {"ObjectsShareBytes", [] { return TwoObjectsWithBytes(true); }, "share the bytes"},
    {"LocalIdsOutOfOrder", [] { auto b = TwoObjectFile(); PutWord(b, 44 + 20, 1, false); return b; }, "ids must ascend"},
    {"ExternalCountBeyondTheMetadata", [] { auto b = TwoObjectFile(); PutWord(b, 84, 1000, false); return b; }, "claims 1000 external files"},
    {"LayoutFiftyLevelsDeep", [] { return FileWithLayout(ChainLayout(50)); }, nullptr},
    {"LayoutFiftyOneLevelsDeep", [] { return FileWithLayout(ChainLayout(51)); }, "deeper than 50"},
    {"LayoutWithFiveThousandChildren", [] { return FileWithLayout(store_test::WideLayout(5000)); }, nullptr},
    {"LayoutWithFiveThousandAndOneChildren", [] { return FileWithLayout(store_test::WideLayout(5001)); }, "more than 5000"},
    {"LayoutCutShort", [] { auto b = FileWithLayout(store_test::WideLayout(3)); PutWord(b, 0, 40, true); return b; }, "ends inside"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFileTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::object_store_file_tests
