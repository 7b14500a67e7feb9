/*
 * Allocates and releases the records that one running rig instance works with. A create function
 * makes the outer record first and then its parts, sized from the rig definition, the state graph
 * or the clip, while a local flag tracks whether the allocations so far succeeded. Once that flag
 * drops, the unfinished record goes to its own free function, which therefore has to accept partly
 * filled records. The free functions reach nested blocks through counts stored in the record, so
 * parts go before the arrays that point to them and the outer record goes last. The records do not
 * keep their allocator; the caller passes the same one to both.
 */
#include "animation/rig/RigRuntimeRecords.h"

#include <cstring>

namespace orrery {

namespace {

// Makes a single record as an array of one. Pointer members have to start out null, because a
// create function that fails midway hands the record to its free function with some of them never
// assigned.
template <class T>
T* NewRecord(RigAllocator& allocator, size_t alignment = alignof(T)) {
  return RigArrayCreate<T>(allocator, 1, alignment);
}

// A null result skips the initialisation and goes back to the caller, whose flag turns it into a
// failed create. The pose is one plain block, so the free functions release it with RigFree,
// unlike joint poses, which go through JointPoseFree.
HumanPose* HumanPoseCreate(RigAllocator& allocator) {
  HumanPose* pose = NewRecord<HumanPose>(allocator, 16);
  if (pose != nullptr) HumanPoseInit(*pose);
  return pose;
}

}  // namespace

// The alignment of 4 suits the record's floats and 32-bit integer. Adding a pointer or a SIMD
// member would call for a larger number here, since the literal overrides the default taken from
// the type.
RigInput* RigInputCreate(const RigDefinition&, RigAllocator& allocator) { return NewRecord<RigInput>(allocator, 4); }

// Leaves the graphMemory reference unfilled; that block comes from GraphMemoryCreate and has its
// own lifetime.
RigMemory* RigMemoryCreate(const RigDefinition&, RigAllocator& allocator) { return NewRecord<RigMemory>(allocator, 16); }

// Releases just the block itself. The graph memory a RigMemory refers to is not followed, so it
// needs its own GraphMemoryFree while the reference can still be read.
void RigBlockFree(void* block, RigAllocator& allocator) { RigFree(allocator, block); }

// Builds the joint poses and flag words from the rig's joint count and, for a rig with a human
// skeleton, three more joint poses sized by that skeleton instead. The graphWorkspace pointer is
// not filled here.
RigWorkspace* RigWorkspaceCreate(const RigDefinition& rig, RigAllocator& allocator) {
  RigWorkspace* workspace = NewRecord<RigWorkspace>(allocator, 16);
  if (workspace == nullptr) return nullptr;
  const uint32_t joints = rig.JointCount();
  bool ok = true;
  for (JointPose*& pose : workspace->poses) {
    // After the first failure the remaining pointers are set to null rather than skipped, so the
    // free function sees a definite value in all three places.
    pose = ok ? JointPoseCreate(joints, allocator) : nullptr;
    ok = ok && pose != nullptr;
  }
  // A rig without joints gets no flag array, and its null jointFlags does not count as a failure.
  // The poses above have no such exception: a null pose fails the create even for zero joints.
  if (ok && joints != 0) {
    workspace->jointFlags = RigArrayCreate<uint32_t>(allocator, joints, 4);
    ok = workspace->jointFlags != nullptr;
  }
  if (ok && rig.HumanJointCount() != 0) {
    for (JointPose*& pose : workspace->humanPoses) {
      pose = ok ? JointPoseCreate(rig.HumanJointCount(), allocator) : nullptr;
      ok = ok && pose != nullptr;
    }
  }
  if (!ok) {
    RigWorkspaceFree(workspace, allocator);
    return nullptr;
  }
  return workspace;
}

// Does not release graphWorkspace. Whoever attached one has to call GraphWorkspaceFree for it
// separately.
void RigWorkspaceFree(RigWorkspace* workspace, RigAllocator& allocator) {
  if (workspace == nullptr) return;
  for (int i = 2; i >= 0; --i) JointPoseFree(workspace->humanPoses[i], allocator);
  for (int i = 2; i >= 0; --i) JointPoseFree(workspace->poses[i], allocator);
  RigFree(allocator, workspace->jointFlags);
  allocator.Free(workspace);
}

// The skeleton pose is always made; the two human poses only when the rig's human skeleton has at
// least one joint, which is what IsHuman tests.
RigOutput* RigOutputCreate(const RigDefinition& rig, RigAllocator& allocator) {
  RigOutput* output = NewRecord<RigOutput>(allocator, 16);
  if (output == nullptr) return nullptr;
  output->skeletonPose = JointPoseCreate(rig.JointCount(), allocator);
  bool ok = output->skeletonPose != nullptr;
  if (ok && rig.IsHuman()) {
    for (HumanPose*& pose : output->humanPoses) {
      pose = ok ? HumanPoseCreate(allocator) : nullptr;
      ok = ok && pose != nullptr;
    }
  }
  if (!ok) {
    RigOutputFree(output, allocator);
    return nullptr;
  }
  return output;
}

void RigOutputFree(RigOutput* output, RigAllocator& allocator) {
  if (output == nullptr) return;
  for (int i = 1; i >= 0; --i) RigFree(allocator, output->humanPoses[i]);
  JointPoseFree(output->skeletonPose, allocator);
  allocator.Free(output);
}

// The alignment of 16 must stay in step with the alignas(16) on LayerMemory.
LayerMemory* LayerMemoryArrayCreate(uint32_t count, RigAllocator& allocator) {
  return RigArrayCreate<LayerMemory>(allocator, count, 16);
}

// Builds the memory in dependency order: the outer arrays, the graph-wide parameter values, then
// the parts of each layer and each state machine. Index s in stateMachines and index l in layers
// match the same indices in the graph constant.
GraphMemory* GraphMemoryCreate(const StateGraphConstant& graph, const RigDefinition& rig, RigAllocator& allocator) {
  GraphMemory* memory = NewRecord<GraphMemory>(allocator, 8);
  if (memory == nullptr) return nullptr;
  // The counts are stored before their arrays exist. That works because GraphMemoryFree tests the
  // array references before it loops up to these counts.
  memory->stateMachineCount = graph.stateMachines.count;
  memory->layerCount = graph.layers.count;
  bool ok = true;
  // Folds one allocation result into ok. A count of 0 accepts null, while the calls that pass 1
  // insist on a block. Once ok is false it stays false, so later calls cannot hide an earlier
  // failure.
  auto Need = [&](void* block, uint32_t count) { ok = ok && (count == 0 || block != nullptr); };
  if (memory->stateMachineCount != 0) {
    memory->stateMachines.Set(RigReferenceArrayCreate<StateMachineMemory>(allocator, memory->stateMachineCount));
    Need(memory->stateMachines.Get(), memory->stateMachineCount);
  }
  if (ok && memory->layerCount != 0) {
    memory->layers.Set(LayerMemoryArrayCreate(memory->layerCount, allocator));
    Need(memory->layers.Get(), 1);
    if (ok) memory->layerWeights.Set(RigArrayCreate<float>(allocator, memory->layerCount, 4));
    Need(memory->layerWeights.Get(), 1);
    if (ok) memory->layerMasks.Set(RigReferenceArrayCreate<JointMask>(allocator, memory->layerCount));
    Need(memory->layerMasks.Get(), 1);
  }
  const ParameterTable* table = graph.parameters.Get();
  if (ok) {
    // Called even when the graph has no parameter table, and a null result still fails the create,
    // so a finished GraphMemory has a value set in either case.
    memory->values.Set(ParameterValueSetCreate(table, allocator));
    Need(memory->values.Get(), 1);
  }
  // The ok test has to come first, because both value sets are dereferenced. Without default
  // values the set stays as ParameterValueSetCreate made it.
  if (ok && graph.defaultValues.Get() != nullptr) ParameterValueSetCopy(*graph.defaultValues, *memory->values);
  memory->parameterCount = table != nullptr ? table->descriptors.count : 0;
  if (ok && memory->parameterCount != 0) {
    memory->clipDrivenParameters.Set(RigArrayCreate<uint8_t>(allocator, memory->parameterCount, 1));
    Need(memory->clipDrivenParameters.Get(), 1);
  }
  for (uint32_t l = 0; ok && l < memory->layerCount; ++l) {
    LayerMemory& layer = memory->layers[l];
    layer.skeletonPose.Set(JointPoseCreate(rig.JointCount(), allocator));
    Need(layer.skeletonPose.Get(), 1);
    if (ok) layer.values.Set(ParameterValueSetCreate(table, allocator));
    Need(layer.values.Get(), 1);
    if (ok && memory->parameterCount != 0) {
      layer.parameterIndices.Set(RigArrayCreate<int32_t>(allocator, memory->parameterCount, 4));
      Need(layer.parameterIndices.Get(), 1);
    }
    // Every layer carries the graph-wide parameter count, so parameterIndices has room for one
    // index per parameter; with 0 parameters the reference stays unset.
    layer.parameterIndexCount = memory->parameterCount;
    if (ok && rig.IsHuman()) {
      layer.humanPose.Set(HumanPoseCreate(allocator));
      Need(layer.humanPose.Get(), 1);
    }
  }
  for (uint32_t s = 0; ok && s < memory->stateMachineCount; ++s) {
    StateMachineMemory* machine = StateMachineMemoryCreate(*graph.stateMachines.At(s), allocator);
    // Stored before it is checked, so the record already owns the machine if a later one fails and
    // GraphMemoryFree has to release it.
    memory->stateMachines.Get()[s].Set(machine);
    Need(machine, 1);
  }
  if (!ok) {
    GraphMemoryFree(memory, allocator);
    return nullptr;
  }
  return memory;
}

// Walks the layers and machines first, since their blocks can only be reached through the arrays
// freed further down. For layerMasks just the array of references is released, not the masks they
// point to.
void GraphMemoryFree(GraphMemory* memory, RigAllocator& allocator) {
  if (memory == nullptr) return;
  if (LayerMemory* layers = memory->layers.Get()) {
    for (uint32_t l = 0; l < memory->layerCount; ++l) {
      JointPoseFree(layers[l].skeletonPose.Get(), allocator);
      ParameterValueSetFree(layers[l].values.Get(), allocator);
      RigFree(allocator, layers[l].parameterIndices.Get());
      RigFree(allocator, layers[l].humanPose.Get());
    }
  }
  if (RigOffsetPtr<StateMachineMemory>* machines = memory->stateMachines.Get()) {
    for (uint32_t s = 0; s < memory->stateMachineCount; ++s) StateMachineMemoryFree(machines[s].Get(), allocator);
  }
  ParameterValueSetFree(memory->values.Get(), allocator);
  RigFree(allocator, memory->layerMasks.Get());
  RigFree(allocator, memory->layerWeights.Get());
  RigFree(allocator, memory->clipDrivenParameters.Get());
  RigFree(allocator, memory->layers.Get());
  RigFree(allocator, memory->stateMachines.Get());
  allocator.Free(memory);
}

// Makes room for m clips: pose pointers, five transform arrays and six word arrays, each with m
// elements. With m at 0 the bare record is a valid result.
ClipScratch* ClipScratchCreate(uint32_t m, const RigDefinition& rig, RigAllocator& allocator) {
  ClipScratch* scratch = NewRecord<ClipScratch>(allocator, 8);
  if (scratch == nullptr) return nullptr;
  bool ok = true;
  if (m != 0) {
    scratch->humanPoses = RigArrayCreate<HumanPose*>(allocator, m, 8);
    scratch->poses = RigArrayCreate<JointPose*>(allocator, m, 8);
    ok = scratch->humanPoses != nullptr && scratch->poses != nullptr;
    // Set only once both pointer arrays exist. If either is missing, m stays 0 and the loops in
    // ClipScratchFree touch no elements.
    if (ok) scratch->m = m;
    for (uint32_t i = 0; ok && i < m; ++i) {
      scratch->poses[i] = JointPoseCreate(rig.JointCount(), allocator);
      ok = scratch->poses[i] != nullptr;
      if (ok && rig.IsHuman()) {
        scratch->humanPoses[i] = HumanPoseCreate(allocator);
        ok = scratch->humanPoses[i] != nullptr;
      }
    }
    for (JointTransform*& array : scratch->transforms) {
      if (!ok) break;
      array = JointTransformArrayCreate(allocator, m);
      ok = array != nullptr;
    }
    for (uint32_t*& array : scratch->words) {
      if (!ok) break;
      array = RigArrayCreate<uint32_t>(allocator, m, 4);
      ok = array != nullptr;
    }
  }
  if (!ok) {
    ClipScratchFree(scratch, allocator);
    return nullptr;
  }
  return scratch;
}

void ClipScratchFree(ClipScratch* scratch, RigAllocator& allocator) {
  if (scratch == nullptr) return;
  if (scratch->poses != nullptr) {
    for (uint32_t i = 0; i < scratch->m; ++i) JointPoseFree(scratch->poses[i], allocator);
  }
  if (scratch->humanPoses != nullptr) {
    for (uint32_t i = 0; i < scratch->m; ++i) RigFree(allocator, scratch->humanPoses[i]);
  }
  for (JointTransform* array : scratch->transforms) RigFree(allocator, array);
  for (uint32_t* array : scratch->words) RigFree(allocator, array);
  RigFree(allocator, scratch->poses);
  RigFree(allocator, scratch->humanPoses);
  allocator.Free(scratch);
}

// Sizes the per-layer slot arrays of the graph workspace and of both binding sets, so a slot
// number means the same clip in all of them. States with 3, 0 and 4 clips in the layer's motion
// set give 7; a state with no table for that set adds nothing.
uint32_t LayerClipSlotCount(const StateGraphConstant& graph, uint32_t layer) {
  if (graph.stateMachines.count == 0 || layer >= graph.layers.count) return 0;
  const LayerConstant* constant = graph.layers.At(layer);
  if (constant == nullptr || constant->stateMachineIndex >= graph.stateMachines.count) return 0;
  const StateMachineConstant& machine = *graph.stateMachines.At(constant->stateMachineIndex);
  uint64_t total = 0;
  for (uint32_t s = 0; s < machine.states.count; ++s) {
    const StateConstant* state = machine.states.At(s);
    if (state != nullptr && constant->motionSetIndex < state->clipTables.count) {
      total += state->clipTables[constant->motionSetIndex].clipIds.count;
    }
  }
  // The 64-bit sum is clamped rather than truncated: a total of 4294967296 would otherwise become
  // 0 and look like a layer without clips.
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

GraphWorkspace* GraphWorkspaceCreate(const StateGraphConstant& graph, const RigDefinition& rig,
                                     RigAllocator& allocator) {
  GraphWorkspace* workspace = NewRecord<GraphWorkspace>(allocator, 8);
  if (workspace == nullptr) return nullptr;
  // One capacity sizes the blend and transition workspaces of every machine as well as the clip
  // scratch, so they all hold the same number of clips.
  const uint32_t m = StateGraphClipCapacity(graph);
  workspace->stateMachineCount = graph.stateMachines.count;
  workspace->layerCount = graph.layers.count;
  bool ok = true;
  if (workspace->stateMachineCount != 0) {
    workspace->blend = RigArrayCreate<BlendWorkspace*>(allocator, workspace->stateMachineCount, 8);
    workspace->transitions = RigArrayCreate<TransitionWorkspace*>(allocator, workspace->stateMachineCount, 8);
    ok = workspace->blend != nullptr && workspace->transitions != nullptr;
    for (uint32_t s = 0; ok && s < workspace->stateMachineCount; ++s) {
      const StateMachineConstant& machine = *graph.stateMachines.At(s);
      workspace->blend[s] = BlendWorkspaceCreate(machine, m, allocator);
      workspace->transitions[s] = TransitionWorkspaceCreate(machine, m, allocator);
      // Both results are stored before this test, so when only one of the pair was made,
      // GraphWorkspaceFree still finds and releases it.
      ok = workspace->blend[s] != nullptr && workspace->transitions[s] != nullptr;
    }
  }
  if (ok) {
    workspace->clipValues = ParameterValueSetCreate(graph.parameters.Get(), allocator);
    ok = workspace->clipValues != nullptr;
  }
  const uint32_t parameters = graph.parameters.Get() != nullptr ? graph.parameters->descriptors.count : 0;
  if (ok && parameters != 0) {
    workspace->parameterWeights = RigArrayCreate<float>(allocator, parameters, 4);
    ok = workspace->parameterWeights != nullptr;
  }
  if (ok && workspace->layerCount != 0) {
    workspace->layerClipOutputs = RigArrayCreate<void**>(allocator, workspace->layerCount, 8);
    workspace->layerClipSlotCounts = RigArrayCreate<uint32_t>(allocator, workspace->layerCount, 4);
    ok = workspace->layerClipOutputs != nullptr && workspace->layerClipSlotCounts != nullptr;
    for (uint32_t l = 0; ok && l < workspace->layerCount; ++l) {
      const uint32_t slots = LayerClipSlotCount(graph, l);
      // Recorded before the zero test, so a layer without clips has an explicit count of 0 beside
      // its missing slot array.
      workspace->layerClipSlotCounts[l] = slots;
      if (slots == 0) continue;
      workspace->layerClipOutputs[l] = RigArrayCreate<void*>(allocator, slots, 8);
      ok = workspace->layerClipOutputs[l] != nullptr;
    }
  }
  if (ok) {
    workspace->scratch = ClipScratchCreate(m, rig, allocator);
    ok = workspace->scratch != nullptr;
  }
  if (!ok) {
    GraphWorkspaceFree(workspace, allocator);
    return nullptr;
  }
  return workspace;
}

// Frees the slot arrays but not what their slots point to; clip outputs are released through
// ClipOutputFree.
void GraphWorkspaceFree(GraphWorkspace* workspace, RigAllocator& allocator) {
  if (workspace == nullptr) return;
  if (workspace->layerClipOutputs != nullptr) {
    for (uint32_t l = 0; l < workspace->layerCount; ++l) RigFree(allocator, workspace->layerClipOutputs[l]);
  }
  for (uint32_t s = 0; s < workspace->stateMachineCount; ++s) {
    // The two arrays are tested separately because one may have been allocated and the other not,
    // while stateMachineCount is already set.
    if (workspace->transitions != nullptr) TransitionWorkspaceFree(workspace->transitions[s], allocator);
    if (workspace->blend != nullptr) BlendWorkspaceFree(workspace->blend[s], allocator);
  }
  ClipScratchFree(workspace->scratch, allocator);
  RigFree(allocator, workspace->layerClipOutputs);
  RigFree(allocator, workspace->layerClipSlotCounts);
  RigFree(allocator, workspace->blend);
  RigFree(allocator, workspace->transitions);
  ParameterValueSetFree(workspace->clipValues, allocator);
  RigFree(allocator, workspace->parameterWeights);
  allocator.Free(workspace);
}

namespace {

// Shared by the source and the memory set, which differ only in the size of an entry. With 8-byte
// pointers, 4 slots take 96 bytes of ClipSourceEntry or 32 bytes of ClipMemory pointers.
ClipBindingSet* BindingSetCreate(const StateGraphConstant& graph, size_t entryBytes, RigAllocator& allocator) {
  ClipBindingSet* set = NewRecord<ClipBindingSet>(allocator, 8);
  if (set == nullptr) return nullptr;
  const uint32_t layers = graph.layers.count;
  bool ok = true;
  if (layers != 0) {
    set->layers = RigArrayCreate<void*>(allocator, layers, 8);
    set->slotCounts = RigArrayCreate<uint32_t>(allocator, layers, 4);
    ok = set->layers != nullptr && set->slotCounts != nullptr;
    if (ok) set->layerCount = layers;
    for (uint32_t l = 0; ok && l < layers; ++l) {
      const uint32_t slots = LayerClipSlotCount(graph, l);
      set->slotCounts[l] = slots;
      if (slots == 0) continue;
      void* block = RigAllocate(allocator, uint64_t{slots} * entryBytes, slots, 8);
      // Zeroed entries read as null pointers, so a slot counts as empty until something is bound
      // to it.
      if (block != nullptr) std::memset(block, 0, size_t{slots} * entryBytes);
      set->layers[l] = block;
      ok = block != nullptr;
    }
  }
  if (!ok) {
    ClipBindingSetFree(set, allocator);
    return nullptr;
  }
  return set;
}

}  // namespace

ClipBindingSet* ClipSourceSetCreate(const StateGraphConstant& graph, RigAllocator& allocator) {
  return BindingSetCreate(graph, sizeof(ClipSourceEntry), allocator);
}

ClipBindingSet* ClipMemorySetCreate(const StateGraphConstant& graph, RigAllocator& allocator) {
  return BindingSetCreate(graph, sizeof(ClipMemory*), allocator);
}

// Releases the slot blocks only. Clip memories bound in a memory set must be freed with
// ClipMemoryFree beforehand, while their pointers can still be read.
void ClipBindingSetFree(ClipBindingSet* set, RigAllocator& allocator) {
  if (set == nullptr) return;
  if (set->layers != nullptr) {
    for (uint32_t l = 0; l < set->layerCount; ++l) RigFree(allocator, set->layers[l]);
  }
  RigFree(allocator, set->layers);
  RigFree(allocator, set->slotCounts);
  allocator.Free(set);
}

ClipOutput* ClipOutputCreate(const RigClipCurves& clip, RigAllocator& allocator, bool human) {
  ClipOutput* output = NewRecord<ClipOutput>(allocator, 16);
  if (output == nullptr) return nullptr;
  output->values = ClipSampledValuesCreate(clip, allocator);
  bool ok = output->values != nullptr;
  if (ok && human) {
    output->humanPose = HumanPoseCreate(allocator);
    ok = output->humanPose != nullptr;
  }
  if (!ok) {
    ClipOutputFree(output, allocator);
    return nullptr;
  }
  return output;
}

void ClipOutputFree(ClipOutput* output, RigAllocator& allocator) {
  if (output == nullptr) return;
  RigFree(allocator, output->humanPose);
  ClipSampledValuesFree(output->values, allocator);
  allocator.Free(output);
}

// The two optional parts are independent: the joint pose depends on rig being non-null, the human
// pose on the human argument alone, without consulting the rig.
ClipMemory* ClipMemoryCreate(const RigClipCurves& clip, bool human, const RigDefinition* rig,
                             RigAllocator& allocator) {
  ClipMemory* memory = NewRecord<ClipMemory>(allocator, 8);
  if (memory == nullptr) return nullptr;
  memory->cache = ClipSampleCacheCreate(clip, allocator);
  bool ok = memory->cache != nullptr;
  if (ok && rig != nullptr) {
    memory->pose = JointPoseCreate(rig->JointCount(), allocator);
    ok = memory->pose != nullptr;
  }
  if (ok && human) {
    memory->humanPose = HumanPoseCreate(allocator);
    ok = memory->humanPose != nullptr;
  }
  if (!ok) {
    ClipMemoryFree(memory, allocator);
    return nullptr;
  }
  return memory;
}

void ClipMemoryFree(ClipMemory* memory, RigAllocator& allocator) {
  if (memory == nullptr) return;
  RigFree(allocator, memory->humanPose);
  JointPoseFree(memory->pose, allocator);
  ClipSampleCacheFree(memory->cache, allocator);
  allocator.Free(memory);
}

// Changes only the mask bit and only for listed joints; others keep what they had. If a joint is
// listed twice, the later entry wins. With 8 joints, entries (2, 0.5), (5, 0) and (9, 1) set the
// bit of joint 2, clear that of joint 5 and skip joint 9.
void SetJointMaskBits(uint32_t* flags, uint32_t jointCount, const JointMask& mask) {
  const JointMaskEntry* entries = mask.entries.Get();
  if (entries == nullptr) return;
  for (uint32_t i = 0; i < mask.count; ++i) {
    const int32_t joint = entries[i].joint;
    if (joint < 0 || static_cast<uint32_t>(joint) >= jointCount) continue;
    if (entries[i].weight > 0.0f) {
      flags[joint] |= joint_flags::kInMask;
    } else {
      flags[joint] &= ~joint_flags::kInMask;
    }
  }
}

// Flags run parallel to the entries, not to the floats, so both arrays need at least count
// elements. A flagged entry 0 whose fourth word is 2 copies source float 2 to destination float 2.
// The entry's other words are not examined, so flag only entries that describe floats.
void CopyFlaggedFloatParameters(ParameterValueSet& destination, const int32_t (*entries)[4], uint32_t count,
                                const ParameterValueSet& source, const uint8_t* flags) {
  float* to = destination.floats.Data();
  const float* from = source.floats.Data();
  if (to == nullptr || from == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (flags[i] == 0) continue;
    const int32_t index = entries[i][3];
    // The index is checked against both sets because their float counts may differ; an entry that
    // fits only one of them is skipped.
    if (index < 0 || static_cast<uint32_t>(index) >= destination.floats.count ||
        static_cast<uint32_t>(index) >= source.floats.count) {
      continue;
    }
    to[index] = from[index];
  }
}

}  // namespace orrery
