// Lit leaves and fronds: cut out by alpha, both sides drawn; under the
// tree renderer bent by the wind, scaled and coloured per tree, and
// pictured in the billboard atlas by its dependency.
shader "Vegetation/Leaves" {
#include "parts/tree-params.inc"
  depends_on "atlas_render" "Vegetation/Leaves Atlas";
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
    cull off;
#include "parts/surface.inc" CUTOUT TREE
#include "parts/surface-shadows.inc" CUTOUT TREE
  }
}
