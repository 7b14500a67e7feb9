// Where the textures of an atlas go: a binary tree of free rectangles that
// each texture takes a leaf of (largest first), an atlas that grows in
// powers of two up to a maximum side, and inputs scaled down step by step
// when even the largest atlas is too small. The texture subsystem copies
// the pixels (texture/TextureAtlasPacker.h); this part only places sizes.
//
// Sizes, counts and padding come from scripts: every size is checked, the
// tree is walked without recursion, every cut makes a free rectangle
// smaller, and the work is bounded by the input count times a fixed number
// of rounds. Rectangles never overlap and stay
// inside the atlas.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Rect.h"

namespace orrery {

// A rectangle of the tree: free or taken when it has no children.
struct AtlasNode {
  AtlasNode* child[2] = {nullptr, nullptr};
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  uint8_t used = 0;

  // The leaf that now holds a (width x height) rectangle with `padding`
  // pixels kept free to its right and below, or null when none is free.
  // With alignTo4 the cuts fall on multiples of 4 pixels (block-compressed
  // atlases).
  AtlasNode* Insert(float width, float height, float padding, bool alignTo4);
  // Frees both subtrees (the node itself stays).
  void FreeTree();
};

// Leftovers below this many pixels on both sides are taken whole when the
// cuts are aligned to 4 pixels.
inline constexpr float kAlignLeftoverThreshold = 3.0f;
// The smallest maximum side, the smallest side that is halved or shrunk,
// and the number of shrink rounds before packing gives up.
inline constexpr int32_t kAtlasMinimumMaxSize = 8;
inline constexpr int32_t kAtlasMinimumScaledSide = 5;
inline constexpr int32_t kAtlasMaxShrinkRounds = 100;

// Compressed modes: 0 uncompressed, 1 all inputs in the 4-bit block format,
// 2 a mix of the 4-bit and the 8-bit block formats.
inline constexpr int32_t kAtlasUncompressed = 0;
inline constexpr int32_t kAtlasBlock4Bit = 1;
inline constexpr int32_t kAtlasBlock8Bit = 2;

struct AtlasInput {
  int32_t width = 0;
  int32_t height = 0;
  // 1 the 4-bit block format, 2 the 8-bit block format, 0 anything else.
  int32_t blockFormat = 0;
  bool readable = true;
};

struct AtlasPlacement {
  int32_t x = 0;
  int32_t y = 0;
  // The size the input is copied at (halved or shrunk from its own).
  int32_t width = 0;
  int32_t height = 0;
  // In 0..1 atlas coordinates.
  Rect rect;
};

struct AtlasLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t compressedMode = kAtlasUncompressed;
  // Whether any input was scaled (its copy must be resampled).
  bool scaled = false;
  std::vector<AtlasPlacement> placements;
};

// Places the inputs (each with a positive width and height) in an atlas of
// at most maxSize pixels per side; false when they do not fit after every
// shrink round.
bool LayoutAtlas(const std::vector<AtlasInput>& inputs, int32_t maxSize, int32_t padding, AtlasLayout& out);

}  // namespace orrery
