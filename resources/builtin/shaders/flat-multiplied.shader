// Unlit, multiplying what is behind by its colour.
shader "Flat/Multiplied" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend dst_color zero;
    depth_write off;
#include "parts/flat.inc"
  }
}
