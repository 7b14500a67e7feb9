// A backdrop drawn before everything else, without depth.
shader "Background/Texture" {
#include "parts/flat-params.inc"
  group {
    meta { order = "underlayer"; }
    depth_write off;
    cull off;
#include "parts/flat.inc"
  }
}
