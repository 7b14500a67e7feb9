// Lit, with a tiled detail texture (grey leaves the colour as it is).
shader "Surface/Lit Detail" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" DETAIL
#include "parts/surface-shadows.inc"
}
