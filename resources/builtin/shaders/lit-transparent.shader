// Lit and blended over what is behind by its alpha.
shader "Surface/Lit Transparent" {
#include "parts/surface-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
#include "parts/surface.inc" TRANSPARENT
  }
}
