// Lit, with a highlight from each light.
shader "Surface/Lit Specular" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" SPECULAR
#include "parts/surface-shadows.inc"
}
