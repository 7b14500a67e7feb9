// A humanoid character set up for the rig evaluation: the test human as
// both its skeleton and its human skeleton, and a state graph of two
// layers. Layer 0 blends a walk and a run by the float parameter "speed"
// (a 1D tree); layer 1 plays a wave on the arms only (its human mask holds
// the arm values and the hand goals, not the body). The clips are looping
// dense curves sampled at 30 frames a second over one second: the body
// moves forward (1.2 and 3 units a cycle) and bobs, the feet swing, legs
// and arms move, and a parameter curve drives the graph's float "step"
// (the gait's phase; its default is -1).
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "animation/HumanTestRig.h"
#include "animation/RigGraphBuilder.h"
#include "animation/rig/ClipEvaluation.h"
#include "animation/rig/RigEvaluation.h"

namespace orrery {

struct PipelineClip {
  ClipRigCurveData curves;
  ClipRigSettings settings;
  RigValueDescriptorTable table;
  std::vector<IntQuartet> descriptors;
  std::vector<float> samples;
  std::vector<uint32_t> parameterCurves;
  PipelineClip() = default;
  PipelineClip(const PipelineClip&) = delete;
};

// `slots`: the curve-index slot (ClipRigSettings::curveIndices) of each
// curve; value(k, t) its value at normalised time t.
template <class Value>
std::unique_ptr<PipelineClip> MakeHumanClip(const std::vector<int>& slots, Value&& value) {
  auto clip = std::make_unique<PipelineClip>();
  const int frames = 31;
  const int curves = static_cast<int>(slots.size());
  clip->samples.resize(size_t(frames) * curves);
  for (int f = 0; f < frames; ++f)
    for (int k = 0; k < curves; ++k) clip->samples[size_t(f) * curves + k] = value(k, f / 30.0f);
  clip->curves.dense.frameCount = frames;
  clip->curves.dense.curveCount = curves;
  clip->curves.dense.sampleRate = 30.0f;
  clip->curves.dense.samples.count = static_cast<uint32_t>(clip->samples.size());
  clip->curves.dense.samples.elements.Set(clip->samples.data());
  for (int k = 0; k < curves; ++k) clip->descriptors.push_back(IntQuartet{1000 + k, 0, kRigValueFloat, k});
  clip->table.descriptors.count = static_cast<uint32_t>(curves);
  clip->table.descriptors.elements.Set(clip->descriptors.data());
  clip->curves.valueTable.Set(&clip->table);
  ClipRigSettings& s = clip->settings;
  s.curveData.Set(&clip->curves);
  s.startTime = 0.0f;
  s.stopTime = 1.0f;
  s.flags[clip_flag::kLoop] = 1;
  // A slot of -1 is a curve that drives no part of the pose (a parameter).
  for (int k = 0; k < curves; ++k)
    if (slots[k] >= 0) s.curveIndices[slots[k]] = k;
  // Start and end of the body and goals, for the loop pose.
  auto Group = [&](int base, float t) {
    JointTransform x;
    float v[7] = {0, 0, 0, 0, 0, 0, 1};
    for (int k = 0; k < curves; ++k)
      if (slots[k] >= base && slots[k] < base + 7) v[slots[k] - base] = value(k, t);
    x.translation = SimdFloat4(v[0], v[1], v[2], 0);
    x.rotation = NormalizeQuaternion(SimdFloat4(v[3], v[4], v[5], v[6]));
    return x;
  };
  s.startBody = Group(clip_curve::kBody, 0.0f);
  s.startGoal0 = Group(clip_curve::kGoals, 0.0f);
  s.startGoal1 = Group(clip_curve::kGoals + 7, 0.0f);
  s.block.root = RelativeTransform(s.startBody, Group(clip_curve::kBody, 1.0f));
  for (int g = 0; g < 4; ++g)
    s.block.goals[g].transform = RelativeTransform(Group(clip_curve::kGoals + 7 * g, 0.0f),
                                                   Group(clip_curve::kGoals + 7 * g, 1.0f));
  for (int k = 0; k < curves; ++k)
    if (slots[k] >= clip_curve::kMuscles && slots[k] < clip_curve::kMuscles + 52)
      s.block.values[slots[k] - clip_curve::kMuscles] = value(k, 0.0f) - value(k, 1.0f);
  return clip;
}

inline std::unique_ptr<PipelineClip> MakeGait(float stride, float swing) {
  const float tau = 6.2831853f;
  const std::vector<int> slots = {clip_curve::kBody + 1,      clip_curve::kBody + 2,      clip_curve::kGoals,
                                  clip_curve::kGoals + 1,     clip_curve::kGoals + 2,     clip_curve::kGoals + 7,
                                  clip_curve::kGoals + 8,     clip_curve::kGoals + 9,     clip_curve::kMuscles + 18,
                                  clip_curve::kMuscles + 21,  clip_curve::kMuscles + 26,  clip_curve::kMuscles + 29,
                                  clip_curve::kMuscles + 36,  clip_curve::kMuscles + 45, -1};
  auto clip = MakeHumanClip(slots, [=](int k, float t) {
    const float s = std::sin(tau * t), c = std::cos(tau * t);
    switch (k) {
      case 0: return 0.95f + 0.02f * c;       // body height
      case 1: return stride * t;              // body forward
      case 2: return 0.1f;                    // first foot, relative to the body
      case 3: return -0.85f + 0.05f * std::max(s, 0.0f);
      case 4: return swing * s;
      case 5: return -0.1f;
      case 6: return -0.85f + 0.05f * std::max(-s, 0.0f);
      case 7: return -swing * s;
      case 8: return 0.5f * swing * s;        // thighs
      case 9: return -0.2f - 0.2f * c;        // knees
      case 10: return -0.5f * swing * s;
      case 11: return -0.2f + 0.2f * c;
      case 12: return 0.2f * s;               // arms swing against the legs
      case 13: return -0.2f * s;
      default: return t;                      // the graph parameter "step": the gait's phase
    }
  });
  // The last curve drives the graph parameter "step".
  const uint32_t last = static_cast<uint32_t>(slots.size() - 1);
  clip->descriptors[last].id = static_cast<int32_t>(NameCrc32("step"));
  clip->parameterCurves = {last};
  clip->settings.parameterCurves.count = 1;
  clip->settings.parameterCurves.elements.Set(clip->parameterCurves.data());
  return clip;
}

inline std::unique_ptr<PipelineClip> MakeWave() {
  const std::vector<int> slots = {clip_curve::kMuscles + 36, clip_curve::kMuscles + 39};
  return MakeHumanClip(slots, [](int k, float t) { return k == 0 ? 0.8f : 0.5f * std::sin(6.2831853f * t); });
}

// The gait's blend tree: the walk (clip 10) and the run (clip 11) by the
// float "speed".
inline BlendTreeConstant* GaitBlendTree(GraphBuilder& g, ParameterTable* table) {
  return g.Tree({GraphBuilder::Inner(kBlendNodeLinear, NameCrc32("speed"), {1, 2}, {0, 1}), GraphBuilder::Leaf(10, 1.0f),
                 GraphBuilder::Leaf(11, 1.0f)},
                table);
}

// Gives the graph the gait's parameters ("speed" 0 and the clip-driven
// "step" -1) and makes the gait's state machine: one state playing the
// gait's blend tree from layer slot 0.
inline StateMachineConstant* AddGaitParametersAndMachine(GraphBuilder& g, StateGraphConstant& graph) {
  ParameterTable* table = g.Table({{static_cast<int32_t>(NameCrc32("speed")), 0, kParameterFloat, 0},
                                   {static_cast<int32_t>(NameCrc32("step")), 0, kParameterFloat, 1}});
  graph.parameters.Set(table);
  ParameterValueSet* defaults = g.New<ParameterValueSet>();
  g.Fill(defaults->floats, std::vector<float>{0.0f, -1.0f});
  graph.defaultValues.Set(defaults);
  StateMachineConstant* gait = g.New<StateMachineConstant>();
  gait->motionSetCount = 1;
  g.Fill(gait->states, std::vector<StateConstant*>{g.State(GaitBlendTree(g, table), {10, 11}, 0)});
  return gait;
}

// A layer over the whole human body (every human pose value and goal).
inline LayerConstant* WholeBodyLayer(GraphBuilder& g) {
  LayerConstant* layer = g.New<LayerConstant>();
  const HumanPoseMask all = HumanPoseMask::All();
  layer->humanMask[0] = all.words[0];
  layer->humanMask[1] = all.words[1];
  return layer;
}

struct HumanPipeline {
  HumanTestRig rig;
  std::vector<int32_t> humanJoints;
  RigDefinition definition;
  GraphBuilder g;
  StateGraphConstant* graph = nullptr;
  std::unique_ptr<PipelineClip> walk = MakeGait(1.2f, 0.25f), run = MakeGait(3.0f, 0.45f), wave = MakeWave();
  RigClipSource layer0[2], layer1[1];
  const RigClipSource* clips[2] = {layer0, layer1};

  // additiveTop: the arm layer adds to the first instead of overriding it.
  explicit HumanPipeline(bool twoLayers = true, bool additiveTop = false) {
    for (int j = 0; j < HumanTestRig::kCount; ++j) humanJoints.push_back(j);
    definition.skeleton.Set(&rig.skeleton);
    definition.defaultPose.Set(&rig.referencePose);
    definition.human.Set(&rig.description);
    definition.humanJointCount = static_cast<uint32_t>(humanJoints.size());
    definition.humanJoints.Set(humanJoints.data());

    graph = g.New<StateGraphConstant>();
    StateMachineConstant* gait = AddGaitParametersAndMachine(g, *graph);
    ParameterTable* table = graph->parameters.Get();
    StateMachineConstant* arms = g.New<StateMachineConstant>();
    arms->motionSetCount = 1;
    g.Fill(arms->states, std::vector<StateConstant*>{g.State(g.Tree({GraphBuilder::Leaf(20, 1.0f)}, table), {20}, 0)});
    g.Fill(graph->stateMachines, std::vector<StateMachineConstant*>{gait, arms});
    std::vector<LayerConstant*> layers{WholeBodyLayer(g)};
    if (twoLayers) {
      LayerConstant* top = g.New<LayerConstant>();
      top->stateMachineIndex = 1;
      top->blendMode = additiveTop ? kLayerAdditive : kLayerOverride;
      HumanPoseMask armMask;
      for (int v = 34; v < 52; ++v) armMask.Set(HumanPoseMask::kFirstValueBit + v);
      armMask.Set(HumanPoseMask::kFirstGoalBit + 2);
      armMask.Set(HumanPoseMask::kFirstGoalBit + 3);
      top->humanMask[0] = armMask.words[0];
      top->humanMask[1] = armMask.words[1];
      layers.push_back(top);
    }
    g.Fill(graph->layers, layers);
    layer0[0] = RigClipSource{&walk->curves, &walk->settings, nullptr, 0};
    layer0[1] = RigClipSource{&run->curves, &run->settings, nullptr, 0};
    layer1[0] = RigClipSource{&wave->curves, &wave->settings, nullptr, 0};
  }
  HumanPipeline(const HumanPipeline&) = delete;

  RigInstance* Create(RigAllocator& allocator) { return RigInstanceCreate(definition, graph, clips, allocator); }
  static void SetSpeed(RigInstance& instance, float value) { instance.graphMemory->values->floats.Data()[0] = value; }
};

}  // namespace orrery
