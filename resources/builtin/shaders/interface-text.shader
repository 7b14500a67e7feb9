// Interface text: the vertex colour where the glyphs cover, no depth.
shader "Interface/Text" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" ALPHA_ONLY VERTEX_COLOR
  }
}
