// The rig runtime's per-instance records: what each create builds from the
// rig and the graph, that every allocation is announced and released, and
// that a failure at any allocation leaves nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "animation/RigGraphBuilder.h"
#include "animation/RigTestAllocator.h"
#include "animation/rig/RigRuntimeRecords.h"

namespace orrery::rig_runtime_record_tests {
namespace {

// Parameters are looked up by this hash, so the table entries and the tree's parameter ids must
// both be made with it.
uint32_t Id(const char* name) { return NameCrc32(name); }

// The definition refers to the other members and to the vectors' storage, so a Rig has to stay
// alive for as long as records are created from its definition.
struct Rig {
  std::vector<RigSkeletonNode> nodes = std::vector<RigSkeletonNode>(4);
  RigSkeleton skeleton;
  // The human skeleton has two joints whatever the main skeleton has, so a human pose with the
  // wrong count shows up at once against a rig of four.
  std::vector<RigSkeletonNode> humanNodes = std::vector<RigSkeletonNode>(2);
  RigSkeleton humanSkeleton;
  RigHumanDescription human;
  RigDefinition definition;

  Rig(uint32_t joints, bool withHuman) {
    nodes.resize(joints);
    skeleton.jointCount = joints;
    // A skeleton without joints gets a null node array. data() of an empty vector need not be
    // null, so the case is spelled out.
    skeleton.nodes.Set(nodes.empty() ? nullptr : nodes.data());
    humanSkeleton.jointCount = 2;
    humanSkeleton.nodes.Set(humanNodes.data());
    human.skeleton.Set(&humanSkeleton);
    definition.skeleton.Set(&skeleton);
    // Without this link the definition is not a human one, and the creates must leave out every
    // human pose.
    if (withHuman) definition.human.Set(&human);
  }
};

// One layer over a state machine of two states with 3 and 2 clips in the
// layer's motion set, and a parameter table of three entries.
StateGraphConstant* BuildGraph(GraphBuilder& g, bool withMachines) {
  // The graph's parts come from the builder and no test frees them, so the builder must stay in
  // scope for as long as the graph is used.
  StateGraphConstant* graph = g.New<StateGraphConstant>();
  graph->parameters.Set(g.Table({{static_cast<int32_t>(Id("a")), 0, kParameterFloat, 0},
                                 {static_cast<int32_t>(Id("b")), 0, kParameterFloat, 1},
                                 {static_cast<int32_t>(Id("c")), 0, kParameterBool, 0}}));
  // The last number of each table entry is an index among the values of its own type. Here "a" is
  // float 0 and "b" float 1, so b's default is the 0.75 that the memory test looks for.
  ParameterValueSet* defaults = g.New<ParameterValueSet>();
  g.Fill(defaults->floats, std::vector<float>{0.25f, 0.75f});
  graph->defaultValues.Set(defaults);
  if (withMachines) {
    StateMachineConstant* machine = g.New<StateMachineConstant>();
    machine->motionSetCount = 1;
    // A direct node over three leaves, so this tree has three clips. It is the only tree, which
    // makes it the largest one when the workspace capacity is worked out.
    BlendTreeConstant* three = g.Tree({GraphBuilder::Inner(kBlendNodeDirect, 0, {1, 2, 3}, {}, 0, {Id("a"), Id("a"), Id("b")}),
                                       GraphBuilder::Leaf(1, 1), GraphBuilder::Leaf(2, 1), GraphBuilder::Leaf(3, 1)},
                                      graph->parameters.Get());
    // The second state has no blend tree but still lists two clips. Its slots start at 3, right
    // after the first state's slots 0 to 2, for 5 in total.
    g.Fill(machine->states, std::vector<StateConstant*>{g.State(three, {1, 2, 3}, 0), g.State(nullptr, {4, 5}, 3)});
    g.Fill(graph->stateMachines, std::vector<StateMachineConstant*>{machine});
  }
  // The layer is added with or without machines, so the edge test still has one layer whose clip
  // arrays can be empty.
  g.Fill(graph->layers, std::vector<LayerConstant*>{g.New<LayerConstant>()});
  return graph;
}

// Each test builds the full set of records with Create and hands it to Free, also after a Create
// that failed part way.
struct Records {
  ClipBindingSet* sources = nullptr;
  ClipBindingSet* memories = nullptr;
  ClipOutput* clipOutput = nullptr;
  ClipMemory* clipMemory = nullptr;
  RigClipCurves clip;
  // Two frames of three curves make six samples. The clip refers to this storage, so the vector
  // must not be resized after Create.
  std::vector<float> samples = std::vector<float>(6, 1.0f);
  RigInput* input = nullptr;
  RigMemory* memory = nullptr;
  RigWorkspace* workspace = nullptr;
  RigOutput* output = nullptr;
  GraphWorkspace* graphWorkspace = nullptr;
  GraphMemory* graphMemory = nullptr;

  // A failed create does not stop the ones after it: all ten run, and the result is true only if
  // none gave null. After a failure the members are therefore a mix of records and nulls.
  bool Create(const StateGraphConstant& graph, const RigDefinition& rig, RigAllocator& a) {
    memory = RigMemoryCreate(rig, a);
    input = RigInputCreate(rig, a);
    workspace = RigWorkspaceCreate(rig, a);
    output = RigOutputCreate(rig, a);
    graphWorkspace = GraphWorkspaceCreate(graph, rig, a);
    graphMemory = GraphMemoryCreate(graph, rig, a);
    sources = ClipSourceSetCreate(graph, a);
    memories = ClipMemorySetCreate(graph, a);
    clip.dense.frameCount = 2;
    clip.dense.curveCount = 3;
    clip.dense.samples.count = 6;
    clip.dense.samples.elements.Set(samples.data());
    clipOutput = ClipOutputCreate(clip, a, rig.IsHuman());
    clipMemory = ClipMemoryCreate(clip, rig.IsHuman(), &rig, a);
    return memory && input && workspace && output && graphWorkspace && graphMemory && sources && memories &&
           clipOutput && clipMemory;
  }
  // Must take the mix that a failed Create leaves, so each free function is also called with null.
  // The order differs from that of creation, so no record may need another one while it is being
  // freed.
  void Free(RigAllocator& a) {
    ClipMemoryFree(clipMemory, a);
    ClipOutputFree(clipOutput, a);
    ClipBindingSetFree(sources, a);
    ClipBindingSetFree(memories, a);
    GraphMemoryFree(graphMemory, a);
    RigBlockFree(memory, a);
    RigBlockFree(input, a);
    RigOutputFree(output, a);
    GraphWorkspaceFree(graphWorkspace, a);
    RigWorkspaceFree(workspace, a);
  }
};

TEST(RigRuntimeRecords, AreBuiltFromTheRigAndTheGraphAndFreedWhole) {
  GraphBuilder g;
  StateGraphConstant* graph = BuildGraph(g, true);
  Rig rig(4, true);
  RecordingRigAllocator allocator;
  Records r;
  // An assert, because the checks below dereference these records.
  ASSERT_TRUE(r.Create(*graph, rig.definition, allocator));
  EXPECT_EQ(r.input->targetIndex, -1);
  EXPECT_EQ(r.input->targetTime, 1.0f);
  EXPECT_EQ(r.memory->notYetAdvanced, 1);
  EXPECT_EQ(r.memory->pivotWeight, kRigWrapEpsilon);
  // The create does not link the graph memory to the rig memory, although both are built here.
  EXPECT_TRUE(r.memory->graphMemory.IsNull());
  EXPECT_EQ(r.workspace->poses[2]->count, 4u);
  ASSERT_NE(r.workspace->humanPoses[0], nullptr);
  // Two joints come from the human skeleton; the main one would give four.
  EXPECT_EQ(r.workspace->humanPoses[2]->count, 2u);
  EXPECT_EQ(r.output->skeletonPose->count, 4u);
  // The capacity is twice the largest tree's clips; the layer's slots are
  // the clips of its motion set over both states.
  EXPECT_EQ(r.graphWorkspace->scratch->m, 6u);
  EXPECT_EQ(r.graphWorkspace->layerClipSlotCounts[0], 5u);
  EXPECT_EQ(r.graphMemory->stateMachineCount, 1u);
  // The machine's memory is sized by its two states.
  EXPECT_EQ(r.graphMemory->StateMachine(0)->stateCount, 2u);
  EXPECT_EQ(r.graphMemory->parameterCount, 3u);
  // Float 1 is parameter "b", whose value in a new graph memory must be the graph's default of
  // 0.75.
  EXPECT_EQ(r.graphMemory->values->floats.Data()[1], 0.75f);
  EXPECT_EQ(r.graphMemory->layers[0].skeletonPose->count, 4u);
  EXPECT_EQ(r.sources->slotCounts[0], 5u);
  // Slot 4 is the last of the five, and a new source entry has no clip yet.
  EXPECT_EQ(static_cast<ClipSourceEntry*>(r.sources->layers[0])[4].clip, nullptr);
  // One binding for each of the clip's three dense curves.
  EXPECT_EQ(r.clipMemory->cache->curveBindingCount, 3u);
  EXPECT_EQ(r.clipMemory->pose->count, 4u);
  // A human rig has its human poses, each starting at the rest pose.
  ASSERT_NE(r.output->humanPoses[1], nullptr);
  EXPECT_EQ(r.output->humanPoses[1]->root.rotation[3], 1.0f);
  EXPECT_NE(r.graphMemory->layers[0].humanPose.Get(), nullptr);
  // Index 5 is the last place within the capacity of 6, so the human poses must fill the whole
  // capacity.
  EXPECT_NE(r.graphWorkspace->scratch->humanPoses[5], nullptr);
  EXPECT_NE(r.clipOutput->humanPose, nullptr);
  EXPECT_NE(r.clipMemory->humanPose, nullptr);
  EXPECT_EQ(allocator.Unannounced(), 0u);
  EXPECT_EQ(allocator.Misaligned(), 0u);
  r.Free(allocator);
  // Nothing may stay allocated once the set is freed, whichever record owned the block.
  EXPECT_EQ(allocator.Live(), 0u);
  EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST(RigRuntimeRecords, EdgeShapes) {
  GraphBuilder g;
  StateGraphConstant* graph = BuildGraph(g, false);
  // No joints and no human description, together with a graph that has no state machines: the
  // smallest input these creates are given here.
  Rig rig(0, false);
  RecordingRigAllocator allocator;
  Records r;
  // Null arrays inside a record are expected for this rig, but every record itself must still be
  // created.
  ASSERT_TRUE(r.Create(*graph, rig.definition, allocator));
  // No joints: no flag words; not human: no human poses.
  EXPECT_EQ(r.workspace->jointFlags, nullptr);
  EXPECT_EQ(r.workspace->humanPoses[0], nullptr);
  EXPECT_EQ(r.output->humanPoses[0], nullptr);
  EXPECT_EQ(r.graphWorkspace->scratch->humanPoses[0], nullptr);
  EXPECT_EQ(r.clipOutput->humanPose, nullptr);
  EXPECT_TRUE(r.workspace->poses[0]->transforms.IsNull());
  // No state machines: empty per-layer clip arrays, and still 2 clips.
  EXPECT_EQ(r.graphWorkspace->layerClipSlotCounts[0], 0u);
  EXPECT_EQ(r.graphWorkspace->layerClipOutputs[0], nullptr);
  EXPECT_EQ(r.graphWorkspace->scratch->m, 2u);
  EXPECT_EQ(r.sources->layers[0], nullptr);
  EXPECT_EQ(r.memories->layers[0], nullptr);
  r.Free(allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigRuntimeRecords, AFailureAtAnyAllocationLeavesNothingBehind) {
  GraphBuilder g;
  StateGraphConstant* graph = BuildGraph(g, true);
  Rig rig(4, true);
  uint64_t total = 0;
  {
    // A run without failures counts how many allocations a full Create makes, which sets the range
    // of the loop below.
    RecordingRigAllocator counting;
    Records r;
    ASSERT_TRUE(r.Create(*graph, rig.definition, counting));
    total = counting.Allocations();
    r.Free(counting);
  }
  // Letting failAfter allocations through makes the next one fail. The loop starts at 0, where the
  // very first fails, and ends at total - 1, where only the last is refused; a value of total
  // would let Create succeed.
  for (uint64_t failAfter = 0; failAfter < total; ++failAfter) {
    RecordingRigAllocator allocator;
    allocator.FailAfter(static_cast<int64_t>(failAfter));
    Records r;
    EXPECT_FALSE(r.Create(*graph, rig.definition, allocator));
    // Releases the records that were created in spite of the failure. What a failed create had
    // already taken must have been returned by that create itself.
    r.Free(allocator);
    // The streamed value tells which allocation failed when the check does not hold.
    EXPECT_EQ(allocator.Live(), 0u) << failAfter;
    EXPECT_EQ(allocator.BadFrees(), 0u) << failAfter;
  }
}

TEST(RigRuntimeRecords, MaskBitsAndFlaggedParameters) {
  uint32_t flags[3] = {0, joint_flags::kInMask, 5};
  // Entry 0 has a weight above zero and sets the bit on joint 0. Entry 1 has weight 0 and clears
  // the bit that joint 1 already had. Entry 7 lies past the three flags and must change nothing.
  JointMaskEntry entries[3] = {{0, 0.5f}, {1, 0.0f}, {7, 1.0f}};
  JointMask mask;
  mask.count = 3;
  mask.entries.Set(entries);
  SetJointMaskBits(flags, 3, mask);
  EXPECT_EQ(flags[0], joint_flags::kInMask);
  EXPECT_EQ(flags[1], 0u);
  // No entry names joint 2, so its value stays 5 as a whole.
  EXPECT_EQ(flags[2], 5u);

  GraphBuilder g;
  ParameterTable* table = g.Table({{1, 0, kParameterFloat, 0}, {2, 0, kParameterFloat, 1}});
  RecordingRigAllocator allocator;
  ParameterValueSet* from = ParameterValueSetCreate(table, allocator);
  ParameterValueSet* to = ParameterValueSetCreate(table, allocator);
  from->floats.Data()[0] = 3.0f;
  from->floats.Data()[1] = 4.0f;
  // The last number of each entry is the index of the float. Entry 0 is not flagged, entry 1 is
  // flagged and copies 4.0 to float 1, and entry 2 is flagged but names float 9 of a set that has
  // two.
  const int32_t copyEntries[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 9}};
  const uint8_t copyFlags[3] = {0, 1, 1};
  CopyFlaggedFloatParameters(*to, copyEntries, 3, *from, copyFlags);
  // The target still has the 0 it was created with, though the source holds 3.0 here.
  EXPECT_EQ(to->floats.Data()[0], 0.0f);
  EXPECT_EQ(to->floats.Data()[1], 4.0f);
  ParameterValueSetFree(from, allocator);
  ParameterValueSetFree(to, allocator);
}

}  // namespace
}  // namespace orrery::rig_runtime_record_tests
