// Merges the vertices of a mesh that have the same position (and, when
// attribute records are given, matching attributes), shortening the vertex
// arrays and rewriting the 16-bit triangle indices.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"

namespace orrery {

// One vertex's further attributes: four floats (words 0-3) compared within
// kWeldAttributeTolerance, then four words (4-7) compared bit for bit.
struct VertexAttributeRecord {
  uint32_t words[8] = {};
};
static_assert(sizeof(VertexAttributeRecord) == 32, "a vertex attribute record is eight 32-bit words");

inline constexpr float kWeldAttributeTolerance = 1e-5f;

bool VertexAttributesMatch(const VertexAttributeRecord& a, const VertexAttributeRecord& b);

// True when vertices were merged (arrays shortened, indices rewritten); false
// when every vertex is distinct, and also, leaving everything unchanged, when
// the input cannot be welded: an attribute array that is neither empty nor
// one record per vertex, more vertices than 16-bit indices reach, or an
// index without a vertex.
bool WeldVertices(std::vector<Vector3>& positions, std::vector<VertexAttributeRecord>& attributes,
                  std::vector<uint16_t>& indices);

}  // namespace orrery
