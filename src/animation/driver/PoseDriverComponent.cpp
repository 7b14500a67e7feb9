/*
 * Sets a pose driver up, tears it down and tracks whether it is in view. Initialise resolves the
 * two assets, binds joints to transforms by name, gathers the graph's clips by layer and creates
 * the rig instance; a non-null instance_ is what marks a driver as set up. Teardown undoes this,
 * and asset change messages lead to it, leaving the next set-up to a later pass. Renderer
 * callbacks only update flags for the passes to act on. The class entry at the end ties the
 * message handlers and the driver registry to class start-up and shutdown.
 */
#include "animation/driver/PoseDriverComponent.h"

#include <algorithm>

#include "animation/SkeletonMapAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/driver/PoseDriverRegistry.h"
#include "animation/rig/PoseOperations.h"
#include "animation/rig/RigParameters.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"

namespace orrery {

namespace {
// The allocation label of every driver's rig records.
constexpr AllocationLabel kLabelPoseDriver = 44;
}  // namespace

// Hashes the names of the table one after another until one matches, so the hash of "rotation.w"
// gives 7. Channel 3 is never returned, because the table has no entry for it.
int32_t PoseChannelOfAttribute(uint32_t attributeHash) {
  for (const PoseChannelName& entry : kPoseChannelNames) {
    if (NameCrc32(entry.text) == attributeHash) return entry.channel;
  }
  return -1;
}

PoseDriverComponent::PoseDriverComponent(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode), allocator_(kLabelPoseDriver) {
  // Set once here, before Initialise can hand the link to a state graph.
  graphUser_.owner = this;
}

// The registry, the renderers and the state graph can each refer to this driver. Detaching and
// tearing down remove those ties before the members go away.
PoseDriverComponent::~PoseDriverComponent() {
  DetachFromManager();
  Teardown();
}

// Stores the two asset references and the settings only. Speed, visibility and the rig records are
// not stored.
template <class TransferFunction>
void PoseDriverComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(skeletonMap_, kPoseDriverSkeletonMapField);
  transfer.Transfer(stateGraph_, kPoseDriverStateGraphField);
  transfer.Transfer(cullingMode_, kPoseDriverCullingModeField);
  transfer.Transfer(applyRootMotion_, kPoseDriverApplyRootMotionField);
  transfer.Transfer(fixedStep_, kPoseDriverFixedStepField);
  transfer.Align();
}

ORRERY_IMPLEMENT_TRANSFER(PoseDriverComponent)

TransformComponent* PoseDriverComponent::OwnTransform() {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? ObjectCast<TransformComponent>(entity->FindComponentOfClass(TransformComponent::kClassId))
                           : nullptr;
}

// Resolved from the stored reference at each call and not kept. Callers must expect null, when
// nothing is set or the reference does not lead to such an asset.
SkeletonMapAsset* PoseDriverComponent::GetSkeletonMap() {
  return skeletonMap_.ResolveAs<SkeletonMapAsset>(ReferenceSite{this, kPoseDriverSkeletonMapField});
}

StateGraphAsset* PoseDriverComponent::GetStateGraph() {
  return stateGraph_.ResolveAs<StateGraphAsset>(ReferenceSite{this, kPoseDriverStateGraphField});
}

// Sets up at once, where SetStateGraph only tears down, so the graph should be set first when both
// change. Instance id 0 stands for no asset. The result of Initialise is dropped; IsInitialised
// tells whether it worked.
void PoseDriverComponent::SetSkeletonMap(SkeletonMapAsset* map) {
  skeletonMap_.instanceId = map != nullptr ? map->GetInstanceId() : 0;
  Initialise();
}

void PoseDriverComponent::SetStateGraph(StateGraphAsset* graph) {
  stateGraph_.instanceId = graph != nullptr ? graph->GetInstanceId() : 0;
  // The next pass (or SetSkeletonMap) sets the driver up with it.
  Teardown();
}

void PoseDriverComponent::SetCullingMode(int32_t mode) {
  if (mode == cullingMode_) return;
  cullingMode_ = mode;
  // An inactive driver must not start listening to renderers, which Deactivate has stopped. Its
  // visibility is worked out when Initialise next runs.
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) UpdateVisibility();
}

void PoseDriverComponent::SetFixedStep(bool fixedStep) {
  const uint8_t value = fixedStep ? 1 : 0;
  if (value == fixedStep_) return;
  fixedStep_ = value;
  // The registry takes the step kind when a driver is added, so a change means leaving and joining
  // again. AttachToManager checks the state itself, so a disabled or inactive driver only leaves.
  DetachFromManager();
  AttachToManager();
}

// Does nothing unless the registry exists, the component is enabled and its entity is active in
// the hierarchy.
void PoseDriverComponent::AttachToManager() {
  PoseDriverRegistry* registry = GetPoseDriverRegistry();
  EntityObject* entity = GetEntity();
  if (registry == nullptr || !IsEnabled() || entity == nullptr || !entity->IsActiveInHierarchy()) return;
  registry->Add(*this, fixedStep_ != 0);
}

void PoseDriverComponent::DetachFromManager() {
  if (PoseDriverRegistry* registry = GetPoseDriverRegistry()) registry->Remove(*this);
}

void PoseDriverComponent::AfterLoad(int32_t mode) {
  BehaviourBase::AfterLoad(mode);
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) Initialise();
}

// Stops the renderer callbacks but keeps the rig instance, so the driver still counts as
// initialised and visible_ keeps its last value.
void PoseDriverComponent::Deactivate(int32_t mode) {
  BehaviourBase::Deactivate(mode);
  UnregisterRenderers();
}

// Takes over a world pose that was changed from outside, reading only the parts named in the mask.
// Before set-up there is nothing to keep current, as Initialise reads the whole pose itself.
void PoseDriverComponent::OnTransformChanged(int32_t mask) {
  if (!IsInitialised()) return;
  TransformComponent* own = OwnTransform();
  if (own == nullptr) return;
  if ((mask & kTransformChangedPosition) != 0) outputPosition_ = own->GetWorldPosition();
  if ((mask & kTransformChangedRotation) != 0) outputRotation_ = own->GetWorldRotation();
}

// Compares instance ids, not pointers, by a linear search. The list outlives Teardown and is
// replaced only by the next binding.
bool PoseDriverComponent::IsBoundTransform(const ObjectBase* object) const {
  if (object == nullptr) return false;
  const InstanceId id = object->GetInstanceId();
  return std::find(boundTransforms_.begin(), boundTransforms_.end(), id) != boundTransforms_.end();
}

uint32_t PoseDriverComponent::GetLayerCount() const {
  return instance_ != nullptr && instance_->graph != nullptr ? instance_->graph->layers.count : 0;
}

// Adds up the slots of the layers before this one, in the same order in which Initialise hands out
// the clips. With 3, 2 and 4 slots, layer 2 starts at 5; a layer past the end gives the total, 9.
uint32_t PoseDriverComponent::GetLayerFirstClip(uint32_t layer) const {
  if (instance_ == nullptr || instance_->graph == nullptr) return 0;
  uint32_t first = 0;
  for (uint32_t l = 0; l < layer && l < instance_->graph->layers.count; ++l) first += LayerClipSlotCount(*instance_->graph, l);
  return first;
}

// --- Set-up -----------------------------------------------------------------

void PoseDriverComponent::Fail(const std::string& reason, uint32_t flags) {
  // A driver retries at every pass; the same reason is reported once.
  if (reason == lastFailure_) return;
  // Remembered until another reason replaces it or a set-up succeeds, so reasons A, A, B, A are
  // reported as A, B, A.
  lastFailure_ = reason;
  ReportError(reason.c_str(), 0, __FILE__, __LINE__, flags, GetInstanceId());
}

// The root itself is not tested, only what lies below it. If names repeat, the first in the search
// order wins.
TransformComponent* PoseDriverComponent::FindTransformByName(TransformComponent* root, std::string_view name) {
  if (root == nullptr) return nullptr;
  // Hierarchies come from content: an explicit stack, children pushed in
  // reverse so that they are tried in stored order, each subtree right
  // after its child.
  std::vector<TransformComponent*> stack;
  for (int32_t i = root->GetChildCount(); i-- > 0;) {
    if (TransformComponent* child = root->GetChild(i)) stack.push_back(child);
  }
  // For a root with children A and B, where A has a child C, the stack starts as B, A; A is taken
  // and pushes C, so the order is A, C, B.
  while (!stack.empty()) {
    TransformComponent* transform = stack.back();
    stack.pop_back();
    EntityObject* entity = transform->GetEntity();
    if (entity != nullptr && std::string_view(entity->GetName()) == name) return transform;
    for (int32_t i = transform->GetChildCount(); i-- > 0;) {
      if (TransformComponent* child = transform->GetChild(i)) stack.push_back(child);
    }
  }
  return nullptr;
}

// Fills two parallel lists: entry i of boundTransforms_ is moved by the joint in entry i of
// boundJoints_. A joint without a transform is left out, so positions are not joint numbers: if
// joint 2 of 0 to 3 is not found, boundJoints_ holds 0, 1, 3.
bool PoseDriverComponent::BindTransforms() {
  boundTransforms_.clear();
  boundJoints_.clear();
  SkeletonMapAsset* map = GetSkeletonMap();
  TransformComponent* own = OwnTransform();
  if (map == nullptr || map->GetRoot() == nullptr) {
    Fail(FormatString("Pose driver '%s' has no usable skeleton map", GetName()).CStr(), kReportError);
    return false;
  }
  if (own == nullptr) return false;
  // Joint 0 takes the driver's own transform whatever its name is, which is why the search by name
  // starts at joint 1.
  boundTransforms_.push_back(own->GetInstanceId());
  boundJoints_.push_back(0);
  const RigSkeleton& skeleton = *map->GetRoot()->definition.skeleton;
  for (uint32_t n = 1; n < skeleton.jointCount; ++n) {
    const std::string name = map->GetNameTable().Find(skeleton.ids[n]);
    // A skeleton map lacking a joint's name fails the whole binding, and both lists are emptied so
    // that no partial binding remains. A name missing from the hierarchy, below, costs only that
    // joint.
    if (name.empty()) {
      boundTransforms_.clear();
      boundJoints_.clear();
      Fail(FormatString("Pose driver '%s': joint %u of skeleton map '%s' has no name", GetName(), n, map->GetName())
               .CStr(),
           kReportError);
      return false;
    }
    TransformComponent* found = FindTransformByName(own, name);
    if (found == nullptr) {
      ReportError(FormatString("Pose driver '%s': no transform named '%s' below it", GetName(), name.c_str()).CStr(), 0,
                  __FILE__, __LINE__, kReportLog, GetInstanceId());
      continue;
    }
    boundTransforms_.push_back(found->GetInstanceId());
    boundJoints_.push_back(static_cast<int32_t>(n));
  }
  return true;
}

namespace {

// What one driver's set-up hands the rig runtime per layer slot.
struct ClipSlots {
  // Indexed by layer, then slot. A slot without a usable clip keeps its default source.
  std::vector<std::vector<RigClipSource>> sources;
  // By layer and slot, the joint and channel pairs that the sources of generic clips point into.
  std::vector<std::vector<std::vector<int32_t>>> bindings;
  // The first source of each layer. These point into `sources`, which must not be resized once
  // they are taken.
  std::vector<const RigClipSource*> layers;
};

}  // namespace

// False means either a failed set-up or a driver that is set up but out of view; IsInitialised
// tells the two apart. Tearing down first means that each early return leaves the driver without
// rig records.
bool PoseDriverComponent::Initialise() {
  Teardown();
  SkeletonMapAsset* map = GetSkeletonMap();
  if (map == nullptr || map->GetRoot() == nullptr) {
    Fail(FormatString("Pose driver '%s' has no usable skeleton map", GetName()).CStr(), kReportError);
    return false;
  }
  if (!BindTransforms()) return false;
  StateGraphAsset* graphAsset = GetStateGraph();
  const StateGraphConstant* graph = graphAsset != nullptr ? graphAsset->GetGraph() : nullptr;
  if (graph == nullptr) {
    Fail(FormatString("Pose driver '%s' has no usable state graph", GetName()).CStr(), kReportError);
    return false;
  }
  const RigDefinition& definition = map->GetRoot()->definition;
  const bool human = definition.IsHuman();
  // The clips of every layer slot, taken from the graph's clip list in
  // order; each checked to be a clip (a stored reference may name any
  // object) that carries rig data.
  ClipSlots slots;
  const uint32_t layerCount = graph->layers.count;
  slots.sources.resize(layerCount);
  slots.bindings.resize(layerCount);
  std::vector<ObjectRef>& clipRefs = graphAsset->Clips();
  // Runs on across the layers and advances for skipped slots too, so an empty or unusable clip
  // does not shift the ones after it.
  uint32_t next = 0;
  for (uint32_t l = 0; l < layerCount; ++l) {
    const uint32_t count = LayerClipSlotCount(*graph, l);
    slots.sources[l].resize(count);
    slots.bindings[l].resize(count);
    for (uint32_t s = 0; s < count; ++s, ++next) {
      // The graph may have more slots than the list has clips; the remaining slots stay empty.
      if (next >= clipRefs.size()) continue;
      KeyframeClipAsset* clip = clipRefs[next].ResolveAs<KeyframeClipAsset>(ReferenceSite{graphAsset, kStateGraphClipsField});
      if (clip == nullptr) continue;
      const ClipRigSettings* settings = clip->GetRigSettings();
      // Teardown does not clear this list, so set-ups that are repeated do not warn about the same
      // clip again.
      const bool warned = std::find(warnedClips_.begin(), warnedClips_.end(), clip->GetInstanceId()) != warnedClips_.end();
      if (settings == nullptr || settings->GetCurveData() == nullptr) {
        if (!warned) {
          warnedClips_.push_back(clip->GetInstanceId());
          ReportError(FormatString("Pose driver '%s': clip '%s' has no rig data", GetName(), clip->GetName()).CStr(), 0,
                      __FILE__, __LINE__, kReportWarning, GetInstanceId());
        }
        continue;
      }
      RigClipSource& source = slots.sources[l][s];
      source.curves = settings->GetCurveData();
      source.settings = settings;
      if (!human) {
        // A generic clip's curves name a joint (the hash of its name, 0
        // for the root) and a transform attribute.
        const RigValueDescriptorTable* table = source.curves->valueTable.Get();
        const uint32_t curves = ClipCurveCount(*source.curves);
        std::vector<int32_t>& pairs = slots.bindings[l][s];
        // Two numbers per curve, joint then channel, with -1 for a curve that drives nothing. If
        // curve 2 animates "rotation.y" of joint 7, pairs[4] is 7 and pairs[5] is 5.
        pairs.assign(size_t{curves} * 2, -1);
        // Stops at the shorter of the curve count and the descriptor table. Curves beyond it, or
        // all of them without a table, stay unbound.
        for (uint32_t c = 0; table != nullptr && c < curves && c < table->descriptors.count; ++c) {
          const IntQuartet& d = table->descriptors[c];
          const int32_t channel = PoseChannelOfAttribute(static_cast<uint32_t>(d.second));
          if (channel < 0) continue;
          const int32_t joint = d.id == 0 ? 0 : FindJointById(*definition.skeleton, static_cast<uint32_t>(d.id));
          if (joint < 0) continue;
          // Written only once both lookups have succeeded, so a pair is either complete or -1
          // twice.
          pairs[2 * c] = joint;
          pairs[2 * c + 1] = channel;
        }
        // The pointer stays valid because the outer lists were sized before the loop and this one
        // is not resized again.
        source.bindings = pairs.data();
        source.bindingCount = curves;
      }
    }
  }
  // Done after the loop, when every layer's list has its final size and its address no longer
  // changes.
  for (uint32_t l = 0; l < layerCount; ++l) slots.layers.push_back(slots.sources[l].data());
  instance_ = RigInstanceCreate(definition, graph, layerCount != 0 ? slots.layers.data() : nullptr, allocator_);
  if (instance_ == nullptr) {
    Fail(FormatString("Pose driver '%s': skeleton map '%s' and state graph '%s' cannot be evaluated together",
                      GetName(), map->GetName(), graphAsset->GetName())
             .CStr(),
         kReportError);
    return false;
  }
  // Points into the skeleton map asset and is not a copy, so it is good only while that asset
  // keeps its definition.
  definition_ = &definition;
  lastFailure_.clear();
  // The new set-up may have other parameters: their failures are told anew.
  controlState.reportedParameters.clear();
  // Only a driver that is set up becomes a user of the graph; Teardown unlinks it.
  graphAsset->AddUser(graphUser_);
  // The starting pose for root motion. From here on OnTransformChanged follows changes made to the
  // transform.
  if (TransformComponent* own = OwnTransform()) own->GetWorldPositionAndRotation(outputPosition_, outputRotation_);
  UpdateVisibility();
  return visible_ != 0;
}

// Can be called at any time, also when nothing is set up; the count goes up even then. The
// instance goes back to the allocator that made it.
void PoseDriverComponent::Teardown() {
  ++teardowns_;
  if (instance_ != nullptr) RigInstanceFree(instance_, allocator_);
  instance_ = nullptr;
  definition_ = nullptr;
  UnregisterRenderers();
  graphUser_.Unlink();
  // These are plain pointers filled for one pass, so they must not outlast the set-up they were
  // gathered for.
  writeTargets_.clear();
  writeJoints_.clear();
}

// --- Visibility -------------------------------------------------------------

void PoseDriverComponent::UnregisterRenderers() {
  // A callback is removed by the same function and argument it was added with. The pointers can be
  // followed because a destroyed renderer takes itself off the list through OnRendererVisibility.
  for (RendererBase* renderer : listenedRenderers_) {
    renderer->RemoveVisibilityCallback(&PoseDriverComponent::OnRendererVisibility, this);
  }
  listenedRenderers_.clear();
}

// Starts by dropping the old callbacks, so calling it again does not register a renderer twice.
// Unlike the callback, it sets visible_ without asking for a catch-up.
void PoseDriverComponent::UpdateVisibility() {
  UnregisterRenderers();
  // Other modes need no renderers: the driver counts as visible and listens to none.
  if (cullingMode_ != kCullByRenderers) {
    visible_ = 1;
    return;
  }
  // Stays false when the hierarchy has no renderer, so such a driver is out of view in this mode.
  // The walk includes the driver's own entity and does not stop at the first visible renderer, as
  // each one must be listened to.
  bool visible = false;
  if (TransformComponent* root = OwnTransform()) {
    std::vector<TransformComponent*> stack{root};
    while (!stack.empty()) {
      TransformComponent* transform = stack.back();
      stack.pop_back();
      if (EntityObject* owner = transform->GetEntity()) {
        if (auto* renderer = ObjectCast<RendererBase>(owner->FindComponentOfClass(RendererBase::kClassId))) {
          listenedRenderers_.push_back(renderer);
          renderer->AddVisibilityCallback(&PoseDriverComponent::OnRendererVisibility, this);
          visible = visible || renderer->GetNode().visible != 0;
        }
      }
      for (int32_t i = transform->GetChildCount(); i-- > 0;) {
        if (TransformComponent* child = transform->GetChild(i)) stack.push_back(child);
      }
    }
  }
  visible_ = visible ? 1 : 0;
}

void PoseDriverComponent::OnRendererVisibility(void* argument, RendererBase* renderer, int32_t event) {
  // Renderers report while cameras cull and draw, when the transforms are
  // being read: nothing is evaluated here. A driver that comes into view
  // is caught up by the next pass.
  auto* driver = static_cast<PoseDriverComponent*>(argument);
  const uint8_t was = driver->visible_;
  // Has to come before the recount below, which reads every listed renderer. The order of the list
  // has no meaning, so the last entry fills the gap.
  if (event == kVisibilityRendererDestroyed) {
    auto& list = driver->listenedRenderers_;
    const auto found = std::find(list.begin(), list.end(), renderer);
    if (found != list.end()) {
      *found = list.back();
      list.pop_back();
    }
  }
  // One renderer in view is enough. After other events the rest must be asked, since another may
  // still be visible.
  if (event == kVisibilityBecameVisible) {
    driver->visible_ = 1;
  } else {
    bool visible = false;
    for (RendererBase* r : driver->listenedRenderers_) visible = visible || r->GetNode().visible != 0;
    driver->visible_ = visible ? 1 : 0;
  }
  // Only the step from hidden to visible counts; a second renderer coming into view changes
  // nothing.
  if (was == 0 && driver->visible_ != 0 && IsRuntimePlaying()) {
    // Takes the old value before it is set. The first time in view gives catchUpAdvance_ 0;
    // leaving and returning before catchUp_ is cleared gives 1, so that the driver is advanced
    // before it is posed.
    driver->catchUpAdvance_ = driver->catchUp_;
    driver->catchUp_ = 1;
    driver->posePending_ = 1;
  }
}

// --- Class ------------------------------------------------------------------

namespace {

// The cast relies on the handler being registered for this class id. A message without an argument
// gives mask 0, which updates nothing.
int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  static_cast<PoseDriverComponent*>(receiver)->OnTransformChanged(argument != nullptr ? argument->GetInt() : 0);
  return 1;
}

// Serves both the graph change and the source destroyed message, since in either case the rig
// records may rest on data that is no longer there.
int32_t HandleGraphChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  // The next pass sets the driver up again from the changed assets.
  static_cast<PoseDriverComponent*>(receiver)->Teardown();
  return 1;
}

}  // namespace

void PoseDriverComponent::RegisterClass() { RegisterConcreteClass<PoseDriverComponent>(); }

void PoseDriverComponent::InitializeClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kAnimationGraphChangedMessage, &HandleGraphChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kAnimationSourceDestroyedMessage, &HandleGraphChanged, kMessageArgumentNone);
  // Drivers can join a list only once this exists; until then AttachToManager returns without
  // effect.
  CreatePoseDriverRegistry();
  NameCrc32("");  // builds the hash table before any job hashes
}

void PoseDriverComponent::CleanupClass() { DestroyPoseDriverRegistry(); }

// Answers for this class id alone; for others it returns false and leaves the entry untouched.
bool PoseDriverComponent::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != PoseDriverComponent::kClassId) return false;
  entry = ClassInitEntry{&PoseDriverComponent::RegisterClass, &PoseDriverComponent::InitializeClass, nullptr,
                         &PoseDriverComponent::CleanupClass};
  return true;
}

// Adds only the lookup; the handlers and the registry are made when InitializeClass runs.
void InstallPoseDriverClassEntries() { AddClassEntrySource(&PoseDriverComponent::GetClassEntry); }

}  // namespace orrery
