// Particles added to what is behind, never brighter than white.
shader "Particle/Additive Soft" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend one one_minus_src_color;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
