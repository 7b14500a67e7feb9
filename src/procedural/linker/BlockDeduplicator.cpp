/*
 * Finds equal blocks and equal nodes in one pass over the node table. For each node, Canonicalise
 * settles the blocks under it children first, and Settle keeps the first of equal blocks in a set.
 * Node references go through the remap table before a block is compared, so merging two nodes can
 * make their dependents equal too; this needs each node to come after those it refers to.
 */
#include "procedural/linker/BlockDeduplicator.h"

namespace orrery::linker {

void BlockDeduplicator::RewriteFixup(BlockFixup& fixup) {
  if (fixup.kind == kFixupNode && mergeNodes_) {
    // Node indices beyond the table are left alone (nothing to map them to).
    if (fixup.target < remap_.size()) fixup.target = remap_[fixup.target];
  }
}

OutputBlock* BlockDeduplicator::Settle(OutputBlock* block) {
  auto [place, inserted] = set_.insert(block);
  block->canonical = inserted ? block : *place;
  return block->canonical;
}

OutputBlock* BlockDeduplicator::Canonicalise(OutputBlock* root) {
  if (root == nullptr) return nullptr;
  if (root->canonical != nullptr) return root->canonical;
  struct Frame {
    OutputBlock* block;
    size_t next;
  };
  // A block on the stack is not settled yet; one met again on its own path
  // (which our writer never makes) is left as it is.
  std::vector<Frame> stack{{root, 0}};
  root->canonicalising = true;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    std::vector<BlockFixup>& fixups = frame.block->MutableFixups();
    bool descended = false;
    while (frame.next < fixups.size()) {
      BlockFixup& fixup = fixups[frame.next];
      if (fixup.kind == kFixupBlock && mergeBlocks_ && fixup.TargetBlock() != nullptr) {
        OutputBlock* child = fixup.TargetBlock();
        if (child->canonical == nullptr && !child->canonicalising) {
          child->canonicalising = true;
          // The push may move the frames, so `frame` is not used after it. `next` stays put: once
          // the child has settled, the same fixup is met again and takes the child's canonical
          // block.
          stack.push_back({child, 0});
          descended = true;
          break;
        }
        if (child->canonical != nullptr) fixup.target = reinterpret_cast<uintptr_t>(child->canonical);
      } else {
        RewriteFixup(fixup);
      }
      ++frame.next;
    }
    if (descended) continue;
    frame.block->canonicalising = false;
    Settle(frame.block);
    stack.pop_back();
  }
  return root->canonical;
}

void BlockDeduplicator::Run(std::vector<LinkedNode>& nodes) {
  set_.clear();
  ownBlocks_.clear();
  remap_.clear();
  bool merged = false;
  if (mergeNodes_) remap_.resize(nodes.size());
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    LinkedNode& node = nodes[i];
    OutputBlock* canonical = Canonicalise(node.block);
    if (node.program != nullptr && mergeBlocks_) node.program = Canonicalise(node.program);
    if (mergeNodes_) {
      remap_[i] = i;
      if (canonical != nullptr && canonical != node.block) {
        // The canonical block may belong to no node, for example when it is only a child of
        // another block; then there is no node to merge with.
        auto earlier = ownBlocks_.find(canonical);
        if (earlier != ownBlocks_.end()) {
          // One step is enough, as the owner of a canonical block maps to itself. With nodes 0 and
          // 2 of three equal, the table reads 0, 1, 0.
          remap_[i] = earlier->second;
          merged = true;
        }
      }
      for (uint32_t& d : node.dependencies) {
        if (d < remap_.size()) d = remap_[d];
      }
      if (node.block != nullptr) ownBlocks_.emplace(node.block, i);
    }
    // Comes after the ownership entry, which is keyed by the block the node arrived with.
    if (canonical != nullptr) node.block = canonical;
  }
  if (!merged) remap_.clear();
}

}  // namespace orrery::linker
