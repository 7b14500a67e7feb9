// Characters for the pose driver tests, shaped like a level's content: a
// humanoid transform hierarchy (the test human's 25 joints, each an entity
// named as its skeleton map names it, placed at its reference pose) under a
// character entity that carries the pose driver; a skeleton map asset of
// that human; a state graph asset whose one layer blends a walk and a run
// clip by the float parameter "speed"; and the clips as keyframe clip
// assets with rig data. Several characters share the assets, as the
// characters of one level do.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "animation/HumanPipelineFixture.h"
#include "animation/RigGraphBuilder.h"
#include "animation/SkeletonMapFixture.h"
#include "animation/StateGraphAsset.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/log/Log.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery::driver_test {


// A keyframe clip asset carrying a copy of a test clip's rig data in its
// own arena.
inline KeyframeClipAsset* MakeRigClipAsset(const PipelineClip& source, const char* name) {
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName(name);
  clip->SetAnimationType(KeyframeClipAsset::kRigAnimationType);
  RigAllocator* arena = clip->GetRigAllocator();
  ClipRigSettings* s = clip->MutableRigSettings();
  // The plain fields as bytes; the references are set anew below (a byte
  // copy would keep offsets relative to the source).
  std::memcpy(static_cast<void*>(s), &source.settings, sizeof(ClipRigSettings));
  ClipRigCurveData* curves = AllocateRigRecord<ClipRigCurveData>(arena);
  curves->dense.frameCount = source.curves.dense.frameCount;
  curves->dense.curveCount = source.curves.dense.curveCount;
  curves->dense.sampleRate = source.curves.dense.sampleRate;
  curves->dense.beginTime = source.curves.dense.beginTime;
  curves->dense.samples.Allocate(arena, static_cast<uint32_t>(source.samples.size()));
  std::memcpy(curves->dense.samples.Data(), source.samples.data(), source.samples.size() * sizeof(float));
  RigValueDescriptorTable* table = AllocateRigRecord<RigValueDescriptorTable>(arena);
  table->descriptors.Allocate(arena, static_cast<uint32_t>(source.descriptors.size()));
  for (size_t i = 0; i < source.descriptors.size(); ++i) table->descriptors[static_cast<uint32_t>(i)] = source.descriptors[i];
  curves->valueTable.Set(table);
  s->curveData.Set(curves);
  s->parameterCurves.Allocate(arena, static_cast<uint32_t>(source.parameterCurves.size()));
  for (size_t i = 0; i < source.parameterCurves.size(); ++i) s->parameterCurves[static_cast<uint32_t>(i)] = source.parameterCurves[i];
  s->loopValues.count = 0;
  s->loopValues.elements.Set(nullptr);
  return clip;
}

// A generic clip (for a skeleton that is not human): one dense curve per
// (joint name, attribute) pair, value(k, t) at normalised time t, one
// second long, looping.
template <class Value>
std::unique_ptr<PipelineClip> MakeGenericClip(const std::vector<std::pair<const char*, const char*>>& targets,
                                              Value&& value) {
  std::vector<int> slots(targets.size(), -1);
  auto clip = MakeHumanClip(slots, value);
  for (size_t k = 0; k < targets.size(); ++k) {
    clip->descriptors[k].id = static_cast<int32_t>(NameCrc32(targets[k].first));
    clip->descriptors[k].second = static_cast<int32_t>(NameCrc32(targets[k].second));
  }
  return clip;
}

struct Destroy {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};

// The assets several characters share.
struct SharedAssets {
  skeleton_test::MapPtr map;
  std::unique_ptr<StateGraphAsset, Destroy> graph;
  std::unique_ptr<PipelineClip> walkSource = MakeGait(1.2f, 0.25f), runSource = MakeGait(3.0f, 0.45f);
  std::vector<KeyframeClipAsset*> clips;

  // human false: a generic map and clips that move the hips up and down
  // and turn the first knee.
  explicit SharedAssets(bool human = true) {
    map = skeleton_test::NewHumanoidMap(human ? "Humanoid" : "Generic", human);
    graph.reset(ProduceObjectOfClass<StateGraphAsset>());
    graph->SetName("Locomotion");
    GraphBuilder g(graph->GetGraphAllocator());
    StateGraphConstant* constant = graph->MutableGraph();
    g.Fill(constant->stateMachines, std::vector<StateMachineConstant*>{AddGaitParametersAndMachine(g, *constant)});
    g.Fill(constant->layers, std::vector<LayerConstant*>{WholeBodyLayer(g)});
    if (human) {
      clips.push_back(MakeRigClipAsset(*walkSource, "Walk"));
      clips.push_back(MakeRigClipAsset(*runSource, "Run"));
    } else {
      const float tau = 6.2831853f;
      auto bob = MakeGenericClip({{"Hips", "position.y"}, {"LowerLeg.L", "rotation.x"}, {"LowerLeg.L", "rotation.w"},
                                  {"Neck", "position.z"}},
                                 [=](int k, float t) {
                                   if (k == 0) return 1.0f + 0.1f * std::sin(tau * t);
                                   if (k == 3) return 0.3f;
                                   const float half = 0.4f * t;
                                   return k == 1 ? std::sin(half) : std::cos(half);
                                 });
      auto still = MakeGenericClip({{"Hips", "position.y"}}, [](int, float) { return 0.9f; });
      clips.push_back(MakeRigClipAsset(*bob, "Bob"));
      clips.push_back(MakeRigClipAsset(*still, "Still"));
    }
    for (KeyframeClipAsset* clip : clips) graph->Clips().push_back(ObjectRef(clip->GetInstanceId()));
    graph->AfterLoad(0);
  }
  ~SharedAssets() {
    graph.reset();
    for (KeyframeClipAsset* clip : clips) DestroyObjectAndFree(clip);
  }
  SharedAssets(const SharedAssets&) = delete;
};

// One character: its entities, transforms and pose driver.
class Character {
 public:
  // `parent`: the transform the character stands under (null: a root).
  Character(SharedAssets& assets, Vector3 position, TransformComponent* parent = nullptr) {

    HumanTestRig rig;
    for (int j = 0; j < HumanTestRig::kCount; ++j) {
      TransformComponent* under = j == 0 ? parent : joints[static_cast<size_t>(rig.nodes[j].parent)];
      TransformComponent* t = Make(skeleton_test::HumanoidJointName(j), under);
      const SimdFloat4& p = rig.reference[j].translation;
      t->SetLocalPosition(j == 0 ? position : Vector3(p[0], p[1], p[2]));
      joints.push_back(t);
    }
    driver = testing::AttachNew<PoseDriverComponent>(joints[0]->GetEntity());
    driver->SetCullingMode(PoseDriverComponent::kCullNever);
    for (TransformComponent* t : joints) t->GetEntity()->Activate();
    driver->SetStateGraph(assets.graph.get());
    driver->SetSkeletonMap(assets.map.get());
  }
  ~Character() {
    for (PoseDriverComponent* extra : extras) Detach(extra);
    Detach(driver);
    for (size_t i = owned.size(); i-- > 0;) {
      EntityObject* entity = owned[i]->GetEntity();
      Detach(owned[i]);
      DestroyObjectAndFree(entity);
    }
  }
  Character(const Character&) = delete;

  TransformComponent* Make(const char* name, TransformComponent* parent) {
    EntityObject* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    TransformComponent* transform = testing::AttachNew<TransformComponent>(entity);
    if (parent != nullptr) transform->SetParent(parent, 0);
    owned.push_back(transform);
    return transform;
  }
  static void Detach(ComponentBase* component) {
    if (component == nullptr) return;
    if (EntityObject* entity = component->GetEntity()) {
      const int32_t index = entity->GetComponentIndex(component);
      if (index >= 0) entity->RemoveComponentAt(index);
    }
    DestroyObjectAndFree(component);
  }
  TransformComponent* Joint(int j) const { return joints[static_cast<size_t>(j)]; }
  // A second driver on one of this character's joints, over `assets`.
  PoseDriverComponent* AddDriverAt(int joint, SharedAssets& assets) {
    PoseDriverComponent* extra = testing::AttachNew<PoseDriverComponent>(Joint(joint)->GetEntity());
    extra->SetCullingMode(PoseDriverComponent::kCullNever);
    extra->SetApplyRootMotion(false);
    extra->SetStateGraph(assets.graph.get());
    extra->SetSkeletonMap(assets.map.get());
    extras.push_back(extra);
    return extra;
  }
  void SetSpeed(float value) {
    if (RigInstance* instance = driver->GetRigInstance()) instance->graphMemory->values->floats.Data()[0] = value;
  }

  std::vector<TransformComponent*> joints;
  std::vector<TransformComponent*> owned;
  PoseDriverComponent* driver = nullptr;
  std::vector<PoseDriverComponent*> extras;
};

// The shared graph with a parameter of every kind: the floats "speed" and
// "step" (step driven by the clips' curve), the bools "crouch" (default
// true) and "hurry", the int "gear" (3) and the vector "aim" (1, 2, 3).
inline void AddParameterKinds(SharedAssets& assets) {
  GraphBuilder g(assets.graph->GetGraphAllocator());
  StateGraphConstant* constant = assets.graph->MutableGraph();
  ParameterTable* table = g.Table({{static_cast<int32_t>(NameCrc32("speed")), 0, kParameterFloat, 0},
                                   {static_cast<int32_t>(NameCrc32("step")), 0, kParameterFloat, 1},
                                   {static_cast<int32_t>(NameCrc32("crouch")), 0, kParameterBool, 0},
                                   {static_cast<int32_t>(NameCrc32("gear")), 0, kParameterInt, 0},
                                   {static_cast<int32_t>(NameCrc32("aim")), 0, kParameterVector, 0},
                                   {static_cast<int32_t>(NameCrc32("hurry")), 0, kParameterBool, 1}});
  ParameterValueSet* defaults = g.New<ParameterValueSet>();
  g.Fill(defaults->floats, std::vector<float>{0.0f, -1.0f});
  g.Fill(defaults->bools, std::vector<uint8_t>{1, 0});
  g.Fill(defaults->ints, std::vector<int32_t>{3});
  g.Fill(defaults->vectors, std::vector<SimdFloat4>{SimdFloat4(1, 2, 3, 0)});
  constant->parameters.Set(table);
  constant->defaultValues.Set(defaults);
}

// Gives the shared graph (with AddParameterKinds' parameters) a second
// state: "Walk" (the walk and run blend by "speed") goes over to "Run" (the
// run clip alone, in the layer's third clip slot) in half of Walk's length
// once "hurry" is set. Both states loop and carry the tag "Ground"; the
// transition is named "Walk to Run" and "hurry up".
inline void AddRunState(SharedAssets& assets) {
  GraphBuilder g(assets.graph->GetGraphAllocator());
  StateGraphConstant* constant = assets.graph->MutableGraph();
  ParameterTable* table = constant->parameters.Get();
  StateMachineConstant* gait = g.New<StateMachineConstant>();
  gait->motionSetCount = 1;
  StateConstant* walk = g.State(GaitBlendTree(g, table), {10, 11}, 0);
  StateConstant* run = g.State(g.Tree({GraphBuilder::Leaf(12, 1.0f)}, table), {12}, 2);
  walk->firstId = NameCrc32("Walk");
  run->firstId = NameCrc32("Run");
  walk->secondId = run->secondId = NameCrc32("Ground");
  walk->secondFlag = run->secondFlag = 1;
  TransitionConstant* hurry = g.Transition(1, 0.5f, {{kConditionIf, NameCrc32("hurry"), 0.0f, 0.0f}});
  hurry->firstId = NameCrc32("Walk to Run");
  hurry->secondId = NameCrc32("hurry up");
  g.Fill(walk->transitions, std::vector<TransitionConstant*>{hurry});
  g.Fill(gait->states, std::vector<StateConstant*>{walk, run});
  g.Fill(constant->stateMachines, std::vector<StateMachineConstant*>{gait});
  assets.graph->Clips().push_back(ObjectRef(assets.clips[1]->GetInstanceId()));
  assets.graph->AfterLoad(0);
}

// Collects the log lines of one kind (warnings by default) written on this
// thread while it lives.
class LogCapture {
 public:
  explicit LogCapture(LogMessageKind kind = kLogKindWarning) : kind_(kind), previous_(Current()) {
    static const bool added = [] {
      AddLogListener(&Listen);
      return true;
    }();
    (void)added;
    Current() = this;
  }
  ~LogCapture() { Current() = previous_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  size_t CountContaining(const std::string& text) const {
    size_t count = 0;
    for (const std::string& m : messages) count += m.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  bool Contains(const std::string& text) const { return CountContaining(text) != 0; }
  std::string All() const {
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    return all;
  }

  std::vector<std::string> messages;

 private:
  static LogCapture*& Current() {
    static thread_local LogCapture* current = nullptr;
    return current;
  }
  static void Listen(LogMessageKind kind, const char* format, va_list arguments) {
    LogCapture* capture = Current();
    if (capture == nullptr || kind != capture->kind_) return;
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, arguments);
    capture->messages.push_back(text);
  }
  LogMessageKind kind_;
  LogCapture* previous_;
};

// A frame's two passes over the drivers, as the frame tick runs them.
inline void RunFrame(const std::vector<PoseDriverComponent*>& drivers, float dt) {
  PoseDriverComponent::UpdateDrivers(drivers.data(), static_cast<uint32_t>(drivers.size()), dt, true, false);
  PoseDriverComponent::UpdateDrivers(drivers.data(), static_cast<uint32_t>(drivers.size()), dt, false, true);
}

inline constexpr float kFrameTime = 1.0f / 30.0f;

// The normalised time of layer 0's current state (-1 when there is none).
inline float StateTime(PoseDriverComponent& driver) {
  PoseStateInfo info;
  return PoseDriverControls::GetStateInfo(driver, 0, true, info) ? info.time : -1.0f;
}

// Frames of kFrameTime over all drivers until the first one's state time
// reaches t (at most 300).
inline void RunUntil(const std::vector<PoseDriverComponent*>& drivers, float t) {
  for (int frame = 0; frame < 300 && StateTime(*drivers[0]) < t - 1e-5f; ++frame) RunFrame(drivers, kFrameTime);
}

// A character whose graph has parameters of every kind and the Run state.
struct TwoStateWalker {
  SharedAssets assets;
  std::unique_ptr<Character> character;
  TwoStateWalker() {
    AddParameterKinds(assets);
    AddRunState(assets);
    character = std::make_unique<Character>(assets, Vector3(0, 0, 0));
  }
};

}  // namespace orrery::driver_test
