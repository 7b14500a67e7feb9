// Far trees drawn by the tree renderer: camera-facing cards showing each
// prototype's cell of the billboard atlas, cut out, both sides.
shader "Vegetation/Billboard" {
  params {
    billboard_atlas "Atlas" texture 2d = "white";
  }
  alternative {
    meta { order = "alphaclip"; }
    pass {
      pass_name "billboard";
      meta { lightpass = "always"; }
      cull off;
      program vtx {
        variant "gles2" {
          text `!!GLES
#include "parts/billboard-es.glsl"
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/billboard.glsl"
`;
          inputs { vertex -> position; color -> color; texcoord -> texcoord0; texcoord1 -> texcoord1; }
        }
      }
      program frg {
        variant "gles2" {
          text `!!GLES
#include "parts/billboard-es.glsl"
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/billboard.glsl"
`;
        }
      }
    }
  }
  // Without programs the cards cannot be placed (every corner stands at
  // its tree's foot), so far trees are not drawn and no warning is given.
  quiet_when_unsupported;
}
