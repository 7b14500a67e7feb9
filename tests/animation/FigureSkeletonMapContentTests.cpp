// The sample figure's skeleton map as the content tool makes it from the
// "figure" primitive: read back through the object-store reader, every bone
// is a joint under its parent, named so a pose driver finds the transform,
// at its rest offset; a kind the tool has no skeleton of is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/rig/RigParameters.h"
#include "content/ContentBuilder.h"
#include "content/FigureMesh.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ObjectBase.h"

namespace orrery::animation_test {
namespace {

// Builds a one-object store in memory from a JSON description and checks the skeleton map that
// results. Description wraps a primitive in that JSON, BuildObjectStoreBytesFromText turns it into
// bytes, and ReadMap loads the object back for comparison with the kFigureBones table. The refusal
// test stops at the build step and looks at the error text instead. The local id 4 and the class
// written here must match what ReadMap asks for and casts to.
std::string Description(const std::string& primitive) {
  return R"({"objects": [{"localId": 4, "class": "SkeletonMapAsset", "fields": {"name": "Walker skeleton"},
             "primitive": )" + primitive + "}]}";
}

// Returns null when the store does not open or the object cannot be read; otherwise the caller
// owns the map and must destroy it.
SkeletonMapAsset* ReadMap(const std::vector<uint8_t>& bytes) {
  std::vector<const uint8_t*> blocks;
  // The blocks point into `bytes` without copying. A store of one and a half blocks gives two
  // pointers, the second to a short tail, so the true byte count is passed along as well.
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("skeleton map test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(4, 0, false, false, stored, converted, object)) return nullptr;
  return static_cast<SkeletonMapAsset*>(object);
}

TEST(FigureSkeletonMap, EveryBoneIsANamedJointUnderItsParentAtItsRestOffset) {
  // Created before the build so that the count checked below covers both building and reading.
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(Description(R"({"kind": "figure"})"), ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  SkeletonMapAsset* map = ReadMap(bytes);
  ASSERT_NE(map, nullptr);
  // A failed ASSERT returns from the test at once, so a destructor frees the map on every path
  // from here.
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
    // Joint 0 is taken, so bone 0 is joint 1 and parent indices shift by one too: a parent of -1
    // becomes joint 0.
    const uint32_t joint = static_cast<uint32_t>(bone + 1);
    EXPECT_EQ(skeleton.nodes[joint].parent, b.parent + 1);
    EXPECT_EQ(skeleton.ids[joint], NameCrc32(b.name));
    EXPECT_EQ(map->GetNameTable().Find(skeleton.ids[joint]), b.name);
    const JointTransform& rest = (*definition.defaultPose)[joint];
    EXPECT_FLOAT_EQ(rest.translation.v[0], static_cast<float>(b.x));
    EXPECT_FLOAT_EQ(rest.translation.v[1], static_cast<float>(b.y));
    EXPECT_FLOAT_EQ(rest.translation.v[2], static_cast<float>(b.z));
    // A w of 1 in a unit quaternion means no rotation.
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
    // Checking the text ensures the refusal comes from the skeleton map step, not from an
    // unrelated failure such as malformed JSON.
    EXPECT_NE(std::string(error.CStr()).find("skeleton map"), std::string::npos) << error.CStr();
  }
}

}  // namespace
}  // namespace orrery::animation_test
