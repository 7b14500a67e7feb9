// Adds a blurred glow picture over the screen.
shader "Engine/Glow Compose" {
#include "parts/flat-params.inc"
  group {
    blend one one;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc"
  }
}
