// Grass and flowers of a terrain's detail layer: the detail renderer's
// camera-facing quads, swaying with its wave and fading out towards its
// detail distance, cut out, both sides (detail-quads.glsl).
shader "Vegetation/Grass" {
  params {
    albedo "Atlas" texture 2d = "white";
    cutoff "Alpha cut-off" range(0, 1) = 0.5;
  }
  alternative {
    meta { order = "alphaclip"; }
    pass {
      pass_name "detail_quads";
      meta { lightpass = "always"; }
      cull off;
      program vtx {
        variant "gles2" {
          text `!!GLES
#include "parts/detail-quads-es.glsl"
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/detail-quads.glsl"
`;
          inputs { vertex -> position; normal -> normal; color -> color; texcoord -> texcoord0; tangent -> texcoord2; }
        }
      }
      program frg {
        variant "gles2" {
          text `!!GLES
#include "parts/detail-quads-es.glsl"
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/detail-quads.glsl"
`;
        }
      }
    }
  }
  // Without programs the quads cannot turn to the camera (every corner
  // stands at its blade's foot): the renderer then leaves them out.
  quiet_when_unsupported;
}
