// The transform hierarchy: parents and children, change notification, path
// lookup, consistency repair and the hooks through which entities reach it.
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ActiveEntityLists.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/TransformLinks.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "core/transform/TransformWalk.h"

namespace orrery {

namespace {

// Main thread only, like every transform operation.
int32_t gPathNesting = 0;

class PathNestingGuard {
 public:
  PathNestingGuard() { ++gPathNesting; }
  ~PathNestingGuard() { --gPathNesting; }
  PathNestingGuard(const PathNestingGuard&) = delete;
  PathNestingGuard& operator=(const PathNestingGuard&) = delete;
  bool Exceeded() const { return gPathNesting > kMaxPathNesting; }
};

bool IsTransformObject(const ObjectBase* object) {
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), kTransformClassId);
}

// The transform behind a reference without resolving anything: a pointer, or
// a live object found in the instance-id map (never loaded from a file).
TransformComponent* PeekTransformReference(const CachedObjectRef& reference) {
  if (reference.IsResolved()) return static_cast<TransformComponent*>(reference.Peek());
  ObjectBase* object = FindObjectByIdLocked(reference.GetInstanceId());
  return IsTransformObject(object) ? static_cast<TransformComponent*>(object) : nullptr;
}

// Whether a children entry names the transform, by pointer or by id.
bool EntryNames(const CachedObjectRef& entry, const TransformComponent* transform) {
  if (entry.IsResolved()) return entry.Peek() == transform;
  return transform->GetInstanceId() != 0 && entry.GetInstanceId() == transform->GetInstanceId();
}

void RemoveEntry(TransformComponent::ChildList& children, const TransformComponent* transform) {
  if (children.empty()) return;
  // Usually the transform was attached last.
  if (EntryNames(children.back(), transform)) {
    children.pop_back();
    return;
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (EntryNames(children[i], transform)) {
      children.erase(children.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

bool IsComponentEntityActive(const ComponentBase* component) {
  EntityObject* entity = component->GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

// The hierarchy hooks of the entity.
TransformComponent* AsTransform(ComponentBase* component) {
  return IsTransformObject(component) ? static_cast<TransformComponent*>(component) : nullptr;
}
ComponentBase* HookGetParent(ComponentBase* component) {
  TransformComponent* transform = AsTransform(component);
  return transform != nullptr ? transform->GetParent() : nullptr;
}
int32_t HookGetChildCount(ComponentBase* component) {
  TransformComponent* transform = AsTransform(component);
  return transform != nullptr ? transform->GetChildCount() : 0;
}
ComponentBase* HookGetChild(ComponentBase* component, int32_t index) {
  TransformComponent* transform = AsTransform(component);
  return transform != nullptr ? transform->GetChild(index) : nullptr;
}
const TransformLinkHooks kTransformLinkHooks = [] {
  TransformLinkHooks hooks;
  hooks.getParent = &HookGetParent;
  hooks.getChildCount = &HookGetChildCount;
  hooks.getChild = &HookGetChild;
  return hooks;
}();

}  // namespace

void TransformComponent::InitializeClass() {
  SetTransformLinkHooks(&kTransformLinkHooks);
  // The heap of the transform blocks is made here, on the main thread at
  // start-up, not by the first transform some loading thread makes.
  PrepareObjectBlockHeaps();
}
void TransformComponent::CleanupClass() { SetTransformLinkHooks(nullptr); }

TransformComponent::~TransformComponent() {
  // Relatives must not keep a pointer to a transform that is gone. Nothing
  // is loaded from files here.
  if (TransformComponent* parent = PeekTransformReference(parent_)) RemoveEntry(parent->children_, this);
  for (const CachedObjectRef& entry : children_) {
    TransformComponent* child = PeekTransformReference(entry);
    if (child != nullptr && PeekTransformReference(child->parent_) == this) child->parent_.Clear();
  }
}

// ---------------------------------------------------------------------------
// Queries

TransformComponent* TransformComponent::GetRoot() const {
  const TransformComponent* root = this;
  while (TransformComponent* parent = root->GetParent()) root = parent;
  return const_cast<TransformComponent*>(root);
}

int32_t TransformComponent::GetDepth() const {
  int32_t depth = 0;
  for (const TransformComponent* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) ++depth;
  return depth;
}

bool TransformComponent::IsChildOf(const TransformComponent* t, const TransformComponent* ancestor) {
  for (; t != nullptr; t = t->GetParent())
    if (t == ancestor) return true;
  return false;
}

int32_t TransformComponent::FindChild(const TransformComponent* transform) const {
  const int32_t count = GetChildCount();
  for (int32_t i = 0; i < count; ++i)
    if (EntryNames(children_[static_cast<size_t>(i)], transform)) return i;
  return count;
}

void TransformComponent::BroadcastMessageToHierarchy(const MessageIdentifier& message, MessageArgument* argument) {
  if (EntityObject* entity = GetEntity()) entity->SendMessageToComponents(message, argument);
  ForEachDescendant(this, [&](TransformComponent* descendant) {
    if (EntityObject* entity = descendant->GetEntity()) entity->SendMessageToComponents(message, argument);
  });
}

TransformComponent* TransformComponent::FindByPath(std::string_view path) { return FindByPathNested(path); }

TransformComponent* TransformComponent::FindByPathNested(std::string_view path) {
  PathNestingGuard guard;
  if (guard.Exceeded()) return nullptr;
  if (!path.empty() && path.front() == '/') return FindByAbsolutePath(path);
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  if (first == "..") {
    TransformComponent* parent = GetParent();
    if (slash == std::string_view::npos || parent == nullptr) return parent;
    return parent->FindByPathNested(rest);
  }
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    TransformComponent* child = GetChild(i);
    if (child == nullptr || first != std::string_view(child->GetName())) continue;
    if (slash == std::string_view::npos) return child;
    if (TransformComponent* found = child->FindByPathNested(rest)) return found;
  }
  return nullptr;
}

TransformComponent* TransformComponent::FindByAbsolutePath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  if (rooted) path.remove_prefix(1);
  if (path.empty()) return nullptr;
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  TransformComponent* result = nullptr;
  auto consider = [&](EntityObject* entity) {
    if (result != nullptr || entity == nullptr || first != std::string_view(entity->GetName())) return;
    ComponentBase* component = entity->FindComponentExactClass(kTransformClassId);
    if (!IsTransformObject(component)) return;
    auto* transform = static_cast<TransformComponent*>(component);
    if (rooted && transform->GetParent() != nullptr) return;
    TransformComponent* found = rest.empty() ? transform : transform->FindByPathNested(rest);
    if (found != nullptr && IsComponentEntityActive(found)) result = found;
  };
  GetTaggedActiveEntities().ForEach(consider);
  if (result == nullptr) GetUntaggedActiveEntities().ForEach(consider);
  return result;
}

// ---------------------------------------------------------------------------
// Parent and children

void TransformComponent::RemoveFromParent() {
  if (TransformComponent* parent = GetParent()) RemoveEntry(parent->children_, this);
}

void TransformComponent::ReleaseChildren() {
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    TransformComponent* child = GetChild(i);
    if (child != nullptr && child->GetParent() == this) child->parent_.Clear();
  }
}

void TransformComponent::RemoveChild(const TransformComponent* child) {
  if (child == nullptr) return;
  RemoveEntry(children_, child);
}

void TransformComponent::AppendChild(TransformComponent* child) {
  if (child == nullptr) return;
  children_.push_back(CachedObjectRef(child));
  ForgetStaleQuietSubtree();
}

void TransformComponent::DetachAllChildren() {
  // From the last child down: each one leaves from the end of the list, so
  // a wide hierarchy costs time linear in its children, and a child that
  // refuses is simply passed.
  for (int32_t index = GetChildCount() - 1; index >= 0; --index) {
    if (index >= GetChildCount()) continue;  // a notification shortened the list
    TransformComponent* child = GetChild(index);
    if (child == nullptr || child->GetParent() != this) {
      // An entry that no longer stands for a child of this transform.
      children_.erase(children_.begin() + index);
      continue;
    }
    child->SetParent(nullptr, kSetParentKeepWorldPose);
  }
}

bool TransformComponent::SetParent(TransformComponent* newParent, uint32_t flags) {
  EntityObject* entity = GetEntity();
  EntityObject* newParentEntity = newParent != nullptr ? newParent->GetEntity() : nullptr;
  if ((entity != nullptr && entity->IsBeingDestroyed()) ||
      (newParentEntity != nullptr && newParentEntity->IsBeingDestroyed()))
    return false;
  TransformComponent* current = GetParent();
  EntityObject* currentParentEntity = current != nullptr ? current->GetEntity() : nullptr;
  if ((currentParentEntity != nullptr && currentParentEntity->IsActivationInProgress()) ||
      (newParentEntity != nullptr && newParentEntity->IsActivationInProgress())) {
    ORRERY_ERROR_OBJECT("A transform's parent cannot change while its entities are being activated or deactivated",
                        GetInstanceId());
    return false;
  }
  for (const TransformComponent* t = newParent; t != nullptr; t = t->GetParent())
    if (t == this) return false;
  if ((flags & kSetParentSkipActivationBlockCheck) == 0 &&
      (IsActivationBlocked() || (newParent != nullptr && newParent->IsActivationBlocked()))) {
    ORRERY_ERROR("A transform's parent cannot change while activation is blocked");
    return false;
  }

  Vector3 worldPosition;
  Quaternion worldRotation;
  GetWorldPositionAndRotation(worldPosition, worldRotation);
  const Matrix3x3 worldRotationScale = GetWorldRotationScaleMatrix();

  if (current != nullptr) current->RemoveChild(this);
  if (newParent != nullptr) newParent->AppendChild(this);
  parent_.SetObject(newParent);

  if ((flags & kSetParentKeepWorldPose) != 0) {
    SetWorldRotationNormalized(worldRotation);
    SetWorldPosition(worldPosition);
    SetWorldRotationScale(worldRotationScale);
    NotifyChanged(kTransformChangedParent);
  } else {
    NotifyChanged(kTransformChangedAll);
  }
  InvalidateWorldMatrices();
  return true;
}

// ---------------------------------------------------------------------------
// Change propagation

void TransformComponent::NotifySelf(int32_t mask) {
  worldMatrixValid_ = 0;
  if (hasChangeListeners_ == 0 && (mask & kTransformChangedParent) == 0) {
    // Marked before its children are visited: a child with a listener
    // clears the mark again (before its handlers run), so whenever foreign
    // code runs, every mark is true.
    staleQuietSubtree_ = 1;
    return;
  }
  // Handlers and the activation refresh may do anything: no mark on this
  // transform or above it stands while they run.
  ForgetStaleQuietSubtree();
  // The owner link is almost always resolved; only a stored id needs the
  // resolving call.
  CachedObjectRef& owner = OwnerReference();
  EntityObject* entity = owner.IsResolved() ? static_cast<EntityObject*>(owner.Peek()) : GetEntity();
  if (entity == nullptr) return;
  if (hasChangeListeners_ != 0) SendChangeMessage(entity, mask);
  if ((mask & kTransformChangedParent) != 0) entity->RefreshActivation();
}

void TransformComponent::FindChangeListeners(EntityObject* entity) {
  const MessageHandlerTable& table = GetMessageHandlerTable();
  changeListenerLayoutEpoch_ = EntityObject::GetComponentLayoutEpoch();
  changeListenerTableGeneration_ = table.GetGeneration();
  changeListenerCount_ = 0;
  const int32_t count = entity->GetComponentCount();
  for (int32_t position = 0; position < count; ++position) {
    const int32_t classId = entity->GetComponentClassIdAt(position);
    if (!table.ClassHandlesBit(classId, kTransformChangedMessage.id)) continue;
    // Resolving may load the component, which changes nothing in the list.
    ComponentBase* component = entity->GetComponentAt(position);
    if (component == nullptr || !IsObjectOfClass(component, classId)) continue;
    if (changeListenerCount_ == kKeptChangeListeners) {
      changeListenerCount_ = -1;
      return;
    }
    changeListeners_[changeListenerCount_++] = {component, table.HandlerToInvoke(classId, kTransformChangedMessage.id),
                                                 static_cast<uint32_t>(position)};
  }
}

void TransformComponent::SendChangeMessage(EntityObject* entity, int32_t mask) {
  MessageArgument argument = MessageArgument::Int(mask);
  const MessageHandlerTable& table = GetMessageHandlerTable();
  const uint32_t epoch = EntityObject::GetComponentLayoutEpoch();
  if (changeListenerCount_ < 0 || changeListenerLayoutEpoch_ != epoch ||
      changeListenerTableGeneration_ != table.GetGeneration()) {
    FindChangeListeners(entity);
    if (changeListenerCount_ < 0 || EntityObject::GetComponentLayoutEpoch() != epoch) {
      entity->SendMessageToComponents(kTransformChangedMessage, &argument);
      return;
    }
  }
  const int32_t count = changeListenerCount_;
  const ChangeListener kept[kKeptChangeListeners] = {changeListeners_[0], changeListeners_[1]};
  for (int32_t i = 0; i < count; ++i) {
    if (kept[i].handler != nullptr) kept[i].handler(kept[i].component, kTransformChangedMessage.id, &argument);
    // A handler that changed a component list (or the dispatch bits) may
    // have removed or destroyed the rest: the message goes on through the
    // entity's list from the next position, as it would have gone anyway.
    if (EntityObject::GetComponentLayoutEpoch() != epoch || changeListenerTableGeneration_ != table.GetGeneration()) {
      entity->SendMessageToComponentsFrom(kTransformChangedMessage, &argument, kept[i].position + 1);
      return;
    }
  }
}

void TransformComponent::NotifySubtree(int32_t mask) {
  const bool parentChanged = (mask & kTransformChangedParent) != 0;
  if (!parentChanged && staleQuietSubtree_ != 0) return;
  NotifySelf(mask);
  const int32_t descendantMask = mask | kTransformChangedPosition;
  ForEachDescendantPruned(this, [descendantMask, parentChanged](TransformComponent* descendant) {
    // A subtree marked earlier in the burst has nothing left to mark and
    // nobody to tell.
    if (!parentChanged && descendant->staleQuietSubtree_ != 0) return false;
    descendant->NotifySelf(descendantMask);
    return true;
  });
}

void TransformComponent::InvalidateWorldMatrices() {
  if (staleQuietSubtree_ != 0) return;
  MarkStale();
  ForEachDescendantPruned(this, [](TransformComponent* descendant) {
    if (descendant->staleQuietSubtree_ != 0) return false;
    descendant->MarkStale();
    return true;
  });
}

void TransformComponent::ResolveLinksOfSubtree() {
  GetParent();
  // The walk resolves every children entry it passes.
  ForEachDescendant(this, [](TransformComponent* descendant) { descendant->GetParent(); });
}

void TransformComponent::ForgetStaleQuietAncestors() {
  // A mark implies the marks below it, so the first unmarked ancestor ends
  // the walk.
  for (TransformComponent* level = PeekTransformReference(parent_); level != nullptr && level->staleQuietSubtree_ != 0;
       level = PeekTransformReference(level->parent_))
    level->staleQuietSubtree_ = 0;
}

uint32_t TransformComponent::GetEventMask() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->AnyComponentHandlesMessage(kTransformChangedMessage) ? kTransformChangedEventBit
                                                                                           : 0;
}

void TransformComponent::OnEntityEventMaskChanged(uint32_t eventMask) {
  hasChangeListeners_ = (eventMask & kTransformChangedEventBit) != 0 ? 1 : 0;
  if (hasChangeListeners_ != 0) ForgetStaleQuietSubtree();
}

// ---------------------------------------------------------------------------
// Consistency

namespace {

// Exponent bits all ones: infinity or NaN.
bool ZeroIfNotFinite(float& value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  if ((bits & 0x7F800000u) != 0x7F800000u) return false;
  value = 0.0f;
  return true;
}

}  // namespace

bool TransformComponent::RepairConsistency() {
  bool sound = true;
  CheckAttachment();

  bool repairedPose = false;
  for (int i = 0; i < 3; ++i) {
    repairedPose |= ZeroIfNotFinite(localPosition_[i]);
    repairedPose |= ZeroIfNotFinite(localScale_[i]);
  }
  for (int i = 0; i < 4; ++i) repairedPose |= ZeroIfNotFinite(localRotation_[i]);
  localRotation_ = NormalizeQuaternionSafe(localRotation_);
  UpdateScaleKind();
  sound &= !repairedPose;

  // A parent chain that comes back to itself (only damaged data holds one)
  // would make every walk up the chain endless: this transform becomes a
  // root. Two walkers, one twice as fast, meet exactly when there is a loop.
  {
    const TransformComponent* slow = this;
    const TransformComponent* fast = this;
    bool loops = false;
    while (fast != nullptr && fast->GetParent() != nullptr) {
      slow = slow->GetParent();
      fast = fast->GetParent()->GetParent();
      if (slow == fast) {
        loops = true;
        break;
      }
    }
    if (loops) {
      ORRERY_ERROR_OBJECT("The parents of a transform form a loop; the transform becomes a root", GetInstanceId());
      if (TransformComponent* parent = GetParent()) RemoveEntry(parent->children_, this);
      parent_.Clear();
      sound = false;
    }
  }

  TransformComponent* parent = GetParent();
  if (parent != nullptr && parent->FindChild(this) == parent->GetChildCount()) {
    parent->AppendChild(this);
    sound = false;
  }

  std::unordered_set<const TransformComponent*> listed;
  sound &= CleanChildren(listed);
  InvalidateWorldMatrices();
  return sound;
}

bool TransformComponent::CleanChildren(std::unordered_set<const TransformComponent*>& listed) {
  // Kept entries move up over removed ones: one pass, whatever the list.
  size_t kept = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    CachedObjectRef& entry = children_[i];
    const bool wasNamed = !entry.IsNullWord();
    TransformComponent* child = ResolveTransformReference(entry, ReferenceSite{this, kChildrenFieldName});
    if (child == nullptr) {
      // An entry dropped by the class check was reported there.
      if (wasNamed && !entry.IsNullWord())
        ORRERY_ERROR_OBJECT("A child of this transform no longer exists; its entry is removed", GetInstanceId());
    } else if (child->GetParent() != this) {
      ORRERY_ERROR_OBJECT("A transform listed as a child names another parent; the entry is removed",
                          child->GetInstanceId());
    } else if (!listed.insert(child).second) {
      // Listed twice, it would outlive its removal from this list.
      ORRERY_ERROR_OBJECT("A transform is listed twice as a child; the second entry is removed",
                          child->GetInstanceId());
    } else {
      if (kept != i) children_[kept] = entry;
      ++kept;
      continue;
    }
  }
  const bool sound = kept == children_.size();
  children_.resize(kept);
  return sound;
}

void TransformComponent::RepairLoadedLinks(const std::vector<TransformComponent*>& loaded) {
  // 1. Parent chains: each walk goes up until it meets a transform already
  // walked (or a root); meeting one of its own path closes a loop, which is
  // cut where it closed. Every transform is walked once.
  enum : uint8_t { kOnPath = 1, kDone = 2 };
  std::unordered_map<const TransformComponent*, uint8_t> state;
  state.reserve(loaded.size() * 2);
  std::vector<TransformComponent*> path;
  for (TransformComponent* start : loaded) {
    path.clear();
    TransformComponent* level = start;
    while (level != nullptr) {
      uint8_t& mark = state[level];
      if (mark == kDone) break;
      if (mark == kOnPath) {
        TransformComponent* closing = path.back();
        ORRERY_ERROR_OBJECT("The parents of a transform form a loop; the transform becomes a root",
                            closing->GetInstanceId());
        RemoveEntry(level->children_, closing);
        closing->parent_.Clear();
        break;
      }
      mark = kOnPath;
      path.push_back(level);
      level = level->GetParent();
    }
    for (TransformComponent* walked : path) state[walked] = kDone;
  }
  // 2. Children lists of the loaded transforms and of their parents: only
  // transforms that name the list's owner as parent, once each.
  std::unordered_set<const TransformComponent*> cleaned;
  std::unordered_set<const TransformComponent*> listed;
  cleaned.reserve(loaded.size() * 2);
  listed.reserve(loaded.size() * 2);
  auto clean = [&](TransformComponent* transform) {
    if (transform != nullptr && cleaned.insert(transform).second) transform->CleanChildren(listed);
  };
  for (TransformComponent* transform : loaded) {
    clean(transform);
    clean(transform->GetParent());
  }
  // 3. A transform its parent does not list joins the parent's list.
  for (TransformComponent* transform : loaded) {
    TransformComponent* parent = transform->GetParent();
    if (parent == nullptr || !listed.insert(transform).second) continue;
    ORRERY_ERROR_OBJECT("A transform is not listed by its parent; it is added to the parent's children",
                        transform->GetInstanceId());
    parent->AppendChild(transform);
  }
  for (TransformComponent* transform : loaded) {
    transform->worldMatrixValid_ = 0;
    transform->ForgetStaleQuietSubtree();
  }
}

}  // namespace orrery
