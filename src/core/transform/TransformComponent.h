// TransformComponent (class 4): an entity's place in the world and in the
// entity hierarchy. It holds the local rotation, position and scale relative
// to the parent transform, the parent and the ordered child transforms, and
// a cached local-to-world matrix rebuilt on demand.
//
// Every change goes through the setters, which end in NotifyChanged: the
// cached matrices of the whole subtree go stale and the components that
// listen hear what changed through kTransformChangedMessage. A subtree that
// is already all stale and has no listener is not walked again: a burst of
// changes (animation, physics and scripts writing one pose after another)
// walks it once, and the world matrices are rebuilt once, where they are
// read. The forms
// without notification (SetWorldPositionNoNotify, the NoNotify variants of
// SetWorldPositionAndRotation, SnapPositionAndScale and the three local
// NoNotify setters) leave the caller to call NotifyChanged with the right
// mask before the next world query; animation and physics batch their writes
// that way.
//
// Conventions: quaternion products apply the right operand first; matrices
// are column-major with column vectors; the local matrix is T x R x S and
// the world matrix is the parent's world matrix x the local matrix. Angles
// of the rotate operations are radians, Euler angles are degrees.
//
// Main thread only, with one exception: jobs may update disjoint
// hierarchies at once (animation and physics write poses that way). Each job
// then touches only its own hierarchy, through the setters, NotifyChanged and
// the reading operations, while none of its transforms has a listener and no
// parent changes (listeners and activation run entity code), and after the
// main thread has called ResolveLinksOfSubtree on each root (a stored
// reference resolves through the main thread's instance-id table). Even the
// reading operations write the transform (the matrix cache, the stale
// marks); no locks are taken.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/math/Matrix3x3.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/LabeledAllocator.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "core/transform/TransformScaleKind.h"

namespace orrery {

// The children list's allocation label.
inline constexpr AllocationLabel kLabelTransformChildren = 32;

// TransformChangeMask: the integer argument of kTransformChangedMessage.
inline constexpr int32_t kTransformChangedPosition = 1;  // always set for descendants of a changed transform
inline constexpr int32_t kTransformChangedRotation = 2;
inline constexpr int32_t kTransformChangedScale = 8;
inline constexpr int32_t kTransformChangedByAnimation = 16;  // set by the animation system; not read here
inline constexpr int32_t kTransformChangedParent = 32;
inline constexpr int32_t kTransformChangedPositionRotation = 3;
inline constexpr int32_t kTransformChangedPose = 11;  // position, rotation and scale
inline constexpr int32_t kTransformChangedAll = 43;   // pose and parent

// SetParent flags.
inline constexpr uint32_t kSetParentKeepWorldPose = 1;
inline constexpr uint32_t kSetParentSkipActivationBlockCheck = 4;

// The entity event-mask bit a transform reports while some component of its
// entity handles kTransformChangedMessage.
inline constexpr uint32_t kTransformChangedEventBit = 8;

// Stored constants of the transform.
inline constexpr float kSnapLowerTolerance = 0.0001f;  // fractions below it snap down
inline constexpr float kSnapUpperTolerance = 0.9999f;  // fractions above it snap up
// Nested FindByPath calls beyond this give null.
inline constexpr int32_t kMaxPathNesting = 2000;
// GetWorldMatrix rebuilds a stale chain on a stack array of this many
// entries; deeper chains are finished by ComputeWorldMatrixSlow.
inline constexpr int32_t kWorldMatrixChainCapacity = 32;

// Sent with the change mask as its integer argument.
extern MessageIdentifier kTransformChangedMessage;

class TransformComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(TransformComponent, ComponentBase, 4)
  ORRERY_DECLARE_TRANSFER(TransformComponent)
 public:
  using ChildList = LabeledVector<CachedObjectRef>;
  // Transforms lie together, in the order they were made, apart from their
  // entities and the entities' other components.
  static constexpr ObjectBlockHeap kObjectBlockHeap = ObjectBlockHeap::kTransforms;
  // Stored field names of the links.
  static constexpr const char* kParentFieldName = "parent";
  static constexpr const char* kChildrenFieldName = "children";

  // Position and scale (0, 0, 0), identity rotation, no parent, no
  // children. Every creation path runs Reset or a read transfer before use.
  TransformComponent(AllocationLabel label, ObjectCreationMode mode);
  // Takes the transform out of its parent's list and clears the parent of
  // its children, so no relative keeps a pointer to it.
  ~TransformComponent() override;

  // Class set-up: installs the hierarchy hooks the entity uses.
  static void InitializeClass();
  static void CleanupClass();
  // The process-wide type name that heads the transform's field layout and
  // named read.
  static const char* GetLayoutTypeName();
  // The reference type name of the field layouts: prefix, class name, suffix.
  static const char* GetReferenceTypeName();

  // ---- Reading the pose (each walks the parent chain) ---------------------
  TransformComponent* GetParent() const;
  Vector3 GetWorldPosition() const;
  Quaternion GetWorldRotation() const;
  void GetWorldPositionAndRotation(Vector3& position, Quaternion& rotation) const;
  // Also the combined scale kind of the chain.
  uint8_t GetWorldPositionRotationAndScaleKind(Vector3& position, Quaternion& rotation) const;
  // Degrees.
  Vector3 GetLocalEulerAngles() const;
  Vector3 TransformPoint(const Vector3& localPoint) const;
  Vector3 InverseTransformPoint(const Vector3& worldPoint) const;
  Vector3 TransformDirection(const Vector3& direction) const;
  Vector3 InverseTransformDirection(const Vector3& direction) const;
  Matrix3x3 GetWorldRotationScaleMatrix() const;
  Matrix3x3 GetRotationRelativeScaleMatrix() const;
  Vector3 GetApproximateWorldScale() const;
  // T x R x S, or T x R when the local scale is unit; returns the local kind.
  uint8_t GetLocalMatrix(Matrix4x4& out) const;
  // The cached local-to-world matrix, rebuilt when stale.
  uint8_t GetWorldMatrix(Matrix4x4& out) {
    if (worldMatrixValid_ != 0) {
      CopyMatrix4x4(worldMatrixCache_, out);
      return worldScaleKind_;
    }
    return RebuildWorldMatrix(out);
  }
  Matrix4x4 GetLocalToWorldMatrix() {
    Matrix4x4 out;
    GetWorldMatrix(out);
    return out;
  }
  // Uncached. A non-uniform world scale is split off: outMatrix is then the
  // rigid world matrix, outScaleMatrix the rest, outUniformScale 1.
  uint8_t ComputeWorldMatrixAndScaleFlags(Matrix4x4& outMatrix, Matrix4x4& outScaleMatrix,
                                          float& outUniformScale) const;
  uint8_t GetWorldScaleShearMatrix(Matrix4x4& out);
  uint8_t GetWorldTRMatrix(Matrix4x4& out) const;
  void GetLocalToWorldMatrixNoScale(Matrix4x4& out) const;
  void GetWorldToLocalMatrixNoScale(Matrix4x4& out) const;
  void GetWorldToLocalMatrix(Matrix4x4& out) const;

  // ---- Hierarchy queries --------------------------------------------------
  TransformComponent* GetRoot() const;
  int32_t GetDepth() const;
  // True when t or one of its ancestors is `ancestor` (a transform is a
  // child of itself); false for a null t.
  static bool IsChildOf(const TransformComponent* t, const TransformComponent* ancestor);
  // Names are the owner entities' names, compared exactly. "name/name"
  // descends, ".." is the parent, a leading '/' searches from the roots.
  TransformComponent* FindByPath(std::string_view path);
  // Searches the active entities (tagged first, then untagged) for the
  // first component; with a leading '/' only root transforms qualify.
  static TransformComponent* FindByAbsolutePath(std::string_view path);
  // Position of the transform in the children list; GetChildCount() when
  // absent.
  int32_t FindChild(const TransformComponent* transform) const;
  // This entity's components first, then each descendant's, depth first in
  // child order.
  void BroadcastMessageToHierarchy(const MessageIdentifier& message, MessageArgument* argument);

  // ---- Changing the pose (each notifies unless its name says otherwise) ---
  // The plain local setters are inline: they are what animation, physics
  // and behaviours call for thousands of transforms a frame.
  void SetLocalPosition(const Vector3& position) {
    localPosition_ = position;
    NotifyChanged(kTransformChangedPosition);
  }
  void SetLocalRotation(const Quaternion& rotation) {
    localRotation_ = rotation;
    NotifyChanged(kTransformChangedRotation);
  }
  void SetLocalRotationNormalized(const Quaternion& rotation);
  void SetLocalScale(const Vector3& scale);
  void SetLocalPositionAndRotation(const Vector3& position, const Quaternion& rotation) {
    localPosition_ = position;
    localRotation_ = rotation;
    NotifyChanged(kTransformChangedPositionRotation);
  }
  void SetLocalTRS(const Vector3& position, const Quaternion& rotation, const Vector3& scale);
  void SetLocalEulerAngles(const Vector3& degrees);
  void SetWorldPosition(const Vector3& position);
  void SetWorldPositionNoNotify(const Vector3& position);
  void SetWorldRotation(const Quaternion& rotation);
  void SetWorldRotationNormalized(const Quaternion& rotation);
  void SetWorldPositionAndRotation(const Vector3& position, const Quaternion& rotation);
  void SetWorldPositionAndRotationNormalized(const Vector3& position, const Quaternion& rotation);
  void SetWorldPositionAndRotationNoNotify(const Vector3& position, const Quaternion& rotation);
  void SetWorldPositionAndRotationNormalizedNoNotify(const Vector3& position, const Quaternion& rotation);
  void SetWorldRotationScale(const Matrix3x3& rotationScale);
  void AlignLocalPointToWorld(const Vector3& worldTarget, const Vector3& localPoint);
  Vector3 ComputeAlignedWorldPosition(const Vector3& worldTarget, const Vector3& localPoint) const;
  // The world position the transform would need for its local point to lie
  // on worldTarget, its rotation and scale unchanged.
  Vector3 PositionForLocalPointAt(const Vector3& worldTarget, const Vector3& localPoint) const;
  void RotateAroundParentAxisUnit(const Vector3& axis, float angle);
  void RotateAroundParentAxis(const Vector3& axis, float angle);
  void RotateAroundWorldAxisUnit(const Vector3& axis, float angle);
  void RotateAroundWorldAxis(const Vector3& axis, float angle);
  // The local rotation times the rotation by `angle` radians about the
  // normalised axis (an axis of the transform's own frame); nothing for an
  // axis whose squared length is not above the vector tolerance.
  void RotateAroundLocalAxis(const Vector3& axis, float angle);
  // Turns the transform so that its forward axis points at the world point,
  // with its up axis as close to `up` as possible; when up is parallel to the
  // direction, the turn from the fixed reference axis onto the direction.
  // Nothing when the point is the transform's own position.
  void LookAtWorldPoint(const Vector3& target, const Vector3& up);
  void SnapPositionAndScale();
  // flags: kSetParentKeepWorldPose, kSetParentSkipActivationBlockCheck. A
  // null parent makes the transform a root. True when the parent changed.
  bool SetParent(TransformComponent* newParent, uint32_t flags);
  void Reset() override;

  // ---- Plain field access (no walk, no notification) ----------------------
  Quaternion GetLocalRotation() const { return localRotation_; }
  Vector3 GetLocalPosition() const { return localPosition_; }
  Vector3 GetLocalScale() const { return localScale_; }
  ChildList& GetChildren() { return children_; }
  const ChildList& GetChildren() const { return children_; }
  int32_t GetChildCount() const { return static_cast<int32_t>(children_.size()); }
  // The child at the index, resolved and kept; null outside the list or for
  // an entry that resolves to nothing.
  TransformComponent* GetChild(int32_t index) const;
  void SetLocalRotationNoNotify(const Quaternion& rotation) { localRotation_ = rotation; }
  void SetLocalPositionNoNotify(const Vector3& position) { localPosition_ = position; }
  void SetLocalScaleNoNotify(const Vector3& scale) {
    localScale_ = scale;
    UpdateScaleKind();
  }
  uint8_t GetLocalScaleKind() const { return localScaleKind_; }
  bool IsWorldMatrixValid() const { return worldMatrixValid_ != 0; }
  bool HasChangeListeners() const { return hasChangeListeners_ != 0; }
  void UpdateScaleKind() { localScaleKind_ = ClassifyScale(localScale_); }

  // ---- Children maintenance -----------------------------------------------
  // Takes this transform out of its parent's list (the last entry is tried
  // first); `parent` stays.
  void RemoveFromParent();
  // Clears `parent` of every child whose parent is this transform.
  void ReleaseChildren();
  void RemoveChild(const TransformComponent* child);
  // Appends a child entry (the child's own parent link is the caller's);
  // for code that builds hierarchies entry by entry, such as cloning.
  void AppendChild(TransformComponent* child);
  // Makes every child a root that keeps its world pose, the last child
  // first. A child that refuses (its entity being destroyed, an activation
  // veto) stays in the list and the walk moves past it, so the call always
  // ends.
  void DetachAllChildren();

  // Resolves the parent link of this transform and the links of every
  // descendant, so that jobs can walk the hierarchy without the main
  // thread's instance-id table. Main thread only.
  void ResolveLinksOfSubtree();

  // ---- Change propagation -------------------------------------------------
  // Marks the subtree stale and sends the message to its listeners. A
  // subtree known to be all stale with no listener is passed over (nobody
  // would hear, nothing is left to mark); the parent bit always walks, as
  // it refreshes activation.
  void NotifyChanged(int32_t mask) {
    if ((mask & kTransformChangedParent) == 0 &&
        (staleQuietSubtree_ != 0 || (hasChangeListeners_ == 0 && children_.empty()))) {
      // The usual case: a leaf nobody listens to, or a subtree already
      // marked in this burst.
      worldMatrixValid_ = 0;
      staleQuietSubtree_ = 1;
      return;
    }
    NotifySubtree(mask);
  }
  // Every cache of the subtree goes stale, without messages.
  void InvalidateWorldMatrices();
  // True while this transform and every descendant are known to be stale
  // and without listeners (a change to any of them then walks nothing).
  bool IsSubtreeKnownStaleAndQuiet() const { return staleQuietSubtree_ != 0; }
  uint32_t GetEventMask() const override;
  void OnEntityEventMaskChanged(uint32_t eventMask) override;

  void AfterLoad(int32_t mode) override;
  // Repairs what it finds (non-finite pose values, a parent that does not
  // list this transform, children that are gone or name another parent, a
  // parent chain that loops) and answers whether everything was sound.
  bool RepairConsistency();
  // The object slot of the consistency check: the repair above. The objects
  // it is called on are never const themselves.
  bool CheckConsistency() const override { return const_cast<TransformComponent*>(this)->RepairConsistency(); }

  // Repairs the links of freshly loaded transforms before anything uses
  // them, in time linear in their number and their lists: a parent chain
  // that loops is cut (the transform where the walk closed the loop becomes
  // a root), children lists keep only transforms that name this one as
  // parent, once each, and a transform its parent does not list is appended
  // to the parent's list. Each repair is reported once.
  static void RepairLoadedLinks(const std::vector<TransformComponent*>& loaded);

 private:
  // Builds, from the top of a stale chain down, the caches of this
  // transform and its stale ancestors.
  uint8_t RebuildWorldMatrix(Matrix4x4& out);
  // Uncached walk for the part of a chain beyond the stack array; caches
  // only its own result; returns the raw combined kind.
  uint8_t ComputeWorldMatrixSlow(Matrix4x4& out);
  // The mirrored bit of this transform's chain, recomputed exactly.
  uint8_t FoldMirroredScaleKind(uint8_t kind) const;
  // Marks this transform stale and, when someone listens or the parent
  // changed, tells the entity (no children).
  void NotifySelf(int32_t mask);
  // NotifyChanged past its inline cases: this transform and the walk of
  // its subtree.
  void NotifySubtree(int32_t mask);
  // Marks this transform stale; quiet when nobody listens to it, else it
  // and its ancestors lose their quiet mark.
  void MarkStale() {
    worldMatrixValid_ = 0;
    if (hasChangeListeners_ == 0) {
      staleQuietSubtree_ = 1;
    } else {
      ForgetStaleQuietSubtree();
    }
  }
  // This transform and every ancestor marked stale and quiet lose the mark:
  // their subtree gained a valid cache, a listener or a member. Ancestors are
  // looked at without resolving stored references (a transform not loaded
  // carries no mark), so it is safe in any main-thread context.
  void ForgetStaleQuietSubtree() {
    staleQuietSubtree_ = 0;
    // Usually the parent carries no mark either: nothing to walk.
    if (parent_.IsResolved()) {
      const auto* parent = static_cast<const TransformComponent*>(parent_.Peek());
      if (parent == nullptr || parent->staleQuietSubtree_ == 0) return;
    }
    ForgetStaleQuietAncestors();
  }
  void ForgetStaleQuietAncestors();
  void SetWorldPositionInternal(const Vector3& position);
  void SetWorldRotationInternal(const Quaternion& rotation, bool normalize);
  TransformComponent* FindByPathNested(std::string_view path);
  // Keeps the children that name this transform as parent and are not in
  // `listed` yet (adding them); reports and drops the others. True when
  // nothing was dropped.
  bool CleanChildren(std::unordered_set<const TransformComponent*>& listed);
  // This transform and its ancestors, this one first.
  void CollectChain(std::vector<const TransformComponent*>& chain) const;

  // The fields are ordered by use: a pose change reads the flags, the pose
  // and the children list's ends; a change walk the flags, the listener
  // bookkeeping, the links and the first kept listener; a matrix rebuild the
  // flags, the pose, the parent link and the parent's cache.
  uint8_t worldScaleKind_ = 0;
  uint8_t worldMatrixValid_ = 0;
  uint8_t localScaleKind_ = 0;
  uint8_t hasChangeListeners_ = 0;
  // 1: this transform and all its descendants are stale and none has a
  // listener. A mark implies the mark of every descendant; anything that
  // makes the claim false (a cache rebuilt, a listener attached, a child
  // added) clears it on the transform and its marked ancestors.
  uint8_t staleQuietSubtree_ = 0;
  // How many components the change message reaches, as last found (-1: not
  // found, or more than are kept here).
  int8_t changeListenerCount_ = -1;
  uint32_t changeListenerLayoutEpoch_ = 0;
  uint32_t changeListenerTableGeneration_ = 0;
  QuaternionField localRotation_;
  Vector3Field localPosition_;
  Vector3Field localScale_;
  mutable ChildList children_;
  mutable CachedObjectRef parent_;
  // The components the change message reaches, in list order, with the
  // handler the dispatch table gives each, found through the entity's list
  // and kept while no component list anywhere and no message dispatch bit
  // has changed: a change then reaches them without a walk through the
  // entity's list or a table lookup.
  struct ChangeListener {
    ComponentBase* component;
    MessageHandler handler;
    uint32_t position;
  };
  static constexpr int32_t kKeptChangeListeners = 2;
  ChangeListener changeListeners_[kKeptChangeListeners] = {};
  Matrix4x4 worldMatrixCache_;
  void SendChangeMessage(EntityObject* entity, int32_t mask);
  void FindChangeListeners(EntityObject* entity);
};

// The transform behind a reference, resolved and kept; null for a reference
// that resolves to nothing or to an object that is not a transform (that one
// is reported, naming the site, and dropped).
TransformComponent* ResolveTransformReferenceSlow(CachedObjectRef& reference, const ReferenceSite& site);
inline TransformComponent* ResolveTransformReference(CachedObjectRef& reference, const ReferenceSite& site) {
  // Pointers enter the parent and children links only as transforms (the
  // links are written by this class and by cloning, each with a transform in
  // hand); a stored id is resolved with the class check.
  if (reference.IsResolved()) return static_cast<TransformComponent*>(reference.Peek());
  return ResolveTransformReferenceSlow(reference, site);
}

inline TransformComponent* TransformComponent::GetParent() const {
  return ResolveTransformReference(parent_, ReferenceSite{this, kParentFieldName});
}

inline TransformComponent* TransformComponent::GetChild(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return ResolveTransformReference(children_[static_cast<size_t>(index)], ReferenceSite{this, kChildrenFieldName});
}

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void TransformComponent::Transfer(TransferFunction& transfer) {
  // Stored pose values carry this field-layout meta flag.
  constexpr uint32_t kPoseMetaFlags = 0x800;
  Super::Transfer(transfer);
  transfer.Transfer(localRotation_, "rotation", kPoseMetaFlags);
  transfer.Transfer(localPosition_, "position", kPoseMetaFlags);
  transfer.Transfer(localScale_, "scale", kPoseMetaFlags);
  if constexpr (TransferFunction::kIsReading) {
    UpdateScaleKind();
    // The children may be read anew; AfterLoad also clears the ancestors.
    staleQuietSubtree_ = 0;
  }
  // In-memory copies that skip hierarchy links leave children and parent
  // alone in every archive kind.
  if ((transfer.GetFlags() & kArchiveSkipHierarchy) == 0) {
    transfer.Transfer(children_, kChildrenFieldName, kMetaOwnerEntityLink);
    transfer.Transfer(parent_, kParentFieldName, kMetaParentLink);
  }
}

}  // namespace orrery
