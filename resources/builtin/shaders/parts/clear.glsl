// The clear quad: the vertex colour (the clear colour) over the target.
uniform mat4 orr_MatrixMVP;
varying vec4 v_color;
#ifdef VERTEX
void main() {
  v_color = gl_Color;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
void main() { gl_FragColor = v_color; }
#endif
