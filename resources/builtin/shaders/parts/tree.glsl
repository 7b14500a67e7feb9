// What a tree shader adds to the lit surface and its shadow passes (the
// TREE option of surface.glsl and shadow-passes.glsl): the vertex scaled by
// the instance's scales and turned by the bend matrix about the tree's
// foot (the draw's origin), and the colour of the draw (the material's
// colour times the instance's) in place of the tint. All of it only while
// the tree renderer's values are there (tree_scale.w 1).
#ifdef VERTEX
uniform mat4 tree_bend;
uniform vec4 tree_scale;
uniform vec4 wind;
vec4 TreeVertex(vec4 v) {
  if (tree_scale.w < 0.5) return v;
  vec4 bent = tree_bend * vec4(v.xyz * tree_scale.xyz, v.w);
#ifdef CUTOUT
  // Leaves lean downwind a little more the higher they hang.
  bent.xyz += wind.xyz * (0.01 * max(bent.y, 0.0));
#endif
  return bent;
}
vec3 TreeNormal(vec3 n) {
  if (tree_scale.w < 0.5) return n;
  return (tree_bend * vec4(n / max(abs(tree_scale.xyz), vec3(1e-4)) * sign(tree_scale.xyz), 0.0)).xyz;
}
#endif
#ifdef FRAGMENT
uniform vec4 tree_color;
uniform vec4 tree_scale;
// g = f + (1 - f) x floor of the cross-fade: a fading tree's leaves thin.
uniform float tree_fade;
vec4 TreeTint(vec4 tint) { return tree_scale.w < 0.5 ? tint : tree_color; }
float TreeFade() { return tree_scale.w < 0.5 ? 1.0 : tree_fade; }
#endif
