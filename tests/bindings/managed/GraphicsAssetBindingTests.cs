// Scripts' meshes, materials, shaders, property blocks and textures through
// the generated bindings, called by
// tests/script/runtime/GraphicsAssetBindingRuntimeTests.cpp. Each check
// returns "ok" or its failures; misuse is refused with one error report and
// no script exception (the native test counts the reports), except where a
// texture keeps no readable pixels, which raises the engine's exception.
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class GraphicsAssetBindingTests {
  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }
  static Vector2 V(float x, float y) { return new Vector2(x, y); }
  static ColorRGBA C(float r, float g, float b, float a) { return new ColorRGBA {r = r, g = g, b = b, a = a}; }

  // A wide panel in the z = 0 plane: six vertices (two quads side by side,
  // 3 x 1 units), each quad its own sub-mesh.
  static MeshAsset Panel() {
    var mesh = new MeshAsset();
    mesh.Vertices = new Vector3[] {V(0, 0, 0), V(1.5f, 0, 0), V(3, 0, 0), V(0, 1, 0), V(1.5f, 1, 0), V(3, 1, 0)};
    mesh.SubMeshCount = 2;
    mesh.SetTriangles(new int[] {0, 3, 1, 1, 3, 4}, 0);
    mesh.SetTriangles(new int[] {1, 4, 2, 2, 4, 5}, 1);
    return mesh;
  }

  public static string Meshes() {
    var f = new Failures(1e-3f);
    MeshAsset mesh = Panel();
    f.Expect(mesh.IsReadable, "a script's mesh is readable");
    f.Same(mesh.VertexCount, 6, "vertex count");
    f.Same(mesh.SubMeshCount, 2, "two sub-meshes");
    Vector3[] vertices = mesh.Vertices;
    f.Same(vertices.Length, 6, "vertices read back");
    if (vertices.Length == 6) f.Near(vertices[5], V(3, 1, 0), "last vertex");
    f.Same(mesh.Normals.Length, 0, "no normal channel, no normals");
    f.Ints(mesh.GetTriangles(1), new int[] {1, 4, 2, 2, 4, 5}, "second sub-mesh");
    f.Ints(mesh.Triangles, new int[] {0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5}, "all triangles");
    f.Same(mesh.GetTopology(1), 0, "triangles");

    mesh.UV = new Vector2[] {V(0, 0), V(0.5f, 0), V(1, 0), V(0, 1), V(0.5f, 1), V(1, 1)};
    f.Near(mesh.UV[4].x, 0.5f, "uv read back");
    mesh.UV2 = mesh.UV;
    f.Same(mesh.UV2.Length, 6, "second uv set");
    mesh.Colors = new ColorRGBA[] {C(1, 0, 0, 1), C(0, 1, 0, 1), C(0, 0, 1, 1), C(1, 1, 0, 1), C(0, 1, 1, 1),
                                   C(1, 1, 1, 0.5f)};
    ColorRGBA32[] bytes = mesh.Colors32;
    f.Same(bytes.Length, 6, "colours as bytes");
    if (bytes.Length == 6) {
      f.Same((int)bytes[2].b, 255, "blue vertex");
      f.Same((int)bytes[5].a, 128, "half alpha");
    }
    f.Near(mesh.Colors[3], C(1, 1, 0, 1), "colour read back as floats");

    // The panel faces -z: (0,0)-(0,1)-(1.5,0) turns clockwise seen from -z.
    mesh.RecalculateNormals();
    Vector3[] normals = mesh.Normals;
    f.Same(normals.Length, 6, "normals made");
    if (normals.Length == 6) f.Near(normals[4], V(0, 0, -1), "recalculated normal");
    mesh.Tangents = new Vector4[6];
    f.Same(mesh.Tangents.Length, 6, "tangents");

    mesh.Bounds = new CenterExtentBox {center = V(9, 9, 9), extent = V(1, 1, 1)};
    f.Near(mesh.Bounds.center, V(9, 9, 9), "bounds set");
    mesh.RecalculateBounds();
    f.Near(mesh.Bounds.center, V(1.5f, 0.5f, 0), "recalculated centre");
    f.Near(mesh.Bounds.extent, V(1.5f, 0.5f, 0), "recalculated extent");

    // Quads stored as quads, read back as triangles.
    mesh.SetIndices(new int[] {0, 3, 4, 1}, 2, 0);
    f.Same(mesh.GetTopology(0), 2, "quads");
    f.Ints(mesh.GetIndices(0), new int[] {0, 3, 4, 1}, "stored quad");
    f.Ints(mesh.GetTriangles(0), new int[] {0, 3, 4, 0, 4, 1}, "quad as triangles");
    // A strip of the second quad.
    mesh.SetTriangleStrip(new int[] {1, 4, 2, 5}, 1);
    f.Same(mesh.GetTriangles(1).Length, 6, "strip stored as two triangles");
    f.Same(mesh.GetTriangleStrip(1).Length, 4, "two triangles read as one strip of four");

    // Skin: two bones, every vertex on both.
    mesh.BindPoses = new Matrix4x4[] {Identity(), Identity()};
    f.Same(mesh.BindPoses.Length, 2, "bind poses");
    var weights = new BoneWeight[6];
    for (int i = 0; i < 6; ++i) weights[i] = new BoneWeight {weight0 = 0.75f, weight1 = 0.25f, boneIndex1 = 1};
    f.Expect(mesh.SetBoneWeights(weights), "bone weights taken");
    BoneWeight[] back = mesh.BoneWeights;
    f.Expect(back.Length == 6 && back[3].boneIndex1 == 1 && back[3].weight0 == 0.75f, "bone weights read back");

    // Two panels side by side, the second moved 3 to the right, combined
    // into one sub-mesh; a part without a mesh is left out.
    var moved = Identity();
    moved.m03 = 3;
    var combined = new MeshAsset();
    combined.CombineMeshes(new MeshCombinePart[] {new MeshCombinePart {mesh = Panel(), subMeshIndex = 0, transform = Identity()},
                                                  new MeshCombinePart {mesh = Panel(), subMeshIndex = 1, transform = moved},
                                                  new MeshCombinePart {mesh = null, transform = Identity()}});
    f.Same(combined.VertexCount, 12, "combined vertices");
    f.Same(combined.SubMeshCount, 1, "merged into one sub-mesh");
    f.Same(combined.Triangles.Length, 12, "both parts' triangles");
    combined.RecalculateBounds();
    f.Near(combined.Bounds.extent, V(3, 0.5f, 0), "the combination spans both panels");

    mesh.Triangles = new int[] {0, 3, 1};
    f.Same(mesh.SubMeshCount, 1, "setting all triangles leaves one sub-mesh");
    mesh.MarkDynamic();
    mesh.Clear();
    f.Same(mesh.VertexCount, 0, "cleared");
    f.Same(mesh.Triangles.Length, 0, "no triangles after clearing");
    ObjectBase.DestroyNow(mesh);
    return f.Text;
  }

  static Matrix4x4 Identity() { return new Matrix4x4 {m00 = 1, m11 = 1, m22 = 1, m33 = 1}; }
  static Vector4 Unscaled() { return new Vector4 {x = 1, y = 1, z = 0, w = 0}; }

  // Two panels batched: the second's vertices moved 3 to the right after the
  // first's; then its second sub-mesh and the first's first sub-mesh as the
  // batch's two sub-meshes. The native test reads the indices back.
  public static string MeshBatches() {
    var f = new Failures(1e-3f);
    var moved = Identity();
    moved.m03 = 3;
    MeshAsset left = Panel(), right = Panel();
    MeshAsset batch = MeshAsset.CombineVerticesForBatch(
        new MeshBatchSource[] {new MeshBatchSource {mesh = left, transform = Identity(), lightmapScaleOffset = Unscaled()},
                               new MeshBatchSource {mesh = right, transform = moved, lightmapScaleOffset = Unscaled()}},
        "batch-of-two");
    f.Same(batch.VertexCount, 12, "batched vertices");
    f.Same(batch.ObjectName, "batch-of-two", "batch name");
    Vector3[] vertices = batch.Vertices;
    f.Near(vertices[1], V(1.5f, 0, 0), "first panel's vertex 1 in place");
    f.Near(vertices[6 + 5], V(6, 1, 0), "second panel's vertex 5 moved");
    MeshAsset.CombineIndicesForBatch(
        new MeshBatchIndexPart[] {new MeshBatchIndexPart {mesh = left, firstVertex = 0, subMeshIndex = 0, transform = Identity()},
                                  new MeshBatchIndexPart {mesh = right, firstVertex = 6, subMeshIndex = 1, transform = moved}},
        false, batch);
    f.Same(batch.SubMeshCount, 2, "one sub-mesh per part");
    f.Expect(!batch.IsReadable, "the batch keeps no readable copy");
    f.Same(batch.VertexCount, 12, "the vertices stay");
    return f.Text;
  }

  // Each raises and changes nothing.
  public static string MeshBatchMisuse() {
    var f = new Failures(1e-3f);
    MeshAsset panel = Panel();
    var target = MeshAsset.CombineVerticesForBatch(
        new MeshBatchSource[] {new MeshBatchSource {mesh = panel, transform = Identity(), lightmapScaleOffset = Unscaled()}},
        "target");
    int subMeshes = target.SubMeshCount;
    f.Raises<Exception>(() => MeshAsset.CombineVerticesForBatch(null, "none"), "vertices of a null list");
    f.Raises<Exception>(() => MeshAsset.CombineVerticesForBatch(new MeshBatchSource[0], "none"), "vertices of an empty list");
    f.Raises<Exception>(() => MeshAsset.CombineIndicesForBatch(null, false, target), "indices of a null list");
    f.Raises<Exception>(() => MeshAsset.CombineIndicesForBatch(
        new MeshBatchIndexPart[] {new MeshBatchIndexPart {mesh = panel, subMeshIndex = 0, transform = Identity()}}, false, null),
        "indices into no target");
    var cases = new[] {
        new {subMesh = -1, first = 0, what = "a negative sub-mesh"},
        new {subMesh = 2, first = 0, what = "a sub-mesh past the end"},
        new {subMesh = 0, first = 1, what = "vertices past the target's (a second part's offset on a one-part batch)"},
        new {subMesh = 0, first = -1, what = "a negative first vertex"},
    };
    foreach (var c in cases) {
      f.Raises<Exception>(() => MeshAsset.CombineIndicesForBatch(
          new MeshBatchIndexPart[] {new MeshBatchIndexPart {mesh = panel, firstVertex = c.first, subMeshIndex = c.subMesh, transform = Identity()}},
          false, target), c.what);
    }
    f.Same(target.SubMeshCount, subMeshes, "the target keeps its sub-meshes");
    f.Expect(target.IsReadable, "the target stays readable");
    return f.Text;
  }

  // Each refused once with a report; the mesh keeps what it had.
  public static string MeshMisuse() {
    var f = new Failures(1e-3f);
    MeshAsset mesh = Panel();
    f.Quiet(() => mesh.GetTriangles(-1), "negative sub-mesh");
    f.Quiet(() => mesh.SetTriangles(new int[] {0, 1, 2}, 2), "sub-mesh past the end");
    f.Quiet(() => mesh.SetTriangles(new int[] {0, 1, 6}, 0), "an index past the vertices");
    f.Quiet(() => mesh.SetTriangles(new int[] {0, -1, 2}, 0), "a negative index");
    f.Quiet(() => mesh.Triangles = new int[] {0, 1, 9}, "all triangles with an index past the vertices");
    f.Quiet(() => mesh.SetIndices(new int[] {0, 1}, 9, 0), "unknown topology");
    f.Quiet(() => mesh.GetTopology(-1), "topology of sub-mesh -1");
    f.Quiet(() => mesh.SubMeshCount = -1, "negative sub-mesh count");
    f.Quiet(() => mesh.Normals = new Vector3[5], "five normals for six vertices");
    f.Quiet(() => mesh.UV = new Vector2[7], "seven uvs for six vertices");
    mesh.BindPoses = new Matrix4x4[] {Identity(), Identity()};
    var weights = new BoneWeight[6];
    weights[2].boneIndex3 = 2;
    weights[2].weight0 = 1;
    f.Quiet(() => f.Expect(!mesh.SetBoneWeights(weights), "bone past the bind poses refused"), "bone index past the bones");
    f.Quiet(() => f.Expect(!mesh.SetBoneWeights(new BoneWeight[4]), "four weights refused"), "four weights");
    f.Quiet(() => mesh.Vertices = new Vector3[65536], "65536 vertices");

    f.Same(mesh.SubMeshCount, 2, "sub-mesh count kept");
    f.Same(mesh.VertexCount, 6, "vertices kept");
    f.Ints(mesh.GetTriangles(0), new int[] {0, 3, 1, 1, 3, 4}, "first sub-mesh kept");
    f.Same(mesh.Normals.Length, 0, "no normals");
    f.Same(mesh.BoneWeights.Length, 0, "no bone weights");
    f.Same(mesh.GetTopology(-1), 0, "a refused topology reads 0");
    ObjectBase.DestroyNow(mesh);
    return f.Text;
  }

  // A mesh that keeps no readable copy (made so by the native test).
  public static string UnreadableMesh(MeshAsset mesh) {
    var f = new Failures(1e-3f);
    f.Expect(!mesh.IsReadable, "not readable");
    f.Same(mesh.Vertices.Length, 0, "no vertices for scripts");
    mesh.Vertices = new Vector3[] {V(1, 2, 3)};
    f.Same(mesh.VertexCount, 3, "vertices unchanged");
    return f.Text;
  }

  // A flat shader with a texture, a tint and a strength, drawn as
  // translucent.
  const string TintedSource = @"shader ""Tests/Tinted Panel"" {
  params {
    albedo ""Texture"" texture 2d = ""white"";
    tint ""Tint"" color = (1, 0.5, 0.25, 1);
    strength ""Strength"" float = 2;
  }
  alternative {
    meta { order = ""translucent""; }
    pass {
      pass_name ""tinted"";
      color tint;
      stage albedo { combine texture * constant, texture * constant; constant_color tint; }
    }
  }
}";

  public static string Materials(TextureBase texture) {
    var f = new Failures(1e-3f);
    var material = new MaterialAsset(TintedSource);
    ShaderAsset shader = material.Shader;
    f.Expect(shader != null, "the material's shader");
    if (shader == null) return f.Text;
    f.Same(shader.Name, "Tests/Tinted Panel", "shader name");
    // Only the content's listed shaders are found by name (the scene test
    // finds one); a shader made at run time is not listed.
    f.Expect(ShaderAsset.Find("Tests/Tinted Panel") == null, "a run-time shader is not listed");
    f.Expect(ShaderAsset.Find("Tests/No Such Shader") == null, "an unknown name finds nothing");
    f.Expect(ShaderAsset.FindBuiltin("Tests/No Such Shader") == null, "no such built-in shader");
    f.Same(material.PassCount, 1, "one pass");
    f.Near(material.GetColor("tint"), C(1, 0.5f, 0.25f, 1), "the shader's default tint");
    f.Near(material.GetFloat("strength"), 2, "the shader's default strength");
    f.Expect(material.HasProperty("tint") && !material.HasProperty("gloss"), "has property");

    material.SetColor("tint", C(0, 1, 0, 0.5f));
    f.Near(material.GetColor("tint"), C(0, 1, 0, 0.5f), "colour set");
    material.SetFloat("strength", 0.25f);
    f.Near(material.GetFloat("strength"), 0.25f, "float set");
    material.SetTexture("albedo", texture);
    f.Expect(ReferenceEquals(material.GetTexture("albedo"), texture), "texture set");
    material.SetTextureOffset("albedo", V(0.25f, 0.5f));
    material.SetTextureScale("albedo", V(2, 3));
    f.Near(material.GetTextureOffset("albedo").y, 0.5f, "offset");
    f.Near(material.GetTextureScale("albedo").x, 2, "scale");
    var m = Identity();
    m.m03 = 7;
    material.SetMatrix("placement", m);
    f.Near(material.GetMatrix("placement").m03, 7, "matrix");
    // What the material does not have.
    f.Near(material.GetColor("gloss"), C(0, 0, 0, 0), "absent colour");
    f.Near(material.GetFloat("gloss"), 0, "absent float");
    f.Near(material.GetTextureOffset("gloss").x, 0, "absent offset");
    f.Near(material.GetTextureScale("gloss").y, 1, "absent scale");
    f.Near(material.GetMatrix("gloss").m00, 1, "absent matrix is the identity");
    f.Expect(material.GetTexture("gloss") == null, "absent texture");
    f.Same(material.GetTag("order", false, "none"), "translucent", "the order tag");
    f.Same(material.GetTag("nothing", false, "fallback"), "fallback", "an absent tag gives the default");
    material.RenderQueue = 3000;
    f.Same(material.RenderQueue, 3000, "render queue");

    // Copies and interpolation.
    var copy = new MaterialAsset(material);
    f.Near(copy.GetColor("tint"), C(0, 1, 0, 0.5f), "a copy keeps the colour");
    var start = new MaterialAsset(shader);
    var end = new MaterialAsset(shader);
    start.SetFloat("strength", 0);
    end.SetFloat("strength", 10);
    copy.Interpolate(start, end, 0.25f);
    f.Near(copy.GetFloat("strength"), 2.5f, "a quarter of the way");
    copy.Interpolate(start, end, 2);
    f.Near(copy.GetFloat("strength"), 10, "t past 1 is 1");
    copy.Interpolate(start, end, -1);
    f.Near(copy.GetFloat("strength"), 0, "t below 0 is 0");
    copy.CopyPropertiesFrom(end);
    f.Near(copy.GetFloat("strength"), 10, "properties copied");

    // Keywords: enabling twice is one bit, disabling an unknown one nothing.
    ShaderAsset.EnableKeyword("TESTS_GLOW");
    ShaderAsset.EnableKeyword("TESTS_GLOW");
    f.Expect(ShaderAsset.IsKeywordEnabled("TESTS_GLOW"), "keyword on");
    ShaderAsset.DisableKeyword("TESTS_NEVER_ENABLED");
    f.Expect(ShaderAsset.IsKeywordEnabled("TESTS_GLOW"), "still on");
    ShaderAsset.DisableKeyword("TESTS_GLOW");
    f.Expect(!ShaderAsset.IsKeywordEnabled("TESTS_GLOW"), "keyword off");
    ShaderAsset.SetGlobalTexture("tests_global", texture);
    ShaderGlobals.SetFloat("tests_global_strength", 1);
    f.Near(ShaderGlobals.GetFloat("tests_global_strength"), 1, "global float");

    // A value block on a renderer: copied, read back.
    var block = new ShaderValueBlock();
    int tint = ShaderAsset.PropertyToId("tint");
    f.Same(ShaderAsset.PropertyToId("tint"), tint, "one id per name");
    block.AddColor(tint, C(1, 0, 0, 1));
    block.AddFloat(ShaderAsset.PropertyToId("strength"), 4);
    f.Same(block.Count, 2, "two values");
    var box = new EntityObject("Box");
    RendererBase renderer = MeshRendererComponent.AddTo(box);
    block.ApplyTo(renderer);
    block.Clear();
    f.Same(block.Count, 0, "cleared");
    var read = new ShaderValueBlock();
    read.ReadFrom(renderer);
    f.Same(read.Count, 2, "the renderer kept a copy");
    block.ApplyTo(renderer);
    read.ReadFrom(renderer);
    f.Same(read.Count, 0, "an empty block takes the values away");
    // Set from the renderer's side: a copy, and null takes it away.
    var strong = new ShaderValueBlock();
    strong.AddFloat(ShaderAsset.PropertyToId("strength"), 2);
    strong.AddVector(ShaderAsset.PropertyToId("offset"), new Vector4 {x = 1, y = 2, z = 3, w = 4});
    strong.AddColor(tint, C(0, 1, 0, 1));
    renderer.SetValueBlock(strong);
    strong.Clear();
    read.ReadFrom(renderer);
    f.Same(read.Count, 3, "the renderer kept a copy of the values it was given");
    renderer.SetValueBlock(null);
    read.ReadFrom(renderer);
    f.Same(read.Count, 0, "null takes the values away");
    ObjectBase.DestroyNow(box);
    return f.Text;
  }

  public static string MaterialMisuse() {
    var f = new Failures(1e-3f);
    var material = new MaterialAsset(TintedSource);
    f.Quiet(() => f.Expect(!material.SelectPass(-1), "pass -1 refused"), "pass -1");
    f.Quiet(() => f.Expect(!material.SelectPass(1), "pass 1 refused"), "pass past the end");
    material.SetFloat("strength", 3);
    f.Quiet(() => material.CopyPropertiesFrom(null), "copying from nothing");
    f.Near(material.GetFloat("strength"), 3, "kept");
    f.Raises<NullReferenceException>(() => new MaterialAsset((ShaderAsset)null), "a material for no shader");
    f.Raises<NullReferenceException>(() => material.Interpolate(null, material, 0.5f), "interpolating from nothing");
    f.Raises<NullReferenceException>(() => ShaderAsset.SetGlobalTexture("x", null), "a global texture of nothing");
    // Text that is no shader: a material that draws with the fallback.
    var broken = new MaterialAsset("shader \"Tests/Broken\" { params {");
    f.Expect(broken.Shader != null, "a broken text still gives a shader");
    return f.Text;
  }

  static ColorRGBA Shade(int x, int y) { return C(x * 32 / 255f, y * 64 / 255f, 128 / 255f, 1); }

  public static string Textures() {
    var f = new Failures(1e-3f);
    // Wider than high, so that rows and columns cannot be swapped unseen.
    var texture = new ImageTexture(8, 4, 4, false);
    f.Same(texture.Width, 8, "width");
    f.Same(texture.Height, 4, "height");
    f.Expect(texture.IsReadable, "readable");
    f.Same(texture.MipMapCount, 1, "no mip maps");
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) texture.SetPixel(x, y, Shade(x, y));
    f.Near(texture.GetPixel(6, 1), Shade(6, 1), "pixel read back");
    ColorRGBA[] block = texture.GetPixels(5, 2, 3, 2);
    f.Same(block.Length, 6, "a block of 3 x 2");
    if (block.Length == 6) f.Near(block[4], Shade(6, 3), "rows after rows in the block");
    texture.SetPixels(0, 0, 2, 1, new ColorRGBA[] {C(1, 1, 1, 1), C(0, 0, 0, 1)});
    f.Near(texture.GetPixel(1, 0), C(0, 0, 0, 1), "a block set");
    ColorRGBA32[] bytes = texture.GetPixels32();
    f.Same(bytes.Length, 32, "every pixel as bytes");
    if (bytes.Length == 32) f.Same((int)bytes[8 + 4].r, 128, "pixel (4, 1) as bytes");
    bytes[0] = new ColorRGBA32 {r = 0, g = 0, b = 255, a = 255};
    texture.SetPixels32(bytes);
    f.Near(texture.GetPixel(0, 0), C(0, 0, 1, 1), "bytes set");
    var green = new ImageTexture(4, 4, 4, false);
    var greens = new ColorRGBA32[16];
    for (int i = 0; i < 16; ++i) greens[i] = new ColorRGBA32 {r = 0, g = 255, b = 0, a = 255};
    green.SetPixels32(greens);
    f.Near(green.GetPixelBilinear(0.3f, 0.7f), C(0, 1, 0, 1), "bilinear inside one colour");
    texture.Apply(false);
    texture.WrapMode = 1;
    f.Same(texture.WrapMode, 1, "clamped");
    texture.FilterMode = 0;
    f.Same(texture.FilterMode, 0, "point filtering");

    // PNG bytes, loaded back into a second texture.
    byte[] png = texture.EncodeToPNG();
    f.Expect(png.Length > 8 && png[1] == (byte)'P' && png[2] == (byte)'N' && png[3] == (byte)'G', "PNG bytes");
    var loaded = new ImageTexture(2, 2);
    f.Expect(loaded.LoadImage(png), "PNG loaded");
    f.Same(loaded.Width, 8, "loaded width");
    f.Near(loaded.GetPixel(6, 1), Shade(6, 1), "loaded pixel");

    f.Expect(texture.Resize(16, 2), "resized");
    f.Same(texture.Width, 16, "resized width");

    var cube = new CubeImageTexture(64);
    f.Same(cube.GetPixels(2, 3).Length, 64, "an 8 x 8 face at level 3");
    cube.SetPixel(5, 1, 2, C(1, 0, 0, 1));
    f.Near(cube.GetPixel(5, 1, 2), C(1, 0, 0, 1), "a cube pixel");
    var face = new ColorRGBA[64 * 64];
    face[0] = C(0, 1, 0, 1);
    cube.SetPixels(face, 4, 0);
    f.Near(cube.GetPixel(4, 0, 0), C(0, 1, 0, 1), "a face set");

    var volume = new VolumeTexture(16, 8, 4);
    f.Same(volume.Depth, 4, "volume depth");
    f.Same(volume.GetPixels(3).Length, 2, "2 x 1 x 1 at level 3");
    var big = new VolumeTexture(1024, 1024, 2, 4, false);
    f.Same(big.Width, 1024, "a volume of 1024 x 1024 x 2");
    ObjectBase.DestroyNow(big);

    var target = new RenderTargetTexture(256, 100, 16);
    f.Same(target.DepthBits, 16, "depth 16");
    target.DepthBits = 24;
    f.Same(target.DepthBits, 24, "depth 24");
    target.DepthBits = 0;
    f.Same(target.DepthBits, 0, "no depth");
    f.Expect(!target.IsPowerOfTwo, "256 x 100 is not a power of two");
    target.TargetHeight = 128;
    f.Expect(target.IsPowerOfTwo, "256 x 128 is");
    f.Expect(!target.IsCreated, "not created yet");
    target.IsCube = true;
    f.Expect(target.IsCube && !target.IsVolume, "a cube target");
    return f.Text;
  }

  // Each refused once with a report, except what raises.
  public static string TextureMisuse() {
    var f = new Failures(1e-3f);
    var texture = new ImageTexture(8, 4, 4, true);
    texture.SetPixel(2, 2, C(1, 0, 0, 1));
    f.Quiet(() => texture.SetPixel(-1, 0, C(0, 1, 0, 1)), "x = -1");
    f.Quiet(() => texture.SetPixel(0, 4, C(0, 1, 0, 1)), "y past the height");
    f.Quiet(() => texture.GetPixels(6, 0, 4, 1), "a block past the right edge");
    f.Quiet(() => texture.SetPixels(0, 0, 2, 2, new ColorRGBA[3]), "three colours for four pixels");
    f.Quiet(() => texture.SetPixels(new ColorRGBA[31]), "31 colours for 8 x 4");
    f.Quiet(() => texture.SetPixels32(new ColorRGBA32[33]), "33 byte colours for 8 x 4");
    f.Quiet(() => texture.GetPixels(4), "mip level 4 of a 4-level texture");
    f.Quiet(() => texture.GetPixels32(-1), "mip level -1");
    f.Near(texture.GetPixel(2, 2), C(1, 0, 0, 1), "the pixel kept");
    f.Same(texture.GetPixels(6, 0, 4, 1).Length, 0, "a refused block is empty");
    var cube = new CubeImageTexture(16);
    f.Quiet(() => cube.GetPixels(6, 0), "face 6");
    f.Quiet(() => cube.SetPixel(-1, 0, 0, C(1, 1, 1, 1)), "face -1");
    f.Raises<EngineException>(() => new VolumeTexture(2048, 1, 1), "a volume of 2048 x 1 x 1");
    f.Raises<EngineException>(() => new VolumeTexture(3, 4, 4), "a volume of 3 x 4 x 4");
    f.Raises<EngineException>(() => new CubeImageTexture(12), "a cube of 12");
    // A refused constructor leaves the script no wrapper of nothing.
    f.Raises<EngineException>(() => new RenderTargetTexture(0, 16), "a render texture of width 0");
    f.Raises<EngineException>(() => new RenderTargetTexture(16, 9000), "a render texture of height 9000");
    var target = new RenderTargetTexture(64, 32);
    // A side out of its bounds raises, as a side past its limit does.
    f.Raises<ArgumentException>(() => target.TargetWidth = 0, "width set to 0");
    f.Same(target.TargetWidth, 64, "width kept");
    return f.Text;
  }

  // A texture that keeps no readable pixels (made so by the native test).
  public static string UnreadableTexture(ImageTexture texture) {
    var f = new Failures(1e-3f);
    f.Raises<EngineException>(() => texture.GetPixel(0, 0), "reading a pixel");
    f.Raises<EngineException>(() => texture.SetPixels32(new ColorRGBA32[texture.Width * texture.Height]), "writing pixels");
    f.Raises<EngineException>(() => texture.EncodeToPNG(), "encoding");
    f.Raises<EngineException>(() => texture.Apply(), "applying");
    return f.Text;
  }

  // One script misuse of a kind, refused with one report (counted by the
  // native test) and no exception, leaving what it touched as it was.
  public static string Misuse(string kind) {
    var f = new Failures(1e-3f);
    MeshAsset mesh = Panel();
    var texture = new ImageTexture(8, 4, 4, true);
    texture.SetPixel(0, 0, C(1, 0, 0, 1));
    switch (kind) {
      case "negative sub-mesh": f.Quiet(() => f.Same(mesh.GetTriangles(-1).Length, 0, "empty"), kind); break;
      case "sub-mesh past the end": f.Quiet(() => mesh.SetTriangles(new int[] {0, 1, 2}, 2), kind); break;
      case "index past the vertices": f.Quiet(() => mesh.SetTriangles(new int[] {0, 1, 6}, 0), kind); break;
      case "unknown topology": f.Quiet(() => mesh.SetIndices(new int[] {0, 1}, 9, 0), kind); break;
      case "negative sub-mesh count": f.Quiet(() => mesh.SubMeshCount = -1, kind); break;
      case "channel length": f.Quiet(() => mesh.Normals = new Vector3[5], kind); break;
      case "too many vertices": f.Quiet(() => mesh.Vertices = new Vector3[65536], kind); break;
      case "bone index past the bones": {
        mesh.BindPoses = new Matrix4x4[] {Identity(), Identity()};
        var weights = new BoneWeight[6];
        weights[4].boneIndex2 = 2;
        f.Quiet(() => f.Expect(!mesh.SetBoneWeights(weights), "refused"), kind);
        break;
      }
      case "pixel outside": f.Quiet(() => texture.SetPixel(8, 0, C(0, 1, 0, 1)), kind); break;
      case "block outside": f.Quiet(() => f.Same(texture.GetPixels(6, 0, 4, 1).Length, 0, "empty"), kind); break;
      case "colours for a block": f.Quiet(() => texture.SetPixels(0, 0, 2, 2, new ColorRGBA[3]), kind); break;
      case "colours for the texture": f.Quiet(() => texture.SetPixels32(new ColorRGBA32[33]), kind); break;
      case "mip level": f.Quiet(() => f.Same(texture.GetPixels(4).Length, 0, "empty"), kind); break;
      case "cube face": {
        var cube = new CubeImageTexture(16);
        f.Quiet(() => f.Same(cube.GetPixels(6, 0).Length, 0, "empty"), kind);
        break;
      }
      case "texture unit": f.Quiet(() => DeviceDrawing.UnitTexCoord(8, 0.5f, 0.5f), kind); break;
      case "drawing layer": f.Quiet(() => Drawing.DrawMesh(mesh, Identity(), null, 32), kind); break;
      case "procedural topology": f.Quiet(() => Drawing.DrawProcedural(6, 3), kind); break;
      case "frustum planes": f.Quiet(() => Drawing.CalculateFrustumPlanes(Identity(), new Plane[5]), kind); break;
      case "material pass": {
        var material = new MaterialAsset(TintedSource);
        f.Quiet(() => f.Expect(!material.SelectPass(1), "refused"), kind);
        break;
      }
      case "blit without material": f.Quiet(() => Drawing.Blit(texture, null, null), kind); break;
      default: return "no such kind: " + kind;
    }
    f.Same(mesh.VertexCount, 6, "vertices kept");
    f.Same(mesh.SubMeshCount, 2, "sub-meshes kept");
    f.Ints(mesh.GetTriangles(0), new int[] {0, 3, 1, 1, 3, 4}, "triangles kept");
    f.Same(mesh.Normals.Length, 0, "no normals");
    f.Same(mesh.BoneWeights.Length, 0, "no bone weights");
    f.Near(texture.GetPixel(0, 0), C(1, 0, 0, 1), "pixel kept");
    return f.Text;
  }

  // One script misuse of a kind that raises.
  public static string Raising(string kind) {
    var f = new Failures(1e-3f);
    switch (kind) {
      case "drawing mode": f.Raises<EngineException>(() => DeviceDrawing.Begin(2), kind); break;
      case "volume size": f.Raises<EngineException>(() => new VolumeTexture(3, 4, 4), kind); break;
      case "cube size": f.Raises<EngineException>(() => new CubeImageTexture(12), kind); break;
      // A refused constructor leaves the script no wrapper of nothing.
      case "render texture of width 0": f.Raises<EngineException>(() => new RenderTargetTexture(0, 16), kind); break;
      case "render texture past the limit":
        f.Raises<EngineException>(() => new RenderTargetTexture(16, 9000), kind);
        break;
      case "null mesh drawn at once":
        f.Raises<NullReferenceException>(() => Drawing.DrawMeshNow(null, Identity()), kind);
        break;
      case "shader text past the limit":
        f.Raises<ArgumentException>(() => new MaterialAsset(new string(' ', (1 << 20) + 1)), kind);
        break;
      default: return "no such kind: " + kind;
    }
    return f.Text;
  }
}

}  // namespace ScriptTests
