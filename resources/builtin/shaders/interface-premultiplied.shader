// Interface pictures with colour already multiplied by alpha.
shader "Interface/Premultiplied" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend one one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR
  }
}
