// Clears by drawing a quad: pass i clears the colour when bit 0 of i is set
// and the depth when bit 1 is set (the clear flags' two low bits).
shader "Engine/Clear By Quads" {
  group {
    depth_test always;
    cull off;
    fog { mode off; }
    alternative {
      pass {
        pass_name "clear0";
        color_mask none;
        depth_write off;
        program vtx { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; inputs { vertex -> position; color -> color; } } }
        program frg { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; } }
      }
      pass {
        pass_name "clear1";
        color_mask rgba;
        depth_write off;
        program vtx { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; inputs { vertex -> position; color -> color; } } }
        program frg { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; } }
      }
      pass {
        pass_name "clear2";
        color_mask none;
        depth_write on;
        program vtx { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; inputs { vertex -> position; color -> color; } } }
        program frg { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; } }
      }
      pass {
        pass_name "clear3";
        color_mask rgba;
        depth_write on;
        program vtx { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; inputs { vertex -> position; color -> color; } } }
        program frg { variant "opengl" { text `!!GLSL
#include "parts/clear.glsl"
`; } }
      }
    }
    alternative {
      pass { pass_name "clear0"; color_mask none; depth_write off; }
      pass { pass_name "clear1"; color_mask rgba; depth_write off; }
      pass { pass_name "clear2"; color_mask none; depth_write on; }
      pass { pass_name "clear3"; color_mask rgba; depth_write on; }
    }
  }
}
