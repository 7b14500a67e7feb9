/*
 * Creates, evaluates and frees one animated instance of a rig. A frame first updates the state
 * machines, whose transitions tell which clips to blend; the layers are then evaluated in order
 * and merged into the output pose, with the root motion gathered alongside. The root is moved
 * next, and a human rig goes on to have its human pose solved, its limb goals applied and the
 * result written onto the skeleton joints. The steps hand data to each other through the
 * instance's workspace, memory and output, so their order matters. Separate instances can be
 * stepped in parallel through the job queue.
 */
#include "animation/rig/RigEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "animation/rig/ClipEvaluation.h"
#include "animation/rig/HumanIk.h"
#include "animation/rig/HumanRetarget.h"
#include "animation/rig/HumanValidation.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"
#include "animation/rig/PoseOperations.h"
#include "core/threads/JobQueue.h"

namespace orrery {

using namespace joint_math;

namespace {

float Length3(const SimdFloat4& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Null unless the definition is human and has the record. The steps below test this result to
// choose between the human and the generic path.
const HumanDescription* HumanOf(const RigInstance& instance) {
  return instance.definition->IsHuman() ? instance.definition->human.Get() : nullptr;
}

// A layer's source slots hold the entries themselves, so the result points into the array. Null is
// returned for a missing set or a layer or slot out of range, including a negative slot.
ClipSourceEntry* SourceEntry(const RigInstance& instance, uint32_t layer, int32_t slot) {
  const ClipBindingSet* set = instance.clipSources;
  if (set == nullptr || layer >= set->layerCount || slot < 0 || static_cast<uint32_t>(slot) >= set->slotCounts[layer])
    return nullptr;
  return static_cast<ClipSourceEntry*>(set->layers[layer]) + slot;
}
// Unlike the source slots, memory slots hold pointers, so a slot within range can still yield null
// when no clip was bound to it.
ClipMemory* MemoryEntry(const RigInstance& instance, uint32_t layer, int32_t slot) {
  const ClipBindingSet* set = instance.clipMemories;
  if (set == nullptr || layer >= set->layerCount || slot < 0 || static_cast<uint32_t>(slot) >= set->slotCounts[layer])
    return nullptr;
  return static_cast<ClipMemory**>(set->layers[layer])[slot];
}
ClipOutput* OutputEntry(const RigInstance& instance, uint32_t layer, int32_t slot) {
  const GraphWorkspace* gw = instance.graphWorkspace;
  if (gw == nullptr || layer >= gw->layerCount || slot < 0 ||
      static_cast<uint32_t>(slot) >= gw->layerClipSlotCounts[layer] || gw->layerClipOutputs[layer] == nullptr)
    return nullptr;
  return static_cast<ClipOutput*>(gw->layerClipOutputs[layer][slot]);
}

HumanPoseMask LayerHumanMask(const LayerConstant& layer) { return HumanPoseMask{{layer.humanMask[0], layer.humanMask[1]}}; }

// The speed (distance, angle) per second of the move from a to b.
void MoveSpeed(const JointTransform& from, const JointTransform& to, float dt, float& linear, float& angular) {
  // Callers rule out dt = 0 first. The turn is measured as the length of the angle vector; a move
  // of 0.5 in a dt of 0.1 gives a linear speed of 5.
  const JointTransform m = RelativeTransform(to, from);
  linear = Length3(m.translation) / dt;
  angular = Length3(RotationToAngles(m.rotation)) / dt;
}

// Index of the reserved-value curve in a clip's value table, -1 when none.
int32_t ReservedCurve(const ClipRigCurveData& curves) {
  const ParameterTable* table = curves.valueTable.Get();
  // Two steps: the name id finds a table entry, and that entry's own index is returned. The caller
  // uses it to pick from the sampled floats, so it is not the entry's position in the table.
  const int32_t entry = FindParameterIndex(table, RigNameId(kRigNameReservedCurve));
  if (entry < 0) return -1;
  return table->descriptors[static_cast<uint32_t>(entry)].index;
}

// The graph's float parameters that a clip's parameter curves drive.
void MarkClipDrivenParameters(const StateGraphConstant& graph, const RigClipSource& source, GraphMemory& memory) {
  // The clip's list indexes the clip's table, while the flags follow the graph's table, so the
  // parameters are matched by id. Entries that are out of range, unknown to the graph or not
  // floats leave the flags alone.
  const ParameterTable* graphTable = graph.parameters.Get();
  const ParameterTable* clipTable = source.curves->valueTable.Get();
  uint8_t* driven = memory.clipDrivenParameters.Get();
  const uint32_t* list = source.settings->parameterCurves.Data();
  if (graphTable == nullptr || clipTable == nullptr || driven == nullptr || list == nullptr) return;
  for (uint32_t i = 0; i < source.settings->parameterCurves.count; ++i) {
    if (list[i] >= clipTable->descriptors.count) continue;
    const ParameterEntry& entry = clipTable->descriptors[list[i]];
    const int32_t d = FindParameterIndex(graphTable, static_cast<uint32_t>(entry.id));
    if (d >= 0 && static_cast<uint32_t>(d) < memory.parameterCount &&
        graphTable->descriptors[static_cast<uint32_t>(d)].valueType == kParameterFloat)
      driven[d] = 1;
  }
}

// The reference an additive layer's clip is taken relative to: the clip
// at its start (target at its end), into the clip memory's poses. The
// instance's own workspace serves as scratch.
void MakeClipReference(RigInstance& instance, const ClipRigSettings& clip, ClipMemory& memory, ClipOutput& output) {
  // Runs the same evaluation as a layer does, but with a default blend input, and keeps the result
  // in the clip memory. RigEvaluateLayer later takes the additive clip relative to it. It needs
  // the clip output and the workspace to exist already.
  const RigDefinition& rig = *instance.definition;
  RigWorkspace& ws = *instance.workspace;
  ClipBlendInput in;
  const bool human = HumanOf(instance) != nullptr && output.humanPose != nullptr && memory.humanPose != nullptr;
  if (human) {
    EvaluateHumanClip(clip, in, output, memory);
    *memory.humanPose = *output.humanPose;
  } else {
    EvaluateGenericClip(clip, in, output, memory);
    SampleGenericClipCurves(clip, in, output, memory);
  }
  const JointPose* defaults = rig.defaultPose.Get();
  if (memory.pose == nullptr || defaults == nullptr || ws.jointFlags == nullptr) return;
  const uint32_t joints = std::min(rig.JointCount(), ws.poses[0]->count);
  // Bound marks from a clip handled earlier must not be taken for this one's.
  for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] &= ~joint_flags::kBoundChannels;
  // Starting from the default pose gives joints that the clip leaves alone a defined reference.
  JointPoseCopy(*defaults, *memory.pose);
  ApplyClipToPose(rig, *memory.pose, *ws.poses[0], ws.jointFlags, ws.poses[1], ws.poses[2], clip, output,
                  *memory.cache);
  // The flags were borrowed as scratch during set-up, so they are handed back cleared.
  for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

RigInstance* RigInstanceCreate(const RigDefinition& definition, const StateGraphConstant* graph,
                               const RigClipSource* const* clips, RigAllocator& allocator) {
  // A definition the loader should have refused is never evaluated.
  if (!ValidateRigDefinition(definition, "").empty()) return nullptr;
  // Builds the parts in order of dependence and stops at the first one that cannot be had.
  // Definition, graph and clip data are referenced and not copied, so they must outlive the
  // instance. A null graph gives an instance without state machines or layers.
  RigInstance* instance = RigArrayCreate<RigInstance>(allocator, 1, 8);
  if (instance == nullptr) return nullptr;
  instance->definition = &definition;
  instance->graph = graph;
  const bool human = definition.IsHuman();
  bool ok = true;
  // Latches failure: once a part is null, ok stays false, later parts are not attempted, and the
  // single exit at the end cleans up.
  auto Need = [&ok](const void* p) { ok = ok && p != nullptr; };
  instance->input = RigInputCreate(definition, allocator);
  Need(instance->input);
  if (ok) instance->output = RigOutputCreate(definition, allocator);
  Need(instance->output);
  if (ok) instance->memory = RigMemoryCreate(definition, allocator);
  Need(instance->memory);
  if (ok) instance->workspace = RigWorkspaceCreate(definition, allocator);
  Need(instance->workspace);
  if (ok && graph != nullptr) {
    instance->graphMemory = GraphMemoryCreate(*graph, definition, allocator);
    Need(instance->graphMemory);
    if (ok) instance->graphWorkspace = GraphWorkspaceCreate(*graph, definition, allocator);
    Need(instance->graphWorkspace);
    if (ok) instance->clipSources = ClipSourceSetCreate(*graph, allocator);
    Need(instance->clipSources);
    if (ok) instance->clipMemories = ClipMemorySetCreate(*graph, allocator);
    Need(instance->clipMemories);
    if (ok) {
      // Memory and workspace receive links to parts that the instance also holds directly;
      // RigInstanceFree releases those parts through the instance.
      instance->memory->graphMemory.Set(instance->graphMemory);
      instance->workspace->graphWorkspace = instance->graphWorkspace;
    }
    const RigSkeleton* skeleton = definition.skeleton.Get();
    for (uint32_t l = 0; ok && l < graph->layers.count; ++l) {
      instance->graphMemory->layerWeights.Get()[l] = 1.0f;
      const LayerConstant* layer = graph->layers.At(l);
      const StoredJointMask* stored = layer != nullptr ? layer->jointMask.Get() : nullptr;
      if (stored != nullptr && stored->entries.count != 0 && skeleton != nullptr) {
        // Joint masks name joints by id; ids this skeleton lacks are left out.
        static_assert(sizeof(StoredJointMaskEntry) == sizeof(JointMaskEntry));
        // The copy is made to get an array large enough for all entries, and is then refilled from
        // the stored mask with joint indices in place of ids. Of five entries with two unknown
        // ids, three are kept at the front and count becomes 3.
        JointMask* mask = JointMaskCopy(stored->entries.count,
                                        reinterpret_cast<const JointMaskEntry*>(stored->entries.Data()), allocator);
        Need(mask);
        if (ok) {
          uint32_t kept = 0;
          for (uint32_t e = 0; e < stored->entries.count; ++e) {
            // A linear search per entry is acceptable here since it happens once, at creation;
            // evaluation then works on indices.
            const int32_t joint = FindJointById(*skeleton, stored->entries[e].jointId);
            if (joint < 0) continue;
            mask->entries.Get()[kept++] = JointMaskEntry{joint, stored->entries[e].weight};
          }
          mask->count = kept;
          instance->graphMemory->layerMasks.Get()[l].Set(mask);
        }
      }
      const uint32_t slots = instance->clipSources->slotCounts[l];
      for (uint32_t s = 0; ok && s < slots; ++s) {
        const RigClipSource* source = clips != nullptr && clips[l] != nullptr ? &clips[l][s] : nullptr;
        // A slot without curves or settings is passed over and stays unbound. RigEvaluateLayer
        // skips such a slot as well, so a partly filled clip table is allowed.
        if (source == nullptr || source->curves == nullptr || source->settings == nullptr) continue;
        ClipSourceEntry& entry = static_cast<ClipSourceEntry*>(instance->clipSources->layers[l])[s];
        entry.clip = source->curves;
        entry.settings = source->settings;
        ClipMemory* memory = ClipMemoryCreate(*source->curves, human, &definition, allocator);
        Need(memory);
        if (!ok) break;
        // Stored as soon as it is known to exist, so that RigInstanceFree finds it if a later
        // allocation fails.
        static_cast<ClipMemory**>(instance->clipMemories->layers[l])[s] = memory;
        // Cut to the smaller of the two counts to stay within both arrays. A pair is two 32-bit
        // words, so 10 pairs copy 80 bytes; pairs beyond the source's keep the values they were
        // created with.
        const uint32_t pairs = std::min(source->bindingCount, memory->cache->curveBindingCount);
        if (source->bindings != nullptr && pairs != 0)
          std::memcpy(memory->cache->curveBindings, source->bindings, size_t{pairs} * 2 * sizeof(int32_t));
        ClipOutput* output = ClipOutputCreate(*source->curves, allocator, human);
        Need(output);
        if (ok) instance->graphWorkspace->layerClipOutputs[l][s] = output;
        if (ok) MarkClipDrivenParameters(*graph, *source, *instance->graphMemory);
        // Override layers use the clip pose directly, so the reference is worked out for the other
        // blend modes alone. This has to come after the output is stored and the bindings are
        // copied, since it evaluates the clip.
        if (ok && layer != nullptr && layer->blendMode != kLayerOverride)
          MakeClipReference(*instance, *source->settings, *memory, *output);
      }
    }
  }
  // Single exit for failures: whatever was built up to this point is released, and the caller sees
  // null.
  if (!ok) {
    RigInstanceFree(instance, allocator);
    return nullptr;
  }
  return instance;
}

void RigInstanceFree(RigInstance* instance, RigAllocator& allocator) {
  if (instance == nullptr) return;
  // Contents go before their containers: clip outputs, clip memories and joint masks are reached
  // through the workspace, the sets and the graph memory, which are released afterwards. The null
  // checks let it take an instance that RigInstanceCreate left half built.
  GraphWorkspace* gw = instance->graphWorkspace;
  for (uint32_t l = 0; gw != nullptr && l < gw->layerCount; ++l) {
    for (uint32_t s = 0; gw->layerClipOutputs != nullptr && gw->layerClipOutputs[l] != nullptr &&
                         s < gw->layerClipSlotCounts[l];
         ++s)
      ClipOutputFree(static_cast<ClipOutput*>(gw->layerClipOutputs[l][s]), allocator);
  }
  if (ClipBindingSet* set = instance->clipMemories) {
    for (uint32_t l = 0; l < set->layerCount; ++l)
      for (uint32_t s = 0; set->layers[l] != nullptr && s < set->slotCounts[l]; ++s)
        ClipMemoryFree(static_cast<ClipMemory**>(set->layers[l])[s], allocator);
  }
  if (GraphMemory* gm = instance->graphMemory) {
    for (uint32_t l = 0; gm->layerMasks.Get() != nullptr && l < gm->layerCount; ++l)
      JointMaskFree(gm->layerMasks.Get()[l].Get(), allocator);
  }
  ClipBindingSetFree(instance->clipMemories, allocator);
  ClipBindingSetFree(instance->clipSources, allocator);
  GraphWorkspaceFree(gw, allocator);
  GraphMemoryFree(instance->graphMemory, allocator);
  RigWorkspaceFree(instance->workspace, allocator);
  RigBlockFree(instance->memory, allocator);
  RigOutputFree(instance->output, allocator);
  RigBlockFree(instance->input, allocator);
  allocator.Free(instance);
}

// ---------------------------------------------------------------------------
// State machines

void RigUpdateStateMachines(RigInstance& instance) {
  const StateGraphConstant* graph = instance.graph;
  if (graph == nullptr || instance.graphMemory == nullptr || instance.graphWorkspace == nullptr) return;
  RigWorkspace& ws = *instance.workspace;
  GraphMemory& gm = *instance.graphMemory;
  GraphWorkspace& gw = *instance.graphWorkspace;
  // Cleared here and then gathered over all machines, so one transition half that asks for the
  // limb pass is enough for RigSolveHumanPose to run it.
  ws.limbPass = 0;
  // The smallest of the three counts, so the constant, the memory and the workspace of a machine
  // are all present for the index.
  const uint32_t machines = std::min({graph->stateMachines.count, gm.stateMachineCount, gw.stateMachineCount});
  for (uint32_t i = 0; i < machines; ++i) {
    StateMachineInput in;
    in.deltaTime = instance.input->deltaTime;
    in.values = gm.values.Get();
    // An outside time applies to the first state machine; the others keep running on the delta
    // time.
    in.timeGiven = i == 0 ? instance.input->timeOverride : 0;
    in.givenTime = i == 0 ? instance.input->overrideTime : 0.0f;
    StateMachineMemory& memory = *gm.StateMachine(i);
    // Set anew before each update, so the machine's memory points at this graph's parameter table.
    memory.parameters.Set(graph->parameters.Get());
    StateMachineLayerUpdate(*graph->stateMachines.At(i), in, *gw.transitions[i], memory, *gw.blend[i]);
    ws.limbPass |= static_cast<uint8_t>((gw.transitions[i]->halves[0].limbPass | gw.transitions[i]->halves[1].limbPass) != 0);
  }
}

// ---------------------------------------------------------------------------
// One layer

void RigEvaluateLayer(uint32_t layerIndex, RigInstance& instance, LayerMemory& result) {
  // Evaluates one layer into result, whose skeleton pose must be set. Each contributing clip, and
  // possibly a saved pose, takes one entry n of the scratch arrays with its pose, transforms,
  // weight and value; the entries are then blended. It also leaves the clip-driven parameters in
  // the graph workspace, for RigEvaluateLayers to merge.
  const RigDefinition& rig = *instance.definition;
  const StateGraphConstant& graph = *instance.graph;
  const LayerConstant* layer = graph.layers.At(layerIndex);
  GraphMemory& gm = *instance.graphMemory;
  GraphWorkspace& gw = *instance.graphWorkspace;
  RigWorkspace& ws = *instance.workspace;
  ClipScratch& scratch = *gw.scratch;
  JointPose& pose = *result.skeletonPose.Get();
  HumanPose* humanPose = result.humanPose.Get();
  const JointPose* defaults = rig.defaultPose.Get();
  const bool human = HumanOf(instance) != nullptr && humanPose != nullptr;
  const uint32_t joints = std::min(rig.JointCount(), ws.poses[0]->count);
  const float dt = instance.input->deltaTime;
  // What a layer without contributions shows: the default pose, a fresh human pose, identity
  // transforms and value 0. The caller can then merge it like any other result.
  auto Clear = [&]() {
    if (defaults != nullptr) JointPoseCopy(*defaults, pose);
    if (humanPose != nullptr) HumanPoseInit(*humanPose);
    for (JointTransform& t : result.transforms) t = JointTransform();
    result.value = 0.0f;
  };
  if (layer == nullptr || layer->stateMachineIndex >= gw.stateMachineCount ||
      layer->stateMachineIndex >= gm.stateMachineCount) {
    Clear();
    return;
  }
  const uint32_t machineIndex = layer->stateMachineIndex, motionSet = layer->motionSetIndex;
  const StateMachineConstant& machineConstant = *graph.stateMachines.At(machineIndex);
  const StateMachineMemory& machine = *gm.StateMachine(machineIndex);
  const TransitionWorkspace& transition = *gw.transitions[machineIndex];
  const bool inTransition = machine.inTransition != 0;
  const float crossFade = inTransition ? transition.crossFade : 0.0f;
  const bool additive = layer->blendMode != kLayerOverride;

  uint32_t n = 0;
  // The scratch word arrays are reused as float storage, one for the weights and one for the
  // values.
  float* weights = reinterpret_cast<float*>(scratch.words[1]);
  float* values = reinterpret_cast<float*>(scratch.words[0]);
  const JointPose* poses[64];
  const HumanPose* humans[64];
  const ParameterTable* parameterTables[64];
  const ParameterValueSet* parameterSets[64];
  const ClipRigSettings* parameterClips[64];
  const ParameterTable* graphTable = graph.parameters.Get();
  // The local pointer arrays hold 64 entries, so a larger scratch capacity is cut to that and
  // further clips are left out.
  const uint32_t capacity = std::min<uint32_t>(scratch.m, 64);
  LayerMemory& saved = gm.layers.Get()[layerIndex];

  // A transition that interrupted another blends out what that one showed.
  if (inTransition && machine.interrupted != 0 && saved.skeletonPose.Get() != nullptr && n < capacity) {
    JointPoseCopy(*saved.skeletonPose, *scratch.poses[n]);
    if (human && scratch.humanPoses[n] != nullptr && saved.humanPose.Get() != nullptr) {
      *scratch.humanPoses[n] = *saved.humanPose;
    }
    // A frozen pose does not travel, so its root motion is the identity while the other four
    // transforms come from the saved layer.
    scratch.transforms[0][n] = JointTransform();
    scratch.transforms[1][n] = saved.transforms[1];
    scratch.transforms[2][n] = saved.transforms[2];
    scratch.transforms[3][n] = saved.transforms[3];
    scratch.transforms[4][n] = saved.transforms[4];
    // The saved pose takes the share of the outgoing side: at a cross-fade of 0.25 it weighs 0.75
    // and the incoming clips share 0.25.
    weights[n] = 1.0f - crossFade;
    values[n] = saved.value;
    parameterTables[n] = graphTable;
    parameterSets[n] = saved.values.Get();
    parameterClips[n] = nullptr;
    ++n;
  }
  // The saved entry stands in for the first transition half, which the loop then skips; using both
  // would count the outgoing side twice.
  const bool fromSaved = n != 0;

  for (int half = 0; half < 2; ++half) {
    if (half == 1 && !inTransition) break;
    if (half == 0 && fromSaved) continue;
    const TransitionHalf& h = transition.halves[half];
    if (h.clipLists == nullptr || motionSet >= h.listCount) continue;
    const ClipList& list = h.clipLists[motionSet];
    // Without a transition crossFade is 0, so the first half gets the full share and the second is
    // not visited.
    const float share = half == 0 ? 1.0f - crossFade : crossFade;
    for (uint32_t c = 0; c < list.count && n < capacity; ++c) {
      const int32_t slot = list.slots[c];
      ClipSourceEntry* source = SourceEntry(instance, layerIndex, slot);
      ClipMemory* memory = MemoryEntry(instance, layerIndex, slot);
      ClipOutput* output = OutputEntry(instance, layerIndex, slot);
      if (source == nullptr || source->settings == nullptr || memory == nullptr || output == nullptr) continue;
      const ClipRigSettings& clip = *source->settings;
      ClipBlendInput in;
      in.time = h.time;
      in.previousTime = h.previousTime;
      // The target is limited to the six values 0 to 5 before it reaches the clip evaluation.
      in.targetIndex = std::clamp(instance.input->targetIndex, 0, 5);
      in.targetTime = instance.input->targetTime;
      in.reverse = list.reverse[c];
      if (human) {
        EvaluateHumanClip(clip, in, *output, *memory);
      } else {
        EvaluateGenericClip(clip, in, *output, *memory);
        SampleGenericClipCurves(clip, in, *output, *memory);
      }
      // Cleared per clip, so that channels bound by the previous clip do not count for this one.
      for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] &= ~joint_flags::kBoundChannels;
      JointPose& clipPose = *scratch.poses[n];
      // The scratch pose still holds an earlier use, so it is reset to the defaults before the
      // clip writes its joints.
      if (defaults != nullptr) JointPoseCopy(*defaults, clipPose);
      ApplyClipToPose(rig, clipPose, *ws.poses[0], ws.jointFlags, ws.poses[1], ws.poses[2], clip, *output,
                      *memory->cache);
      if (additive) {
        // The reference pose made at creation is preferred; without one the clip is taken relative
        // to the default pose.
        const JointPose* reference = memory->pose != nullptr ? memory->pose : defaults;
        if (reference != nullptr) PoseRelative(clipPose, clipPose, *reference);
      }
      // The clip's weight within its blend times the share of its half: 0.5 in a half with share
      // 0.75 gives 0.375.
      weights[n] = list.weights[c] * share;
      const int32_t reserved = ReservedCurve(*source->clip);
      const ParameterValueSet* sampled = output->values != nullptr ? output->values->values : nullptr;
      if (reserved >= 0 && sampled != nullptr && static_cast<uint32_t>(reserved) < sampled->floats.count) {
        values[n] = sampled->floats.Data()[reserved];
      } else {
        // Without a reserved curve the value is a plain switch: 1 when the clip has its height
        // baked and the rig is human or has a root joint, else 0.
        values[n] = ((human || rig.rootJoint != -1) && clip.flags[clip_flag::kHeightBaked] != 0) ? 1.0f : 0.0f;
      }
      parameterTables[n] = source->clip->valueTable.Get();
      parameterSets[n] = sampled;
      parameterClips[n] = &clip;
      scratch.transforms[0][n] = output->transforms[0];
      if (human) {
        *scratch.humanPoses[n] = *output->humanPose;
        if (additive) {
          alignas(16) HumanPose rest;
          HumanPoseInit(rest);
          // The human counterpart of PoseRelative above. A fresh human pose serves as the
          // reference when the clip memory holds none.
          HumanPoseSubtract(*scratch.humanPoses[n], *output->humanPose,
                            memory->humanPose != nullptr ? *memory->humanPose : rest);
        }
        scratch.transforms[1][n] = output->transforms[7];
        scratch.transforms[2][n] = output->humanPose->root;
        scratch.transforms[3][n] = output->humanPose->goals[0].transform;
        scratch.transforms[4][n] = output->humanPose->goals[1].transform;
        // A zero delta time gives no speed and would divide by zero, so the maxima then keep what
        // they have.
        if (dt != 0.0f) {
          // Speeds of body and feet, for the pivot and the limb speed limit.
          const JointTransform x = ComposeTransform(output->transforms[0], output->humanPose->root);
          float speeds[6];
          // The six slots are linear and angular speed of the body, then of goal 0, then of goal
          // 1. The goals are composed with the body on both sides, so that their speed includes
          // the body's movement.
          MoveSpeed(output->transforms[4], x, dt, speeds[0], speeds[1]);
          for (int k = 0; k < 2; ++k)
            MoveSpeed(ComposeTransform(output->transforms[4], output->transforms[5 + k]),
                      ComposeTransform(x, output->humanPose->goals[k].transform), dt, speeds[2 + 2 * k],
                      speeds[3 + 2 * k]);
          // The maxima run over the clips of all layers and were zeroed at the start of
          // RigEvaluateLayers. A value that is not finite is dropped here, as it would spoil the
          // pivot and the speed limits.
          for (int k = 0; k < 6; ++k)
            if (std::isfinite(speeds[k])) ws.speedMaxima[k] = std::max(ws.speedMaxima[k], speeds[k]);
        }
      }
      ++n;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    poses[i] = scratch.poses[i];
    humans[i] = scratch.humanPoses[i];
  }

  // The graph parameters the clips' parameter curves drive.
  float* found = gw.parameterWeights;
  if (graphTable != nullptr && gw.clipValues != nullptr && found != nullptr) {
    const uint32_t entries = graphTable->descriptors.count;
    // The weights in found tell the later merge how far each parameter was driven; zeros mean that
    // this layer drives none.
    if (n == 0) {
      std::fill(found, found + entries, 0.0f);
    } else if (n == 1 && parameterTables[0] != nullptr && parameterSets[0] != nullptr) {
      const ClipRigSettings* clip = parameterClips[0];
      // The saved entry has no clip settings and so passes no list, with the count of its whole
      // table. A clip passes its own list of parameter curves, or a count of 0 when that list is
      // empty.
      const int32_t* list = clip != nullptr ? reinterpret_cast<const int32_t*>(clip->parameterCurves.Data()) : nullptr;
      const uint32_t count = clip != nullptr ? (list != nullptr ? clip->parameterCurves.count : 0)
                                             : parameterTables[0]->descriptors.count;
      CopyParametersById(*parameterTables[0], *parameterSets[0], list, count, *graphTable, *gw.clipValues, found);
    } else if (n >= 2 && graph.defaultValues.Get() != nullptr) {
      // One entry without a table or values makes the blend impossible, so in that case the layer
      // drives no parameter at all.
      bool complete = true;
      for (uint32_t i = 0; i < n; ++i) complete = complete && parameterTables[i] != nullptr && parameterSets[i] != nullptr;
      if (complete) {
        BlendFloatParameters(parameterTables, parameterSets, weights, n, *graphTable, *graph.defaultValues,
                             *gw.clipValues, found);
      } else {
        std::fill(found, found + entries, 0.0f);
      }
    }
  }

  if (n == 0) {
    Clear();
  } else if (n == 1) {
    // A single entry is copied as it stands and its weight is ignored, so a lone clip with weight
    // 0.4 still shows its full pose.
    JointPoseCopy(*scratch.poses[0], pose);
    result.transforms[0] = scratch.transforms[0][0];
    result.value = values[0];
    if (human) {
      *humanPose = *scratch.humanPoses[0];
      for (int k = 1; k < 5; ++k) result.transforms[k] = scratch.transforms[k][0];
    }
  } else {
    PoseBlend(pose, poses, weights, n);
    result.transforms[0] = AverageTransforms(scratch.transforms[0], weights, n);
    float sum = 0.0f, value = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
      sum += weights[i];
      value += values[i] * weights[i];
    }
    // Divided by the weight sum, so weights that do not add up to 1 still give a mean: values 1
    // and 0 with weights 0.6 and 0.2 give 0.75. A sum of zero gives 0.
    result.value = sum > 0.0f ? value / sum : 0.0f;
    if (human) {
      HumanPoseInit(*humanPose);
      HumanPoseBlend(*humanPose, humans, weights, n);
      for (int k = 1; k < 5; ++k) result.transforms[k] = AverageTransforms(scratch.transforms[k], weights, n);
    }
  }

  // While a transition that may be interrupted runs, keep what it shows.
  if (inTransition && RunningTransitionLocked(machineConstant, machine) == 0 && saved.skeletonPose.Get() != nullptr) {
    // This copy is what the entry above reads if the running transition is interrupted. Transform
    // 0 is left out because the saved entry contributes no root motion.
    JointPoseCopy(pose, *saved.skeletonPose);
    if (saved.values.Get() != nullptr && gw.clipValues != nullptr) ParameterValueSetCopy(*gw.clipValues, *saved.values);
    saved.value = result.value;
    for (int k = 1; k < 5; ++k) saved.transforms[k] = result.transforms[k];
    if (human && saved.humanPose.Get() != nullptr) *saved.humanPose = *humanPose;
  }
}

// ---------------------------------------------------------------------------
// All layers

void RigEvaluateLayers(RigInstance& instance) {
  const RigDefinition& rig = *instance.definition;
  RigOutput& out = *instance.output;
  RigWorkspace& ws = *instance.workspace;
  RigMemory& memory = *instance.memory;
  const HumanDescription* description = HumanOf(instance);
  const bool human = description != nullptr && out.humanPoses[0] != nullptr;
  // Reset first, so that the early return for an instance without state machines reports no
  // motion.
  out.rootMotionDelta = JointTransform();
  out.firstLayerReference = JointTransform();
  out.layerValue = 0.0f;
  std::fill(std::begin(ws.speedMaxima), std::end(ws.speedMaxima), 0.0f);
  JointTransform body, goal0, goal1;
  const uint32_t joints = std::min(rig.JointCount(), ws.poses[0]->count);
  for (uint32_t j = 0; j < joints; ++j)
    ws.jointFlags[j] = (ws.jointFlags[j] & 0xff808fffu) | joint_flags::kInMask;
  const StateGraphConstant* graph = instance.graph;
  GraphMemory* gm = instance.graphMemory;
  GraphWorkspace* gw = instance.graphWorkspace;
  const ParameterTable* table = graph != nullptr ? graph->parameters.Get() : nullptr;
  // Clip-driven parameters start from their defaults each evaluation.
  if (table != nullptr && gm != nullptr && gm->values.Get() != nullptr && graph->defaultValues.Get() != nullptr &&
      gm->clipDrivenParameters.Get() != nullptr && table->descriptors.Data() != nullptr) {
    // Descriptors are handed over as rows of four 32-bit words, and the count is cut to the
    // parameters that the graph memory really has.
    CopyFlaggedFloatParameters(*gm->values, reinterpret_cast<const int32_t(*)[4]>(table->descriptors.Data()),
                               std::min(table->descriptors.count, gm->parameterCount), *graph->defaultValues,
                               gm->clipDrivenParameters.Get());
  }
  // Leaves the skeleton pose as it was and the transforms at identity.
  if (graph == nullptr || gm == nullptr || gm->stateMachineCount == 0 || gm->stateMachines.Get() == nullptr) return;
  const bool parameters = table != nullptr && gm->values.Get() != nullptr && gw != nullptr &&
                          gw->clipValues != nullptr && gw->parameterWeights != nullptr;

  alignas(16) HumanPose layerHuman;
  HumanPoseInit(layerHuman);
  const uint32_t layers = std::min(graph->layers.count, gm->layerCount);
  for (uint32_t i = 0; i < layers; ++i) {
    const LayerConstant* layer = graph->layers.At(i);
    if (layer == nullptr) continue;
    const JointMask* mask = gm->layerMasks.Get()[i].Get();
    if (mask != nullptr) {
      // A mask lists the joints it includes, so the bit is cleared everywhere and then set from
      // the list; a layer without a mask includes every joint.
      for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] &= ~joint_flags::kInMask;
      SetJointMaskBits(ws.jointFlags, joints, *mask);
    } else {
      for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] |= joint_flags::kInMask;
    }
    alignas(16) LayerMemory L;
    // All layers share these two temporaries. The skeleton pose is also handed to the clip
    // evaluation as scratch, which works because RigEvaluateLayer writes its result after the last
    // clip.
    L.humanPose.Set(&layerHuman);
    L.skeletonPose.Set(ws.poses[0]);
    HumanPoseInit(layerHuman);
    float w = gm->layerWeights.Get()[i];
    if (layer->stateMachineIndex < gm->stateMachineCount) {
      const StateMachineMemory* machine = gm->StateMachine(layer->stateMachineIndex);
      // The layer weight is multiplied by the machine's weight for the layer's motion set: 0.5 and
      // 0.8 give 0.4. A motion set that the machine does not have gives 0.
      const float* setWeights = machine->motionSetWeights.Get();
      w *= setWeights != nullptr && layer->motionSetIndex < machine->motionSetCount ? setWeights[layer->motionSetIndex]
                                                                                    : 0.0f;
    }
    // Stale marks from the layer before would let PoseLerpMasked and PoseAddMasked write joints
    // that this layer does not drive.
    for (uint32_t j = 0; j < joints; ++j) ws.jointFlags[j] &= ~joint_flags::kLayerDrives;
    RigEvaluateLayer(i, instance, L);
    HumanPoseMask humanMask = LayerHumanMask(*layer);

    // The first layer is the base and is copied at full strength; its weight w is not used. Later
    // layers are merged onto what this branch writes.
    if (i == 0) {
      JointPoseCopyFlagged(*ws.poses[0], *out.skeletonPose, ws.jointFlags);
      if (parameters)
        LerpFloatParameters(*table, *gm->values, *gw->clipValues, 1.0f, gw->parameterWeights,
                            gm->clipDrivenParameters.Get());
      out.rootMotionDelta = L.transforms[0];
      out.layerValue = L.value;
      if (human) {
        HumanPoseCopyMasked(*out.humanPoses[0], layerHuman, humanMask);
        HumanPoseCopyMasked(*out.humanPoses[1], layerHuman, humanMask);
        out.firstLayerReference = L.transforms[1];
        // A part outside the mask keeps its identity transform, on which later layers then build.
        if (humanMask.Test(HumanPoseMask::kRootBit)) body = L.transforms[2];
        if (humanMask.Test(HumanPoseMask::kFirstGoalBit)) goal0 = L.transforms[3];
        if (humanMask.Test(HumanPoseMask::kFirstGoalBit + 1)) goal1 = L.transforms[4];
      }
      continue;
    }
    // The layer was evaluated even so, which keeps its saved transition pose and the speed maxima
    // current. The negated test also drops a weight that is not a number.
    if (!(w > 0.0f)) continue;
    if (parameters)
      AddFloatParameters(*table, *gm->values, *gw->clipValues, w, gw->parameterWeights, gm->clipDrivenParameters.Get());
    if (human) {
      if (description->hasHand[0] == 0) humanMask.Set(HumanPoseMask::kFirstHandBit, false);
      if (description->hasHand[1] == 0) humanMask.Set(HumanPoseMask::kFirstHandBit + 1, false);
    }
    // Generic rigs take over the layer value if the root joint is both bound and inside the mask.
    // The range test comes first because the index is used on the flags.
    const bool rootDriven = rig.rootJoint >= 0 && static_cast<uint32_t>(rig.rootJoint) < joints &&
                            (ws.jointFlags[rig.rootJoint] & joint_flags::kBoundChannels) != 0 &&
                            (ws.jointFlags[rig.rootJoint] & joint_flags::kInMask) != 0;
    if (layer->blendMode == kLayerOverride) {
      PoseLerpMasked(*out.skeletonPose, *ws.poses[0], w, ws.jointFlags);
      if (human) {
        HumanPoseLerpMasked(*out.humanPoses[0], layerHuman, w, humanMask);
        // A human layer whose mask leaves out the root, such as one for an arm, ends here and
        // changes neither the root motion nor the body and goals.
        if (!humanMask.Test(HumanPoseMask::kRootBit)) continue;
        HumanPoseLerpMasked(*out.humanPoses[1], layerHuman, w, humanMask);
        out.rootMotionDelta = InterpolateTransform(out.rootMotionDelta, L.transforms[0], w);
        // Moves the value w of the way: from 0.2 towards 1 with w = 0.5 gives 0.6.
        out.layerValue += (L.value - out.layerValue) * w;
        if (MaskCoversLegs(humanMask)) {
          body = InterpolateTransform(body, L.transforms[2], w);
          goal0 = InterpolateTransform(goal0, L.transforms[3], w);
          goal1 = InterpolateTransform(goal1, L.transforms[4], w);
        }
      } else {
        out.rootMotionDelta = InterpolateTransform(out.rootMotionDelta, L.transforms[0], w);
        if (rootDriven) out.layerValue += (L.value - out.layerValue) * w;
      }
    } else {
      // The additive counterpart: transforms are scaled by w and composed on top instead of
      // interpolated, and the value grows by w times the layer's, so 1 and 0.5 with w = 0.5 give
      // 1.25.
      PoseAddMasked(*out.skeletonPose, *ws.poses[0], w, ws.jointFlags);
      if (human) {
        HumanPoseAddMasked(*out.humanPoses[0], layerHuman, w, humanMask);
        if (!humanMask.Test(HumanPoseMask::kRootBit)) continue;
        HumanPoseAddMasked(*out.humanPoses[1], layerHuman, w, humanMask);
        out.rootMotionDelta = ComposeTransform(out.rootMotionDelta, ScaleTransform(L.transforms[0], w));
        out.layerValue += w * L.value;
        if (MaskCoversLegs(humanMask)) {
          body = ComposeTransform(body, ScaleTransform(L.transforms[2], w));
          goal0 = ComposeTransform(goal0, ScaleTransform(L.transforms[3], w));
          goal1 = ComposeTransform(goal1, ScaleTransform(L.transforms[4], w));
        }
      } else {
        out.rootMotionDelta = ComposeTransform(out.rootMotionDelta, ScaleTransform(L.transforms[0], w));
        if (rootDriven) out.layerValue += w * L.value;
      }
    }
  }

  if (!human) return;
  // The pivot: the character turns about the foot that carries it, so the
  // root motion is corrected by how far that point moved.
  if (memory.notYetAdvanced == 0) {
    // Both goals are brought out of body space and the pivot point is taken between them with last
    // frame's weight. The difference to the stored position is the correction; the first frame has
    // no stored position and skips this.
    const JointTransform g0 = ComposeTransform(body, goal0), g1 = ComposeTransform(body, goal1);
    const SimdFloat4 p = g0.translation + (g1.translation - g0.translation) * SimdFloat4::Splat(memory.pivotWeight);
    SimdFloat4 d = memory.pivotPosition - p;
    // The horizontal parts are kept and the height is replaced by a constant, then the input's
    // factor scales the correction.
    d = SimdFloat4(d[0], kPivotHeight, d[2], 0.0f) * SimdFloat4::Splat(instance.input->pivotFactor) *
        out.rootMotionDelta.scale;
    out.rootMotionDelta.translation =
        out.rootMotionDelta.translation + RotateVectorSimd(SimdFloat4(d[0], d[1], d[2], 0.0f), out.rootMotionDelta.rotation);
  }
  const float a = ws.speedMaxima[2], b = ws.speedMaxima[4], c = kPivotConstant;
  // Equal goal speeds give f = c. A faster goal 0 raises f towards 2c and so towards goal 1, a
  // faster goal 1 lowers it towards goal 0: the pivot leans to the slower foot. The result is held
  // within 0 to 1, with 0.5 if it is not finite.
  float f = (2.0f * a + c) * c / (c + a + b);
  f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.5f;
  memory.pivotWeight = f;
  const HumanPose& full = *out.humanPoses[0];
  const SimdFloat4 p0 = ComposeTransform(full.root, full.goals[0].transform).translation;
  const SimdFloat4 p1 = ComposeTransform(full.root, full.goals[1].transform).translation;
  // Kept for the next frame, which measures from here how far the pivot moved.
  memory.pivotPosition = p0 + (p1 - p0) * SimdFloat4::Splat(f);
  JointTransform step = out.rootMotionDelta;
  step.translation = step.translation * SimdFloat4(description->scale, description->scale, description->scale, 1.0f);
  // A preview of where the root will be. The stored root is left alone until RigApplyRootMotion,
  // so RigLimitLimbSpeed can use the two to find the root's speed.
  ws.nextRoot = ComposeTransform(memory.root, step);
}

// ---------------------------------------------------------------------------
// Root motion and the human skeleton

void RigApplyRootMotion(RigInstance& instance) {
  const RigDefinition& rig = *instance.definition;
  RigMemory& memory = *instance.memory;
  RigOutput& out = *instance.output;
  const HumanDescription* description = HumanOf(instance);
  if (description != nullptr || rig.rootJoint != -1) {
    // Human motion is in normalised units, so its translation is multiplied by the scale before it
    // is added to the root.
    JointTransform delta = out.rootMotionDelta;
    if (description != nullptr)
      delta.translation =
          delta.translation * SimdFloat4(description->scale, description->scale, description->scale, 1.0f);
    memory.root = ComposeTransform(memory.root, delta);
  } else if (rig.JointCount() != 0 && instance.workspace->jointFlags != nullptr &&
             (instance.workspace->jointFlags[0] & joint_flags::kDrivenChannels) != 0 &&
             out.skeletonPose->count != 0) {
    // Without a root joint a driven joint 0 holds the root outright, so it replaces the stored
    // root instead of being added to it.
    memory.root = (*out.skeletonPose)[0];
  } else if (memory.notYetAdvanced != 0 && rig.defaultPose.Get() != nullptr && rig.defaultPose->count != 0) {
    // Nothing drives the root, so it is placed at the default pose once, on the first frame, and
    // then stays.
    memory.root = (*rig.defaultPose)[0];
  }
}

void RigLimitLimbSpeed(RigInstance& instance, int side) {
  const HumanDescription* description = HumanOf(instance);
  RigOutput& out = *instance.output;
  if (description == nullptr || out.humanPoses[0] == nullptr) return;
  RigMemory& memory = *instance.memory;
  RigWorkspace& ws = *instance.workspace;
  const RigInput& input = *instance.input;
  // Side 1 is goal 0 with a negative sideways offset, side 0 is goal 1 with a positive one.
  const int goal = side == 1 ? 0 : 1;
  const float sign = side == 1 ? -1.0f : 1.0f;
  HumanGoal& target = out.humanPoses[0]->goals[goal];
  JointTransform& stored = memory.goals[goal];
  // Full weights make the goal count as active in RigSolveLimbGoals, even when the speed limit
  // below is off.
  target.positionWeight = 1.0f;
  target.rotationWeight = 1.0f;
  const float dt = input.deltaTime;
  if (input.limbSpeedLimit != 0 && memory.notYetAdvanced == 0 && dt != 0.0f) {
    float rootLinear, rootAngular;
    // ws.nextRoot was computed from the root that memory still held in RigEvaluateLayers. The
    // limits are the goal's fastest clip speed plus the speed found here.
    MoveSpeed(memory.root, ws.nextRoot, dt, rootLinear, rootAngular);
    float linearLimit = ws.speedMaxima[2 + 2 * goal] + rootLinear;
    float angularLimit = ws.speedMaxima[3 + 2 * goal] + rootAngular;
    JointTransform m = RelativeTransform(target.transform, stored);
    const float distance = Length3(m.translation);
    if (distance > 0.0f) {
      const float v = distance / dt;
      // A limit at or below the floor becomes 0 and holds the foot in place, and one above 1 is
      // doubled as slack. With dt 0.1 and distance 0.5, v is 5; a limit of 2 above the floor
      // becomes 4, so the foot moves 4 / 5 of the way, 0.4.
      if (!(linearLimit > kLinearSpeedFloor)) linearLimit = 0.0f;
      if (linearLimit > 1.0f) linearLimit *= 2.0f;
      m.translation = m.translation * SimdFloat4::Splat(std::min(linearLimit, v) / v);
    }
    const SimdFloat4 angles = RotationToAngles(m.rotation);
    const float turn = Length3(angles);
    // The turn is limited like the distance, on the angle vector, which is shortened and turned
    // back into a rotation. The test keeps the division by v defined.
    if (turn > 0.0f) {
      const float v = turn / dt;
      if (!(angularLimit > kAngularSpeedFloor)) angularLimit = 0.0f;
      if (angularLimit > kAngularSpeedDoubling) angularLimit *= 2.0f;
      m.rotation = AnglesToRotation(angles * SimdFloat4::Splat(std::min(angularLimit, v) / v));
    }
    // The shortened step is applied to the previous goal, and the target takes that result in
    // place of the pose's own goal.
    stored = ComposeTransform(stored, m);
    target.transform = stored;
  }
  // The offset follows the foot's rotation, then its height is replaced by a constant. It is added
  // whether or not the speed limit ran.
  SimdFloat4 offset = RotateVectorSimd(SimdFloat4(0, 0, sign * description->scale * description->sideOffset, 0),
                                       target.transform.rotation);
  offset = SimdFloat4(offset[0], kSideOffsetHeight, offset[2], 0.0f);
  target.transform.translation = target.transform.translation + offset;
}

void RigSolveHumanPose(RigInstance& instance) {
  const HumanDescription* description = HumanOf(instance);
  RigOutput& out = *instance.output;
  RigWorkspace& ws = *instance.workspace;
  if (instance.graph == nullptr || description == nullptr || out.humanPoses[0] == nullptr ||
      ws.humanPoses[0] == nullptr)
    return;
  const JointTransform root = instance.memory->root;
  HumanPose& full = *out.humanPoses[0];
  HumanPose& body = *out.humanPoses[1];
  alignas(16) HumanPose detail;
  const HumanPose* detailPose = nullptr;
  if (instance.input->poseReset != 0) {
    // A pose reset drops the separately blended body pose and takes it from the full pose.
    HumanPoseCopy(body, full, false);
  } else if (instance.graph->layers.count > 1) {
    // With more than one layer the two human poses can differ, so the full one is passed as
    // detail. It is a copy because the same call also receives full itself.
    detail = full;
    detailPose = &detail;
  }
  HumanPoseToSkeleton(*description, body, detailPose, root, full, *ws.humanPoses[0], *ws.humanPoses[1]);
  if (ws.limbPass != 0) {
    RigLimitLimbSpeed(instance, 1);
    RigLimitLimbSpeed(instance, 0);
  }
  // RigWriteHumanPose starts from this copy, so the skeleton pose has to be complete by now.
  JointPoseCopy(*out.skeletonPose, *ws.poses[0]);
}

void RigSolveLimbGoals(RigInstance& instance) {
  const HumanDescription* description = HumanOf(instance);
  RigOutput& out = *instance.output;
  RigWorkspace& ws = *instance.workspace;
  if (instance.graph == nullptr || description == nullptr || out.humanPoses[0] == nullptr ||
      ws.humanPoses[0] == nullptr || description->skeleton.Get() == nullptr)
    return;
  HumanPose& full = *out.humanPoses[0];
  // The solver runs if at least one look-at or goal weight is above zero; otherwise the human
  // joints stay as RigSolveHumanPose left them.
  bool active = false;
  for (int i = 0; i < 4; ++i) active = active || full.lookAtWeights[i] > 0.0f;
  for (const HumanGoal& g : full.goals) active = active || g.positionWeight > 0.0f || g.rotationWeight > 0.0f;
  if (ws.humanPoses[0]->count != 0) (*ws.humanPoses[0])[0] = full.root;
  if (active) {
    // The solver receives the pose in local and in global space, so the global one is computed
    // after the root joint has been set.
    PoseLocalToGlobal(*description->skeleton, *ws.humanPoses[0], *ws.humanPoses[1]);
    HumanIkPass(*description, full, *ws.humanPoses[0], *ws.humanPoses[1], *ws.humanPoses[2]);
  }
  // Next frame's speed limit measures from these transforms, so they are kept even when the solver
  // did not run.
  instance.memory->goals[0] = full.goals[0].transform;
  instance.memory->goals[1] = full.goals[1].transform;
  // The weights hold for one solve; left standing, they would keep the goals active in a later
  // frame that does not ask for them.
  full.lookAtWeights = SimdFloat4();
  for (HumanGoal& g : full.goals) g.positionWeight = g.rotationWeight = 0.0f;
}

void RigWriteHumanPose(RigInstance& instance) {
  const RigDefinition& rig = *instance.definition;
  const HumanDescription* description = HumanOf(instance);
  RigOutput& out = *instance.output;
  RigWorkspace& ws = *instance.workspace;
  if (description == nullptr || ws.humanPoses[0] == nullptr || rig.skeleton.Get() == nullptr) return;
  const RigSkeleton& skeleton = *rig.skeleton;
  const RigSkeleton& humanSkeleton = *description->skeleton;
  JointPose& h1 = *ws.humanPoses[1];
  // The twist pass works on a copy, which leaves the solved pose in ws.humanPoses[0] unchanged.
  JointPoseCopy(*ws.humanPoses[0], h1);
  HumanTwistPass(*description, h1, *ws.humanPoses[2]);
  JointPose& pose = *out.skeletonPose;
  JointPoseCopy(*ws.poses[0], pose);
  // Joint 1 of the human pose is rewritten below, so at least two joints are needed.
  if (pose.count == 0 || h1.count < 2) return;
  pose[0] = ComposeTransform(instance.memory->root, pose[0]);
  const int32_t* list = rig.humanJoints.Get();
  const uint32_t listed = std::min(rig.humanJointCount, h1.count);
  if (list == nullptr || listed == 0 || list[0] < 0 || static_cast<uint32_t>(list[0]) >= pose.count) return;
  const int32_t first = list[0];
  // The human skeleton's root becomes the skeleton joint it stands for, so
  // its hips are re-expressed under that joint.
  ChainGlobalUpdate(skeleton, pose, pose, first, -1);
  ChainGlobalUpdate(humanSkeleton, h1, h1, 1, 1);
  // Set while pose[first] is still global, so that joint 1 is made local to the joint it will hang
  // from.
  h1[0] = pose[first];
  ChainLocalFromGlobal(skeleton, pose, pose, first, -1);
  ChainLocalFromGlobal(humanSkeleton, h1, h1, 1, 1);
  // Set again now that pose[first] is local: the scatter writes entry 0 back to that joint, and a
  // global value there would apply its parents twice.
  h1[0] = pose[first];
  JointPoseScatter(h1, pose, listed, list);
  // Marks the written joints as driven. Entry 0 is passed over, since the scatter put that joint's
  // own value back.
  for (uint32_t i = 1; i < listed; ++i) {
    const int32_t j = list[i];
    if (j >= 0 && static_cast<uint32_t>(j) < pose.count && static_cast<uint32_t>(j) < rig.JointCount())
      ws.jointFlags[j] |= 0xf7000u;
  }
}

// ---------------------------------------------------------------------------
// Frames

void RigEvaluateFrame(RigInstance& instance) {
  RigUpdateStateMachines(instance);
  RigEvaluateLayers(instance);
  RigApplyRootMotion(instance);
  if (HumanOf(instance) != nullptr) {
    RigSolveHumanPose(instance);
    RigSolveLimbGoals(instance);
    RigWriteHumanPose(instance);
  }
  // Cleared last, as the pivot, the default root and the speed limit test it during the first
  // frame.
  instance.memory->notYetAdvanced = 0;
}

namespace {

struct StepJob {
  RigInstance* instance;
  RigStep step;
};
// Unpacks the job for the queue's callback; the step itself has no result, so 0 is returned.
int32_t RunStepJob(void* data) {
  StepJob* job = static_cast<StepJob*>(data);
  job->step(*job->instance);
  return 0;
}

}  // namespace

void RigRunStep(RigInstance* const* instances, uint32_t n, JobQueue* queue, RigStep step) {
  // With no workers, or fewer than two instances, the calling thread does the work itself.
  // Instances must differ, as two jobs on one instance would write the same workspace.
  if (queue == nullptr || queue->GetWorkerCount() == 0 || n < 2) {
    for (uint32_t i = 0; i < n; ++i) step(*instances[i]);
    return;
  }
  // Jobs are handed out in batches no larger than one group holds here.
  constexpr uint32_t kBatch = 1024;
  StepJob jobs[kBatch];
  // 2500 instances run as batches of 1024, 1024 and 452.
  for (uint32_t begin = 0; begin < n; begin += kBatch) {
    const uint32_t count = std::min(kBatch, n - begin);
    const int32_t group = queue->BeginGroup(static_cast<int32_t>(count));
    // No group could be had, so this batch runs on the calling thread and the next one tries
    // again.
    if (group < 0) {
      for (uint32_t i = 0; i < count; ++i) step(*instances[begin + i]);
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      jobs[i] = StepJob{instances[begin + i], step};
      // Jobs point into the local array. One that the queue refuses is run here, so its instance
      // is still stepped.
      if (!queue->Submit(group, RunStepJob, &jobs[i])) step(*instances[begin + i]);
    }
    // Must come before the next batch overwrites the jobs and before the array goes out of scope.
    // It also means that the step is finished for the whole batch.
    queue->WaitForGroup(group);
  }
}

void RigEvaluateInstances(RigInstance* const* instances, uint32_t n, JobQueue* queue) {
  // The whole frame is one step, so the phases of an instance run in order on a single thread.
  RigRunStep(instances, n, queue, RigEvaluateFrame);
}

}  // namespace orrery
