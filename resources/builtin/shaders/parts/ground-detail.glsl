// What the detail meshes add to the lit surface (the GROUND_DETAIL option
// of surface.glsl): the detail renderer's wave sways each vertex along x
// and z by its colour's alpha (detail_wave: phase, frequency along x + z,
// amplitude; the amplitude is 0 for meshes lit by their own normals), and
// the meshes fade out over the outer quarter of the squared detail
// distance (detail_camera: the camera's terrain-local position, w one over
// that distance squared), cut out with the material's cut-off. The
// normals come from the patch mesh: each instance's own turned normals, or
// the terrain's beneath it.
#ifdef VERTEX
uniform vec4 detail_camera;
uniform vec4 detail_wave;
varying float v_detailFade;
vec4 GroundDetailVertex(vec4 v) {
  float wave = sin(detail_wave.x + (v.x + v.z) * detail_wave.y);
  v.xz += vec2(wave * detail_wave.z * gl_Color.a);
  vec3 d = v.xyz - detail_camera.xyz;
  v_detailFade = clamp((1.0 - dot(d, d) * detail_camera.w) * 4.0, 0.0, 1.0);
  return v;
}
#endif
#ifdef FRAGMENT
varying float v_detailFade;
float GroundDetailFade() { return v_detailFade; }
#endif
