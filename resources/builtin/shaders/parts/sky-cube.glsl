// A sky read from one cube texture: the sky drawer gives every corner of
// the box around the camera its direction from the camera as texture
// coordinates, and each pixel shows the cube's picture in that direction,
// times the tint. The cube's six pictures are stored as seen from inside:
// right (+x), left (-x), up (+y), down (-y), front (+z), back (-z), each
// upright with +y up, the up picture's top towards -z and the down
// picture's towards +z, as the six-faced sky shows its six pictures. The
// device samples cubes with rows and the up and down faces turned the
// other way, so the direction is turned before it samples.
#options
uniform mat4 orr_MatrixMVP;
varying vec3 v_direction;
#ifdef VERTEX
void main() {
  v_direction = gl_MultiTexCoord0.xyz;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform samplerCube sky_cube;
void main() {
  vec3 d = v_direction;
  vec3 a = abs(d);
  vec3 lookup = (a.y >= a.x && a.y >= a.z) ? vec3(d.x, d.y, -d.z) : vec3(d.x, -d.y, d.z);
  gl_FragColor = vec4(textureCube(sky_cube, lookup).rgb * tint.rgb, 1.0);
}
#endif
