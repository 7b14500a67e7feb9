// The soft halo around a light: added, depth-tested.
shader "Engine/Light Halo" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend one one;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
