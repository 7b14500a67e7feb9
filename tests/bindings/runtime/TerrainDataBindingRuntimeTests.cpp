// The terrain data bindings from C# (tests/bindings/managed/
// TerrainDataBindingTests.cs), each group in its own process: the grid and
// its heights, hostile blocks, NaN heights, delayed edits with their pending
// patch errors, users, nulls and destroyed objects, trees, the detail grid's
// limits, layers and weights, and the wind rows. The native side checks what
// crossed: the tree records a script wrote, read field by field, and a tree
// written natively read back by the script; the wind receiver's setter
// reaching the shared operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bindings/ObjectsHelpers.h"
#include "bindings/TerrainDataHelpers.h"
#include "bindings/frame/BindingFrame.h"
#include "core/objects/ObjectLookups.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery::terrain_data_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::IntOf;
using test::ScriptTestRuntime;
using test::TextOf;

class TerrainDataBinding : public ::testing::TestWithParam<const char*> {};

TEST_P(TerrainDataBinding, BehavesAsTheRowsSay) {
  ScriptTestRuntime::Manager();
  EXPECT_EQ(TextOf(CallTestStatic("TerrainDataBindingTests", GetParam())), "ok");
}

INSTANTIATE_TEST_SUITE_P(Groups, TerrainDataBinding,
                         ::testing::Values("GridAndHeights", "HeightBlockEdges", "NotANumberHeights", "DelayedEdits",
                                           "Users", "NullsAndDestroyed", "Trees", "DetailGrid", "LayersAndWeights",
                                           "LargeBlocksInALoop", "WindSources"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The script's records are the native ones, byte for byte, both ways.
TEST(TerrainDataBindingTrees, RecordsCrossByteForByteBothWays) {
  ScriptTestRuntime::Manager();
  const int32_t id = IntOf(CallTestStatic("TerrainDataBindingTests", "TreesForTheNativeSide"));
  auto* terrain = static_cast<TerrainDataAsset*>(FindLoadedObject(id));
  ASSERT_NE(terrain, nullptr);
  ASSERT_TRUE(IsObjectOfClass(terrain, TerrainDataAsset::kClassId));
  std::vector<TerrainInstanceRecord>& trees = terrain->GetInstanceSet().instances;
  ASSERT_EQ(trees.size(), 2u);
  const TerrainInstanceRecord& first = trees[0];
  EXPECT_EQ(first.position.x, 0.25f);
  EXPECT_EQ(first.position.y, 0.0f);  // on the flat ground
  EXPECT_EQ(first.position.z, 0.75f);
  EXPECT_EQ(first.scaleXZ, 1.5f);
  EXPECT_EQ(first.scaleY, 2.5f);
  EXPECT_EQ(first.color.r, 10);
  EXPECT_EQ(first.color.g, 20);
  EXPECT_EQ(first.color.b, 30);
  EXPECT_EQ(first.color.a, 40);
  EXPECT_EQ(first.colorFactor.r, 50);
  EXPECT_EQ(first.colorFactor.a, 80);
  EXPECT_EQ(first.prototypeIndex, 1);
  EXPECT_EQ(first.sortDistance, 7.0f);
  EXPECT_EQ(trees[1].prototypeIndex, 0);

  TerrainInstanceRecord written;
  written.position = Vector3(0.125f, 0.5f, 0.875f);
  written.scaleXZ = 3.0f;
  written.scaleY = 4.0f;
  written.color = ColorRGBA32(1, 2, 3, 4);
  written.colorFactor = ColorRGBA32(5, 6, 7, 8);
  written.prototypeIndex = 1;
  written.sortDistance = 9.0f;
  trees[0] = written;
  EXPECT_EQ(TextOf(CallTestStatic("TerrainDataBindingTests", "TreeWrittenNatively")),
            "0.125 0.5 0.875 3 4 1,2,3,4 5,6,7,8 1 9");
  CallTestStatic("TerrainDataBindingTests", "ReleaseKept");
}

// The base map's flag is the layer set's own.
TEST(TerrainDataBindingLayers, TheBaseMapFlagIsTheLayerSets) {
  ScriptTestRuntime::Manager();
  for (const bool stale : {false, true, false}) {
    bool argument = stale;
    const int32_t id = IntOf(CallTestStatic("TerrainDataBindingTests", "BaseMapMarked", {&argument}));
    auto* terrain = static_cast<TerrainDataAsset*>(FindLoadedObject(id));
    ASSERT_TRUE(IsObjectOfClass(terrain, TerrainDataAsset::kClassId));
    EXPECT_EQ(terrain->GetLayerSet().baseMapDirty, stale ? 1 : 0);
  }
  CallTestStatic("TerrainDataBindingTests", "ReleaseKept");
}

// A tree is nine 32-bit words on both sides; the records that hold object
// references are as wide as the runtime's references make them, and the
// script library's structs agree with their native twins.
TEST(TerrainDataBindingRecords, ScriptLayoutsAreTheNativeOnes) {
  ScriptTestRuntime::Manager();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(sizeof(ScriptTerrainTree), 9 * sizeof(int32_t));
  constexpr size_t kReference = sizeof(void*);
  // A reference, then a float padded to the reference's alignment.
  EXPECT_EQ(sizeof(ScriptTerrainTreeKind), 2 * kReference);
  EXPECT_EQ(sizeof(ScriptTerrainDetailKind), 2 * kReference + 16 * sizeof(float));
  EXPECT_EQ(sizeof(ScriptTerrainLayer), 2 * kReference + 4 * sizeof(float));
  const BindingValueLayout layouts[] = {{"Orrery", "TerrainTree", sizeof(ScriptTerrainTree)},
                                        {"Orrery", "TerrainTreeKind", sizeof(ScriptTerrainTreeKind)},
                                        {"Orrery", "TerrainDetailKind", sizeof(ScriptTerrainDetailKind)},
                                        {"Orrery", "TerrainLayer", sizeof(ScriptTerrainLayer)}};
  EXPECT_EQ(CheckBindingValueLayouts(layouts, 4), 0u);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

// The getter is always null; the setter hands the argument's instance id
// (0 for null and for an object that is no engine object) to the shared
// operation that keeps nothing.
TEST(TerrainDataBindingWind, TheReceiversSetterGoesToTheSharedOperation) {
  ScriptTestRuntime::Manager();
  const int64_t before = GetLastSharedNoStoreOperation().count;
  int32_t step = 0;
  const std::string first = TextOf(CallTestStatic("TerrainDataBindingTests", "WindReceiverTarget", {&step}));
  int receiverId = 0, entityId = 0;
  char word[8] = {};
  ASSERT_EQ(std::sscanf(first.c_str(), "%7s %d %d", word, &receiverId, &entityId), 3) << first;
  EXPECT_STREQ(word, "null");
  SharedNoStoreCall call = GetLastSharedNoStoreOperation();
  EXPECT_EQ(call.count, before + 1);
  EXPECT_EQ(call.object, receiverId);
  EXPECT_EQ(call.value, entityId);
  EXPECT_NE(entityId, 0);
  step = 1;
  EXPECT_EQ(TextOf(CallTestStatic("TerrainDataBindingTests", "WindReceiverTarget", {&step})), "null");
  call = GetLastSharedNoStoreOperation();
  EXPECT_EQ(call.count, before + 2);
  EXPECT_EQ(call.value, 0);
  step = 2;
  EXPECT_EQ(TextOf(CallTestStatic("TerrainDataBindingTests", "WindReceiverTarget", {&step})), "null");
  call = GetLastSharedNoStoreOperation();
  EXPECT_EQ(call.count, before + 3);
  EXPECT_EQ(call.value, 0);
  step = 3;
  CallTestStatic("TerrainDataBindingTests", "WindReceiverTarget", {&step});
}

// The grid's unsupported integer query reports once and changes nothing.
TEST(TerrainDataBindingDetails, TheUnsupportedQueryIsReported) {
  ScriptTestRuntime::Manager();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(TextOf(CallTestStatic("TerrainDataBindingTests", "DetailGrid")), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the detail operation taking 3 is not supported").size(), 1u);
}

}  // namespace
}  // namespace orrery::terrain_data_binding_runtime_tests
