// Lit with highlights; pixels below the alpha cut-off are not drawn.
shader "Surface/Lit Cut-out Specular" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/surface.inc" CUTOUT SPECULAR
#include "parts/surface-shadows.inc" CUTOUT
  }
}
