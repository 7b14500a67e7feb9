// The state-graph asset stored and read back in every archive kind, its
// defaults for missing elements, the one-block arena, and bad graphs
// refused with one error naming them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AnimationTestSupport.h"
#include "animation/RigGraphBuilder.h"
#include "animation/StateGraphAsset.h"
#include "animation/rig/StateGraphValidation.h"
#include "animation/rig/StateMachine.h"
#include "content/StoredObjectTestFiles.h"
#include "core/objects/ProduceObject.h"

namespace orrery::rig_state_graph_storage_tests {
namespace {

using animation_test::ErrorCapture;
using test::StoredKind;

// Assets are made by ProduceObjectOfClass, so they have to go back through DestroyObjectAndFree
// rather than a plain delete.
struct Destroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using GraphPtr = std::unique_ptr<StateGraphAsset, Destroyer>;

// Gives an empty pointer if the object could not be produced. The name matters to the tests of bad
// graphs, which look for it in the error text.
GraphPtr NewGraph(const char* name) {
  StateGraphAsset* asset = ProduceObjectOfClass<StateGraphAsset>();
  if (asset != nullptr) asset->SetName(name);
  return GraphPtr(asset);
}

uint32_t Id(const char* name) { return NameCrc32(name); }
// The index counts within the entry's own type, not within the table, so two entries of different
// types may share an index.
ParameterEntry Entry(const char* name, int32_t type, int32_t index) {
  return {static_cast<int32_t>(Id(name)), 0, type, index};
}

// Two layers over one state machine of two states (a linear and a planar
// tree), transitions with conditions, an any-state transition, a direct
// tree in a second motion set, defaults of every type and a joint mask.
void BuildGraph(StateGraphAsset& asset) {
  // The builder allocates from the asset itself, so the graph can be used after this function
  // returns and the builder is gone.
  GraphBuilder g(asset.GetGraphAllocator());
  StateGraphConstant* graph = asset.MutableGraph();
  // "speed" and "turn" are floats 0 and 1, and each of the other types has a single value at index
  // 0. The defaults below supply just as many values of each type.
  ParameterTable* parameters = g.Table({Entry("speed", kParameterFloat, 0), Entry("jump", kParameterBool, 0),
                                        Entry("mode", kParameterInt, 0), Entry("aim", kParameterVector, 0),
                                        Entry("turn", kParameterFloat, 1)});
  graph->parameters.Set(parameters);
  ParameterValueSet* defaults = g.New<ParameterValueSet>();
  g.Fill(defaults->bools, std::vector<uint8_t>{1});
  g.Fill(defaults->ints, std::vector<int32_t>{3});
  g.Fill(defaults->floats, std::vector<float>{0.5f, -2.0f});
  g.Fill(defaults->vectors, std::vector<SimdFloat4>{SimdFloat4(1, 2, 3, 4)});
  graph->defaultValues.Set(defaults);

  // The trees use a smaller table with only the two float parameters. The indices match those of
  // the graph's table, so both lead to the same values.
  ParameterTable* treeTable = g.Table({Entry("speed", kParameterFloat, 0), Entry("turn", kParameterFloat, 1)});
  // One threshold for each child, in ascending order: 0, 1, 3. Several bad graphs below are made
  // by breaking this node.
  BlendTreeConstant* walk = g.Tree({GraphBuilder::Inner(kBlendNodeLinear, Id("speed"), {1, 2, 3}, {0, 1, 3}),
                                    GraphBuilder::Leaf(10, 1.0f), GraphBuilder::Leaf(11, 0.8f), GraphBuilder::Leaf(12, -0.6f)},
                                   treeTable);
  // A planar node takes two numbers for each child, here the points (0, 0), (1, 0) and (0, 1), and
  // a second parameter for the second axis.
  BlendTreeConstant* strafe =
      g.Tree({GraphBuilder::Inner(kBlendNodePlanar, Id("speed"), {1, 2, 3}, {0, 0, 1, 0, 0, 1}, Id("turn")),
              GraphBuilder::Leaf(20, 1), GraphBuilder::Leaf(21, 1), GraphBuilder::Leaf(22, 1)},
             treeTable);
  // A direct node has no thresholds and names one parameter for each child instead.
  BlendTreeConstant* faces = g.Tree({GraphBuilder::Inner(kBlendNodeDirect, 0, {1, 2}, {}, 0, {Id("speed"), Id("turn")}),
                                     GraphBuilder::Leaf(30, 1), GraphBuilder::Leaf(31, 1)},
                                    treeTable);
  StateMachineConstant* machine = g.New<StateMachineConstant>();
  machine->motionSetCount = 2;
  // Not 0, so a default state lost in storage would show when the graph is read back.
  machine->defaultState = 1;
  std::vector<StateConstant*> states;
  for (int s = 0; s < 2; ++s) {
    StateConstant* state = g.New<StateConstant>();
    // One entry for each motion set. State 0 uses trees 0 and 1; state 1 uses its only tree for
    // the first set and has none, -1, for the second.
    g.Fill(state->blendTreeIndices, std::vector<int32_t>{0, s == 0 ? 1 : -1});
    state->clipTables.Allocate(g.arena, 2);
    g.Fill(state->clipTables[0].clipIds, s == 0 ? std::vector<uint32_t>{10, 11, 12} : std::vector<uint32_t>{20, 21, 22});
    // Within the first motion set the states follow one another: state 0 takes slots 0 to 2 and
    // state 1 slots 3 to 5. The second set begins at slot 6 in both states.
    state->clipTables[0].baseSlot = s == 0 ? 0 : 3;
    g.Fill(state->clipTables[1].clipIds, std::vector<uint32_t>{30, 31});
    state->clipTables[1].baseSlot = 6;
    // The number of trees must cover the largest index above: two for state 0, one for state 1.
    g.Fill(state->blendTrees, s == 0 ? std::vector<BlendTreeConstant*>{walk, faces} : std::vector<BlendTreeConstant*>{strafe});
    state->firstId = 100 + s;
    state->secondId = 200 + s;
    state->speed = s == 0 ? 1.0f : -1.5f;
    // The two flags are opposite in each state, so reading one in place of the other would be
    // noticed.
    state->limbPass = static_cast<uint8_t>(s);
    state->secondFlag = static_cast<uint8_t>(1 - s);
    states.push_back(state);
  }
  // State 0 leaves for state 1 on two conditions, one on a bool and one on a float, so conditions
  // of different kinds pass through storage.
  g.Fill(states[0]->transitions,
         std::vector<TransitionConstant*>{g.Transition(1, 0.25f, {{kConditionIf, Id("jump"), 0, 0},
                                                                  {kConditionGreater, Id("speed"), 0.5f, 0}})});
  // The way back uses an exit time, which names no parameter and so has the id 0.
  g.Fill(states[1]->transitions,
         std::vector<TransitionConstant*>{g.Transition(0, 0.1f, {{kConditionExitTime, 0, 0, 0.9f}}, 1, 0.2f)});
  g.Fill(machine->states, states);
  // This compares the integer parameter "mode" with 3, which is also its default value.
  g.Fill(machine->anyStateTransitions,
         std::vector<TransitionConstant*>{g.Transition(1, 0.3f, {{kConditionEquals, Id("mode"), 3, 0}})});
  g.Fill(graph->stateMachines, std::vector<StateMachineConstant*>{machine});

  std::vector<LayerConstant*> layers;
  // The two layers differ in motion set, mask, name, blend mode and IK pass, so mixing up their
  // fields or their order would change the result.
  for (int l = 0; l < 2; ++l) {
    LayerConstant* layer = g.New<LayerConstant>();
    layer->motionSetIndex = static_cast<uint32_t>(l);
    layer->humanMask[0] = 0xF0u + l;
    layer->humanMask[1] = 7;
    layer->nameId = Id(l == 0 ? "Base" : "Upper");
    layer->blendMode = l == 0 ? kLayerOverride : kLayerAdditive;
    layer->ikPass = static_cast<uint8_t>(l);
    // Only the second layer has a joint mask, so storage meets both a present and a missing one.
    if (l == 1) {
      StoredJointMask* mask = g.New<StoredJointMask>();
      g.Fill(mask->entries, std::vector<StoredJointMaskEntry>{{Id("Spine"), 1.0f}, {Id("Head"), 0.5f}});
      layer->jointMask.Set(mask);
    }
    layers.push_back(layer);
  }
  g.Fill(graph->layers, layers);
  // The graph holds only hashes; this table lets NameOf turn them back into text.
  asset.Names() = {{Id("Base"), "Base"}, {Id("Upper"), "Upper"}};
}

// Gives null if the file does not open or the object can't be read. A graph that is refused is a
// different case: the object still comes back, without its graph.
GraphPtr ReadGraphFile(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
  // The file is handed over as blocks of a fixed size, the last one possibly shorter, which is why
  // the total size is passed as well. The blocks point into bytes, which has to live only until
  // this function returns, because the file is closed by then.
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("graph test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  // The downcast below relies on this class.
  EXPECT_EQ(object->GetClassId(), StateGraphAsset::kClassId);
  return GraphPtr(static_cast<StateGraphAsset*>(object));
}

class RigStateGraphStorage : public ::testing::TestWithParam<StoredKind> {};

TEST_P(RigStateGraphStorage, ReadsBackEveryCountAndField) {
  GraphPtr original = NewGraph("Locomotion");
  BuildGraph(*original);
  // Null means that no problem was found. The bad graphs further down start from this same graph,
  // so each one's error comes from its own change.
  ASSERT_EQ(ValidateStateGraph(*original->GetGraph()), nullptr);
  // Created before the read so that it catches whatever the read reports.
  ErrorCapture errors;
  GraphPtr read = ReadGraphFile(test::WriteStoredObjectFile(*original, GetParam(), "notAGraphField", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_NE(read->GetGraph(), nullptr);
  // Every field is stored, so equal stored bytes mean equal graphs.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*original));
  // Equal bytes would not reveal a field that is skipped in both graphs' output, so a few values
  // from different depths are also compared with the numbers BuildGraph set.
  const StateGraphConstant& graph = *read->GetGraph();
  ASSERT_EQ(graph.stateMachines.count, 1u);
  const StateMachineConstant& machine = *graph.stateMachines.At(0);
  EXPECT_EQ(machine.defaultState, 1u);
  EXPECT_EQ(machine.states.At(1)->speed, -1.5f);
  EXPECT_EQ(machine.states.At(1)->transitions.At(0)->atomic, 1);
  EXPECT_EQ(machine.states.At(0)->blendTrees.At(0)->nodes[0].thresholds[2], 3.0f);
  EXPECT_EQ(graph.layers.At(1)->jointMask->entries[1].weight, 0.5f);
  EXPECT_EQ(graph.defaultValues->vectors[0][3], 4.0f);
  EXPECT_EQ(read->NameOf(Id("Upper")), "Upper");
  // An id without an entry gives an empty string.
  EXPECT_EQ(read->NameOf(Id("None")), "");
  // A native read takes the whole graph from one block of the arena.
  if (GetParam() == StoredKind::kNative) {
    EXPECT_EQ(read->GetArena().BlockCount(), 1u);
    // The stored size has to cover all that the graph uses, or the read would need a second block.
    EXPECT_GE(read->GetConstantSize(), read->GetArena().BytesInUse());
  }
}

// The name of the archive kind becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, RigStateGraphStorage, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

TEST(RigStateGraphDefaults, MissingElementsAreStoredWithTheirDefaults) {
  GraphPtr original = NewGraph("Sparse");
  GraphBuilder g(original->GetGraphAllocator());
  StateGraphConstant* graph = original->MutableGraph();
  StateMachineConstant* machine = g.New<StateMachineConstant>();
  // Two states and two any-state transitions, the second of each missing.
  StateConstant* first = g.New<StateConstant>();
  // Differs from the default speed of 1, so a stored state can be told from one filled in for a
  // missing element.
  first->speed = 2.0f;
  // A null element keeps its place in the array, so the count stays 2 and the write has to put a
  // default state there.
  g.Fill(machine->states, std::vector<StateConstant*>{first, nullptr});
  g.Fill(machine->anyStateTransitions, std::vector<TransitionConstant*>{g.Transition(0, 1, {}), nullptr});
  g.Fill(graph->stateMachines, std::vector<StateMachineConstant*>{machine});
  // The only layer is missing too, so everything read back for it is a default.
  g.Fill(graph->layers, std::vector<LayerConstant*>{nullptr});
  ErrorCapture errors;
  GraphPtr read = ReadGraphFile(test::WriteStoredObjectFile(*original, StoredKind::kNative, "x", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  const StateMachineConstant& m = *read->GetGraph()->stateMachines.At(0);
  // The missing state must come back as a real object, since the checks below read its fields.
  ASSERT_NE(m.states.At(1), nullptr);
  EXPECT_EQ(m.states.At(0)->speed, 2.0f);
  // 1.0 is the default for the state that was null; state 0 keeps its own 2.0.
  EXPECT_EQ(m.states.At(1)->speed, 1.0f);
  EXPECT_EQ(m.states.At(1)->limbPass, 1);
  ASSERT_NE(m.anyStateTransitions.At(1), nullptr);
  EXPECT_EQ(m.anyStateTransitions.At(1)->atomic, 1);
  EXPECT_EQ(read->GetGraph()->layers.At(0)->ikPass, 1);
  // The default values, missing before the write, are an empty set.
  ASSERT_NE(read->GetGraph()->defaultValues.Get(), nullptr);
  EXPECT_EQ(read->GetGraph()->defaultValues->floats.count, 0u);
}

// ---------------------------------------------------------------------------
// Bad graphs

struct BadGraph {
  // Becomes part of the test's name, so it must be unique and made only of letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*spoil)(StateGraphConstant& graph);
  // A piece of the error text that tells this problem apart, not the whole message.
  const char* problem;
};

StateMachineConstant& Machine(StateGraphConstant& g) { return *g.stateMachines.At(0); }

// Each case changes one value of the valid graph. With two states, numbered 0 and 1, a destination
// or default state of 2 is the first that is missing. Children must come after their parent, so
// child 0 of node 0 fails, as does 90, past the end. A first threshold of 5 stands above the next
// one, 1. Two thresholds are too few for three children, three motion sets don't match states
// built for two, and float index 9 is outside the two defaults.
const BadGraph kBadGraphs[] = {
    {"TransitionToAMissingState", [](StateGraphConstant& g) { Machine(g).states.At(0)->transitions.At(0)->destinationState = 7; },
     "a transition leads to a state"},
    {"AnyStateTransitionToAMissingState",
     [](StateGraphConstant& g) { Machine(g).anyStateTransitions.At(0)->destinationState = 2; },
     "a transition leads to a state"},
    {"DefaultStateMissing", [](StateGraphConstant& g) { Machine(g).defaultState = 2; }, "default state"},
    {"ChildBeforeItsParent",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].children[1] = 0; },
     "child is not a later node"},
    {"ChildBeyondTheTree",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].children[2] = 90; },
     "child is not a later node"},
    {"ThresholdsDescending",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].thresholds[0] = 5.0f; },
     "not ascending"},
    {"ThresholdNotFinite",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].thresholds[1] = NAN; },
     "not a finite number"},
    {"ThresholdCountShort",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].thresholds.count = 2; },
     "one threshold per child"},
    {"BlendParameterMissing",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].parameterId = 5; },
     "parameter is not in its table"},
    {"TreeIndexMissing", [](StateGraphConstant& g) { Machine(g).states.At(1)->blendTreeIndices[0] = 3; },
     "names a blend tree"},
    {"MotionSetsDisagree", [](StateGraphConstant& g) { Machine(g).motionSetCount = 3; }, "per motion set"},
    {"ParameterIndexOutside", [](StateGraphConstant& g) { g.parameters->descriptors[4].index = 9; },
     "value index lies outside"},
    {"LayerMachineMissing", [](StateGraphConstant& g) { g.layers.At(0)->stateMachineIndex = 4; },
     "names a state machine"},
    {"UnknownNodeKind",
     [](StateGraphConstant& g) { Machine(g).states.At(0)->blendTrees.At(0)->nodes[0].kind = 9; }, "unknown kind"},
};

class RigBadStateGraph : public ::testing::TestWithParam<BadGraph> {};

TEST_P(RigBadStateGraph, IsRefusedWithOneErrorNamingItAndTheNextObjectStillLoads) {
  GraphPtr original = NewGraph("Spoiled");
  BuildGraph(*original);
  // The change is made in memory before writing, so the bad value travels through the file and is
  // met by the read.
  GetParam().spoil(*original->MutableGraph());
  GraphPtr neighbour = NewGraph("Neighbour");
  BuildGraph(*neighbour);
  ErrorCapture errors;
  // The spoiled graph is stored as object 1 and its valid neighbour as object 2, the local ids
  // used by the two reads below.
  const std::vector<uint8_t> file = test::WriteEditedStoredObjectFile<StateGraphAsset>(
      *original, [](ContentJson&) {}, neighbour.get());
  GraphPtr read = ReadGraphFile(file, 1);
  // The object itself must survive the refusal; only its contents are dropped.
  ASSERT_NE(read, nullptr);
  // Exactly one error: a single bad value must not set off a series of messages.
  ASSERT_EQ(errors.Count(), 1u) << errors.All();
  EXPECT_TRUE(errors.Contains("State graph 'Spoiled' is refused")) << errors.All();
  EXPECT_TRUE(errors.Contains(GetParam().problem)) << errors.All();
  EXPECT_EQ(read->GetGraph(), nullptr);
  // The names go together with the graph, so no part of the refused asset remains.
  EXPECT_TRUE(read->Names().empty());
  GraphPtr next = ReadGraphFile(file, 2);
  ASSERT_NE(next, nullptr);
  // Still the one error from the first read, so the neighbour added none.
  EXPECT_EQ(errors.Count(), 1u) << errors.All();
  EXPECT_NE(next->GetGraph(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, RigBadStateGraph, ::testing::ValuesIn(kBadGraphs),
                         [](const ::testing::TestParamInfo<BadGraph>& info) { return std::string(info.param.name); });

TEST(RigBadStateGraphSizes, AHugeConstantSizeReservesLittle) {
  GraphPtr original = NewGraph("Sized");
  BuildGraph(*original);
  // Only the stored size is changed, to almost 4 GiB; the graph data stays valid.
  const std::vector<uint8_t> file = test::WriteEditedStoredObjectFile<StateGraphAsset>(
      *original, [](ContentJson& f) { f["constantSize"] = 0xFFFFFFF0u; }, nullptr);
  ErrorCapture errors;
  GraphPtr read = ReadGraphFile(file);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_NE(read->GetGraph(), nullptr);
  // The graph must load without an error, while the arena stays below 64 KiB. The stored size
  // therefore can't be reserved as it stands.
  EXPECT_LT(read->GetArena().TotalCapacity(), 64u * 1024u);
}

TEST(RigBadStateGraphSizes, ACountBeyondTheBytesIsRefused) {
  GraphPtr original = NewGraph("Counted");
  BuildGraph(*original);
  std::vector<uint8_t> bytes = test::StoredObjectBytes(*original);
  // The name (4 + 7 bytes, aligned to 12), the constant size, then the
  // layer count.
  uint32_t count;
  // 12 bytes of name and 4 of constant size put the count at offset 16. A name that takes up a
  // different number of bytes would move it.
  std::memcpy(&count, bytes.data() + 16, 4);
  // Confirms that the offset really holds the count of two layers before it is overwritten.
  ASSERT_EQ(count, 2u);
  // Over two billion layers, far more than the remaining bytes can hold, while still positive as a
  // signed number.
  count = 0x7FFFFFF0u;
  std::memcpy(bytes.data() + 16, &count, 4);
  GraphPtr read = NewGraph("Counted");
  ErrorCapture errors;
  {
    ArchiveByteArray array(kLabelTempScratch);
    // The page source reads from this kind of array, so the bytes are copied into it. It is
    // declared before the source and the reader and so outlives both.
    array.Reserve(static_cast<uint32_t>(bytes.size()));
    array.Resize(static_cast<uint32_t>(bytes.size()));
    std::memcpy(array.Data(), bytes.data(), bytes.size());
    ByteArrayPageSource source(array);
    BinaryObjectReader reader(test::kStoredFileFlags);
    reader.Open(source, 0, array.Size());
    // The asset is read straight from the bytes, with no file around them, so the refusal has to
    // come from the transfer itself.
    read->TransferRead(reader);
    reader.Close();
  }
  EXPECT_EQ(errors.CountContaining("State graph 'Counted' is refused"), 1u) << errors.All();
  EXPECT_EQ(read->GetGraph(), nullptr);
  // The count has to be refused before memory is taken for it; allocating first would push the
  // arena far past this limit.
  EXPECT_LT(read->GetArena().TotalCapacity(), 64u * 1024u);
}

}  // namespace
}  // namespace orrery::rig_state_graph_storage_tests
