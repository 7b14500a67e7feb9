// State graphs and skeleton maps written by hand in a content description.
// A graph of two layers (states, blends by name, transitions by parameter
// tests, exit times and interruption, any-state transitions, a joint mask)
// and a human map of the sample figure's bones and their roles are built,
// read back through the object-store reader as the player reads them, and
// dumped; the dump names what was described and builds the same bytes
// again. Descriptions that are wrong in one place are refused with an error
// naming that place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/RigParameters.h"
#include "animation/rig/StateGraphConstant.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/ObjectBase.h"

namespace orrery::animation_test::authored_rig_content_tests {
namespace {

using Json = nlohmann::ordered_json;

// Hides the support header's struct of the same name within this namespace. ObjectPtr holds the
// base class because these tests read both graphs and skeleton maps.
struct ObjectDestroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using ObjectPtr = std::unique_ptr<ObjectBase, ObjectDestroyer>;

// Null when the bytes don't open as a file or the local id can't be read. Callers check the class
// id or know the class from their description before they cast the result.
ObjectPtr ReadObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("authored rig test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  return ObjectPtr(object);
}

// Builds the text, dumps the bytes, and builds the dump again: the same
// bytes. The dump comes back in `dump`.
void BuildDumpAndBuildAgain(const std::string& description, std::vector<uint8_t>& bytes, Json& dump) {
  // A failed ASSERT returns from this helper alone, and gtest allows it only in functions
  // returning void. The results therefore come back through references, and callers test
  // HasFatalFailure() before they use them.
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString("authored"), text, error)) << error.CStr();
  dump = Json::parse(text);
  // A separate vector keeps the first build intact for the comparison. Comparing whole files also
  // covers stored values that no test reads by name.
  std::vector<uint8_t> again;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(text, ContentBuildOverrides{}, again, error)) << error.CStr();
  EXPECT_EQ(again, bytes) << "a dump builds the bytes it was dumped from";
}

// The pointer leads into `dump`, so it is valid only while that document lives unchanged. Null
// when no object has the local id.
const Json* FindObject(const Json& dump, int localId) {
  for (const Json& object : dump["objects"]) {
    if (object["localId"] == localId) return &object;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// State graphs

std::string GraphDescription(const std::string& generated) {
  // The graph is the fourth object, so error paths begin with objects[3] although its local id is
  // 4. Clip numbers in `generated` index the "clips" list from 0: clip 2 is local id 3, the run
  // clip, and clip 3 is the first number out of range. `generated` is pasted in as raw JSON.
  return R"({"objects": [
    {"localId": 1, "class": "KeyframeClipAsset", "fields": {"name": "Idle"}},
    {"localId": 2, "class": "KeyframeClipAsset", "fields": {"name": "Walk"}},
    {"localId": 3, "class": "KeyframeClipAsset", "fields": {"name": "Run"}},
    {"localId": 4, "class": "StateGraphAsset",
     "fields": {"name": "Runner", "clips": [{"localId": 1}, {"localId": 2}, {"localId": 3}]},
     "generated": )" + generated + "}]}";
}

// Idle, Walk (a blend of walk and run by "speed") and Run (the run clip
// again) on the base layer; a still arm layer added over the left arm.
const char* const kRunnerGraph = R"({"kind": "states", "durations": [3, 1.2, 0.8],
  "parameters": [{"name": "speed", "type": "float", "default": 0}, {"name": "fall", "type": "bool"},
                 {"name": "mode", "type": "int", "default": 2}],
  "layers": [
    {"name": "Base", "defaultState": "Idle",
     "states": [
       {"name": "Idle", "motion": {"clip": 0},
        "transitions": [{"to": "Walk", "when": [{"parameter": "speed", "test": "above", "value": 0.1}], "duration": 0.2}]},
       {"name": "Walk", "motion": {"blend": "Gait"}, "tag": "moving", "speed": 1.5,
        "transitions": [
          {"to": "Run", "when": [{"parameter": "speed", "test": "above", "value": 1.5}], "interruptible": true},
          {"to": "Idle", "when": [{"parameter": "speed", "test": "below", "value": 0.1}], "exitTime": 0.5}]},
       {"name": "Run", "motion": {"clip": 2}, "limbPass": false,
        "transitions": [{"name": "slow down", "to": "Walk", "when": [{"parameter": "speed", "test": "below", "value": 1.5}],
                         "duration": 0.3, "offset": 0.25}]}],
     "anyState": [{"to": "Idle", "when": [{"parameter": "fall", "test": "true"}, {"parameter": "mode", "test": "equals", "value": 3}]}],
     "blends": [{"name": "Gait", "kind": "linear", "parameter": "speed",
                 "children": [{"clip": 1, "threshold": 0.5}, {"clip": 2, "threshold": 1}]}]},
    {"name": "Arm", "blend": "additive", "goalPass": false, "bodyParts": ["body"],
     "mask": [{"joint": "LeftUpperArm", "weight": 0.5}],
     "states": [{"name": "Still"}]}]})";

TEST(AuthoredStateGraph, TheDescribedLayersStatesTransitionsAndBlendsAreWhatThePlayerReads) {
  // Made before the build so that it hears errors from building, dumping and reading alike.
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  Json dump;
  BuildDumpAndBuildAgain(GraphDescription(kRunnerGraph), bytes, dump);
  // A fatal failure in the helper doesn't end this test by itself; without the return the reads
  // below would work on empty bytes.
  if (HasFatalFailure()) return;
  ObjectPtr object = ReadObject(bytes, 4);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetClassId(), StateGraphAsset::kClassId);
  StateGraphAsset& asset = static_cast<StateGraphAsset&>(*object);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  const StateGraphConstant* graph = asset.GetGraph();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->layers.count, 2u);
  // One state machine for each layer, in layer order: Base uses machine 0 and Arm machine 1.
  ASSERT_EQ(graph->stateMachines.count, 2u);

  // Parameters by name, each with its default.
  const ParameterTable& table = *graph->parameters;
  ASSERT_EQ(table.descriptors.count, 3u);
  // Names are stored as their CRC-32; NameOf turns such an id back into text through the asset's
  // name list.
  EXPECT_EQ(static_cast<uint32_t>(table.descriptors[0].id), NameCrc32("speed"));
  EXPECT_EQ(table.descriptors[1].valueType, kParameterBool);
  EXPECT_EQ(table.descriptors[2].valueType, kParameterInt);
  // Defaults are kept in one array per value type. "mode" is the third parameter but the first
  // int, so its default of 2 is at ints[0].
  EXPECT_EQ(graph->defaultValues->ints[0], 2);
  EXPECT_EQ(asset.NameOf(NameCrc32("fall")), "fall");

  const LayerConstant& base = *graph->layers.At(0);
  EXPECT_EQ(asset.NameOf(base.nameId), "Base");
  // Base gives neither "goalPass" nor "blend", so this line and the next check the defaults: the
  // pass is on and the layer overrides. Arm sets both and must differ.
  EXPECT_EQ(base.ikPass, 1);
  EXPECT_EQ(base.blendMode, kLayerOverride);
  const LayerConstant& arm = *graph->layers.At(1);
  EXPECT_EQ(arm.stateMachineIndex, 1u);
  EXPECT_EQ(arm.blendMode, kLayerAdditive);
  EXPECT_EQ(arm.ikPass, 0);
  ASSERT_NE(arm.jointMask.Get(), nullptr);
  ASSERT_EQ(arm.jointMask->entries.count, 1u);
  EXPECT_EQ(arm.jointMask->entries[0].jointId, NameCrc32("LeftUpperArm"));
  // Arm lists just the part "body". The mask made from it must let value 51 through but leave out
  // the root bit and the first goal bit, which shows that naming parts narrows the mask and
  // doesn't leave all bits set.
  HumanPoseMask armParts{{arm.humanMask[0], arm.humanMask[1]}};
  EXPECT_FALSE(armParts.Test(HumanPoseMask::kRootBit));
  EXPECT_TRUE(armParts.Test(HumanPoseMask::kFirstValueBit + 51));
  EXPECT_FALSE(armParts.Test(HumanPoseMask::kFirstGoalBit));

  const StateMachineConstant& machine = *graph->stateMachines.At(0);
  ASSERT_EQ(machine.states.count, 3u);
  // The description names the default state; the stored form is its index in the machine, here 0
  // for "Idle".
  EXPECT_EQ(machine.defaultState, 0u);
  const StateConstant& idle = *machine.states.At(0);
  const StateConstant& walk = *machine.states.At(1);
  const StateConstant& run = *machine.states.At(2);
  EXPECT_EQ(asset.NameOf(walk.firstId), "Walk");
  // The state's tag is stored as a second name id next to that of the state's own name.
  EXPECT_EQ(asset.NameOf(walk.secondId), "moving");
  EXPECT_FLOAT_EQ(walk.speed, 1.5f);
  EXPECT_EQ(run.limbPass, 0);

  // Idle -> Walk when speed > 0.1, atomic by default.
  ASSERT_EQ(idle.transitions.count, 1u);
  const TransitionConstant& start = *idle.transitions.At(0);
  // "to" is resolved from a name to a state index: Idle is 0, Walk 1 and Run 2.
  EXPECT_EQ(start.destinationState, 1u);
  ASSERT_EQ(start.conditions.count, 1u);
  EXPECT_EQ(start.conditions[0].mode, kConditionGreater);
  EXPECT_EQ(start.conditions[0].parameterId, NameCrc32("speed"));
  EXPECT_FLOAT_EQ(start.conditions[0].threshold, 0.1f);
  EXPECT_FLOAT_EQ(start.duration, 0.2f);
  EXPECT_EQ(start.atomic, 1);
  // A transition without a "name" gets one made from its two ends. "slow down" below shows that a
  // given name is kept instead.
  EXPECT_EQ(asset.NameOf(start.firstId), "Idle -> Walk");
  // Walk -> Run may be interrupted; Walk -> Idle waits for half the state.
  ASSERT_EQ(walk.transitions.count, 2u);
  EXPECT_EQ(walk.transitions.At(0)->atomic, 0);
  const TransitionConstant& stop = *walk.transitions.At(1);
  EXPECT_EQ(stop.destinationState, 0u);
  // The description has one test and an "exitTime". The exit time becomes a condition of its own
  // after the tests, so 1 + 1 = 2.
  ASSERT_EQ(stop.conditions.count, 2u);
  EXPECT_EQ(stop.conditions[0].mode, kConditionLess);
  EXPECT_EQ(stop.conditions[1].mode, kConditionExitTime);
  EXPECT_FLOAT_EQ(stop.conditions[1].exitTime, 0.5f);
  const TransitionConstant& slow = *run.transitions.At(0);
  EXPECT_EQ(asset.NameOf(slow.firstId), "slow down");
  EXPECT_FLOAT_EQ(slow.offset, 0.25f);
  ASSERT_EQ(machine.anyStateTransitions.count, 1u);
  const TransitionConstant& any = *machine.anyStateTransitions.At(0);
  ASSERT_EQ(any.conditions.count, 2u);
  // The order of the "when" list is kept: the bool test of "fall" first, then the comparison of
  // "mode".
  EXPECT_EQ(any.conditions[0].mode, kConditionIf);
  EXPECT_EQ(any.conditions[1].mode, kConditionEquals);
  // "mode" is an int parameter, but the value it is compared with is stored as a float.
  EXPECT_FLOAT_EQ(any.conditions[1].threshold, 3.0f);

  // The walk's blend: an inner node over the walk and run clips, which take
  // the layer's slots 1 and 2 (after the idle's slot 0).
  ASSERT_EQ(walk.blendTrees.count, 1u);
  const BlendTreeConstant& gait = *walk.blendTrees.At(0);
  // One node for the blend itself and one leaf for each of its two clips, 1 + 2 = 3, with the root
  // at index 0.
  ASSERT_EQ(gait.nodes.count, 3u);
  EXPECT_EQ(gait.nodes[0].kind, static_cast<uint32_t>(kBlendNodeLinear));
  EXPECT_EQ(gait.nodes[0].parameterId, NameCrc32("speed"));
  ASSERT_EQ(gait.nodes[0].thresholds.count, 2u);
  EXPECT_FLOAT_EQ(gait.nodes[0].thresholds[0], 0.5f);
  // A leaf takes its length from the graph's "durations" by clip number. From [3, 1.2, 0.8], clip
  // 1 gets 1.2 and clip 2 gets 0.8.
  EXPECT_FLOAT_EQ(gait.nodes[1].duration, 1.2f);
  EXPECT_FLOAT_EQ(gait.nodes[2].duration, 0.8f);
  EXPECT_EQ(idle.clipTables[0].baseSlot, 0u);
  EXPECT_EQ(walk.clipTables[0].baseSlot, 1u);
  // Each state's slots start where the previous state's end. Idle takes 1 slot from 0 and Walk
  // takes 2 from 1, so Run starts at 3. Run has a slot of its own even though Gait already plays
  // the same clip in slot 2.
  EXPECT_EQ(run.clipTables[0].baseSlot, 3u);
  // "Still" is described without a motion; index -1 marks a state that has no blend tree.
  const StateConstant& still = *graph->stateMachines.At(1)->states.At(0);
  EXPECT_EQ(still.blendTreeIndices[0], -1);

  // The stored clip list is the layer slots' clips in order.
  const Json* stored = FindObject(dump, 4);
  ASSERT_NE(stored, nullptr);
  const Json& clips = (*stored)["fields"]["clips"];
  // Three clips were described but four are stored, because the run clip fills both slot 2 and
  // slot 3. Local id 3 is therefore expected twice.
  ASSERT_EQ(clips.size(), 4u) << clips.dump();
  const int expected[] = {1, 2, 3, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(clips[i]["localId"], expected[i]) << i;
  // The dump names every state and transition.
  std::vector<std::string> names;
  for (const Json& entry : (*stored)["fields"]["names"]) names.push_back(entry["name"].get<std::string>());
  // Checks presence only, so the order of the names and any further entries are left open. "any ->
  // Idle" is the name made for the unnamed any-state transition.
  for (const char* name : {"speed", "Base", "Idle", "Walk", "Run", "moving", "Walk -> Idle", "slow down", "any -> Idle",
                           "Arm", "Still"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// "Top" uses "Pair" for both of its children. A stored tree doesn't share nodes, so each use gets
// its own copy of Pair and its leaves, and the counts below follow from that. "Top" is a direct
// blend, "Pair" a planar one, which also covers the two kinds the runner graph lacks.
TEST(AuthoredStateGraph, ABlendUsedTwiceIsCopiedAfterItsParent) {
  std::vector<uint8_t> bytes;
  Json dump;
  BuildDumpAndBuildAgain(GraphDescription(R"({"kind": "states", "parameters": [
      {"name": "x", "type": "float"}, {"name": "y", "type": "float"}, {"name": "w", "type": "float"}],
    "layers": [{"name": "Base", "states": [{"name": "Move", "motion": {"blend": "Top"}}],
      "blends": [
        {"name": "Top", "kind": "direct", "children": [{"blend": "Pair", "parameter": "w"}, {"blend": "Pair", "parameter": "w"}]},
        {"name": "Pair", "kind": "planar", "parameter": "x", "secondParameter": "y",
         "children": [{"clip": 0, "position": [0, 0]}, {"clip": 1, "position": [1, 0], "reverse": true}]}]}]})"),
                         bytes, dump);
  if (HasFatalFailure()) return;
  ObjectPtr object = ReadObject(bytes, 4);
  ASSERT_NE(object, nullptr);
  const StateGraphConstant& graph = *static_cast<StateGraphAsset&>(*object).GetGraph();
  const BlendTreeConstant& tree = *graph.stateMachines.At(0)->states.At(0)->blendTrees.At(0);
  // One node for Top, then two copies of Pair with two clips each: 1 + 2 x (1 + 2) = 7.
  ASSERT_EQ(tree.nodes.count, 7u);
  EXPECT_EQ(tree.nodes[0].kind, static_cast<uint32_t>(kBlendNodeDirect));
  // A direct blend has one weight parameter per child, so "w" is stored twice here.
  ASSERT_EQ(tree.nodes[0].childParameterIds.count, 2u);
  // Each child must have a higher index than its parent. Links that only lead forward can't form a
  // cycle, and one pass in index order meets a parent before its children.
  for (uint32_t n = 0; n < tree.nodes.count; ++n) {
    for (uint32_t c = 0; c < tree.nodes[n].children.count; ++c) EXPECT_GT(tree.nodes[n].children[c], n);
  }
  EXPECT_EQ(tree.nodes[1].kind, static_cast<uint32_t>(kBlendNodePlanar));
  // Planar positions are stored flat as x, y pairs: [0, 0] and [1, 0] become 0, 0, 1, 0. Index 2
  // is thus the second child's x.
  ASSERT_EQ(tree.nodes[1].thresholds.count, 4u);
  EXPECT_FLOAT_EQ(tree.nodes[1].thresholds[2], 1.0f);
  // The reversed clip plays with a negative duration.
  int reversed = 0;
  // One clip of Pair is reversed, and with two copies of Pair two leaves must have a negative
  // duration. No "durations" are given here, so the sign has to survive without them.
  for (uint32_t n = 0; n < tree.nodes.count; ++n) reversed += tree.nodes[n].duration < 0.0f ? 1 : 0;
  EXPECT_EQ(reversed, 2);
  // The copies don't share clip slots either: 2 copies x 2 clips = 4 stored entries from the two
  // clips used.
  EXPECT_EQ((*FindObject(dump, 4))["fields"]["clips"].size(), 4u);
}

// One graph that must be refused. `name` selects the JSON in BadGraphText and also becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct BadGraph {
  const char* name;
  const char* generated;
  const char* place;  // the place the error names
  // A fragment the message must contain, so the wording around it can change without breaking the
  // test.
  const char* says;
};

// Wraps a list of states in a graph of one layer with a float "speed" and a bool "on", which lets
// a case spell out only what it gets wrong. `rest` is pasted behind the states inside the layer
// object, so it must begin with a comma when it isn't empty.
std::string Layer(const std::string& states, const std::string& rest = "") {
  return R"({"kind": "states", "parameters": [{"name": "speed", "type": "float"}, {"name": "on", "type": "bool"}],
    "layers": [{"name": "Base", "states": )" + states + rest + "}]}";
}

// Two valid states for the case that asks for a default state "Z", so that the default is the only
// mistake.
const std::string kTwoStates = R"([{"name": "A", "motion": {"clip": 0}}, {"name": "B"}])";

// Places are paths below the graph's "generated" member; the word "generated" alone stands for the
// member itself, used where the mistake belongs to no single entry. "layers[1].states[" is left
// open on purpose: the node limit is passed somewhere in the second layer, and the row doesn't pin
// the state.
const BadGraph kBadGraphs[] = {
    {"TransitionToAMissingState", "", "layers[0].states[0].transitions[0]", "no state of this layer is named \"C\""},
    {"ConditionOnAMissingParameter", "", "layers[0].states[0].transitions[0].when[0]", "no parameter is named \"pace\""},
    {"BoolTestOfAFloat", "", "layers[0].states[0].transitions[0].when[0]", "tests a bool"},
    {"TransitionWithoutACondition", "", "layers[0].states[0].transitions[0]", "needs a condition"},
    {"BlendCycle", "", "layers[0].blends[0]", "leads back to itself"},
    {"BlendOfItself", "", "layers[0].blends[0]", "leads back to itself"},
    {"BlendsGrowingPastTheNodeLimit", "", "layers[0].states[0].motion", "more than 1024 nodes"},
    {"StatesSharingLongBlendsPastTheGraphLimit", "", "layers[1].states[", "more than 65536 nodes in all"},
    {"MissingBlend", "", "layers[0].states[0].motion", "no blend of this layer is named \"Gait\""},
    {"ClipPastTheList", "", "layers[0].states[0].motion", "must index the graph's 3 clips"},
    {"StateNamedTwice", "", "layers[0].states[1]", "given twice"},
    {"ParameterNamedTwice", "", "parameters[1]", "given twice"},
    {"UnknownParameterType", "", "parameters[0]", "\"type\""},
    {"MissingDefaultState", "", "layers[0]", "no state of this layer is named \"Z\""},
    {"FallingThresholds", "", "layers[0].blends[0].children[1]", "must not fall"},
    {"UnknownMember", "", "layers[0].states[0]", "unknown member \"loop\""},
    {"NoLayers", "", "generated", "\"layers\""},
    {"DurationsOfTheWrongCount", "", "generated", "one length per clip"},
    {"NegativeTransitionDuration", "", "layers[0].states[0].transitions[0]", "\"duration\""},
};

// Returns the JSON for a row of kBadGraphs. Each text should be wrong in one place, since a second
// mistake could be reported first and hide the one under test. An unknown name gives an empty
// string, which the test turns into a failure.
std::string BadGraphText(const std::string& name) {
  if (name == "TransitionToAMissingState")
    return Layer(R"([{"name": "A", "transitions": [{"to": "C", "when": [{"parameter": "on", "test": "true"}]}]}])");
  // The transition leads to the existing state "A" so that "pace" is the only name that can't be
  // found.
  if (name == "ConditionOnAMissingParameter")
    return Layer(R"([{"name": "A", "transitions": [{"to": "A", "when": [{"parameter": "pace", "test": "above", "value": 1}]}]}])");
  if (name == "BoolTestOfAFloat")
    return Layer(R"([{"name": "A", "transitions": [{"to": "A", "when": [{"parameter": "speed", "test": "true"}]}]}])");
  // Neither "when" nor "exitTime" is given, so nothing could ever start the transition.
  if (name == "TransitionWithoutACondition") return Layer(R"([{"name": "A", "transitions": [{"to": "A"}]}])");
  // P leads to Q and Q back to P. Q also has a proper clip child, so the cycle must be found even
  // when a blend has another way to end.
  if (name == "BlendCycle")
    return Layer(R"([{"name": "A", "motion": {"blend": "P"}}])", R"(, "blends": [
        {"name": "P", "kind": "linear", "parameter": "speed", "children": [{"blend": "Q", "threshold": 0}]},
        {"name": "Q", "kind": "linear", "parameter": "speed", "children": [{"clip": 0, "threshold": 0}, {"blend": "P", "threshold": 1}]}])");
  // State "A" plays nothing, so no state reaches P. The cycle must be refused all the same, which
  // means checking the blends themselves and not just those in use.
  if (name == "BlendOfItself")
    return Layer(R"([{"name": "A"}])", R"(, "blends": [
        {"name": "P", "kind": "linear", "parameter": "speed", "children": [{"blend": "P", "threshold": 0}]}])");
  // The copying doubles the nodes at each level: 1 + 2 + 4 and so on up to 1,024 blends, then
  // 2,048 clips, 4,095 nodes in all against a limit of 1,024. A short description can thus ask for
  // a very large tree.
  if (name == "BlendsGrowingPastTheNodeLimit") {
    // Eleven blends, each using the next twice: 2^11 leaves once copied.
    std::string blends = R"(, "blends": [)";
    for (int b = 0; b < 11; ++b) {
      // The text stops right after "threshold": so that the same child can be written twice,
      // completed with 0 and then with 1. Blend 10 is the last and plays a clip, which ends the
      // chain.
      const std::string child = b < 10 ? R"({"blend": "B)" + std::to_string(b + 1) + R"(", "threshold": )" : R"({"clip": 0, "threshold": )";
      blends += std::string(b ? "," : "") + R"({"name": "B)" + std::to_string(b) +
                R"(", "kind": "linear", "parameter": "speed", "children": [)" + child + "0}," + child + "1}]}";
    }
    return Layer(R"([{"name": "A", "motion": {"blend": "B0"}}])", blends + "]");
  }
  // Each state's tree stays under the limit for one tree: 255 blends and 1 clip make 256 nodes.
  // The first layer's 256 states need 256 x 256 = 65,536 nodes, exactly the limit for the graph,
  // so the first state of the second layer is the one to pass it.
  if (name == "StatesSharingLongBlendsPastTheGraphLimit") {
    // Two layers of 256 states, each playing a chain of 255 blends.
    std::string layers;
    for (int l = 0; l < 2; ++l) {
      std::string states, blends;
      for (int s = 0; s < 256; ++s) {
        states += std::string(s ? "," : "") + R"({"name": "S)" + std::to_string(s) + R"(", "motion": {"blend": "B0"}})";
      }
      // Blends are looked up within their own layer, so the chain has to be written out again for
      // each layer. Each blend has a single child, which makes the tree deep without doubling it.
      for (int b = 0; b < 255; ++b) {
        const std::string child = b < 254 ? R"({"blend": "B)" + std::to_string(b + 1) + R"(", "threshold": 0})"
                                          : R"({"clip": 0, "threshold": 0})";
        blends += std::string(b ? "," : "") + R"({"name": "B)" + std::to_string(b) +
                  R"(", "kind": "linear", "parameter": "speed", "children": [)" + child + "]}";
      }
      layers += std::string(l ? "," : "") + R"({"name": "L)" + std::to_string(l) + R"(", "states": [)" + states +
                R"(], "blends": [)" + blends + "]}";
    }
    // Built without Layer(), which can describe only one layer.
    return R"({"kind": "states", "parameters": [{"name": "speed", "type": "float"}], "layers": [)" + layers + "]}";
  }
  if (name == "MissingBlend") return Layer(R"([{"name": "A", "motion": {"blend": "Gait"}}])");
  // The graph has three clips, numbered 0 to 2, so 3 is the smallest number that must be refused.
  if (name == "ClipPastTheList") return Layer(R"([{"name": "A", "motion": {"clip": 3}}])");
  if (name == "StateNamedTwice") return Layer(R"([{"name": "A"}, {"name": "A"}])");
  // The two parameters differ in type, yet the name still counts as given twice: names are unique
  // across all types.
  if (name == "ParameterNamedTwice")
    return R"({"kind": "states", "parameters": [{"name": "p", "type": "int"}, {"name": "p", "type": "float"}],
               "layers": [{"name": "Base", "states": [{"name": "A"}]}]})";
  if (name == "UnknownParameterType")
    return R"({"kind": "states", "parameters": [{"name": "p", "type": "double"}], "layers": [{"name": "Base", "states": [{"name": "A"}]}]})";
  if (name == "MissingDefaultState") return Layer(kTwoStates, R"(, "defaultState": "Z")");
  // The thresholds run 1, then 0. The error names children[1], the first child whose threshold is
  // lower than the one before it.
  if (name == "FallingThresholds")
    return Layer(R"([{"name": "A", "motion": {"blend": "P"}}])", R"(, "blends": [
        {"name": "P", "kind": "linear", "parameter": "speed", "children": [{"clip": 0, "threshold": 1}, {"clip": 1, "threshold": 0}]}])");
  // An unknown member is an error instead of being ignored, so a misspelt setting can't pass
  // unnoticed.
  if (name == "UnknownMember") return Layer(R"([{"name": "A", "loop": true}])");
  if (name == "NoLayers") return R"({"kind": "states", "parameters": []})";
  // One length for three clips. Leaving "durations" out altogether is accepted, as the other cases
  // here do; a list that is present must match the clips.
  if (name == "DurationsOfTheWrongCount") return R"({"kind": "states", "durations": [1], "layers": [{"name": "B", "states": [{"name": "A"}]}]})";
  // Carries a proper condition, because a transition without one would be refused for that reason
  // instead.
  if (name == "NegativeTransitionDuration")
    return Layer(R"([{"name": "A", "transitions": [{"to": "A", "duration": -1, "when": [{"parameter": "on", "test": "true"}]}]}])");
  return "";
}

class RefusedStateGraph : public ::testing::TestWithParam<BadGraph> {};

// Builds each bad graph and checks the refusal, the path and the message separately. Matching the
// path and the wording together ensures that the intended mistake was found and not some other
// one.
TEST_P(RefusedStateGraph, TheErrorNamesThePlaceAndWhatIsWrong) {
  const BadGraph& c = GetParam();
  const std::string generated = BadGraphText(c.name);
  // An empty text would leave malformed JSON behind "generated", which is refused too, but for the
  // wrong reason. A row without a text therefore fails here.
  ASSERT_FALSE(generated.empty());
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(GraphDescription(generated), ContentBuildOverrides{}, bytes, error));
  const std::string text = error.CStr();
  // For "layers[0].blends[0]" the text looked for is "objects[3].generated.layers[0].blends[0]".
  // It is searched for as a substring, so an error that names a deeper member of the same place
  // also matches.
  EXPECT_NE(text.find(std::string("objects[3].") + (std::string(c.place) == "generated" ? "generated" : std::string("generated.") + c.place)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

// The last argument names each case after its row, so a failure shows "BlendCycle" where gtest
// would otherwise print an index.
INSTANTIATE_TEST_SUITE_P(AuthoredStateGraph, RefusedStateGraph, ::testing::ValuesIn(kBadGraphs),
                         [](const ::testing::TestParamInfo<BadGraph>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Skeleton maps

// The sample figure's bones (FigureMesh.h) with the parts they play.
const char* const kFigureBones = R"([
  {"name": "Hips", "position": [0, 1, 0], "role": "hips"},
  {"name": "Spine", "parent": "Hips", "position": [0, 0.12, 0], "role": "spine"},
  {"name": "Chest", "parent": "Spine", "position": [0, 0.3, 0], "role": "chest"},
  {"name": "Neck", "parent": "Chest", "position": [0, 0.33, 0], "role": "neck"},
  {"name": "Head", "parent": "Neck", "position": [0, 0.1, 0], "role": "head"},
  {"name": "LeftUpperArm", "parent": "Chest", "position": [0.25, 0.28, 0], "role": "leftUpperArm"},
  {"name": "LeftLowerArm", "parent": "LeftUpperArm", "position": [0, -0.32, 0], "role": "leftLowerArm"},
  {"name": "LeftHand", "parent": "LeftLowerArm", "position": [0, -0.3, 0], "role": "leftHand"},
  {"name": "RightUpperArm", "parent": "Chest", "position": [-0.25, 0.28, 0], "role": "rightUpperArm"},
  {"name": "RightLowerArm", "parent": "RightUpperArm", "position": [0, -0.32, 0], "role": "rightLowerArm"},
  {"name": "RightHand", "parent": "RightLowerArm", "position": [0, -0.3, 0], "role": "rightHand"},
  {"name": "LeftUpperLeg", "parent": "Hips", "position": [0.12, -0.05, 0], "role": "leftUpperLeg"},
  {"name": "LeftLowerLeg", "parent": "LeftUpperLeg", "position": [0, -0.45, 0], "role": "leftLowerLeg"},
  {"name": "LeftFoot", "parent": "LeftLowerLeg", "position": [0, -0.42, 0], "role": "leftFoot",
   "axes": {"length": 0.12, "limits": [[-60, -30, -45], [60, 30, 45]]}},
  {"name": "RightUpperLeg", "parent": "Hips", "position": [-0.12, -0.05, 0], "role": "rightUpperLeg"},
  {"name": "RightLowerLeg", "parent": "RightUpperLeg", "position": [0, -0.45, 0], "role": "rightLowerLeg"},
  {"name": "RightFoot", "parent": "RightLowerLeg", "position": [0, -0.42, 0], "role": "rightFoot"},
  {"name": "Hat", "parent": "Head", "position": [0, 0.25, 0], "rotation": [0, 0.7071068, 0, 0.7071068]}])";

// The map is the only object, so its error paths begin with objects[0] while it is read back by
// local id 6. Paths count positions in the list, not local ids.
std::string MapDescription(const std::string& generated) {
  return R"({"objects": [{"localId": 6, "class": "SkeletonMapAsset", "fields": {"name": "Runner skeleton"},
             "generated": )" + generated + "}]}";
}

// Bones are listed from 0, but joint 0 is taken by the driver's transform, so bone i of the list
// is joint i + 1. Hips are joint 1, Head 5, LeftHand 8, LeftUpperLeg 12, LeftFoot 14 and Hat 18.
// The joint numbers below all follow from this, so inserting a bone in kFigureBones shifts those
// after it.
TEST(AuthoredSkeletonMap, TheFiguresBonesAndRolesMakeAHumanMapThePlayerAccepts) {
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  Json dump;
  BuildDumpAndBuildAgain(
      MapDescription(std::string(R"({"kind": "bones", "forward": [0, 0, -1], "scale": 1.25, "bones": )") + kFigureBones + "}"),
      bytes, dump);
  if (HasFatalFailure()) return;
  ObjectPtr object = ReadObject(bytes, 6);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetClassId(), SkeletonMapAsset::kClassId);
  const SkeletonMapAsset& map = static_cast<SkeletonMapAsset&>(*object);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_TRUE(map.IsValid());
  ASSERT_TRUE(map.IsHuman());
  const RigDefinition& definition = map.GetRoot()->definition;
  const RigSkeleton& skeleton = *definition.skeleton;
  // The 18 bones of the list and the driver's own joint.
  ASSERT_EQ(skeleton.jointCount, 19u);
  EXPECT_EQ(skeleton.ids[0], 0u) << "joint 0 is the driver's own transform";
  // Each bone is its joint under its parent, named, at its rest pose.
  EXPECT_EQ(skeleton.nodes[7].parent, 6);   // LeftLowerArm under LeftUpperArm
  EXPECT_EQ(skeleton.nodes[18].parent, 5);  // Hat under Head
  EXPECT_EQ(map.GetNameTable().Find(skeleton.ids[8]), "LeftHand");
  // Hat is the only bone with a "rotation". The four numbers are a quaternion with w last, here a
  // quarter turn about y.
  const JointTransform& hat = (*definition.defaultPose)[18];
  EXPECT_FLOAT_EQ(hat.translation.v[1], 0.25f);
  EXPECT_NEAR(hat.rotation.v[1], 0.7071068f, 1e-6f);
  // The roles' bones, as the human description's joints.
  EXPECT_EQ(map.GetHumanoidBoneNode(0), 1);    // hips
  EXPECT_EQ(map.GetHumanoidBoneNode(10), 5);   // head
  EXPECT_EQ(map.GetHumanoidBoneNode(17), 8);   // left hand
  EXPECT_EQ(map.GetHumanoidBoneNode(18), 11);  // right hand
  // A role that no bone plays gives -1. Shoulders are optional, since the map is still accepted as
  // human without them.
  EXPECT_EQ(map.GetHumanoidBoneNode(11), -1);  // no shoulders
  EXPECT_EQ(definition.rootJoint, 1);
  const HumanDescription& human = *map.GetRoot()->humanRecord;
  EXPECT_FLOAT_EQ(human.scale, 1.25f);
  // Bones with the hand roles don't set this flag by themselves; the figure describes no fingers.
  EXPECT_EQ(human.hasHand[0], 0);
  // Axes only on bones with a role; the leg twists along the bone (x onto
  // -y), the head looks along the map's forward, the foot keeps its own.
  EXPECT_EQ(skeleton.nodes[18].axesIndex, -1);
  // A node refers to its axes by index into a shared array, with -1 for none, so the index must be
  // looked up for each joint. Node 12 is LeftUpperLeg.
  const JointAxes& thigh = skeleton.axes.Get()[skeleton.nodes[12].axesIndex];
  EXPECT_NEAR(thigh.preRotation.v[2], -0.7071068f, 1e-6f);
  EXPECT_NEAR(thigh.preRotation.v[3], 0.7071068f, 1e-6f);
  // The leg gives no limits, so this is a default: 90 degrees, stored as pi / 2 radians.
  EXPECT_NEAR(thigh.limitMax.v[0], 1.5707964f, 1e-6f);
  // The description's "forward" is [0, 0, -1], so the head's direction depends on the map and not
  // just on the bone.
  const JointAxes& head = skeleton.axes.Get()[skeleton.nodes[5].axesIndex];
  // -y onto -z: a quarter turn about +x.
  EXPECT_NEAR(head.preRotation.v[0], 0.7071068f, 1e-6f);
  const JointAxes& foot = skeleton.axes.Get()[skeleton.nodes[14].axesIndex];
  EXPECT_FLOAT_EQ(foot.length, 0.12f);
  // Limits are described in degrees and stored in radians. The second number of the lower triple
  // [-60, -30, -45] is -30 degrees, or -0.5235988.
  EXPECT_NEAR(foot.limitMin.v[1], -0.5235988f, 1e-6f);
  // The dump prints the map's stored records and its names.
  const Json& fields = (*FindObject(dump, 6))["fields"];
  EXPECT_EQ(fields["root"]["skeleton"]["nodes"].size(), 19u);
  // One fewer than the nodes, because joint 0 has id 0 and no name.
  EXPECT_EQ(fields["names"].size(), 18u);
}

// Without any "role" the bones still make a valid map, but one without human data. "forward" and
// "scale" are left out as well, so neither is required.
TEST(AuthoredSkeletonMap, BonesWithoutRolesMakeAMapThatIsNotHuman) {
  ErrorCapture errors;
  std::vector<uint8_t> bytes;
  Json dump;
  BuildDumpAndBuildAgain(MapDescription(R"({"kind": "bones", "bones": [
      {"name": "Base", "position": [0, 0.5, 0]}, {"name": "Arm", "parent": "Base", "position": [0, 1, 0]},
      {"name": "Claw", "parent": "Arm", "position": [0, 1, 0]}, {"name": "Lamp", "position": [1, 0, 0]}]})"),
                         bytes, dump);
  if (HasFatalFailure()) return;
  ObjectPtr object = ReadObject(bytes, 6);
  ASSERT_NE(object, nullptr);
  const SkeletonMapAsset& map = static_cast<SkeletonMapAsset&>(*object);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_TRUE(map.IsValid());
  EXPECT_FALSE(map.IsHuman());
  const RigSkeleton& skeleton = *map.GetRoot()->definition.skeleton;
  // Four bones and the driver's joint. Claw is joint 3 under Arm, which is joint 2.
  ASSERT_EQ(skeleton.jointCount, 5u);
  EXPECT_EQ(skeleton.nodes[3].parent, 2);
  // Lamp names no parent and so hangs from joint 0, like Base: a skeleton may have several top
  // bones.
  EXPECT_EQ(skeleton.nodes[4].parent, 0);
  EXPECT_EQ(skeleton.axesCount, 0u);
}

// One skeleton that must be refused. `bones` is the bare JSON array, which the test wraps in the
// rest of the description, and `name` doubles as the test's name, with the same limits as in
// BadGraph.
struct BadMap {
  const char* name;
  const char* bones;
  const char* place;
  const char* says;
};

// A parent must come earlier in the list, which is why a bone that is its own parent gets the same
// message as one whose parent follows later. The row without legs is reported at "generated",
// since a missing bone has no entry to point at. Rows such as "RolePlayedTwice" lack legs too but
// expect the error of the bone, so single bones have to be checked before the figure as a whole.
const BadMap kBadMaps[] = {
    {"UnknownParent", R"([{"name": "A"}, {"name": "B", "parent": "Z"}])", "bones[1]", "no bone is named \"Z\""},
    {"ParentListedLater", R"([{"name": "A", "parent": "B"}, {"name": "B"}])", "bones[0]",
     "\"B\" must be listed before this bone"},
    {"ParentIsItself", R"([{"name": "A", "parent": "A"}])", "bones[0]", "\"A\" must be listed before this bone"},
    {"NameGivenTwice", R"([{"name": "A"}, {"name": "A"}])", "bones[1]", "given twice"},
    {"UnknownRole", R"([{"name": "A", "role": "tail"}])", "bones[0]", "unknown role \"tail\""},
    {"RolePlayedTwice", R"([{"name": "A", "role": "hips"}, {"name": "B", "role": "hips"}])", "bones[1]",
     "played by \"A\" too"},
    {"HumanWithoutLegs", R"([{"name": "A", "role": "hips"}, {"name": "B", "parent": "A", "role": "spine"}])",
     "generated", "upper leg is missing"},
    {"ScaleOfZero", R"([{"name": "A"}])", "generated", "\"scale\""},
    {"AxesWithoutRole", R"([{"name": "A", "axes": {"length": 1}}])", "bones[0]", "only a bone with a role"},
    {"LimitsTheWrongWayRound", R"([{"name": "A", "role": "hips", "axes": {"limits": [[10, 0, 0], [-10, 0, 0]]}}])",
     "bones[0].axes", "lower limit"},
    {"ZeroRotation", R"([{"name": "A", "rotation": [0, 0, 0, 0]}])", "bones[0]", "zero rotation"},
    {"PositionNotANumber", R"([{"name": "A", "position": [0, "1", 0]}])", "bones[0]", "\"position\""},
    {"NoBones", R"([])", "generated", "\"bones\""},
    {"EmptyName", R"([{"name": ""}])", "bones[0]", "\"name\""},
};

class RefusedSkeletonMap : public ::testing::TestWithParam<BadMap> {};

TEST_P(RefusedSkeletonMap, TheErrorNamesThePlaceAndWhatIsWrong) {
  const BadMap& c = GetParam();
  std::vector<uint8_t> bytes;
  LabeledString error;
  // The mistake of "ScaleOfZero" lies outside the bone list, so it is added here by the row's
  // name. The other rows leave "scale" out and take the default.
  const std::string scale = std::string(c.name) == "ScaleOfZero" ? R"("scale": 0, )" : "";
  EXPECT_FALSE(BuildObjectStoreBytesFromText(
      MapDescription(std::string(R"({"kind": "bones", )") + scale + R"("bones": )" + c.bones + "}"),
      ContentBuildOverrides{}, bytes, error));
  const std::string text = error.CStr();
  // For "bones[1]" the path becomes "objects[0].generated.bones[1]"; "generated" stands for the
  // description as a whole.
  const std::string place = std::string(c.place) == "generated" ? "objects[0].generated"
                                                                 : std::string("objects[0].generated.") + c.place;
  EXPECT_NE(text.find(place), std::string::npos) << text;
  EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

// Copies the rows into parameters and names each case after its row, as for the graphs above.
INSTANTIATE_TEST_SUITE_P(AuthoredSkeletonMap, RefusedSkeletonMap, ::testing::ValuesIn(kBadMaps),
                         [](const ::testing::TestParamInfo<BadMap>& info) { return std::string(info.param.name); });

// A map's skeleton comes from its stored "root" field or from "generated" bones, not both. Even an
// empty "root" counts as given, so the builder must refuse the pair instead of letting one
// silently replace the other.
TEST(AuthoredSkeletonMap, FieldsThatGiveTheSkeletonAsWellAreRefused) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(
      R"({"objects": [{"localId": 6, "class": "SkeletonMapAsset", "fields": {"name": "M", "root": {}},
          "generated": {"kind": "bones", "bones": [{"name": "A"}]}}]})",
      ContentBuildOverrides{}, bytes, error));
  EXPECT_NE(std::string(error.CStr()).find("either"), std::string::npos) << error.CStr();
}

}  // namespace
}  // namespace orrery::animation_test::authored_rig_content_tests
