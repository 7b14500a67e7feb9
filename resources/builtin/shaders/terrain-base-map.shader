// Far ground: the layers pre-blended into the base map, lit like any
// surface.
shader "Terrain/Base Map" {
#include "parts/surface-params.inc"
#include "parts/surface.inc"
#include "parts/surface-shadows.inc"
}
