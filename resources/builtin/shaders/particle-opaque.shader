// Particles drawn solid with their vertex colours.
shader "Particle/Opaque" {
#include "parts/flat-params.inc"
  group {
    cull off;
#include "parts/flat.inc" VERTEX_COLOR SOLID
  }
}
