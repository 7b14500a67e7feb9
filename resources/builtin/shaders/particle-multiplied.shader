// Particles that darken what is behind by their colour.
shader "Particle/Multiplied" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend dst_color zero;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
