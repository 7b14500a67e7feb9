// Lit bark with a tiled detail texture.
shader "Vegetation/Bark" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" DETAIL
#include "parts/surface-shadows.inc"
}
