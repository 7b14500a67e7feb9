// Lit; pixels whose alpha is below the cut-off are not drawn.
shader "Surface/Lit Cut-out" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/surface.inc" CUTOUT
#include "parts/surface-shadows.inc" CUTOUT
  }
}
