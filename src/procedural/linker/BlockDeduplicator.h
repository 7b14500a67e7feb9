// Merges equal output blocks before placement, and nodes whose blocks become
// equal. Canonicalisation is bottom up: a block's references are replaced by
// their children's canonical blocks before the block itself is looked up, so
// blocks that refer to equal children become equal themselves. Walks with an
// explicit stack in the order of the recursive definition.
#pragma once

#include <boost/unordered_set.hpp>

#include <cstdint>
#include <map>
#include <vector>

#include "procedural/linker/LinkedNode.h"
#include "procedural/linker/OutputBlock.h"

namespace orrery::linker {

// Settings-word bits that switch the two merges on.
inline constexpr uint32_t kMergeEqualBlocks = 1u << 0;
inline constexpr uint32_t kMergeEqualNodes = 1u << 1;

class BlockDeduplicator {
 public:
  explicit BlockDeduplicator(uint32_t settings)
      : mergeBlocks_((settings & kMergeEqualBlocks) != 0), mergeNodes_((settings & kMergeEqualNodes) != 0) {}

  // Whether the pass runs at all (either switch on).
  bool IsOn() const { return mergeBlocks_ || mergeNodes_; }

  // Runs over the node table (every node listed after the nodes it depends
  // on). Afterwards Remap() is the node renumbering, empty when nothing
  // was merged.
  void Run(std::vector<LinkedNode>& nodes);
  const std::vector<uint32_t>& Remap() const { return remap_; }

  OutputBlock* Canonicalise(OutputBlock* block);

 private:
  struct Hash {
    size_t operator()(const OutputBlock* block) const { return HashBlock(*block); }
  };
  struct Equal {
    bool operator()(const OutputBlock* a, const OutputBlock* b) const { return BlocksEqual(*a, *b); }
  };
  // Rewrites fixup `index` of `block` once its target is known.
  void RewriteFixup(BlockFixup& fixup);
  OutputBlock* Settle(OutputBlock* block);

  bool mergeBlocks_;
  bool mergeNodes_;
  boost::unordered_set<OutputBlock*, Hash, Equal> set_;
  std::map<const OutputBlock*, uint32_t> ownBlocks_;
  std::vector<uint32_t> remap_;
};

}  // namespace orrery::linker
