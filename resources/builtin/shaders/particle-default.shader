// The default particle material's shader: soft additive particles.
shader "Particle/Default" {
#include "parts/flat-params.inc"
  group {
    meta { order = "translucent"; }
    blend src_alpha one;
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
