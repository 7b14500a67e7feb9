// Particles that darken or brighten what is behind (grey leaves it).
shader "Particle/Multiplied Doubled" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend dst_color src_color;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
