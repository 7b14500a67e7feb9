// One node of the link writer's node table: the package node's header word
// and the blocks its re-encoding wrote.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::linker {

class OutputBlock;

struct LinkedNode {
  uint32_t header = 0;
  OutputBlock* block = nullptr;    // the re-encoded record
  OutputBlock* program = nullptr;  // the node-level value program, or null
  std::vector<uint32_t> dependencies;  // node indices, in the order met
  uint32_t flags = 0;  // bit 0 kept, bit 2 input references beyond the fixed operands
};

inline constexpr uint32_t kNodeKept = 1u << 0;
inline constexpr uint32_t kNodeHasExtraInputs = 1u << 2;

}  // namespace orrery::linker
