// Interface highlights added to what is behind.
shader "Interface/Additive" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
