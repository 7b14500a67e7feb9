// Text placed in the scene: glyph coverage, depth-tested.
shader "Text/In Scene" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
#include "parts/flat.inc" ALPHA_ONLY VERTEX_COLOR
  }
}
