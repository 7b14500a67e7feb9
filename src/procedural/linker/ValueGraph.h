// Value graphs: small expressions over inputs, constants and per-link
// variables, stored in package data as a stream of 16-bit words. The stream
// reader keeps every word and 32-bit value inside the data area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::linker {

inline constexpr uint16_t kNoOperand = 0xFFFF;

struct ValueGraphNode {
  uint32_t op = 0;
  uint32_t type = 0;
  uint32_t value[4] = {0, 0, 0, 0};
  std::vector<uint16_t> operands;
};

struct ValueGraph {
  std::vector<ValueGraphNode> nodes;
};

// Component count of a value type code (0, 3 and 12-15 have none).
uint32_t ValueTypeComponents(uint32_t type);
// Types 2 and 8 to 11.
bool IsIntegerValueType(uint32_t type);

// Reads the graph at byte `offset` of the data area (`base`, `size` bytes).
// False, with the reason, when a word or value lies outside the area.
bool ParseValueGraph(const uint8_t* base, size_t size, uint64_t offset, ValueGraph& graph, std::string& reason);

}  // namespace orrery::linker
