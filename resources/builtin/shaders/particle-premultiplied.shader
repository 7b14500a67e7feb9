// Particles whose texture holds colour already multiplied by alpha.
shader "Particle/Premultiplied" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend one one_minus_src_alpha;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
