// The stored form of a field layout inside object-store metadata: each node
// as type name and field name (zero-terminated texts), byte size, field
// index, is-array, version, meta flags and child count, children following
// their parent depth first. Older formats differ in the field index (format
// 2 has an extra word before it, format 3 has none) and in the meta flags
// (format 3 has none).
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/FieldLayoutNode.h"

namespace orrery {

inline constexpr int32_t kFieldLayoutMaxDepth = 50;        // the root is level 1
inline constexpr uint32_t kFieldLayoutMaxChildren = 5000;  // per node
inline constexpr int32_t kFieldLayoutCurrentFormat = 9;

enum class FieldLayoutParseResult {
  kOk,
  kTruncated,      // the block ends inside a fixed-width field
  kTooDeep,        // more than kFieldLayoutMaxDepth levels
  kTooManyChildren,
};

// Reads one record tree from [cursor, end) into root (reset first); on
// success cursor is left after the tree. Numbers are in the file's byte
// order (swapped when the file's order differs from the machine's).
FieldLayoutParseResult ReadFieldLayoutRecord(const uint8_t*& cursor, const uint8_t* end, int32_t formatVersion,
                                             bool swapped, FieldLayoutNode& root);
const char* DescribeFieldLayoutParseResult(FieldLayoutParseResult result);

// Appends the record tree of root in the current format.
void WriteFieldLayoutRecord(const FieldLayoutNode& root, bool swapped, std::vector<uint8_t>& out);

}  // namespace orrery
