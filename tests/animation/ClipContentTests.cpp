// Clips made by the content tool from readable descriptions (curves as key
// lists) and printed back, and stored clips that cannot be right: each is
// refused with one error naming it, and the next object of the file still
// loads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "AnimationTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"

namespace orrery::animation_test::clip_content_tests {
namespace {

// Printf pattern, not finished JSON: its one %s takes the packed flag, so any other percent sign
// added here has to be doubled. Local id 1 is the id BuildAndRead asks for. Some keys leave out
// one or both slopes on purpose, which makes the builder accept partial keys too.
const char* const kDescription = R"J({"objects": [
  {"localId": 1, "class": "KeyframeClipAsset", "fields": {
    "name": "Wave", "sampleRate": 30, "wrapMode": 2, "packed": %s,
    "rotationCurves": [{"path": "Arm", "curve": {"preWrap": 2, "postWrap": 1, "keys": [
      {"time": 0, "value": {"x": 0, "y": 0, "z": 0, "w": 1}},
      {"time": 1, "value": {"x": 0, "y": 0.6, "z": 0, "w": 0.8}, "inSlope": {"x": 0, "y": 0.5, "z": 0, "w": 0}}]}}],
    "positionCurves": [{"path": "Arm/Hand", "curve": {"keys": [
      {"time": 0, "value": {"x": 1, "y": 2, "z": 3}},
      {"time": 0.5, "value": {"x": 2, "y": 2, "z": 3}, "outSlope": {"x": 1, "y": 0, "z": 0}}]}}],
    "floatCurves": [{"path": "Lamp", "property": "intensity", "classId": 108, "script": null,
      "curve": {"keys": [{"time": 0, "value": 0, "inSlope": 0, "outSlope": 2}, {"time": 2, "value": 1}]}}],
    "events": [{"time": 0.5, "function": "Footstep", "stringValue": "left", "floatValue": 0.25, "intValue": 3}],
    "rig": {"startTime": 0.25, "curveIndices": [4, 5, 6], "loopValues": [{"x": 1, "y": 2}],
            "curveData": {"dense": {"curveCount": 1, "frameCount": 2, "samples": [0.5, 1.5]}}}
  }}
]})J";

// The expanded text has to stay under 4096 bytes with its terminator. snprintf cuts a longer one
// without a report, and the builder would then be given JSON that ends in the middle.
std::string Description(bool packed) {
  char text[4096];
  std::snprintf(text, sizeof(text), kDescription, packed ? "true" : "false");
  return text;
}

// Returns null when nothing was built, so callers assert on the result before using it. The check
// inside is an EXPECT because gtest's ASSERT macros return void and cannot be used in a function
// that returns a value.
ClipPtr BuildAndRead(const std::string& description) {
  std::vector<uint8_t> file;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, file, error)) << error.CStr();
  if (file.empty()) return nullptr;
  ClipPtr clip = ReadClipFileObject(file, 1);
  // AfterLoad is run here so that both forms have been through it before a test looks at their
  // curves.
  if (clip != nullptr) clip->AfterLoad(0);
  return clip;
}

TEST(ClipContent, TheContentToolBuildsAClipFromKeyLists) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    // Made anew in each pass and ahead of the build, so reports from building, reading and
    // AfterLoad all count against the zero expected below.
    ErrorCapture errors;
    ClipPtr clip = BuildAndRead(Description(packed));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(errors.Count(), 0u) << errors.All();
    EXPECT_STREQ(clip->GetName(), "Wave");
    EXPECT_EQ(clip->GetSampleRate(), 30.0f);
    EXPECT_EQ(clip->IsCompressed(), packed);
    ASSERT_EQ(clip->RotationCurves().size(), 1u);
    const QuaternionCurve& rotation = clip->RotationCurves()[0].curve;
    ASSERT_EQ(rotation.KeyCount(), 2u);
    EXPECT_EQ(rotation.GetPostWrap(), kCurveWrapRepeat);
    // Packing rounds values, hence the 0.01 allowance. The plain form gets a tolerance of 0, which
    // demands the exact float.
    EXPECT_NEAR(rotation.KeyAt(1).value.y, 0.6f, packed ? 0.01f : 0.0f);
    EXPECT_NEAR(rotation.KeyAt(1).inSlope.y, 0.5f, packed ? 0.01f : 0.0f);
    ASSERT_EQ(clip->PositionCurves().size(), 1u);
    EXPECT_EQ(clip->PositionCurves()[0].path.View(), "Arm/Hand");
    // 0.5 is the time of the last key, so the result is that key's own x of 2, whatever the slopes
    // are.
    EXPECT_NEAR(clip->PositionCurves()[0].curve.EvaluateClamped(0.5f).x, 2.0f, 1e-6f);
    ASSERT_EQ(clip->FloatCurves().size(), 1u);
    EXPECT_EQ(clip->FloatCurves()[0].classId, 108);
    EXPECT_NEAR(clip->FloatCurves()[0].curve.Evaluate(2.0f), 1.0f, 1e-6f);
    ASSERT_EQ(clip->GetEvents().size(), 1u);
    EXPECT_EQ(clip->GetEvents()[0].functionName.View(), "Footstep");
    EXPECT_EQ(clip->GetEvents()[0].intParameter, 3);
    const ClipRigSettings* rig = clip->GetRigSettings();
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->startTime, 0.25f);
    EXPECT_EQ(rig->curveIndices[2], 6);
    // The description gives three indices, 4, 5 and 6; places after them hold -1, meaning no
    // curve.
    EXPECT_EQ(rig->curveIndices[3], -1);
    EXPECT_EQ(rig->loopValues[0].second, 2.0f);
    EXPECT_EQ(rig->GetCurveData()->dense.samples[1], 1.5f);
    // The latest key of any curve sets the end: rotation stops at 1, position at 0.5 and the lamp
    // at 2, giving 2. The rig's startTime of 0.25 does not move the start.
    EXPECT_EQ(clip->GetTimeRange(), std::make_pair(0.0f, 2.0f));
  }
}

// The dump prints the clip in the form the builder reads: building the
// dump again gives the same file.
TEST(ClipContent, ADumpBuildsTheSameFileAgain) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    std::vector<uint8_t> file;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(Description(packed), ContentBuildOverrides{}, file, error))
        << error.CStr();
    std::string dump;
    ASSERT_TRUE(DumpObjectStoreBytes(file.data(), file.size(), "clip", dump, error)) << error.CStr();
    const ContentJson parsed = ContentJson::parse(dump);
    const ContentJson& fields = parsed["objects"][0]["fields"];
    EXPECT_EQ(fields["events"][0]["function"], "Footstep");
    // A packed clip is dumped under a field of its own, still in packed form, not expanded into
    // key lists.
    EXPECT_EQ(fields[packed ? "packedRotationCurves" : "rotationCurves"].size(), 1u);
    std::vector<uint8_t> again;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, again, error)) << error.CStr();
    // Compared byte for byte, so a packed curve may not be rounded a second time on its way
    // through the dump.
    EXPECT_EQ(again, file);
  }
}

// ---- Stored clips that cannot be right ----

using Edit = std::function<void(ContentJson&)>;

// One way to spoil a stored clip. The name becomes part of a gtest test name, so it must be unique
// and hold only letters and digits. The packed flag has to match the edit: these edits index into
// packedRotationCurves, which needs an entry to change.
struct BadCase {
  const char* name;
  bool packed;
  Edit edit;
};

std::vector<BadCase> BadCases() {
  return {
      {"PackedTimesClaimingHugeCount", true,
       [](ContentJson& f) {
         // With 0 bits per item, 0x7FFFFFF0 items need 0 bytes, so the empty data agrees with the
         // count. Comparing the data length alone would let this through.
         f["packedRotationCurves"][0]["times"] = {{"count", 0x7FFFFFF0}, {"data", ""}, {"bitSize", 0}};
       }},
      {"PackedRotationsShort", true,
       [](ContentJson& f) {
         // Raises the count by one and leaves the data as it was, so the array claims one item
         // more than was packed.
         ContentJson& values = f["packedRotationCurves"][0]["values"];
         values["count"] = values["count"].get<uint32_t>() + 1;
       }},
      {"PackedSlopesNotPerKey", true,
       [](ContentJson& f) {
         // The clip has two keys, and 5 slopes cannot be divided evenly between them. Zero bits
         // and empty data agree with each other, leaving the count as the only thing wrong.
         f["packedRotationCurves"][0]["slopes"] = {{"count", 5}, {"range", 0.0}, {"start", 0.0}, {"data", ""}, {"bitSize", 0}};
       }},
      {"PackedTimeBitsAbove32", true,
       [](ContentJson& f) { f["packedRotationCurves"][0]["times"]["bitSize"] = 33; }},
  };
}

// gtest finds this by argument-dependent lookup, so it must stay in BadCase's namespace. Without
// it a failing case is printed as raw bytes.
void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

// The y and w curves land in a single rotation curve, which tests below count as 1. The end values
// form a unit rotation: 0.6 squared plus 0.8 squared is 1. Other tests rely on the name "Sample"
// and on there being exactly one event named "Step", whose byte size AClipCutShortIsRefusedOnce
// works out.
ClipPtr MakeStoredClip(bool packed) {
  ClipPtr clip = NewClip("Sample");
  KeyframeCurve y;
  y.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  y.AddKey(FloatCurveKey::Init(1.0f, 0.6f));
  KeyframeCurve w;
  w.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  w.AddKey(FloatCurveKey::Init(1.0f, 0.8f));
  clip->SetCurve("Arm", 4, 0, "node.rotation.q.y", &y);
  clip->SetCurve("Arm", 4, 0, "node.rotation.q.w", &w);
  ClipEventRecord event;
  event.time = 0.5f;
  event.functionName = "Step";
  clip->AddEvent(event);
  clip->SetCompressed(packed);
  return clip;
}

class BadStoredClip : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStoredClip, IsRefusedByNameAndTheNextObjectStillLoads) {
  const BadCase& bad = GetParam();
  ClipPtr clip = MakeStoredClip(bad.packed);
  ClipPtr other = MakeStoredClip(false);
  other->SetName("Neighbour");
  const std::vector<uint8_t> file = WriteEditedClipFile(*clip, bad.edit, other.get());

  // Starts after the file is written, so only reports made while loading are counted.
  ErrorCapture errors;
  ClipPtr read = ReadClipFileObject(file, 1);
  // A refused clip still comes back as an object: it keeps its name but loses its curves, events
  // and rig.
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(errors.Count(), 1u) << errors.All();
  EXPECT_TRUE(errors.Contains("Animation clip 'Sample' is refused")) << errors.All();
  EXPECT_TRUE(read->RotationCurves().empty());
  EXPECT_TRUE(read->GetEvents().empty());
  EXPECT_EQ(read->GetRigSettings(), nullptr);
  EXPECT_STREQ(read->GetName(), "Sample");

  ClipPtr neighbour = ReadClipFileObject(file, 2);
  ASSERT_NE(neighbour, nullptr);
  // Still the one report from the first object; loading the second adds none.
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(NativeBytes(*neighbour), NativeBytes(*other));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadStoredClip, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// The control for the cases above: the same write and read path with an edit that does nothing
// must load without errors, so a refusal there comes from the edit.
TEST(BadStoredClip, AnUntouchedFileOfTheSameFormIsRead) {
  for (bool packed : {false, true}) {
    ClipPtr clip = MakeStoredClip(packed);
    ErrorCapture errors;
    ClipPtr read = ReadClipFileObject(WriteEditedClipFile(*clip, [](ContentJson&) {}), 1);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(errors.Count(), 0u) << errors.All();
    EXPECT_EQ(read->RotationCurves().size(), 1u);
  }
}

// A clip whose stored bytes end early: the reader's own report of the short
// object, and one refusal naming the clip.
TEST(BadStoredClip, AClipCutShortIsRefusedOnce) {
  ClipPtr clip = MakeStoredClip(false);
  std::vector<uint8_t> bytes = NativeBytes(*clip);
  // Claim more events than the bytes after the count hold. The one event
  // takes 36 bytes: time, "Step" (4 + 4), an empty text (4), the object
  // reference (8), the float, int and option words.
  const size_t eventsCount = bytes.size() - 36 - 4;
  uint32_t count;
  std::memcpy(&count, bytes.data() + eventsCount, 4);
  // Guards the offset worked out above. If the stored layout changes, the test stops here and does
  // not overwrite some other field.
  ASSERT_EQ(count, 1u);
  count = 1000;
  std::memcpy(bytes.data() + eventsCount, &count, 4);
  ClipPtr read = NewClip("Cut");
  ErrorCapture errors;
  {
    // The bytes are read directly, without a file around them. The array is declared first and so
    // outlives the source and reader that work on it.
    ArchiveByteArray array(kLabelTempScratch);
    array.Reserve(static_cast<uint32_t>(bytes.size()));
    array.Resize(static_cast<uint32_t>(bytes.size()));
    std::memcpy(array.Data(), bytes.data(), bytes.size());
    ByteArrayPageSource source(array);
    BinaryObjectReader reader(kArchiveFileReferences | kArchiveObjectStoreFile);
    reader.Open(source, 0, array.Size());
    read->TransferRead(reader);
    reader.Close();
  }
  // The refusal says 'Sample' although the object was made as "Cut": the name had already been
  // read from the bytes when the events failed.
  EXPECT_EQ(errors.CountContaining("Animation clip 'Sample' is refused"), 1u) << errors.All();
  EXPECT_TRUE(read->RotationCurves().empty());
  EXPECT_TRUE(read->GetEvents().empty());
}

// The stored size of the rig data only says what to reserve: a huge one
// reserves no more than the stored bytes can need.
TEST(BadStoredClip, AHugeRigDataSizeReservesLittle) {
  ClipPtr clip = MakeStoredClip(false);
  const std::vector<uint8_t> file =
      WriteEditedClipFile(*clip, [](ContentJson& f) { f["rigDataSize"] = 0xFFFFFFF0u; });
  ErrorCapture errors;
  ClipPtr read = ReadClipFileObject(file, 1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  // The limit is 65536 bytes, against a claimed size of almost 4 GiB. The wrong size is no reason
  // to refuse the clip, so its curve is still there.
  EXPECT_LT(read->GetRigArena().TotalCapacity(), size_t{1} << 16);
  EXPECT_EQ(read->RotationCurves().size(), 1u);
}

// More curve indices than the rig has channels: the first 134 are read,
// the rest dropped; nothing else changes.
TEST(BadStoredClip, ExtraCurveIndicesAreDropped) {
  ClipPtr clip = MakeStoredClip(false);
  const std::vector<uint8_t> file = WriteEditedClipFile(*clip, [](ContentJson& f) {
    ContentJson indices = ContentJson::array();
    // Each entry equals its own position, so a shifted read would show. Of 0 to 139, the six from
    // 134 on are dropped.
    for (int i = 0; i < 140; ++i) indices.push_back(i);
    f["rig"]["curveIndices"] = indices;
  });
  ErrorCapture errors;
  ClipPtr read = ReadClipFileObject(file, 1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  EXPECT_EQ(read->MutableRigSettings()->curveIndices[133], 133);
  // The events are stored last, so the dropped indices must still be read past; otherwise the
  // event count would be taken from the wrong place.
  EXPECT_EQ(read->GetEvents().size(), 1u);
}

}  // namespace
}  // namespace orrery::animation_test::clip_content_tests
