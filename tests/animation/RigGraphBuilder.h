// Builds state-graph constants in an arena for tests: records, arrays and
// arrays of references filled from plain lists.
#pragma once

#include <cstring>
#include <vector>

#include "animation/rig/BlobArena.h"
#include "animation/rig/StateGraphConstant.h"

namespace orrery {

// Lays out state-graph constants directly in an arena, so a test can describe a graph with plain
// vectors and get back records whose references are already set. Work goes bottom up: make a
// parameter table, pass it with node specs to build a tree, then wrap the tree and its clip ids in
// a state; transitions are built separately. The builder methods take their memory through
// `arena`, which points at the builder's own member unless the caller supplies an allocator. The
// two Fill overloads do the copying: one assigns plain values, the other creates references that
// point at records built earlier.
struct GraphBuilder {
  BlobArena ownArena;
  RigAllocator* arena = &ownArena;

  GraphBuilder() = default;
  // Builds into another allocator (an asset's arena).
  explicit GraphBuilder(RigAllocator* allocator) : arena(allocator) {}

  template <class T>
  T* New() {
    return AllocateRigRecord<T>(arena);
  }
  // Sizes the array first and then assigns element by element, so T has to be a plain value that
  // may be copied.
  template <class T>
  void Fill(BlobArray<T>& array, const std::vector<T>& values) {
    array.Allocate(arena, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) array[static_cast<uint32_t>(i)] = values[i];
  }
  template <class T>
  void Fill(RigPointerArray<T>& array, const std::vector<T*>& records) {
    array.count = static_cast<uint32_t>(records.size());
    // An empty list stops here, with count 0 and a null element pointer, and allocates nothing.
    array.elements.Set(nullptr);
    if (records.empty()) return;
    auto* pointers = static_cast<OffsetPointer<T>*>(arena->Allocate(sizeof(OffsetPointer<T>) * records.size(), 8));
    for (size_t i = 0; i < records.size(); ++i) {
      // The reference is constructed in its final place before Set, because its offset is relative
      // to its own address; filling a temporary and copying it in would point elsewhere.
      new (pointers + i) OffsetPointer<T>();
      pointers[i].Set(records[i]);
    }
    array.elements.Set(pointers);
  }
  ParameterTable* Table(const std::vector<ParameterEntry>& entries) {
    ParameterTable* table = New<ParameterTable>();
    Fill(table->descriptors, entries);
    return table;
  }
  // A node described by value; records holding relocatable references are
  // built in place, never copied (a copy would keep offsets relative to
  // the original).
  struct NodeSpec {
    uint32_t kind = kBlendNodeLinear;
    uint32_t parameter = 0;
    std::vector<uint32_t> children;
    std::vector<float> thresholds;
    uint32_t secondParameter = 0;
    std::vector<uint32_t> childParameters;
    // Inner leaves this at -1, so a node without a clip differs from one that uses clip 0.
    int32_t clip = -1;
    float duration = 0.0f;
  };
  // Kind stays at the linear default; the empty child list is what sets a leaf apart here.
  static NodeSpec Leaf(int32_t clip, float duration) {
    NodeSpec node;
    node.clip = clip;
    node.duration = duration;
    return node;
  }
  static NodeSpec Inner(uint32_t kind, uint32_t parameter, std::vector<uint32_t> children, std::vector<float> thresholds,
                        uint32_t secondParameter = 0, std::vector<uint32_t> childParameters = {}) {
    NodeSpec node;
    node.kind = kind;
    node.parameter = parameter;
    node.children = std::move(children);
    node.thresholds = std::move(thresholds);
    node.secondParameter = secondParameter;
    node.childParameters = std::move(childParameters);
    return node;
  }
  // Node i comes from specs[i], so the order of the list fixes the node indices.
  BlendTreeConstant* Tree(const std::vector<NodeSpec>& specs, ParameterTable* parameters) {
    BlendTreeConstant* tree = New<BlendTreeConstant>();
    tree->nodes.Allocate(arena, static_cast<uint32_t>(specs.size()));
    for (uint32_t i = 0; i < specs.size(); ++i) {
      // Bound by reference so that the Fill calls below write the arrays inside the arena's node,
      // not in a local copy.
      BlendTreeNode& node = tree->nodes[i];
      node.kind = specs[i].kind;
      node.parameterId = specs[i].parameter;
      node.secondParameterId = specs[i].secondParameter;
      node.clipIndex = specs[i].clip;
      node.duration = specs[i].duration;
      Fill(node.children, specs[i].children);
      Fill(node.thresholds, specs[i].thresholds);
      Fill(node.childParameterIds, specs[i].childParameters);
    }
    tree->parameters.Set(parameters);
    return tree;
  }
  TransitionConstant* Transition(uint32_t destination, float duration, const std::vector<TransitionCondition>& conditions,
                                 uint8_t atomic = 0, float offset = 0.0f) {
    TransitionConstant* t = New<TransitionConstant>();
    t->destinationState = destination;
    t->duration = duration;
    t->offset = offset;
    t->atomic = atomic;
    Fill(t->conditions, conditions);
    return t;
  }
  // A state with one motion set: a tree and the clip ids it may name.
  StateConstant* State(BlendTreeConstant* tree, const std::vector<uint32_t>& clipIds, uint32_t baseSlot,
                       float speed = 1.0f) {
    StateConstant* state = New<StateConstant>();
    state->speed = speed;
    // With a tree the index is 0, the sole entry of blendTrees below; a null tree gives -1 and an
    // empty blendTrees, so the two must change together.
    Fill(state->blendTreeIndices, std::vector<int32_t>{tree != nullptr ? 0 : -1});
    state->clipTables.Allocate(arena, 1);
    Fill(state->clipTables[0].clipIds, clipIds);
    state->clipTables[0].baseSlot = baseSlot;
    Fill(state->blendTrees, tree != nullptr ? std::vector<BlendTreeConstant*>{tree} : std::vector<BlendTreeConstant*>{});
    return state;
  }
};

}  // namespace orrery
