// billboard.glsl for OpenGL ES 2 (GLSL ES 1.00): far trees, one quad a
// tree with every corner at the tree's world position, placed by the
// vertex stage from the corner's offsets (uv1) and the cell's edge and half
// height (uv0), upright at no tilt and turned towards the atlas camera's
// forward axis as the viewing camera looks further down; cards beyond the
// billboard distance are left out and steep views raise the cut-off. The
// colour is the atlas texel times the vertex colour, lit by the level's
// ambient light and the four lights the tree renderer hands in. Each
// uniform is declared in the one stage that reads it, so none is declared
// at two precisions. The device adds the level's fog itself.
#options
varying vec2 v_uv;
varying vec4 v_color;
varying float v_fade;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform vec4 billboard_right;
uniform vec4 billboard_up;
uniform vec4 billboard_camera;
uniform vec4 billboard_range;
attribute vec4 orr_Vertex;
attribute vec4 orr_Color;
attribute vec4 orr_TexCoord0;
attribute vec4 orr_TexCoord1;
void main() {
  vec3 p = orr_Vertex.xyz;
  vec2 corner = orr_TexCoord1.xy;
  float halfHeight = orr_TexCoord0.y;
  vec3 upright = vec3(0.0, corner.y, 0.0);
  vec3 tilted = vec3(0.0, corner.y - halfHeight, 0.0) + billboard_up.xyz * halfHeight;
  vec3 world = p + billboard_right.xyz * corner.x + mix(upright, tilted, clamp(billboard_up.w, 0.0, 1.0));
  v_uv = vec2(orr_TexCoord0.x, halfHeight > 0.0 ? 1.0 : 0.0);
  v_color = orr_Color;
  v_fade = billboard_camera.w;
  vec2 d = p.xz - billboard_camera.xz;
  gl_Position = dot(d, d) > billboard_range.x ? vec4(2.0, 2.0, 2.0, 1.0) : orr_MatrixMVP * vec4(world, 1.0);
}
#endif
#ifdef FRAGMENT
uniform sampler2D billboard_atlas;
uniform highp vec4 billboard_forward;
uniform vec4 orr_LightModelAmbient;
uniform vec4 tree_light_direction0;
uniform vec4 tree_light_direction1;
uniform vec4 tree_light_direction2;
uniform vec4 tree_light_direction3;
uniform vec4 tree_light_color0;
uniform vec4 tree_light_color1;
uniform vec4 tree_light_color2;
uniform vec4 tree_light_color3;
void main() {
  vec4 texel = texture2D(billboard_atlas, v_uv);
  if (texel.a < mix(0.5, 0.9, clamp(v_fade, 0.0, 1.0))) discard;
  // The card faces the camera.
  vec3 n = -billboard_forward.xyz;
  vec3 light = orr_LightModelAmbient.rgb;
  light += tree_light_color0.rgb * max(dot(n, tree_light_direction0.xyz), 0.0);
  light += tree_light_color1.rgb * max(dot(n, tree_light_direction1.xyz), 0.0);
  light += tree_light_color2.rgb * max(dot(n, tree_light_direction2.xyz), 0.0);
  light += tree_light_color3.rgb * max(dot(n, tree_light_direction3.xyz), 0.0);
  gl_FragColor = vec4(texel.rgb * v_color.rgb * light, 1.0);
}
#endif
