// The default font's text: the tint where the glyphs cover, blended by coverage.
shader "Text/Default" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    cull off;
#include "parts/flat.inc" ALPHA_ONLY VERTEX_COLOR
  }
}
