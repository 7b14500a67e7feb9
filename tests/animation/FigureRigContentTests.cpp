// What the content tool makes for a pose driver of the sample figure. The
// figure's skeleton map from the "figure" primitive: read back through the
// object-store reader, every bone is a joint under its parent, named so a
// pose driver finds the transform, at its rest offset; a kind the tool has
// no skeleton of is refused. A generated blend graph: one layer, one state,
// its clips in a line by one float parameter; a blend that cannot be made
// is refused naming what is wrong. A clip given rig data: its curves
// sampled per component under the joint's and the attribute's names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/clips/ClipRigData.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/rig/ClipEvaluation.h"
#include "animation/rig/StateGraphConstant.h"
#include "animation/rig/RigParameters.h"
#include "content/ContentBuilder.h"
#include "content/FigureMesh.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ObjectBase.h"

namespace orrery::animation_test::figure_rig_content_tests {
namespace {

// Splices the primitive text into the JSON unchanged, so a case can pass any value there, even an
// empty object or a bare string. The object gets local id 4, the id the reading test must ask for.
std::string Description(const std::string& primitive) {
  return R"({"objects": [{"localId": 4, "class": "SkeletonMapAsset", "fields": {"name": "Walker skeleton"},
             "primitive": )" + primitive + "}]}";
}

// Returns null both when the bytes do not open as an object store and when the object cannot be
// read, so a caller's null check covers both. The caller owns the object; the tests release it
// with DestroyObjectAndFree.
ObjectBase* ReadObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  std::vector<const uint8_t*> blocks;
  // The reader takes memory as a list of block pointers. Each points into bytes at a multiple of
  // the block size, so bytes must outlive the reading. The last block may be partly filled, which
  // is why the total size is passed as well: two and a half blocks of data give three pointers.
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  // The reader is local and gone when this function returns, while the object lives on in the
  // test.
  ObjectStoreFile file;
  if (!file.OpenFromMemory("skeleton map test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  return object;
}

TEST(FigureSkeletonMap, EveryBoneIsANamedJointUnderItsParentAtItsRestOffset) {
  // Made before the build, so the count checked further down spans both the building and the
  // reading.
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(Description(R"({"kind": "figure"})"), ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  ObjectBase* object = ReadObject(bytes, 4);
  ASSERT_NE(object, nullptr);
  // Has to hold before the static_cast below, which does not check the class itself.
  ASSERT_EQ(object->GetClassId(), SkeletonMapAsset::kClassId);
  SkeletonMapAsset* map = static_cast<SkeletonMapAsset*>(object);
  // A failing ASSERT returns from the test at once. The guard's destructor still frees the map
  // then, as it does at the normal end.
  struct Destroy {
    SkeletonMapAsset* map;
    ~Destroy() { DestroyObjectAndFree(map); }
  } destroy{map};
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  EXPECT_STREQ(map->GetName(), "Walker skeleton");
  // An ASSERT rather than an EXPECT, because the root is dereferenced below.
  ASSERT_TRUE(map->IsValid());
  EXPECT_FALSE(map->IsHuman());
  const RigDefinition& definition = map->GetRoot()->definition;
  const RigSkeleton& skeleton = *definition.skeleton;
  // One joint more than there are bones: joint 0 stands for the driver's own transform and the
  // bones follow it. The loop below indexes joints up to kFigureBoneCount, so a wrong count must
  // stop the test here.
  ASSERT_EQ(skeleton.jointCount, static_cast<uint32_t>(kFigureBoneCount + 1));
  EXPECT_EQ(skeleton.ids[0], 0u) << "joint 0 is the driver's own transform";
  EXPECT_EQ(skeleton.nodes[0].parent, -1);
  for (int bone = 0; bone < kFigureBoneCount; ++bone) {
    const FigureBone& b = kFigureBones[bone];
    SCOPED_TRACE(b.name);
    const uint32_t joint = static_cast<uint32_t>(bone + 1);
    // Bone n is joint n + 1, and parent indices shift by the same one. A bone with parent -1
    // therefore hangs under joint 0, the driver's transform.
    EXPECT_EQ(skeleton.nodes[joint].parent, b.parent + 1);
    // The id is the CRC-32 of the bone's own name, not of a path through its parents. The name
    // table must turn the same id back into the text.
    EXPECT_EQ(skeleton.ids[joint], NameCrc32(b.name));
    EXPECT_EQ(map->GetNameTable().Find(skeleton.ids[joint]), b.name);
    // The bone's offset has to arrive as the translation without a change of sign or scale. The w
    // of the rotation and the y of the scale, both 1, stand for an unturned, unscaled joint.
    const JointTransform& rest = (*definition.defaultPose)[joint];
    EXPECT_FLOAT_EQ(rest.translation.v[0], static_cast<float>(b.x));
    EXPECT_FLOAT_EQ(rest.translation.v[1], static_cast<float>(b.y));
    EXPECT_FLOAT_EQ(rest.translation.v[2], static_cast<float>(b.z));
    EXPECT_FLOAT_EQ(rest.rotation.v[3], 1.0f);
    EXPECT_FLOAT_EQ(rest.scale.v[1], 1.0f);
  }
}

TEST(FigureSkeletonMap, AKindWithoutASkeletonIsRefusedByTheTool) {
  struct Case {
    const char* name;
    const char* primitive;
  };
  // The last primitive is a JSON string, since the quotes are part of the raw literal. All four
  // descriptions are well-formed JSON, so the refusal has to come from the meaning of the
  // primitive, and its message has to speak of the skeleton map.
  const Case cases[] = {{"cube", R"({"kind": "cube"})"},
                        {"no_kind", R"({})"},
                        {"kind_not_text", R"({"kind": 3})"},
                        {"not_an_object", R"("figure")"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_FALSE(BuildObjectStoreBytesFromText(Description(c.primitive), ContentBuildOverrides{}, bytes, error));
    EXPECT_NE(std::string(error.CStr()).find("skeleton map"), std::string::npos) << error.CStr();
  }
}

// The graph has local id 3 and follows two clips with ids 1 and 2, which have names but no curves.
// Both arguments go in as raw JSON: clips as the value of a field, generated as a key beside
// "fields".
std::string GraphDescription(const std::string& generated, const std::string& clips) {
  return R"({"objects": [
    {"localId": 1, "class": "KeyframeClipAsset", "fields": {"name": "Idle"}},
    {"localId": 2, "class": "KeyframeClipAsset", "fields": {"name": "Walk"}},
    {"localId": 3, "class": "StateGraphAsset", "fields": {"name": "Walker gait", "clips": )" + clips + R"(},
     "generated": )" + generated + "}]}";
}

// The entries are the local ids of the two clips in GraphDescription. A blend needs one clip per
// threshold, so this list fits two thresholds.
const char* const kTwoClips = R"([{"localId": 1}, {"localId": 2}])";

TEST(GeneratedStateGraph, OneLayerBlendsTheClipsInALineByTheFloatParameter) {
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(
      GraphDescription(R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1], "durations": [3, 1.2]})",
                       kTwoClips),
      ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  ObjectBase* object = ReadObject(bytes, 3);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetClassId(), StateGraphAsset::kClassId);
  StateGraphAsset* asset = static_cast<StateGraphAsset*>(object);
  struct Destroy {
    ObjectBase* object;
    ~Destroy() { DestroyObjectAndFree(object); }
  } destroy{object};
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  EXPECT_STREQ(asset->GetName(), "Walker gait");
  ASSERT_EQ(asset->Clips().size(), 2u);
  const StateGraphConstant* graph = asset->GetGraph();
  ASSERT_NE(graph, nullptr);
  // The graph refers to the parameter by the CRC-32 of its name: the descriptor and the blend node
  // below must both carry this id, and NameOf must lead back from it to the text.
  const uint32_t speed = NameCrc32("speed");
  EXPECT_EQ(asset->NameOf(speed), "speed");
  // The counts here and below are asserted because the lines after them index into the arrays.
  ASSERT_EQ(graph->layers.count, 1u);
  ASSERT_EQ(graph->stateMachines.count, 1u);
  const ParameterTable& table = *graph->parameters;
  ASSERT_EQ(table.descriptors.count, 1u);
  EXPECT_EQ(static_cast<uint32_t>(table.descriptors[0].id), speed);
  EXPECT_EQ(table.descriptors[0].valueType, kParameterFloat);
  ASSERT_EQ(graph->defaultValues->floats.count, 1u);
  // The parameter starts at 0, which is also the first threshold in this description.
  EXPECT_EQ(graph->defaultValues->floats[0], 0.0f);
  const StateMachineConstant& machine = *graph->stateMachines.At(0);
  ASSERT_EQ(machine.states.count, 1u);
  const StateConstant& state = *machine.states.At(0);
  ASSERT_EQ(state.blendTrees.count, 1u);
  ASSERT_EQ(state.clipTables.count, 1u);
  ASSERT_EQ(state.clipTables[0].clipIds.count, 2u);
  const BlendTreeConstant& tree = *state.blendTrees.At(0);
  // Node 0 is the blend itself, and one leaf per clip follows it: two clips give three nodes.
  ASSERT_EQ(tree.nodes.count, 3u);
  EXPECT_EQ(tree.nodes[0].kind, static_cast<uint32_t>(kBlendNodeLinear));
  EXPECT_EQ(tree.nodes[0].parameterId, speed);
  ASSERT_EQ(tree.nodes[0].thresholds.count, 2u);
  EXPECT_EQ(tree.nodes[0].thresholds[1], 1.0f);
  // Leaf i is node i + 1, and it must name the clip listed at place i of the state's clip table.
  // This ties the order of the leaves to the order of the clips, and so to the thresholds.
  for (uint32_t leaf = 0; leaf < 2; ++leaf) {
    EXPECT_EQ(tree.nodes[leaf + 1].clipIndex, static_cast<int32_t>(state.clipTables[0].clipIds[leaf]));
  }
  // The durations [3, 1.2] land on the leaves in the order they were given.
  EXPECT_FLOAT_EQ(tree.nodes[1].duration, 3.0f);
  EXPECT_FLOAT_EQ(tree.nodes[2].duration, 1.2f);
}

TEST(GeneratedStateGraph, ABlendThatCannotBeMadeIsRefusedByTheTool) {
  struct Case {
    const char* name;
    const char* generated;
    const char* clips;
    const char* says;
  };
  // Each entry departs from a blend that can be made in one respect, and says is a piece of the
  // message it must give. Thresholds must rise strictly, so equal ones fail like falling ones. The
  // value 1e300 is finite as a double but beyond the largest float, about 3.4e38. Three thresholds
  // against two clips break the rule of one clip per threshold, and durations, when given, must
  // match the thresholds in number and be above zero.
  const Case cases[] = {
      {"unknown_kind", R"({"kind": "machine", "parameter": "speed", "thresholds": [0, 1]})", kTwoClips, "\"kind\""},
      {"no_parameter", R"({"kind": "blend", "thresholds": [0, 1]})", kTwoClips, "\"parameter\""},
      {"empty_parameter", R"({"kind": "blend", "parameter": "", "thresholds": [0, 1]})", kTwoClips, "\"parameter\""},
      {"no_thresholds", R"({"kind": "blend", "parameter": "speed"})", kTwoClips, "\"thresholds\""},
      {"falling_thresholds", R"({"kind": "blend", "parameter": "speed", "thresholds": [1, 0]})", kTwoClips, "rise"},
      {"equal_thresholds", R"({"kind": "blend", "parameter": "speed", "thresholds": [0.5, 0.5]})", kTwoClips, "rise"},
      {"text_threshold", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, "1"]})", kTwoClips, "number"},
      {"huge_threshold", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1e300]})", kTwoClips, "finite"},
      {"fewer_clips", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1, 2]})", kTwoClips, "one clip per"},
      {"unknown_key", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1], "loop": 1})", kTwoClips, "only"},
      {"short_durations", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1], "durations": [1]})",
       kTwoClips, "\"durations\""},
      {"zero_duration", R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1], "durations": [1, 0]})",
       kTwoClips, "duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_FALSE(BuildObjectStoreBytesFromText(GraphDescription(c.generated, c.clips), ContentBuildOverrides{}, bytes,
                                               error));
    EXPECT_NE(std::string(error.CStr()).find(c.says), std::string::npos) << error.CStr();
    // Besides the detail, the message must name the "generated" part, so the reader of the error
    // knows which section of the description to look at.
    EXPECT_NE(std::string(error.CStr()).find("generated"), std::string::npos) << error.CStr();
  }
}

// The curves text is placed inside "fields" after the name and a comma, so it must be one or more
// complete members without braces around them. An empty text would leave a trailing comma. The
// generated text is a whole JSON value.
std::string RigClipDescription(const std::string& generated, const std::string& curves) {
  return R"({"objects": [{"localId": 5, "class": "KeyframeClipAsset", "fields": {"name": "Walk", )" + curves +
         R"(}, "generated": )" + generated + "}]}";
}

// A stride of 1.2 s: the left leg swings about x, the hips bob.
const char* const kStrideCurves = R"("rotationCurves": [
    {"path": "Hips/LeftUpperLeg", "curve": {"keys": [
      {"time": 0, "value": {"x": 0.24, "y": 0, "z": 0, "w": 0.97}},
      {"time": 0.6, "value": {"x": -0.24, "y": 0, "z": 0, "w": 0.97}},
      {"time": 1.2, "value": {"x": 0.24, "y": 0, "z": 0, "w": 0.97}}]}}],
  "positionCurves": [{"path": "Hips", "curve": {"keys": [
      {"time": 0, "value": {"x": 0, "y": 1, "z": 0}}, {"time": 0.6, "value": {"x": 0, "y": 1.05, "z": 0}},
      {"time": 1.2, "value": {"x": 0, "y": 1, "z": 0}}]}}])";

TEST(GeneratedRigClip, EveryCurveComponentIsSampledUnderItsJointAndAttribute) {
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(RigClipDescription(R"({"kind": "rig", "sampleRate": 30})", kStrideCurves),
                                            ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  ObjectBase* object = ReadObject(bytes, 5);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetClassId(), KeyframeClipAsset::kClassId);
  struct Destroy {
    ObjectBase* object;
    ~Destroy() { DestroyObjectAndFree(object); }
  } destroy{object};
  KeyframeClipAsset* clip = static_cast<KeyframeClipAsset*>(object);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  EXPECT_TRUE(clip->IsRigClip());
  const ClipRigSettings* rig = clip->GetRigSettings();
  ASSERT_NE(rig, nullptr);
  // The description gives no length: the stop time is the time of the last key.
  EXPECT_FLOAT_EQ(rig->stopTime, 1.2f);
  EXPECT_EQ(rig->flags[clip_flag::kLoop], 1);
  const ClipRigCurveData* curves = rig->GetCurveData();
  ASSERT_NE(curves, nullptr);
  // 1.2 s at 30 samples a second is 36 steps, and with the frame at time 0 that makes 37. Four
  // rotation components and three position components make 7 curves, so there are 37 * 7 = 259
  // samples. These are asserted because the loop below reads as far as sample 36 * 7 + 6 = 258.
  ASSERT_EQ(curves->dense.frameCount, 37);
  ASSERT_EQ(curves->dense.curveCount, 7);
  EXPECT_EQ(curves->dense.sampleRate, 30.0f);
  ASSERT_EQ(curves->dense.samples.count, 37u * 7u);
  const RigValueDescriptorTable& table = *curves->valueTable;
  ASSERT_EQ(table.descriptors.count, 7u);
  struct Expected {
    const char* joint;
    const char* attribute;
    float atStart, atHalf;
  };
  // The keys (0.24, 0, 0, 0.97) have a length of about 0.99925, not quite 1. The samples are
  // expected as unit quaternions, so x is about 0.24018 and w about 0.97073.
  const float x = 0.24f / std::sqrt(0.24f * 0.24f + 0.97f * 0.97f), w = 0.97f / std::sqrt(0.24f * 0.24f + 0.97f * 0.97f);
  // The order is that of the stored curves: rotation components before position components, each
  // as x, y, z and then w. The joint is the last part of the curve's path, so "Hips/LeftUpperLeg"
  // is looked up as "LeftUpperLeg".
  const Expected expected[] = {{"LeftUpperLeg", "rotation.x", x, -x}, {"LeftUpperLeg", "rotation.y", 0, 0},
                               {"LeftUpperLeg", "rotation.z", 0, 0},  {"LeftUpperLeg", "rotation.w", w, w},
                               {"Hips", "position.x", 0, 0},          {"Hips", "position.y", 1.0f, 1.05f},
                               {"Hips", "position.z", 0, 0}};
  for (uint32_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(std::string(expected[k].joint) + " " + expected[k].attribute);
    EXPECT_EQ(static_cast<uint32_t>(table.descriptors[k].id), NameCrc32(expected[k].joint));
    EXPECT_EQ(static_cast<uint32_t>(table.descriptors[k].second), NameCrc32(expected[k].attribute));
    EXPECT_EQ(table.descriptors[k].valueType, kRigValueFloat);
    // The descriptor's index is also the column of its curve within a frame of dense samples.
    EXPECT_EQ(table.descriptors[k].index, static_cast<int32_t>(k));
    EXPECT_NEAR(curves->dense.samples[k], expected[k].atStart, 1e-5f);
    // Samples are stored frame by frame, so curve k of frame f is at f * 7 + k. Frame 18 is 18 /
    // 30 = 0.6 s, exactly the middle key: the hips' height, k = 5, is sample 131 and must be 1.05.
    EXPECT_NEAR(curves->dense.samples[18 * 7 + k], expected[k].atHalf, 1e-5f);
    // Frame 36 is 1.2 s, the last key, which repeats the first, so the starting values are
    // expected again.
    EXPECT_NEAR(curves->dense.samples[36 * 7 + k], expected[k].atStart, 1e-5f);
  }
}

TEST(GeneratedRigClip, RigDataThatCannotBeMadeIsRefusedByTheTool) {
  struct Case {
    const char* name;
    const char* generated;
    const char* curves;
    const char* says;
  };
  // The kind "blend" belongs to state graphs and is refused for a clip. In no_curves, "sampleRate"
  // is a field of the clip itself, there to keep the JSON well formed without any curve. In
  // too_long the rate of 240 is not what is refused: over 1e6 s it would take about 240 million
  // frames of three components, and the message must speak of too many.
  const Case cases[] = {
      {"unknown_kind", R"({"kind": "blend", "sampleRate": 30})", kStrideCurves, "\"kind\""},
      {"no_rate", R"({"kind": "rig"})", kStrideCurves, "\"sampleRate\""},
      {"zero_rate", R"({"kind": "rig", "sampleRate": 0})", kStrideCurves, "\"sampleRate\""},
      {"huge_rate", R"({"kind": "rig", "sampleRate": 1e9})", kStrideCurves, "\"sampleRate\""},
      {"unknown_key", R"({"kind": "rig", "sampleRate": 30, "mirror": true})", kStrideCurves, "only"},
      {"no_curves", R"({"kind": "rig", "sampleRate": 30})", R"("sampleRate": 30)", "no rotation or position"},
      {"too_long", R"({"kind": "rig", "sampleRate": 240})",
       R"("positionCurves": [{"path": "Hips", "curve": {"keys": [{"time": 0, "value": {"x": 0, "y": 1, "z": 0}},
           {"time": 1e6, "value": {"x": 0, "y": 1, "z": 0}}]}}])", "too many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_FALSE(
        BuildObjectStoreBytesFromText(RigClipDescription(c.generated, c.curves), ContentBuildOverrides{}, bytes, error));
    EXPECT_NE(std::string(error.CStr()).find(c.says), std::string::npos) << error.CStr();
  }
}

}  // namespace
}  // namespace orrery::animation_test::figure_rig_content_tests
