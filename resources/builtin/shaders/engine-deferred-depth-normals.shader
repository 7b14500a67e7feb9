// A deferred camera's depth-and-normals texture, encoded in one full-screen
// pass from the normals buffer and the depth texture the deferred path has
// already made (render/loop/DeferredDepthTextures.cpp). Compiled into the
// player with the light shader (cmake/DeferredShaderTexts.cmake), not a
// content entry.
shader "Engine/Deferred Depth And Normals" {
  alternative {
    pass {
      pass_name "encode";
      meta { lightpass = "always"; }
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-depth-normals.glsl"
`;
          inputs { vertex -> position; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-depth-normals.glsl"
`;
        }
      }
    }
  }
}
