// Lit with highlights and light of its own.
shader "Surface/Lit Emissive Specular" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" EMISSIVE SPECULAR
#include "parts/surface-shadows.inc"
}
