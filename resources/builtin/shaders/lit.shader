// Lit by every light, the ambient light included.
shader "Surface/Lit" {
#include "parts/surface-params.inc"
#include "parts/surface.inc"
#include "parts/surface-shadows.inc"
}
