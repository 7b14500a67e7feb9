// The constant records of a state graph: layers, state machines, states,
// transitions with their conditions, and blend trees, linked by relocatable
// references and allocated from the owning asset's arena. Each record
// stores its fields in the order listed; arrays of references are stored as
// their count followed by the records themselves.
#pragma once

#include <cstdint>

#include "animation/rig/RigArrays.h"
#include "animation/rig/RigParameters.h"

namespace orrery {

// Condition modes of a transition.
enum TransitionConditionMode : int32_t {
  kConditionIf = 1,
  kConditionIfNot = 2,
  kConditionGreater = 3,
  kConditionLess = 4,
  kConditionExitTime = 5,
  kConditionEquals = 6,
  kConditionNotEqual = 7,
};

struct TransitionCondition {
  static constexpr const char* kStoredTypeName = "TransitionCondition";
  static constexpr uint32_t kMinimumStoredBytes = 16;
  int32_t mode = 0;
  uint32_t parameterId = 0;
  float threshold = 0.0f;
  float exitTime = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(mode, "mode");
    transfer.Transfer(parameterId, "parameter");
    transfer.Transfer(threshold, "threshold");
    transfer.Transfer(exitTime, "exitTime");
  }
};

struct TransitionConstant {
  static constexpr const char* kStoredTypeName = "TransitionConstant";
  static constexpr uint32_t kMinimumStoredBytes = 4 + 4 + 8 + 8 + 1;
  BlobArray<TransitionCondition> conditions;
  uint32_t destinationState = 0;
  uint32_t firstId = 0;
  uint32_t secondId = 0;
  float duration = 0.0f;  // in units of the source state's duration
  float offset = 0.0f;    // the destination's start time
  uint8_t atomic = 1;     // a running atomic transition is never interrupted

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<TransitionCondition> c{&conditions};
    transfer.Transfer(c, "conditions");
    transfer.Transfer(destinationState, "destination");
    transfer.Transfer(firstId, "firstId");
    transfer.Transfer(secondId, "secondId");
    transfer.Transfer(duration, "duration");
    transfer.Transfer(offset, "offset");
    transfer.Transfer(atomic, "atomic");
    transfer.Align();
  }
};

// How an inner blend-tree node weights its children.
enum BlendNodeKind : uint32_t {
  // By one parameter against one ascending threshold per child.
  kBlendNodeLinear = 0,
  // By two parameters against one (x, y) position per child (gradient
  // bands: each child's weight falls off towards every other child).
  kBlendNodePlanar = 1,
  // Each child by a parameter of its own.
  kBlendNodeDirect = 2,
};

struct BlendTreeNode {
  static constexpr const char* kStoredTypeName = "BlendTreeNode";
  static constexpr uint32_t kMinimumStoredBytes = 12 + 4 + 4 + 4 + 8;
  uint32_t kind = kBlendNodeLinear;
  uint32_t parameterId = 0;
  uint32_t secondParameterId = 0;  // planar: the y parameter
  BlobArray<uint32_t> children;    // node indices, each above this node's
  // Linear: one threshold per child, ascending. Planar: x and y per child.
  BlobArray<float> thresholds;
  BlobArray<uint32_t> childParameterIds;  // direct: one per child
  int32_t clipIndex = -1;                 // -1 for an inner node
  float duration = 0.0f;                  // negative: played in reverse

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(kind, "kind");
    transfer.Transfer(parameterId, "parameter");
    transfer.Transfer(secondParameterId, "secondParameter");
    BlobArrayView<uint32_t> c{&children};
    transfer.Transfer(c, "children");
    BlobArrayView<float> t{&thresholds};
    transfer.Transfer(t, "thresholds");
    BlobArrayView<uint32_t> p{&childParameterIds};
    transfer.Transfer(p, "childParameters");
    transfer.Transfer(clipIndex, "clip");
    transfer.Transfer(duration, "duration");
  }
};

struct BlendTreeConstant {
  static constexpr const char* kStoredTypeName = "BlendTreeConstant";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  BlobArray<BlendTreeNode> nodes;  // node 0 is the root
  RigOffsetPtr<ParameterTable> parameters;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<BlendTreeNode> n{&nodes};
    transfer.Transfer(n, "nodes");
    RigRecordPointer<ParameterTable> p{&parameters};
    transfer.Transfer(p, "parameters");
  }
};

// The clips one motion set of a state feeds: clip ids and the first of
// the layer's clip slots they take.
struct StateClipTable {
  static constexpr const char* kStoredTypeName = "StateClipTable";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  BlobArray<uint32_t> clipIds;
  uint32_t baseSlot = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<uint32_t> c{&clipIds};
    transfer.Transfer(c, "clips");
    transfer.Transfer(baseSlot, "baseSlot");
  }
};

struct StateConstant {
  static constexpr const char* kStoredTypeName = "StateConstant";
  static constexpr uint32_t kMinimumStoredBytes = 4 * 4 + 8 + 4 + 4;
  RigPointerArray<TransitionConstant> transitions;
  BlobArray<int32_t> blendTreeIndices;  // per motion set, -1 none
  BlobArray<StateClipTable> clipTables;  // per motion set
  RigPointerArray<BlendTreeConstant> blendTrees;
  uint32_t firstId = 0;
  uint32_t secondId = 0;
  float speed = 1.0f;
  uint8_t limbPass = 1;
  uint8_t secondFlag = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigPointerArrayView<TransitionConstant> t{&transitions};
    transfer.Transfer(t, "transitions");
    BlobArrayView<int32_t> b{&blendTreeIndices};
    transfer.Transfer(b, "blendTreeIndices");
    BlobArrayView<StateClipTable> c{&clipTables};
    transfer.Transfer(c, "clipTables");
    RigPointerArrayView<BlendTreeConstant> trees{&blendTrees};
    transfer.Transfer(trees, "blendTrees");
    transfer.Transfer(firstId, "firstId");
    transfer.Transfer(secondId, "secondId");
    transfer.Transfer(speed, "speed");
    transfer.Transfer(limbPass, "limbPass");
    transfer.Transfer(secondFlag, "secondFlag");
    transfer.Align();
  }
};

// Transition ids from this value on name any-state transitions.
inline constexpr int32_t kAnyStateTransitionIdBase = 20000;

struct StateMachineConstant {
  static constexpr const char* kStoredTypeName = "StateMachineConstant";
  static constexpr uint32_t kMinimumStoredBytes = 16;
  RigPointerArray<StateConstant> states;
  RigPointerArray<TransitionConstant> anyStateTransitions;
  uint32_t defaultState = 0;
  uint32_t motionSetCount = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigPointerArrayView<StateConstant> s{&states};
    transfer.Transfer(s, "states");
    RigPointerArrayView<TransitionConstant> a{&anyStateTransitions};
    transfer.Transfer(a, "anyStateTransitions");
    transfer.Transfer(defaultState, "defaultState");
    transfer.Transfer(motionSetCount, "motionSetCount");
  }
};

// A stored joint mask entry: the joint's name id and its weight.
struct StoredJointMaskEntry {
  static constexpr const char* kStoredTypeName = "JointMaskEntry";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  uint32_t jointId = 0;
  float weight = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(jointId, "joint");
    transfer.Transfer(weight, "weight");
  }
};

struct StoredJointMask {
  static constexpr const char* kStoredTypeName = "JointMask";
  static constexpr uint32_t kMinimumStoredBytes = 4;
  BlobArray<StoredJointMaskEntry> entries;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<StoredJointMaskEntry> e{&entries};
    transfer.Transfer(e, "entries");
  }
};

// Layer blend modes.
inline constexpr int32_t kLayerOverride = 0;
inline constexpr int32_t kLayerAdditive = 1;

struct LayerConstant {
  static constexpr const char* kStoredTypeName = "LayerConstant";
  static constexpr uint32_t kMinimumStoredBytes = 8 + 8 + 4 + 4 + 4 + 1;
  uint32_t stateMachineIndex = 0;
  uint32_t motionSetIndex = 0;
  uint32_t humanMask[2] = {};
  RigOffsetPtr<StoredJointMask> jointMask;
  uint32_t nameId = 0;
  int32_t blendMode = kLayerOverride;
  uint8_t ikPass = 1;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(stateMachineIndex, "stateMachine");
    transfer.Transfer(motionSetIndex, "motionSet");
    transfer.Transfer(humanMask[0], "humanMask0");
    transfer.Transfer(humanMask[1], "humanMask1");
    RigRecordPointer<StoredJointMask> m{&jointMask};
    transfer.Transfer(m, "jointMask");
    transfer.Transfer(nameId, "name");
    transfer.Transfer(blendMode, "blendMode");
    transfer.Transfer(ikPass, "ikPass");
    transfer.Align();
  }
};

struct StateGraphConstant {
  static constexpr const char* kStoredTypeName = "StateGraphConstant";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  RigPointerArray<LayerConstant> layers;
  RigPointerArray<StateMachineConstant> stateMachines;
  RigOffsetPtr<ParameterTable> parameters;
  RigOffsetPtr<ParameterValueSet> defaultValues;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigPointerArrayView<LayerConstant> l{&layers};
    transfer.Transfer(l, "layers");
    RigPointerArrayView<StateMachineConstant> s{&stateMachines};
    transfer.Transfer(s, "stateMachines");
    RigRecordPointer<ParameterTable> p{&parameters};
    transfer.Transfer(p, "parameters");
    RigRecordPointer<ParameterValueSet> d{&defaultValues};
    transfer.Transfer(d, "defaultValues");
  }
};

// The transition a running id names: below kAnyStateTransitionIdBase a
// transition of the state, from it on an any-state transition; null when
// the id names none.
const TransitionConstant* FindTransition(const StateMachineConstant& machine, const StateConstant& state, int32_t id);
// The largest number of clips the tree can weight at once: for linear
// nodes the largest sum of two neighbouring children's counts, for planar
// and direct nodes the sum over all children.
uint32_t BlendTreeClipCount(const BlendTreeConstant& tree);

}  // namespace orrery
