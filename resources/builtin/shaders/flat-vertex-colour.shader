// Unlit: the texture times the tint and the vertex colours.
shader "Flat/Vertex Colour" {
#include "parts/flat-params.inc"
#include "parts/flat.inc" VERTEX_COLOR
}
