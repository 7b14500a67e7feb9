// Lit with light of its own, its normals bent by a normal map.
shader "Surface/Lit Emissive Normal Mapped" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" EMISSIVE NORMAL_MAP
#include "parts/surface-shadows.inc"
}
