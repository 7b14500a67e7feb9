// Lit ground with a tiled detail texture and vertex colours.
shader "Terrain/Lit" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" DETAIL VERTEX_COLOR
#include "parts/surface-shadows.inc"
}
