// Small meshes of a terrain's detail layer lit by the terrain's normal
// beneath each instance (so that they take the ground's shade), swaying
// with the detail renderer's wave and fading out towards its distance,
// cut out (ground-detail.glsl).
shader "Vegetation/Detail Mesh On Ground" {
#include "parts/surface-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
#include "parts/surface.inc" CUTOUT VERTEX_COLOR GROUND_DETAIL
  }
}
