/*
 * Exercises the path from a JSON description to object store bytes and back to a JSON dump. The
 * round-trip tests build bytes with the local Build helper, dump them, check values by field name
 * and build the dump again to compare bytes. Other tests feed in declared layouts, repeated names
 * and false lengths to see how dumping and decoding cope. One table of bad descriptions runs
 * against the library in this process and a second against the tool as a child process; both look
 * for a fragment of the error message.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/ContentLayoutJson.h"
#include "content/StoredValueCodec.h"
#include "ObjectStoreWorldSupport.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "ObjectStoreTestClasses.h"

namespace orrery::content_tool_tests {
namespace {

// SetUp runs before every test of this fixture, so EnsureStoreTestClasses is called many times in
// one process and has to tolerate that. A test whose description names a StoreTest class needs
// this fixture or one derived from it.
class ContentToolTest : public ::testing::Test {
 protected:
  void SetUp() override { store_test::EnsureStoreTestClasses(); }
};

// Covers the ways a reference may be written: a bare local id (target), an object with a localId
// (owner), and one that also names another file (other). Objects 2 and 3 refer to each other, so a
// reference may point forward to an object later in the list. Infinity and not-a-number are
// strings because JSON has no number for them. Position gives y alone, which shows that fields may
// be left out.
const char* const kDescription = R"({
  "objects": [
    {"localId": 1, "class": "StoreTestThing", "fields": {"count": 4, "label": "one", "values": [1, 2],
      "bytes": "0a0b", "position": {"y": 2.5}, "target": 2, "other": {"file": "other.assets", "localId": 3},
      "speed": "inf", "precise": "nan"}},
    {"localId": 2, "class": "EntityObject", "fields": {"name": "Door", "components": [{"classId": 2, "component": 3}]}},
    {"localId": 3, "class": "ComponentBase", "fields": {"owner": {"localId": 2}}}
  ]})";

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so compile only in
// functions that return void. After a failed build the calling test therefore goes on, with
// whatever bytes holds.
std::vector<uint8_t> Build(const std::string& text, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(text, overrides, bytes, error)) << error.CStr();
  return bytes;
}

TEST_F(ContentToolTest, DumpShowsFieldsByNameAndBuildsTheSameFileAgain) {
  // Four files result: formats 8 and 9, each in both byte orders. The dump is built again without
  // overrides, so format and byte order must come from the dump text. With two values of each
  // tried, a default that happens to match cannot hide a lost one.
  for (int big = 0; big <= 1; ++big) {
    for (int format : {8, 9}) {
      const std::vector<uint8_t> bytes = Build(kDescription, ContentBuildOverrides{format, big, -1, true});
      std::string text;
      LabeledString error;
      ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "built.assets", text, error)) << error.CStr();
      const ContentJson dump = ContentJson::parse(text);
      const ContentJson& fields = dump["objects"][0]["fields"];
      EXPECT_EQ(fields["count"], 4);
      EXPECT_EQ(fields["label"], "one");
      EXPECT_EQ(fields["bytes"], "0a0b");
      EXPECT_EQ(fields["position"]["y"], 2.5);
      EXPECT_EQ(fields["speed"], "inf");
      EXPECT_EQ(fields["precise"], "nan");
      // The description gave target as the bare number 2, while the dump writes the longer form
      // with a localId key. The dump text may thus differ from the description although both build
      // the same bytes.
      EXPECT_EQ(fields["target"]["localId"], 2);
      EXPECT_EQ(fields["other"]["file"], "other.assets");
      EXPECT_EQ(dump["objects"][1]["fields"]["components"][0]["component"]["localId"], 3);
      // The stored layout came from the class itself and is reported as raw; the declared layout
      // in DumpOfAnOlderLayoutSaysItIsReadByName is reported as name.
      EXPECT_EQ(dump["fieldLayouts"][0]["readBy"], "raw");
      EXPECT_EQ(dump["byteOrder"], big ? "big" : "little");
      // The dump is a description: it builds the same bytes.
      EXPECT_EQ(Build(text), bytes) << "format " << format << (big ? " big" : " little");
    }
  }
}

TEST_F(ContentToolTest, FileWithoutLayoutsIsDumpedWithTheClassLayouts) {
  // The third value, 0, leaves the layouts out, where the -1 of the round-trip test kept them.
  // With none in the file, the dumper can take field names and types only from the classes known
  // to this process.
  const std::vector<uint8_t> bytes = Build(kDescription, ContentBuildOverrides{0, 1, 0, true});
  std::string text;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "plain.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  EXPECT_FALSE(dump["layouts"].get<bool>());
  EXPECT_TRUE(dump["fieldLayouts"].empty());
  EXPECT_EQ(dump["objects"][0]["fields"]["label"], "one");
  // No overrides are passed here, so the dump must itself record that the file is big-endian and
  // has no layouts. If it lost the latter, this build would add them and the bytes would differ.
  EXPECT_EQ(Build(text), bytes);
}

TEST_F(ContentToolTest, DumpOfAnOlderLayoutSaysItIsReadByName) {
  // The description declares the layout for its object's type instead of leaving it to the class,
  // which is how a file with an older field list can be made without an older program.
  const char* description = R"({"fieldLayouts": [{"typeId": 232, "layout": {"field": "object", "type": "StoreTestRenamed",
      "children": [{"field": "b", "type": "Float32"}, {"field": "names", "type": "Vector", "element": {"type": "String"}}]}}],
    "objects": [{"localId": 1, "class": "StoreTestRenamed", "fields": {"b": 1.5, "names": ["p", "q"]}}]})";
  const std::vector<uint8_t> bytes = Build(description);
  std::string text;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "old.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  EXPECT_EQ(dump["fieldLayouts"][0]["readBy"], "name");
  EXPECT_EQ(dump["objects"][0]["fields"]["names"][1], "q");
  // Equal bytes mean that the dump kept the declared layout as well as the values.
  EXPECT_EQ(Build(text), bytes);
}

TEST_F(ContentToolTest, ManyFieldsOfOneNameAreDumpedUnderNumberedKeys) {
  // Not made by this program; a dump of it must still cost no more than its
  // size.
  constexpr int32_t kFields = 5000;
  ObjectStoreFileWriter writer;
  // The type id given here has to match entry.typeId below, since that ties the object to its
  // layout.
  writer.SetLayout(1, store_test::WideLayout(kFields));
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.typeId = 1;
  // Each field is four bytes with only the first one set, a small number in little-endian order.
  // The cast keeps i modulo 256, so i = 256 stores 0 again and i = 4999 stores 135. The 5000
  // fields take 20000 bytes together.
  for (int32_t i = 0; i < kFields; ++i) entry.bytes.insert(entry.bytes.end(), {static_cast<uint8_t>(i), 0, 0, 0});
  writer.AddObject(entry);
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(writer.Write({}, bytes, error)) << error.CStr();
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "repeated.assets", text, error)) << error.CStr();
  const ContentJson fields = ContentJson::parse(text)["objects"][0]["fields"];
  // Catches fields that overwrite each other: under one plain key the JSON object would end up
  // with a single entry.
  ASSERT_EQ(fields.size(), static_cast<size_t>(kFields));
  EXPECT_EQ(fields["f"], 0);
  // The first field keeps the plain name and numbering starts at 2 with the second. Key number n
  // therefore holds (n - 1) & 0xFF, which makes f#5000 equal to 135.
  EXPECT_EQ(fields["f#2"], 1);
  EXPECT_EQ(fields["f#5000"], 4999 & 0xFF);
}

TEST_F(ContentToolTest, DeclaredLayoutsHaveTheShapeOfTheClassesOwn) {
  FieldLayoutNode declared;
  LabeledString error;
  // Order, types, alignment marks and flags follow StoreTestThing field for field, so a change to
  // that class's layout has to be repeated here. The text uses a short form: String stands alone
  // and Vector gives just its element. FieldLayoutFromJson must fill in the nodes beneath, such as
  // the count and item nodes that the Odd layout in the last test spells out.
  const ContentJson json = ContentJson::parse(R"J({"field": "object", "type": "StoreTestThing", "children": [
    {"field": "count", "type": "Int32"}, {"field": "speed", "type": "Float32"},
    {"field": "flag", "type": "Bool"}, {"field": "small", "type": "UInt8", "alignAfter": true},
    {"field": "shortNumber", "type": "Int16", "alignAfter": true},
    {"field": "big", "type": "Int64"}, {"field": "precise", "type": "Float64"},
    {"field": "label", "type": "String"},
    {"field": "values", "type": "Vector", "element": {"type": "Int32"}},
    {"field": "bytes", "type": "Vector", "element": {"type": "UInt8"}},
    {"field": "names", "type": "Vector", "element": {"type": "String"}},
    {"field": "position", "type": "Vector3", "children": [
      {"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]},
    {"field": "path", "type": "Vector", "element": {"type": "Vector3", "children": [
      {"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]}},
    {"field": "target", "type": "Link(ObjectBase)", "flags": 64},
    {"field": "other", "type": "Link(ObjectBase)"}, {"field": "cached", "type": "Link(ObjectBase)"}]})J");
  ASSERT_TRUE(FieldLayoutFromJson(json, declared, error)) << error.CStr();
  store_test::StoreTestThing thing(kLabelDefault, ObjectCreationMode::kDefault);
  FieldLayoutNode current;
  BuildObjectFieldLayout(thing, current, 0);
  EXPECT_TRUE(declared == current) << FieldLayoutToJson(declared).dump() << "\n" << FieldLayoutToJson(current).dump();
  FieldLayoutNode literal;
  // Now the other direction: the class's own layout is written as JSON and read back. Comparing
  // both the nodes and their JSON checks that the trip drops nothing.
  ASSERT_TRUE(FieldLayoutFromJson(FieldLayoutToJson(current), literal, error)) << error.CStr();
  EXPECT_TRUE(literal == current);
  EXPECT_EQ(FieldLayoutToJson(literal), FieldLayoutToJson(current));
}

// One row of a refusal table. The member said is a fragment that must occur somewhere in the
// error, not the whole message. The member name ends up in the test name, and for the executable
// also in a folder name and a shell command, so keep it to letters and digits and unique within
// its table.
struct BadDescription {
  const char* name;
  const char* text;
  const char* said;
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BadDescription. Without it a failing case would be printed as the raw bytes of three pointers.
void PrintTo(const BadDescription& c, std::ostream* out) { *out << c.name; }

// Takes SetUp from ContentToolTest and the parameter from WithParamInterface. TestWithParam would
// not do here, because it brings in a second ::testing::Test base.
class ContentToolRefusalTest : public ContentToolTest, public ::testing::WithParamInterface<BadDescription> {};

TEST_P(ContentToolRefusalTest, SaysWhatIsWrong) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(GetParam().text, {}, bytes, error));
  // Catches a builder that fails halfway and leaves part of a file in the output.
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(error.View().find(GetParam().said), std::string_view::npos) << error.CStr();
}

const BadDescription kBadDescriptions[] = {
        BadDescription{"NotJson", "{", "not valid JSON: line 1, column 2: the JSON text ends too early"},
        BadDescription{"TrailingComma", "{\n  \"objects\": [\n    {\"localId\": 1, \"class\": \"StoreTestEmpty\"},\n  ]\n}",
                       "not valid JSON: line 4, column 3: JSON syntax error at ']'"},
        BadDescription{"ReferenceToNoObject",
                       R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"target": 2}},
                                       {"localId": 3, "class": "ComponentBase", "fields": {"owner": {"localId": 9}}}]})",
                       "objects[0] (local id 1, StoreTestThing): a reference names local id 2, which no object of this "
                       "file has"},
        BadDescription{"OwnerThatNamesNothing",
                       R"({"objects": [{"localId": 3, "class": "ComponentBase", "fields": {"owner": {"localId": 9}}}]})",
                       "objects[0] (local id 3, ComponentBase): a reference names local id 9"},
        BadDescription{"UnknownClass", R"({"objects": [{"localId": 1, "class": "NoSuchClass"}]})", "no class is named 'NoSuchClass'"},
        BadDescription{"UnknownField", R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"cuont": 1}}]})",
                       "has no field 'cuont'"},
        BadDescription{"NumberTooLarge", R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"small": 256}}]})",
                       "objects[0]: fields.small: the number does not fit"},
        BadDescription{"TextForANumber", R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"count": "x"}}]})",
                       "expected an integer"},
        BadDescription{"SameLocalIdTwice", R"({"objects": [{"localId": 1, "class": "StoreTestEmpty"}, {"localId": 1, "class": "StoreTestEmpty"}]})",
                       "two objects have local id 1"},
        BadDescription{"NoLocalId", R"({"objects": [{"class": "StoreTestEmpty"}]})", "non-zero \"localId\""},
        BadDescription{"AbstractClass", R"({"objects": [{"localId": 1, "class": "ObjectBase"}]})", "cannot be produced"},
        BadDescription{"UnknownKey", R"({"objcts": []})", "unknown key \"objcts\""},
        BadDescription{"FormatTooOld", R"({"format": 4, "objects": []})", "\"format\" must be an integer from 5 to 9"},
        BadDescription{"BadReference", R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"target": "two"}}]})",
                       "expected a reference"},
        BadDescription{"LeafOfUnknownType", R"({"fieldLayouts": [{"typeId": 1, "layout": {"field": "object", "type": "X", "children": [{"field": "a", "type": "Mystery"}]}}]})",
                       "neither a primitive"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentToolRefusalTest, ::testing::ValuesIn(kBadDescriptions),
    [](const ::testing::TestParamInfo<BadDescription>& info) { return std::string(info.param.name); });

// Refusals from the executable, as an author meets them: one line on the
// terminal naming the file, exit code 1, no file written.
class ContentToolExecutableRefusal : public ::testing::TestWithParam<BadDescription> {};

// The build runs in a child process that shares no memory with this one, so classes set up by
// EnsureStoreTestClasses here do not exist there. Cases for this test should name only classes
// that the tool itself has.
TEST_P(ContentToolExecutableRefusal, SaysWhatIsWrongWithTheFile) {
  // The process id and case name keep simultaneous runs apart. Process ids are reused, so a folder
  // from an earlier run is removed first; an old level.assets in it would fail the check that no
  // file was written.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("orrery-content-refusal-" + std::to_string(::getpid()) + "-" + GetParam().name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string description = (folder / "level.json").string();
  const std::string output = (folder / "level.assets").string();
  const std::string log = (folder / "tool.log").string();
  {
    // The inner block closes the stream, which flushes the description to the file before the tool
    // opens it.
    std::ofstream out(description, std::ios::binary);
    out << GetParam().text;
  }
  // The single quotes keep spaces in a path from splitting it into several arguments; the paths
  // must not contain a single quote themselves. The 2>&1 has to follow the redirection to the log,
  // or error output would miss the log.
  const std::string command = std::string("'") + ORRERY_CONTENT_TOOL_PROGRAM + "' build '" + description + "' '" +
                              output + "' > '" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  // The extra parentheses around the first argument stop the line from being parsed as a function
  // declaration.
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // On POSIX, system returns a wait status, from which the exit code has to be unpacked. Asking
  // for exactly 1 tells a refusal from a crash and from the 127 a shell gives for a program it
  // cannot find.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
  EXPECT_NE(said.find(description + ": "), std::string::npos) << said;
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(output));
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this cleanup.
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentToolExecutableRefusal,
    ::testing::Values(
        BadDescription{"MissingComma", "{\"objects\": [\n  {\"localId\": 1 \"class\": \"EntityObject\"}\n]}",
                       "not valid JSON: line 2, column 23: JSON syntax error at '\"'"},
        BadDescription{"Unfinished", "{\"objects\": [\n", "not valid JSON: line 2, column 1: the JSON text ends too early"},
        BadDescription{"OwnerThatNamesNothing",
                       R"({"objects": [{"localId": 1, "class": "EntityObject", "fields": {"name": "Crate",
                             "components": [{"classId": 4, "component": {"localId": 2}}]}},
                           {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 10}}}]})",
                       "objects[1] (local id 2, TransformComponent): a reference names local id 10, which no object "
                       "of this file has"},
        BadDescription{"MaterialThatNamesNothing",
                       R"({"objects": [{"localId": 1, "class": "EntityObject", "fields": {"name": "Crate",
                             "components": [{"classId": 23, "component": {"localId": 2}}]}},
                           {"localId": 2, "class": "MeshRendererComponent", "fields": {"owner": {"localId": 1},
                             "materials": [{"localId": 40}]}}]})",
                       "objects[1] (local id 2, MeshRendererComponent): a reference names local id 40"}),
    [](const ::testing::TestParamInfo<BadDescription>& info) { return std::string(info.param.name); });

TEST_F(ContentToolTest, DamagedObjectIsDumpedAsBytesWithTheReason) {
  std::vector<uint8_t> bytes = Build(R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"label": "abc"}}]})");
  // The label's length (after count 4, speed 4, flag, small, pad 2, short,
  // pad 2, big 8, precise 8) claims far more bytes than the object has.
  std::string text;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "good.assets", text, error));
  // The undamaged file is dumped only to learn where the object data starts. The number is copied
  // out before the second dump reuses text.
  const size_t dataOffset = ContentJson::parse(text)["header"]["dataOffset"].get<size_t>();
  // The sizes listed above add up to 4 + 4 + 1 + 1 + 2 + 2 + 2 + 8 + 8 = 32, the first byte of the
  // label's length, which was 3. Read in little-endian order the length becomes 255.
  bytes[dataOffset + 32] = 0xFF;
  testing::ReportCapture reports;
  // A false result does not mean an empty dump: text is still valid JSON, with the reason and the
  // raw bytes in the damaged object's entry.
  EXPECT_FALSE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "bad.assets", text, error));
  const ContentJson dump = ContentJson::parse(text);
  EXPECT_NE(dump["objects"][0]["error"].get<std::string>().find("bytes remain"), std::string::npos);
  EXPECT_TRUE(dump["objects"][0].contains("bytes"));
  EXPECT_NE(error.View().find("object 1"), std::string_view::npos);
}

TEST_F(ContentToolTest, FixtureBuiltByTheExecutableOpensFromItsPath) {
  ObjectStoreFile file;
  CompanionDataFile* const none[3] = {nullptr, nullptr, nullptr};
  ASSERT_TRUE(file.OpenFromPath(ORRERY_SCENE_FIXTURE, none, kObjectStoreFileBlockSize, 2, 0, 0));
  EXPECT_EQ(file.Info().formatVersion, 8u);
  EXPECT_TRUE(file.IsSwapped());
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  // Starts as true so that the EXPECT_FALSE below shows that ReadObject has set it.
  bool converted = true;
  ASSERT_TRUE(file.ReadObject(1, 0, false, false, layout, converted, object));
  // The cast is not checked at run time, so local id 1 of the fixture must stay an EntityObject.
  auto* entity = static_cast<EntityObject*>(object);
  EXPECT_STREQ(entity->GetName(), "Lamp");
  EXPECT_EQ(entity->GetComponentCount(), 2);
  EXPECT_FALSE(converted);
  DestroyObjectAndFree(object);
}

TEST_F(ContentToolTest, DecoderChecksCountsAgainstTheBytesEvenUnderOddLayouts) {
  // A text whose character node claims an align point: its count must still
  // fit in the bytes that remain.
  FieldLayoutNode layout;
  LabeledString error;
  ASSERT_TRUE(FieldLayoutFromJson(ContentJson::parse(R"({"field": "object", "type": "Odd", "size": -1, "children": [
      {"field": "text", "type": "String", "size": -1, "children": [
        {"field": "items", "type": "items", "size": -1, "array": 1, "children": [
          {"field": "count", "type": "Int32", "size": 4},
          {"field": "item", "type": "Char", "size": 1, "flags": 32768}]}]}]})"),
                                  layout, error))
      << error.CStr();
  // The count is 0x7FFFFFFF, or 2147483647, in little-endian order, with only two bytes after it.
  // It is the largest Int32, so rounding it up for alignment in 32 bits would overflow, and a
  // limit check made after that could be fooled.
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  StoredValueDecoder decoder(false, nullptr, 0);
  ContentJson fields;
  size_t consumed = 0;
  EXPECT_FALSE(decoder.DecodeObject(layout, bytes.data(), bytes.size(), fields, consumed));
  EXPECT_NE(decoder.Error().View().find("bytes remain"), std::string_view::npos) << decoder.Error().CStr();
}

}  // namespace
}  // namespace orrery::content_tool_tests
