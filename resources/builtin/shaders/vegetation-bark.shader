// Lit bark with a tiled detail texture; under the tree renderer bent by
// the wind, scaled and coloured per tree, and pictured in the billboard
// atlas by its dependency.
shader "Vegetation/Bark" {
#include "parts/tree-params.inc"
  depends_on "atlas_render" "Vegetation/Bark Atlas";
#include "parts/surface.inc" DETAIL TREE
#include "parts/surface-shadows.inc" TREE
}
