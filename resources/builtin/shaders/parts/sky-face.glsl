// One face of a six-faced sky: the face's picture times the tint. The
// including pass names its face (FACE_FRONT, FACE_BACK, FACE_LEFT,
// FACE_RIGHT, FACE_UP, FACE_DOWN); the sky drawer gives each face texture
// coordinates from 0 to 1 across it, as seen from inside.
#options
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() {
  v_uv = gl_MultiTexCoord0.xy;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
#if defined(FACE_FRONT)
uniform sampler2D front_face;
#define FACE_PICTURE front_face
#elif defined(FACE_BACK)
uniform sampler2D back_face;
#define FACE_PICTURE back_face
#elif defined(FACE_LEFT)
uniform sampler2D left_face;
#define FACE_PICTURE left_face
#elif defined(FACE_RIGHT)
uniform sampler2D right_face;
#define FACE_PICTURE right_face
#elif defined(FACE_UP)
uniform sampler2D up_face;
#define FACE_PICTURE up_face
#else
uniform sampler2D down_face;
#define FACE_PICTURE down_face
#endif
void main() {
  gl_FragColor = vec4(texture2D(FACE_PICTURE, v_uv).rgb * tint.rgb, 1.0);
}
#endif
