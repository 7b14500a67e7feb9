// The picture of a tree's leaves in the billboard atlas, unlit (the atlas
// renders with it in place of "Vegetation/Leaves").
shader "Vegetation/Leaves Atlas" {
#include "parts/tree-params.inc"
  alternative {
    pass {
      pass_name "atlas";
      meta { lightpass = "always"; }
      cull off;
      program vtx {
        variant "gles2" {
          text `!!GLES
#include "parts/tree-atlas-es.glsl" CUTOUT
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/tree-atlas.glsl" CUTOUT
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
        }
      }
      program frg {
        variant "gles2" {
          text `!!GLES
#include "parts/tree-atlas-es.glsl" CUTOUT
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/tree-atlas.glsl" CUTOUT
`;
        }
      }
    }
  }
  // Without programs the atlas stays its background, and the cards that
  // would show it are not drawn either: no warning is given.
  quiet_when_unsupported;
}
