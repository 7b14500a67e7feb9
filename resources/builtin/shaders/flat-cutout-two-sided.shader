// Unlit, cut out by alpha, both sides drawn.
shader "Flat/Cut-out Two-Sided" {
#include "parts/flat-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
    cull off;
#include "parts/flat.inc" CUTOUT
  }
}
