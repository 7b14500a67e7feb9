// The deferred-lighting path's light: each visible light is drawn once
// with it into the light buffer, over its rectangle on the screen or as a
// volume around it (render/loop/DeferredLightPasses.cpp). Pass 0 writes
// the exp2-encoded buffer of low-range cameras, pass 1 the plain sum of
// high-range ones. Compiled into the player (cmake/DeferredShaderTexts.cmake),
// not a content entry.
shader "Engine/Deferred Light" {
  alternative {
    pass {
      pass_name "light_low_range";
      meta { lightpass = "always"; }
      blend dst_color zero;
      depth_test less_equal;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl"
`;
          inputs { vertex -> position; normal -> normal; }
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_GATHERED
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_GATHERED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_PROJECTED
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_PROJECTED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_SPHERE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_SPHERE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" CUBE_COOKIE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords GLOBE_COOKIE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_SPHERE CUBE_COOKIE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_SPHERE GLOBE_COOKIE;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl"
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_GATHERED
`;
          keywords SHADE_GATHERED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_PROJECTED
`;
          keywords SHADE_PROJECTED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_SPHERE
`;
          keywords SHADE_SPHERE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" CUBE_COOKIE
`;
          keywords GLOBE_COOKIE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" SHADOWS_SPHERE CUBE_COOKIE
`;
          keywords SHADE_SPHERE GLOBE_COOKIE;
        }
      }
    }
    pass {
      pass_name "light_high_range";
      meta { lightpass = "always"; }
      blend one one;
      depth_test less_equal;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE
`;
          inputs { vertex -> position; normal -> normal; }
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_GATHERED
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_GATHERED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_PROJECTED
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_PROJECTED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_SPHERE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_SPHERE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE CUBE_COOKIE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords GLOBE_COOKIE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_SPHERE CUBE_COOKIE
`;
          inputs { vertex -> position; normal -> normal; }
          keywords SHADE_SPHERE GLOBE_COOKIE;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE
`;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_GATHERED
`;
          keywords SHADE_GATHERED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_PROJECTED
`;
          keywords SHADE_PROJECTED;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_SPHERE
`;
          keywords SHADE_SPHERE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE CUBE_COOKIE
`;
          keywords GLOBE_COOKIE;
        }
        variant "opengl" {
          text `!!GLSL
#include "parts/deferred-light.glsl" HIGH_RANGE SHADOWS_SPHERE CUBE_COOKIE
`;
          keywords SHADE_SPHERE GLOBE_COOKIE;
        }
      }
    }
  }
}
