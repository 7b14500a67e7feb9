// A sky box of six pictures, one per face, drawn around the camera by
// cameras that clear to the sky. Pass f draws face f; the sky drawer draws
// the faces in this order: front (+z), back (-z), left (-x), right (+x),
// up (+y), down (-y).
shader "Sky/Six Faces" {
  params {
    tint "Tint" color = (1, 1, 1, 1);
    front_face "Front (+z)" texture 2d = "grey";
    back_face "Back (-z)" texture 2d = "grey";
    left_face "Left (-x)" texture 2d = "grey";
    right_face "Right (+x)" texture 2d = "grey";
    up_face "Up (+y)" texture 2d = "grey";
    down_face "Down (-y)" texture 2d = "grey";
  }
  group {
    meta { order = "underlayer"; }
    depth_write off;
    cull off;
    fog { mode off; }
    alternative {
      pass {
        pass_name "front";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_FRONT
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_FRONT
`;
          }
        }
      }
      pass {
        pass_name "back";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_BACK
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_BACK
`;
          }
        }
      }
      pass {
        pass_name "left";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_LEFT
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_LEFT
`;
          }
        }
      }
      pass {
        pass_name "right";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_RIGHT
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_RIGHT
`;
          }
        }
      }
      pass {
        pass_name "up";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_UP
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_UP
`;
          }
        }
      }
      pass {
        pass_name "down";
        meta { lightpass = "always"; }
        program vtx {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_DOWN
`;
            inputs { vertex -> position; texcoord -> texcoord0; }
          }
        }
        program frg {
          variant "opengl" {
            text `!!GLSL
#include "parts/sky-face.glsl" FACE_DOWN
`;
          }
        }
      }
    }
    alternative {
      pass {
        pass_name "front";
        meta { lightpass = "always"; }
        stage front_face { combine texture * constant, texture; constant_color tint; }
      }
      pass {
        pass_name "back";
        meta { lightpass = "always"; }
        stage back_face { combine texture * constant, texture; constant_color tint; }
      }
      pass {
        pass_name "left";
        meta { lightpass = "always"; }
        stage left_face { combine texture * constant, texture; constant_color tint; }
      }
      pass {
        pass_name "right";
        meta { lightpass = "always"; }
        stage right_face { combine texture * constant, texture; constant_color tint; }
      }
      pass {
        pass_name "up";
        meta { lightpass = "always"; }
        stage up_face { combine texture * constant, texture; constant_color tint; }
      }
      pass {
        pass_name "down";
        meta { lightpass = "always"; }
        stage down_face { combine texture * constant, texture; constant_color tint; }
      }
    }
  }
}
