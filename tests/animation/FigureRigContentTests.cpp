// What the content tool makes for a pose driver of the sample figure. The
// figure's skeleton map from the "figure" primitive: read back through the
// object-store reader, every bone is a joint under its parent, named so a
// pose driver finds the transform, at its rest offset; a kind the tool has
// no skeleton of is refused. A generated blend graph: one layer, one state,
// its clips in a line by one float parameter; a blend that cannot be made
// is refused naming what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/rig/StateGraphConstant.h"
#include "animation/rig/RigParameters.h"
#include "content/ContentBuilder.h"
#include "content/FigureMesh.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ObjectBase.h"

namespace orrery::animation_test {
namespace {

std::string Description(const std::string& primitive) {
  return R"({"objects": [{"localId": 4, "class": "SkeletonMapAsset", "fields": {"name": "Walker skeleton"},
             "primitive": )" + primitive + "}]}";
}

ObjectBase* ReadObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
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
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(Description(R"({"kind": "figure"})"), ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  ObjectBase* object = ReadObject(bytes, 4);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetClassId(), SkeletonMapAsset::kClassId);
  SkeletonMapAsset* map = static_cast<SkeletonMapAsset*>(object);
  struct Destroy {
    SkeletonMapAsset* map;
    ~Destroy() { DestroyObjectAndFree(map); }
  } destroy{map};
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  EXPECT_STREQ(map->GetName(), "Walker skeleton");
  ASSERT_TRUE(map->IsValid());
  EXPECT_FALSE(map->IsHuman());
  const RigDefinition& definition = map->GetRoot()->definition;
  const RigSkeleton& skeleton = *definition.skeleton;
  ASSERT_EQ(skeleton.jointCount, static_cast<uint32_t>(kFigureBoneCount + 1));
  EXPECT_EQ(skeleton.ids[0], 0u) << "joint 0 is the driver's own transform";
  EXPECT_EQ(skeleton.nodes[0].parent, -1);
  for (int bone = 0; bone < kFigureBoneCount; ++bone) {
    const FigureBone& b = kFigureBones[bone];
    SCOPED_TRACE(b.name);
    const uint32_t joint = static_cast<uint32_t>(bone + 1);
    EXPECT_EQ(skeleton.nodes[joint].parent, b.parent + 1);
    EXPECT_EQ(skeleton.ids[joint], NameCrc32(b.name));
    EXPECT_EQ(map->GetNameTable().Find(skeleton.ids[joint]), b.name);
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

std::string GraphDescription(const std::string& generated, const std::string& clips) {
  return R"({"objects": [
    {"localId": 1, "class": "KeyframeClipAsset", "fields": {"name": "Idle"}},
    {"localId": 2, "class": "KeyframeClipAsset", "fields": {"name": "Walk"}},
    {"localId": 3, "class": "StateGraphAsset", "fields": {"name": "Walker gait", "clips": )" + clips + R"(},
     "generated": )" + generated + "}]}";
}

const char* const kTwoClips = R"([{"localId": 1}, {"localId": 2}])";

TEST(GeneratedStateGraph, OneLayerBlendsTheClipsInALineByTheFloatParameter) {
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(
      GraphDescription(R"({"kind": "blend", "parameter": "speed", "thresholds": [0, 1]})", kTwoClips),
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
  const uint32_t speed = NameCrc32("speed");
  EXPECT_EQ(asset->NameOf(speed), "speed");
  ASSERT_EQ(graph->layers.count, 1u);
  ASSERT_EQ(graph->stateMachines.count, 1u);
  const ParameterTable& table = *graph->parameters;
  ASSERT_EQ(table.descriptors.count, 1u);
  EXPECT_EQ(static_cast<uint32_t>(table.descriptors[0].id), speed);
  EXPECT_EQ(table.descriptors[0].valueType, kParameterFloat);
  ASSERT_EQ(graph->defaultValues->floats.count, 1u);
  EXPECT_EQ(graph->defaultValues->floats[0], 0.0f);
  const StateMachineConstant& machine = *graph->stateMachines.At(0);
  ASSERT_EQ(machine.states.count, 1u);
  const StateConstant& state = *machine.states.At(0);
  ASSERT_EQ(state.blendTrees.count, 1u);
  ASSERT_EQ(state.clipTables.count, 1u);
  ASSERT_EQ(state.clipTables[0].clipIds.count, 2u);
  const BlendTreeConstant& tree = *state.blendTrees.At(0);
  ASSERT_EQ(tree.nodes.count, 3u);
  EXPECT_EQ(tree.nodes[0].kind, static_cast<uint32_t>(kBlendNodeLinear));
  EXPECT_EQ(tree.nodes[0].parameterId, speed);
  ASSERT_EQ(tree.nodes[0].thresholds.count, 2u);
  EXPECT_EQ(tree.nodes[0].thresholds[1], 1.0f);
  for (uint32_t leaf = 0; leaf < 2; ++leaf) {
    EXPECT_EQ(tree.nodes[leaf + 1].clipIndex, static_cast<int32_t>(state.clipTables[0].clipIds[leaf]));
  }
}

TEST(GeneratedStateGraph, ABlendThatCannotBeMadeIsRefusedByTheTool) {
  struct Case {
    const char* name;
    const char* generated;
    const char* clips;
    const char* says;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_FALSE(BuildObjectStoreBytesFromText(GraphDescription(c.generated, c.clips), ContentBuildOverrides{}, bytes,
                                               error));
    EXPECT_NE(std::string(error.CStr()).find(c.says), std::string::npos) << error.CStr();
    EXPECT_NE(std::string(error.CStr()).find("generated"), std::string::npos) << error.CStr();
  }
}

}  // namespace
}  // namespace orrery::animation_test
