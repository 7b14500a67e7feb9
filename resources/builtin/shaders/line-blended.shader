// Lines and trails blended by their alpha.
shader "Line/Blended" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
