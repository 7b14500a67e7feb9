// Mesh data shown as colour: NORMALS the world normal, UVS the first
// texture coordinates (red u, green v), TANGENTS the world tangent; each
// direction mapped from -1..1 to 0..1.
#options
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_ObjectToWorld;
uniform mat4 orr_WorldToObject;
varying vec4 v_value;
#ifdef VERTEX
void main() {
#ifdef NORMALS
  v_value = vec4(normalize((vec4(gl_Normal, 0.0) * orr_WorldToObject).xyz) * 0.5 + 0.5, 1.0);
#endif
#ifdef UVS
  v_value = vec4(fract(gl_MultiTexCoord0.xy), 0.0, 1.0);
#endif
#ifdef TANGENTS
  v_value = vec4(normalize((orr_ObjectToWorld * vec4(gl_MultiTexCoord2.xyz, 0.0)).xyz) * 0.5 + 0.5, 1.0);
#endif
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
void main() { gl_FragColor = v_value; }
#endif
