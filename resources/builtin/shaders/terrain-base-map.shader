// Far ground: its combined texture unlit.
shader "Terrain/Base Map" {
#include "parts/flat-params.inc"
#include "parts/flat.inc"
}
