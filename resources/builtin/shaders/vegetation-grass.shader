// Grass blades: unlit, vertex coloured, cut out, both sides.
shader "Vegetation/Grass" {
#include "parts/flat-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
    cull off;
#include "parts/flat.inc" CUTOUT VERTEX_COLOR
  }
}
