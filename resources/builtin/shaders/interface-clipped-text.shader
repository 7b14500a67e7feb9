// GUI text: the vertex colour where the glyphs cover, inside the GUI clip, no depth.
shader "Interface/Clipped Text" {
#include "parts/flat-params.inc"
  group {
    meta { order = "topmost"; }
    blend src_alpha one_minus_src_alpha;
    depth_write off;
    depth_test always;
    cull off;
#include "parts/flat.inc" ALPHA_ONLY VERTEX_COLOR GUI_CLIP
  }
}
