// Particles blended over what is behind by their alpha.
shader "Particle/Blended" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
