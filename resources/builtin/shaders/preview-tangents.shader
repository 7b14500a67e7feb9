// Shows a mesh's world tangents as colours.
shader "Preview/Tangents" {
  alternative {
    pass {
      pass_name "preview";
      meta { lightpass = "always"; }
      program vtx { variant "opengl" { text `!!GLSL
#include "parts/preview.glsl" TANGENTS
`; inputs { vertex -> position; normal -> normal; texcoord -> texcoord0; tangent -> texcoord2; } } }
      program frg { variant "opengl" { text `!!GLSL
#include "parts/preview.glsl" TANGENTS
`; } }
    }
  }
  // A tool for checking meshes: where programs cannot run it is left out quietly.
  quiet_when_unsupported;
}
