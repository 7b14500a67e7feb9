// Lit with highlights, its normals bent by a normal map.
shader "Surface/Lit Normal Mapped Specular" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" NORMAL_MAP SPECULAR
#include "parts/surface-shadows.inc"
}
