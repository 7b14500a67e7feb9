// Draws an object into a light's shadow map.
shader "Engine/Shadow Caster" {
  params {
    albedo "Texture" texture 2d = "white";
    tint "Tint" color = (1, 1, 1, 1);
    cutoff "Alpha cut-off" range(0, 1) = 0.5;
  }
  alternative {
    meta { order = "surfaces"; }
    pass {
      pass_name "depth";
      meta { lightpass = "shadow_write"; }
      depth_offset 1, 1;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/depth.glsl" 
`;
          inputs { vertex -> position; normal -> normal; texcoord -> texcoord0; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/depth.glsl" 
`;
        }
      }
    }
  }
}
