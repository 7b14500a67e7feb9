// Lit, its normals bent by a normal map.
shader "Surface/Lit Normal Mapped" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" NORMAL_MAP
#include "parts/surface-shadows.inc"
}
