// Lit per vertex by the device's fixed-function lights (cheap; no programs needed).
shader "Surface/Per-Vertex Lit" {
  params {
    albedo "Albedo" texture 2d = "white";
    tint "Tint" color = (1, 1, 1, 1);
    specular_color "Highlight colour" color = (0.5, 0.5, 0.5, 1);
    gloss "Gloss" range(0.01, 1) = 0.3;
  }

  alternative {
    meta { order = "surfaces"; }
    pass {
      pass_name "per_vertex";
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse tint; ambient tint;  }
      
      stage albedo { combine texture * primary, texture * primary; }
    }
    pass {
      pass_name "per_vertex_baked";
      meta { lightpass = "vertex_baked"; }
#include "parts/baked-vertex-stages.inc"
    }
    pass {
      pass_name "per_vertex_baked_layers";
      meta { lightpass = "baked_layers"; }
#include "parts/baked-vertex-layers.inc"
    }
  }

}
