// Packed baked visibility data from a small JSON description, and the
// in-memory container its expansion must give, written here straight from
// the description: fixtures for the packed expansion's tests, benchmarks
// and fuzz seeds. The player never bakes.
//
// Description:
//   {"bounds": {"min": [x, y, z], "max": [x, y, z]},
//    "columns": 3,                        // visibility classes
//    "matrix": ["101", "010", ...],       // one string per row (cell): column c is character c
//    "objects": [{"class": 0, "userIndex": 5}, {"class": -1}],
//    "leafCells": [0, 2, -1],             // leaf-to-cell table, -1 = none
//    "tree": {"axis": 0, "split": 4.0,
//             "first": {"leaf": 0}, "second": {...}}}
// "tree" nodes are inner ({"axis": 0 to 2, "split", "first", "second"}) or
// leaves ({"leaf": index into "leafCells"}). The stream numbers the records
// depth first (so the expansion must reorder them breadth first); the
// container has the tree in breadth-first order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/PackedVisibilityWriter.h"

namespace orrery::content {

// The packed stream's contents; false with a message naming the place when
// the description cannot be written.
bool DescribePackedVisibility(const nlohmann::json& description, PackedVisibilityContent* out, std::string* error);
bool GeneratePackedVisibilityStream(const nlohmann::json& description, std::vector<uint8_t>* out, std::string* error);
// The expanded container of the same description (one tile, flags 9, plain
// tables), in either byte order.
bool GenerateExpandedVisibilityContainer(const nlohmann::json& description, bool otherByteOrder,
                                         std::vector<uint8_t>* out, std::string* error);

}  // namespace orrery::content
