// Lit per vertex, blended by alpha.
shader "Surface/Per-Vertex Lit Transparent" {
  params {
    albedo "Albedo" texture 2d = "white";
    tint "Tint" color = (1, 1, 1, 1);
    specular_color "Highlight colour" color = (0.5, 0.5, 0.5, 1);
    gloss "Gloss" range(0.01, 1) = 0.3;
  }
  group {
  alternative {
    meta { order = "translucent"; }
    pass {
      pass_name "per_vertex";
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse tint; ambient tint;  }
      blend src_alpha one_minus_src_alpha; depth_write off;
      stage albedo { combine texture * primary, texture * primary; }
    }
    // Lightmapped: as the opaque per-vertex lit surfaces draw it, blended
    // by the albedo's alpha times the tint's.
    pass {
      pass_name "per_vertex_baked";
      meta { lightpass = "vertex_baked"; }
      blend src_alpha one_minus_src_alpha; depth_write off;
#include "parts/baked-vertex-stages.inc"
    }
    pass {
      pass_name "per_vertex_baked_layers";
      meta { lightpass = "baked_layers"; }
      blend src_alpha one_minus_src_alpha; depth_write off;
#include "parts/baked-vertex-layers.inc"
    }
  }
  }
}
