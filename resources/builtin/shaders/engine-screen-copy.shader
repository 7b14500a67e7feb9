// Copies a texture to the target as it is (blits, the default screen shader).
shader "Engine/Screen Copy" {
#include "parts/flat-params.inc"
  group {
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc"
  }
}
