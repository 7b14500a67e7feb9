// Particles: texture times vertex colour, added to what is behind.
shader "Particle/Additive" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
