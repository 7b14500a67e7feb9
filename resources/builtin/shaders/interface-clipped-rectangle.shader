// GUI rectangles that scripts draw, in their vertex colour inside the GUI clip.
shader "Interface/Clipped Rectangle" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" VERTEX_COLOR GUI_CLIP
  }
}
