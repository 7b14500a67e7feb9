// The deferred-lighting path's sun shadow: one quad over the whole screen
// reads the camera's depth texture, rebuilds each pixel's point in the
// world and writes the cascaded shadow term there, faded towards the
// shadow distance, into a screen-size texture that the light pass then
// reads (and that the soften pass blurs for soft shadows). Compiled into
// the player with the light shader (cmake/DeferredShaderTexts.cmake).
shader "Engine/Deferred Sun Shadow" {
  alternative {
    pass {
      pass_name "collect";
      meta { lightpass = "always"; }
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" COLLECT_SUN_SHADOW
`;
          inputs { vertex -> position; normal -> normal; }
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" COLLECT_SUN_SHADOW CASCADE_SPHERES
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_CASCADE_SPHERES;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" COLLECT_SUN_SHADOW
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" COLLECT_SUN_SHADOW CASCADE_SPHERES
`;
          keywords SHADE_CASCADE_SPHERES;
        }
      }
    }
  }
}
