// The content tool's "scriptFields" of a behaviour: curves, gradients, GUI
// styles and arrays of nested objects are built in both byte orders, dumped,
// and the dump builds the same bytes again; descriptions of nested arrays
// that do not fit are refused with a message that names the place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_field_content_tool_tests {
namespace {

using test::ScriptTestWorld;

// Splices one behaviour's script field declarations into a small object store description and runs
// it through the content builder and dumper. The accepted case goes from text to bytes to text and
// back to bytes, checking single values in the dump on the way. The refused cases share the same
// surrounding objects, so only the spliced part differs between them. Object 2 is the entity that
// holds the behaviour, object 3, which is why links inside the spliced fields can name localId 2.
std::string Description(const std::string& scriptFields) {
  return R"J({"objects": [
  {"localId": 1, "class": "ScriptAsset", "fields": {"name": "FieldProbe", "className": "FieldProbe",
    "namespaceName": "ScriptTests", "assemblyName": "ScriptTests.dll"}},
  {"localId": 2, "class": "EntityObject", "fields": {"name": "Holder", "activeSelf": 1,
    "components": [{"classId": 114, "component": {"localId": 3}}]}},
  {"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"owner": {"localId": 2}, "enabled": 1,
    "script": {"localId": 1}}, "scriptFields": )J" +
         scriptFields + "}]}";
}

// The raw string needs its J delimiter because Link(EntityObject) is followed by a quote, which
// would end a plain raw string. The three leaves give only a weight, everything but the weight,
// and nothing, so each declared default is used at least once. The last field, after, is a plain 9
// that would read wrong if a field before it took the wrong number of bytes.
const char* const kFields = R"J({
  "leaves": {"type": "Leaf[]", "fields": {"weight": {"type": "Float32", "value": 0.5},
    "tag": {"type": "String", "value": "leaf"}, "owner": {"type": "Link(EntityObject)"},
    "inner": {"type": "Inner", "fields": {"number": {"type": "Int32", "value": 1}}}},
    "value": [{"weight": 3.0}, {"tag": "x", "owner": {"localId": 2}, "inner": {"number": 7}}, {}]},
  "curve": {"type": "FloatCurve", "value": {"keys": [{"time": 0.0, "value": 1.0}, {"time": 2.0, "value": 5.0}],
    "preWrap": 1, "postWrap": 2}},
  "fade": {"type": "ColorGradient", "value": {"key0": {"rgba": 4278190335}, "colorTime1": 65535,
    "colorKeyCount": 2, "alphaKeyCount": 2}},
  "look": {"type": "GuiStyle", "value": {"name": "panel", "idle": {"backgroundImage": {"localId": 2}},
    "fontSize": 14, "alignment": 4}},
  "looks": {"type": "GuiStyle[]", "value": [{"name": "first"}, {"name": "second", "expandWidth": 1}]},
  "after": {"type": "Int32", "value": 9}})J";

class ScriptFieldContentToolTest : public ::testing::Test {
 protected:
  // Runs before each test, the refusal cases included, since their fixture derives from this one.
  void SetUp() override { ScriptTestWorld::Ensure(); }
};

TEST_F(ScriptFieldContentToolTest, RecordsAndNestedArraysAreDumpedAndBuildTheSameBytesAgain) {
  for (int big = 0; big <= 1; ++big) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    // The value of big selects the byte order of this pass, 0 for little and 1 for big.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(Description(kFields), ContentBuildOverrides{9, big, 1, true}, bytes,
                                              error))
        << error.CStr();
    std::string text;
    ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "fields.assets", text, error)) << error.CStr();
    const ContentJson dump = ContentJson::parse(text);
    const ContentJson* behaviour = nullptr;
    // The loop binds references into dump, so the kept pointer stays valid after it, as long as
    // dump lives.
    for (const ContentJson& object : dump["objects"])
      if (object["localId"] == 3) behaviour = &object;
    ASSERT_NE(behaviour, nullptr) << text;
    // The description declares these under scriptFields with their types, while the dump lists
    // bare values under fields.
    const ContentJson& fields = (*behaviour)["fields"];
    // Elements take the declared defaults for what they leave out.
    ASSERT_EQ(fields["leaves"].size(), 3u) << text;
    EXPECT_EQ(fields["leaves"][0]["weight"], 3.0);
    EXPECT_EQ(fields["leaves"][0]["tag"], "leaf");
    EXPECT_EQ(fields["leaves"][1]["tag"], "x");
    EXPECT_EQ(fields["leaves"][1]["owner"]["localId"], 2);
    EXPECT_EQ(fields["leaves"][1]["inner"]["number"], 7);
    // The third element is empty, so even the number inside its nested object comes from the
    // declaration, 1.
    EXPECT_EQ(fields["leaves"][2]["inner"]["number"], 1);
    EXPECT_EQ(fields["curve"]["keys"][1]["value"], 5.0);
    EXPECT_EQ(fields["curve"]["postWrap"], 2);
    EXPECT_EQ(fields["look"]["name"], "panel");
    EXPECT_EQ(fields["look"]["idle"]["backgroundImage"]["localId"], 2);
    EXPECT_EQ(fields["looks"][1]["name"], "second");
    EXPECT_EQ(fields["after"], 9);
    std::vector<uint8_t> again;
    // No overrides are passed here, so what the first build took from them, byte order included,
    // has to come out of the dumped text for the bytes to match.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(text, {}, again, error)) << error.CStr();
    EXPECT_EQ(again, bytes) << (big ? "big" : "little");
  }
}

struct BadFields {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* fields;
  // A part of the expected message, not the whole of it.
  const char* said;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadFields; failures then show the case name instead of raw bytes.
void PrintTo(const BadFields& c, std::ostream* out) { *out << c.name; }

class ScriptFieldContentToolRefusalTest : public ScriptFieldContentToolTest,
                                          public ::testing::WithParamInterface<BadFields> {};

TEST_P(ScriptFieldContentToolRefusalTest, SaysWhatIsWrong) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  // An expectation rather than an assertion, so the message is still compared when the build
  // wrongly succeeds.
  EXPECT_FALSE(BuildObjectStoreBytesFromText(Description(GetParam().fields), {}, bytes, error));
  EXPECT_NE(error.View().find(GetParam().said), std::string_view::npos) << error.CStr();
}

// The misspelt wieght is deliberate: only weight is declared, and the message must name element 0
// and the class. A FloatCurve array is refused although the accepted fields above include a
// GuiStyle array.
const BadFields kBadFields[] = {
    {"UndeclaredElementField",
     R"({"leaves": {"type": "Leaf[]", "fields": {"weight": {"type": "Float32"}}, "value": [{"wieght": 1}]}})",
     "scriptFields.leaves[0]: 'wieght' is no field of Leaf"},
    {"ElementsNotAList", R"({"leaves": {"type": "Leaf[]", "fields": {}, "value": {"weight": 1}}})",
     "is a list of objects"},
    {"ElementNotAnObject", R"({"leaves": {"type": "Leaf[]", "fields": {}, "value": [3]}})",
     "scriptFields.leaves[0]: an element is an object of field values"},
    {"NoClassName", R"({"leaves": {"type": "[]", "fields": {}, "value": []}})", "names their class"},
    {"CurveArray", R"({"curves": {"type": "FloatCurve[]", "value": []}})", "is no stored type of script fields"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFieldContentToolRefusalTest, ::testing::ValuesIn(kBadFields),
                         [](const ::testing::TestParamInfo<BadFields>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::script_field_content_tool_tests
