// Far trees: one quad a tree, every corner at the tree's world position
// (the mesh's world matrix is the identity) and placed by the vertex stage:
// uv1 holds the corner's offsets (x along the atlas camera's right axis, y
// up from the tree's foot), uv0 the atlas u of the cell's edge and the
// card's half height along the camera's up axis (its sign: lower or upper
// corner). At no tilt the card stands upright; as the viewing camera looks
// further down (the tilt, billboard_up.w) it turns to face along the atlas
// camera's forward axis, as the atlas picture was taken. Cards beyond the
// billboard distance are left out; seen from steeply above (the fade,
// billboard_camera.w = 1 - cos pitch) the cut-off rises, thinning the
// crowns. The colour is the atlas texel times the vertex colour, lit by
// the ambient light and the four lights the tree renderer hands in.
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
varying vec4 v_color;
varying float v_fade;
uniform vec4 billboard_right;
uniform vec4 billboard_up;
uniform vec4 billboard_forward;
uniform vec4 billboard_camera;
uniform vec4 billboard_range;
#ifdef VERTEX
void main() {
  vec3 p = gl_Vertex.xyz;
  vec2 corner = gl_MultiTexCoord1.xy;
  float halfHeight = gl_MultiTexCoord0.y;
  vec3 upright = vec3(0.0, corner.y, 0.0);
  vec3 tilted = vec3(0.0, corner.y - halfHeight, 0.0) + billboard_up.xyz * halfHeight;
  vec3 world = p + billboard_right.xyz * corner.x + mix(upright, tilted, clamp(billboard_up.w, 0.0, 1.0));
  v_uv = vec2(gl_MultiTexCoord0.x, halfHeight > 0.0 ? 1.0 : 0.0);
  v_color = gl_Color;
  v_fade = billboard_camera.w;
  vec2 d = p.xz - billboard_camera.xz;
  gl_Position = dot(d, d) > billboard_range.x ? vec4(2.0, 2.0, 2.0, 1.0) : orr_MatrixMVP * vec4(world, 1.0);
}
#endif
#ifdef FRAGMENT
uniform sampler2D billboard_atlas;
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
  vec3 light = gl_LightModel.ambient.rgb;
  light += tree_light_color0.rgb * max(dot(n, tree_light_direction0.xyz), 0.0);
  light += tree_light_color1.rgb * max(dot(n, tree_light_direction1.xyz), 0.0);
  light += tree_light_color2.rgb * max(dot(n, tree_light_direction2.xyz), 0.0);
  light += tree_light_color3.rgb * max(dot(n, tree_light_direction3.xyz), 0.0);
  gl_FragColor = vec4(texel.rgb * v_color.rgb * light, 1.0);
}
#endif
