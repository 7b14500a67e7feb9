// Lit, with light of its own from an emission texture.
shader "Surface/Lit Emissive" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" EMISSIVE
#include "parts/surface-shadows.inc"
}
