// A sky seen from inside: the colour depends only on the direction from
// the camera, blending the bottom, horizon and top colours; SUN adds a
// bright disc around the direction to the main light.
#options
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_ObjectToWorld;
varying vec3 v_world;
#ifdef VERTEX
void main() {
  v_world = (orr_ObjectToWorld * gl_Vertex).xyz;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform vec4 top_color;
uniform vec4 horizon_color;
uniform vec4 bottom_color;
uniform vec4 sun_color;
uniform float sun_size;
uniform vec4 orr_CameraPosition;
uniform vec4 orr_PassLightPosition;
void main() {
  vec3 direction = normalize(v_world - orr_CameraPosition.xyz);
  float up = direction.y;
  vec3 colour = up >= 0.0 ? mix(horizon_color.rgb, top_color.rgb, sqrt(up))
                          : mix(horizon_color.rgb, bottom_color.rgb, sqrt(-up));
#ifdef SUN
  float towardsSun = dot(direction, normalize(orr_PassLightPosition.xyz + vec3(0.0, 1e-6, 0.0)));
  colour += sun_color.rgb * smoothstep(1.0 - sun_size * 0.02, 1.0 - sun_size * 0.01, towardsSun);
#endif
  gl_FragColor = vec4(colour, 1.0);
}
#endif
