// Replaces every opaque shader while a camera makes its depth texture.
shader "Engine/Camera Depth" {
  params {
    albedo "Texture" texture 2d = "white";
    tint "Tint" color = (1, 1, 1, 1);
    cutoff "Alpha cut-off" range(0, 1) = 0.5;
  }
  alternative {
    meta { order = "surfaces"; }
    pass {
      pass_name "depth";
      meta { lightpass = "always"; }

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
  // Cut-out surfaces leave out the pixels their alpha test drops.
  alternative {
    meta { order = "alphaclip"; }
    pass {
      pass_name "depth_cutout";
      meta { lightpass = "always"; }

      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/depth.glsl" CUTOUT
`;
          inputs { vertex -> position; normal -> normal; texcoord -> texcoord0; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/depth.glsl" CUTOUT
`;
        }
      }
    }
  }
  // Without programs there is no depth texture: the camera skips the step
  // that needs it, so no warning is given.
  quiet_when_unsupported;
}
