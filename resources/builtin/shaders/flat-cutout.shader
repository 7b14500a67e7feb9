// Unlit; pixels whose alpha is below the cut-off are not drawn.
shader "Flat/Cut-out" {
#include "parts/flat-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/flat.inc" CUTOUT
  }
}
