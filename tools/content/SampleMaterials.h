// Sample procedural-material packages of a chosen size, made with the
// package builder: a colour fill, then layers of colour operations whose
// amounts are value programs over the material's inputs, a bitmap reading
// an image input, a pattern-tree node with shared sub-trees and level
// nodes; three outputs. The fuzz seeds and the link benchmark use them.
#pragma once

#include <cstdint>

#include "content/MaterialPackageBuilder.h"

namespace orrery::content {

struct SampleMaterialOptions {
  uint32_t nodes = 12;          // at least 6
  uint32_t firstOutputUid = 100;
  uint32_t firstInputUid = 200;
  uint32_t seed = 1;            // varies the constants
  uint32_t log2Size = 8;
  bool patternTree = true;
};

PackageDescription SampleMaterial(const SampleMaterialOptions& options);

}  // namespace orrery::content
