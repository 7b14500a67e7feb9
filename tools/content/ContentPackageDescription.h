// The "package" description member of a generator package asset: a
// procedural-material package described for the package builder
// (MaterialPackageBuilder.h) in JSON, built into the asset's stored bytes.
//
//   "package": {
//     "data": [{"words": [1, 2]}, {"halves": [3]}, {"bytes": "a0b1"},
//              {"constant": 0.5}, {"valueGraph": {"nodes": [{"op": 2, "type": 4, "value": [200]}],
//                                                  "startAtOddWord": false}}],
//     "records": [{"outputUids": [100], "inputs": [{"type": 0, "uid": 200}],
//                  "graphs": [{"nodes": [[{"header": [13, 3, 3, 16777216]}, {"float": 0.25}, ...]],
//                              "outputs": [{"flag": 0, "format": 0, "node": 0}],
//                              "inputDefaults": [{"float": 0.5}]}]}]}
//
// `data` pieces are laid out in order, each 4-aligned, after a leading zero
// word (offset 0 means "none" to node records); a node word or default is a
// number, {"float": f} (its bits), {"piece": n} (the offset of data piece n)
// or {"header": [opcode, log2 first side, log2 second side, other bits]}.
#pragma once

#include <cstdint>
#include <vector>

#include "content/ContentJson.h"
#include "core/text/LabeledString.h"

namespace orrery::content {

bool BuildDescribedPackage(const ContentJson& package, std::vector<uint8_t>& bytes, LabeledString& error);

}  // namespace orrery::content
