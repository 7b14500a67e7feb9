// Unlit: the texture times the tint.
shader "Flat/Texture" {
#include "parts/flat-params.inc"
#include "parts/flat.inc"
}
