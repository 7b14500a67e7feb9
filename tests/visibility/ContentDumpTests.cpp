// The content tool's dump of the lighting and detail-level objects: every
// stored value by name, and a dump that builds the same file again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"

namespace orrery::render_test::content_dump_tests {
namespace {

// The two components point back to the lamp through "owner", as the lamp points to them. The
// values the test reads back are exact in binary (0.5, 0.75, 0.125, 2.5), so they can be compared
// with EXPECT_EQ. A crossFadeWidth of 0.05 is not exact and is covered by the byte comparison at
// the end.
const char* const kLightAndGroup = R"({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Lamp", "components": [
    {"classId": 108, "component": {"localId": 2}}, {"classId": 205, "component": {"localId": 3}}]}},
  {"localId": 2, "class": "LightComponent", "fields": {"owner": {"localId": 1}, "enabled": 1, "type": 0,
    "color": {"r": 1, "g": 0.5, "b": 0.25, "a": 1}, "intensity": 2, "range": 7, "spotAngle": 45,
    "shadows": {"shadowType": 1, "strength": 0.75}, "renderMode": 1, "layerFilter": {"bits": 5}}},
  {"localId": 3, "class": "DetailLevelGroup", "fields": {"owner": {"localId": 1}, "size": 2.5,
    "crossFadeWidth": 0.05, "levels": [{"heightFraction": 0.5, "renderers": []},
                                       {"heightFraction": 0.125, "renderers": []}]}}]})";

// Searches linearly by localId and returns null when no object has it. The pointer leads into the
// dump, so it holds only as long as that document does.
const ContentJson* FindObject(const ContentJson& dump, int64_t localId) {
  for (const ContentJson& object : dump["objects"])
    if (object["localId"] == localId) return &object;
  return nullptr;
}

using ContentDump = RenderTest;

TEST_F(ContentDump, LightsAndDetailGroupsAreDumpedByNameAndBuildAgain) {
  // Four files in all: each byte order, with and without stored field layouts. The trace names the
  // combination in which an expectation failed.
  for (int32_t big = 0; big <= 1; ++big) {
    for (int32_t layouts = 0; layouts <= 1; ++layouts) {
      SCOPED_TRACE((big ? "big-endian" : "little-endian") + std::string(layouts ? ", layouts" : ", no layouts"));
      std::vector<uint8_t> bytes;
      LabeledString error;
      ASSERT_TRUE(BuildObjectStoreBytesFromText(kLightAndGroup, ContentBuildOverrides{0, big, layouts, true}, bytes,
                                                error))
          << error.CStr();
      std::string text;
      ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "lights.assets", text, error)) << error.CStr();
      const ContentJson dump = ContentJson::parse(text);
      const ContentJson* light = FindObject(dump, 2);
      const ContentJson* group = FindObject(dump, 3);
      // The pointers are dereferenced below, so a missing object must end the test here, with the
      // whole dump as the message.
      ASSERT_NE(light, nullptr) << text;
      ASSERT_NE(group, nullptr) << text;
      EXPECT_EQ((*light)["class"], "LightComponent");
      EXPECT_EQ((*light)["fields"]["range"], 7.0);
      EXPECT_EQ((*light)["fields"]["spotAngle"], 45.0);
      EXPECT_EQ((*light)["fields"]["color"]["g"], 0.5);
      EXPECT_EQ((*light)["fields"]["shadows"]["strength"], 0.75);
      EXPECT_EQ((*light)["fields"]["renderMode"], 1);
      EXPECT_EQ((*light)["fields"]["layerFilter"]["bits"], 5);
      EXPECT_EQ((*group)["class"], "DetailLevelGroup");
      EXPECT_EQ((*group)["fields"]["size"], 2.5);
      ASSERT_EQ((*group)["fields"]["levels"].size(), 2u);
      EXPECT_EQ((*group)["fields"]["levels"][1]["heightFraction"], 0.125);
      std::vector<uint8_t> rebuilt;
      // Default overrides are passed on purpose: byte order and layouts are not given again, so
      // the dumped text itself has to carry them for the bytes to match in all four combinations.
      ASSERT_TRUE(BuildObjectStoreBytesFromText(text, ContentBuildOverrides{}, rebuilt, error)) << error.CStr();
      EXPECT_EQ(rebuilt, bytes);
    }
  }
}

}  // namespace
}  // namespace orrery::render_test::content_dump_tests
