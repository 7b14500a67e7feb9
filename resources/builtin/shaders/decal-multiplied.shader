// A decal that darkens the surface below it (drawn just in front of it).
shader "Decal/Multiplied" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend dst_color zero;
    depth_write off;
    depth_offset -1, -1;
#include "parts/flat.inc"
  }
}
