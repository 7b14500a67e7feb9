// A vertex-coloured backdrop drawn before everything else.
shader "Background/Vertex Colour" {
#include "parts/flat-params.inc"
  group {
    meta { order = "underlayer"; }
    depth_write off;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
