// One face of a six-faced sky: the face's picture times the tint. The
// including pass names its face (FACE_FRONT, FACE_BACK, FACE_LEFT,
// FACE_RIGHT, FACE_UP, FACE_DOWN); the sky drawer gives each face texture
// coordinates from 0 to 1 across it, as seen from inside.
#options
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
// The face picture's scale (times its share of a padded texture) and
// offset.
#if defined(FACE_FRONT)
uniform vec4 front_face_uv;
#define FACE_UV front_face_uv
#elif defined(FACE_BACK)
uniform vec4 back_face_uv;
#define FACE_UV back_face_uv
#elif defined(FACE_LEFT)
uniform vec4 left_face_uv;
#define FACE_UV left_face_uv
#elif defined(FACE_RIGHT)
uniform vec4 right_face_uv;
#define FACE_UV right_face_uv
#elif defined(FACE_UP)
uniform vec4 up_face_uv;
#define FACE_UV up_face_uv
#else
uniform vec4 down_face_uv;
#define FACE_UV down_face_uv
#endif
void main() {
  v_uv = gl_MultiTexCoord0.xy * FACE_UV.xy + FACE_UV.zw;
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
