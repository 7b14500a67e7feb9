/*
 * Decodes a stream of 16-bit words into graph nodes: a count, then for each node a head word and
 * the words that follow it. The parser clears the graph first and moves one cursor forward through
 * bounds-checked readers. A false result comes with a reason and may leave nodes partly filled, so
 * the graph is usable only after true. A type helper tells the parser how many 32-bit values a
 * constant has.
 */
#include "procedural/linker/ValueGraph.h"

#include <cstring>

#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/PackageBytes.h"

namespace orrery::linker {

uint32_t ValueTypeComponents(uint32_t type) {
  switch (type) {
    case 1: case 2: case 4: case 8: return 1;
    case 5: case 9: return 2;
    case 6: case 10: return 3;
    case 7: case 11: return 4;
    default: return 0;
  }
}

bool IsIntegerValueType(uint32_t type) { return type == 2 || (type >= 8 && type <= 11); }

bool ParseValueGraph(const uint8_t* base, size_t size, uint64_t offset, ValueGraph& graph, std::string& reason) {
  graph.nodes.clear();
  // Testing `at > size` first keeps `size - at` from wrapping round below zero.
  auto word = [&](uint64_t at, uint32_t& out) {
    if (base == nullptr || at > size || size - at < 2) return false;
    out = ReadLittleU16(base + at);
    return true;
  };
  auto value32 = [&](uint64_t at, uint32_t& out) {
    if (base == nullptr || at > size || size - at < 4) return false;
    out = ReadLittleU32(base + at);
    return true;
  };
  uint32_t count = 0;
  if (!word(offset, count)) {
    reason = kReasonGraphOutside;
    return false;
  }
  // Every node has its head word in the area: a count beyond that is refused
  // before anything is sized by it.
  if (2ull * count > size - offset - 2) {
    reason = kReasonGraphCount;
    return false;
  }
  graph.nodes.resize(count);
  uint64_t at = offset + 2;
  for (uint32_t n = 0; n < count; ++n) {
    ValueGraphNode& node = graph.nodes[n];
    uint32_t head = 0;
    if (!word(at, head)) {
      reason = kReasonGraphNodeOutside + std::to_string(n);
      return false;
    }
    // The head packs op in bits 0 to 5, type in 6 to 9 and the following-word count in 10 to 15:
    // 0x0900 is op 0, type 4, two words.
    node.op = head & 0x3F;
    node.type = (head >> 6) & 0xF;
    const uint32_t following = head >> 10;
    const uint64_t first = at + 2;
    // 32-bit values start at the first 4-byte boundary of the area at or
    // after the first following word.
    const uint64_t aligned = (first + 3) & ~uint64_t{3};
    bool inside = true;
    switch (node.op) {
      case 0:
        if (node.type == 1) {
          uint32_t flag = 0;
          inside = word(first, flag);
          node.value[0] = flag != 0 ? 0x3F800000u : 0;
        } else {
          for (uint32_t c = 0; inside && c < ValueTypeComponents(node.type); ++c) {
            inside = value32(aligned + 4 * c, node.value[c]);
          }
        }
        break;
      case 1: case 3: case 4: case 5:
        inside = word(first, node.value[0]);
        break;
      case 2:
        inside = value32(aligned, node.value[0]);
        break;
      case 6: case 7: case 8: case 16: {
        uint32_t operand = 0;
        inside = word(first, operand) && word(first + 2, node.value[0]);
        node.operands.assign(1, static_cast<uint16_t>(operand));
        break;
      }
      default:
        node.operands.resize(following);
        for (uint32_t k = 0; inside && k < following; ++k) {
          uint32_t operand = 0;
          inside = word(first + 2ull * k, operand);
          node.operands[k] = static_cast<uint16_t>(operand);
        }
        break;
    }
    if (!inside) {
      reason = kReasonGraphNodeReads + std::to_string(n);
      return false;
    }
    // The cursor moves by the head's count alone, whatever the op read, so padding before an
    // aligned value must be counted: with the head at byte 4, the value sits at 8 and needs three
    // words.
    at = first + 2ull * following;
  }
  return true;
}

}  // namespace orrery::linker
