// The software cursor: its picture blended on top of everything.
shader "Interface/Cursor" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc"
  }
}
