// Small meshes of a terrain's detail layer (pebbles, flowers) lit by their
// own normals, turned with each instance; they fade out towards the detail
// renderer's distance, cut out (ground-detail.glsl).
shader "Vegetation/Detail Mesh" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/surface.inc" CUTOUT VERTEX_COLOR GROUND_DETAIL
  }
}
