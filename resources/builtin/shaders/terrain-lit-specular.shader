// Lit ground with highlights and a tiled detail texture.
shader "Terrain/Lit Specular" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" DETAIL SPECULAR
#include "parts/surface-shadows.inc"
}
