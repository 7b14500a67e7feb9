// Lit leaves and fronds: cut out by alpha, both sides drawn.
shader "Vegetation/Leaves" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
    cull off;
#include "parts/surface.inc" CUTOUT
#include "parts/surface-shadows.inc" CUTOUT
  }
}
