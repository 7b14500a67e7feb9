// Lit with a normal map; pixels below the alpha cut-off are not drawn.
shader "Surface/Lit Cut-out Normal Mapped" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/surface.inc" CUTOUT NORMAL_MAP
#include "parts/surface-shadows.inc" CUTOUT
  }
}
