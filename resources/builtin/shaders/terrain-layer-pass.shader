// Near ground, each further pass: the next four texture layers weighted by
// the next weight map, added onto the passes before.
shader "Terrain/Layer Pass" {
#include "parts/terrain-layers-params.inc"
#include "parts/terrain-layers.inc" LAYER_SPLAT LAYER_ADD
#include "parts/surface-shadows.inc"
}
