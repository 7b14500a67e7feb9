// Interface rectangles and selections in their vertex colour.
shader "Interface/Rectangle" {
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
