// Far vegetation drawn as camera-facing cards: unlit and cut out.
shader "Vegetation/Billboard" {
#include "parts/flat-params.inc"
  group {
    meta { order = "alphaclip"; }
    alpha_test greater cutoff;
    cull off;
#include "parts/flat.inc" CUTOUT
  }
}
