// A sky on a large sphere or box around the camera: bottom, horizon and top colours.
shader "Sky/Gradient" {
  params {
    top_color "Top colour" color = (0.25, 0.45, 0.85, 1);
    horizon_color "Horizon colour" color = (0.75, 0.82, 0.9, 1);
    bottom_color "Bottom colour" color = (0.3, 0.28, 0.25, 1);
    sun_color "Sun colour" color = (1, 0.95, 0.8, 1);
    sun_size "Sun size" range(0, 10) = 1;
  }
  alternative {
    meta { order = "underlayer"; }
    pass {
      pass_name "sky";
      meta { lightpass = "always"; }
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#include "parts/sky.glsl" 
`;
          inputs { vertex -> position; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#include "parts/sky.glsl" 
`;
        }
      }
    }
  }
  alternative {
    meta { order = "underlayer"; }
    pass { pass_name "sky"; depth_write off; cull off; color horizon_color; }
  }
}
