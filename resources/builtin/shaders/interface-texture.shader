// Interface pictures: texture times vertex colour, no depth.
shader "Interface/Texture" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
