// Writes a valid in-memory baked visibility container from a small JSON
// description of tiles, cells, portals, objects and gates: a fixture maker
// for tests, benchmarks, fuzz seeds and the sample, written from the stored
// format (docs/baked-visibility-data.md) by inverting the reader. The player
// never bakes.
//
// Description:
//   {"tiles": [{"min": [x, y, z], "max": [x, y, z], "generation": 0,
//               "fineCellBounds": true,
//               "compressedRows": {"log2GroupSize": 2, "maskStream": true, "runUnit": 4},
//               "grid": {"min": [...], "max": [...], "sizes": [nx, ny, nz]},
//               "coarseBits": false, "explicitSplits": false,
//               "cells": [{"min": [...], "max": [...], "coarse": 0}],
//               "splitLeaves": [{"min": [...], "max": [...], "cells": [0, 1],
//                                "triangles": [[x0, y0, z0, x1, y1, z1, x2, y2, z2]]}],
//               "portals": [{"from": 0, "to": 1, "toTile": 1, "axis": 0,
//                            "plane": 5.0, "min": [a, b], "max": [a, b],
//                            "gate": 0}],
//               "rows": [{"objects": [0, 2], "coarse": [1], "regions": [3]}]}],
//    "objects": [{"min": [...], "max": [...], "userIndex": 3}],
//    "gates": [{"userIndex": 7}],
//    "maxPortals": 2}
// Cells are boxes inside their tile that do not overlap; "coarse" groups
// contiguous runs of a tile's cells into coarse cells. A portal joins cell
// "from" to cell "to" (of tile "toTile" when given: an external portal) on
// the face they share at "plane" on "axis" (0 x, 1 y, 2 z); its rectangle
// spans "min" to "max" on the next two axes (axis + 1, axis + 2 mod 3); a
// "gate" makes it an open portal controlled by that gate. Each portal is
// written once from each side. An object lies in every cell its box
// overlaps, or in the outside list. Each cell's row holds the objects of
// every cell reachable from it through portals with all gates open (within
// "maxPortals" portals when given) and the outside objects; with
// "coarseBits" also the level's coarse cells (numbered across the tiles in
// order) of those reachable cells, after the object bits on a whole word.
// "rows" gives each cell's row instead, as object, coarse-cell and grid
// region indices. A split leaf is a box only its two cells reach into: every
// tree leaf inside it is shared by them (coded with the first, its side entry
// naming the other and the triangles between them; its row is the first
// cell's). "explicitSplits" stores each node's split coordinate (negated) in
// place of the portals, so such a tile may have none. Every fine portal
// between two coarse cells is also written as a coarse portal, quantised in
// the level's bounds.
//
// Each tile's k-d tree splits at midpoints (on the longest axis a cell wall
// crosses) until every leaf lies in one cell or in none. The top tree splits the level (the
// tiles' union) the same way, so tiles must be placed where midpoint splits
// separate them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orrery::content {

// False with a message naming the place in the description when it cannot
// be written. `otherByteOrder` swaps every 32-bit word.
bool GenerateVisibilityContainer(const nlohmann::json& description, bool otherByteOrder,
                                 std::vector<uint8_t>* out, std::string* error);

}  // namespace orrery::content
