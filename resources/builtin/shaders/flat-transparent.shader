// Unlit, blended over what is behind by its alpha.
shader "Flat/Transparent" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
#include "parts/flat.inc"
  }
}
