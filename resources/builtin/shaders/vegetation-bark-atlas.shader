// The picture of a tree's bark in the billboard atlas, unlit (the atlas
// renders with it in place of "Vegetation/Bark").
shader "Vegetation/Bark Atlas" {
#include "parts/tree-params.inc"
  alternative {
    pass {
      pass_name "atlas";
      meta { lightpass = "always"; }
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/tree-atlas.glsl" 
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/tree-atlas.glsl" 
`;
        }
      }
    }
  }
}
