// Near ground, first pass: four texture layers weighted by the first weight
// map, lit, with the shaders of the further layers and of the far ground
// named as its dependencies.
shader "Terrain/Layer Base" {
#include "parts/terrain-layers-params.inc"
  depends_on "add_pass" "Terrain/Layer Pass";
  depends_on "base_map" "Terrain/Base Map";
#include "parts/terrain-layers.inc" LAYER_SPLAT
#include "parts/surface-shadows.inc"
}
