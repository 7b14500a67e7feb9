// GUI pictures: texture times vertex colour inside the GUI clip, no depth.
shader "Interface/Clipped Texture" {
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
