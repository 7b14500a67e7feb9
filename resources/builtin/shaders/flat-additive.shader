// Unlit, its colour added to what is behind.
shader "Flat/Additive" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend one one;
    depth_write off;
#include "parts/flat.inc"
  }
}
