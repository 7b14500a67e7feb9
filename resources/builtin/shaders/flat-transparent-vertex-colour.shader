// Unlit with vertex colours, blended by alpha.
shader "Flat/Transparent Vertex Colour" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
