// A sky read from one cube texture, drawn around the camera by cameras
// that clear to the sky: each direction shows the cube's picture that way
// (parts/sky-cube.glsl says how the six pictures lie), times the tint.
shader "Sky/Cube Texture" {
  params {
    tint "Tint" color = (1, 1, 1, 1);
    sky_cube "Cube" texture cube = "grey";
  }
  alternative {
    meta { order = "underlayer"; }
    pass {
      pass_name "sky";
      meta { lightpass = "always"; }
      depth_write off;
      cull off;
      fog { mode off; }
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/sky-cube.glsl"
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/sky-cube.glsl"
`;
        }
      }
    }
  }
  alternative {
    meta { order = "underlayer"; }
    pass { pass_name "sky"; depth_write off; cull off; color tint; }
  }
}
