// Lit, its colour times the mesh's vertex colours.
shader "Surface/Lit Vertex Colour" {
#include "parts/surface-params.inc"
#include "parts/surface.inc" VERTEX_COLOR
#include "parts/surface-shadows.inc"
}
