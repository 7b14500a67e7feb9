// A decal blended over the surface below it by its alpha.
shader "Decal/Blended" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_offset -1, -1;
#include "parts/flat.inc"
  }
}
