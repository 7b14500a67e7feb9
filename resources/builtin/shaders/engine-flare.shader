// Lens flares: the flare texture times vertex colour, added on top.
shader "Engine/Flare" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend one one;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
