// The generated-material and text-asset bindings, called by
// tests/bindings/runtime/GeneratedMaterialsBindingRuntimeTests.cpp, which
// makes the objects: a material without a package (load behaviour 3, never
// linked, so that set values read back at once) with the inputs
// amount (a float kept between 0 and 1, step 0.1), flag (0.5), offset (a
// vector), pick (choices 3 "three" and 7 "seven", holding 7) and picture (an
// image input); a material of a package whose texture's colour is its tint
// input; text assets. Each method returns its failures ("ok" when all hold).
using System;
using Orrery;

namespace ScriptTests {

public static class GeneratedMaterialsBindingTests {
  static GeneratedMaterial held;
  static Vector4 V4(float x, float y, float z, float w) { var v = new Vector4(); v.x = x; v.y = y; v.z = z; v.w = w; return v; }
  static ColorRGBA Rgba(float r, float g, float b, float a) { var c = new ColorRGBA(); c.r = r; c.g = g; c.b = b; c.a = a; return c; }

  // Every getter and setter of an input by name, with a missing name too.
  public static string Inputs(GeneratedMaterial material, ImageTexture image) {
    var f = new Failures(1e-6f);
    f.Expect(material.HasInput("amount"), "has amount");
    f.Expect(!material.HasInput("missing"), "has missing");
    f.Expect(!material.GetInputBool("flag"), "a value exactly at the threshold reads false");
    material.SetInputBool("flag", true);
    f.Expect(material.GetInputBool("flag"), "flag set");
    f.Near(material.GetInputFloat("flag"), 1f, "flag's value");
    material.SetInputFloat("amount", 0.25f);
    f.Near(material.GetInputFloat("amount"), 0.25f, "amount");
    material.SetInputFloat("amount", 7f);
    f.Near(material.GetInputFloat("amount"), 1f, "amount kept in its range");
    material.SetInputVector("offset", V4(1, 2, 3, 4));
    Vector4 v = material.GetInputVector("offset");
    f.Expect(v.x == 1 && v.y == 2 && v.z == 3 && v.w == 4, "offset " + v);
    material.SetInputColor("offset", Rgba(0.5f, 0.25f, 0.125f, 1));
    ColorRGBA c = material.GetInputColor("offset");
    f.Expect(c.r == 0.5f && c.g == 0.25f && c.b == 0.125f && c.a == 1, "offset as a colour " + c);
    f.Same(material.GetInputChoiceIndex("pick"), 1, "pick");
    material.SetInputChoiceIndex("pick", 0);
    f.Same(material.GetInputChoiceIndex("pick"), 0, "pick set");
    f.Near(material.GetInputFloat("pick"), 3f, "pick's value");
    foreach (int outside in new[] {-1, 2, int.MaxValue, int.MinValue}) {
      material.SetInputChoiceIndex("pick", outside);
      f.Same(material.GetInputChoiceIndex("pick"), 0, "pick after index " + outside);
    }
    f.Expect(material.GetInputTexture("picture") == null, "no picture yet");
    material.SetInputTexture("picture", image);
    f.Expect(material.GetInputTexture("picture") == image, "picture bound");
    f.Expect(material.GetInputTexture("amount") == null, "a float input has no texture");
    material.SetInputTexture("picture", null);
    f.Expect(material.GetInputTexture("picture") == null, "picture unbound");
    f.Expect(!material.IsInputCached("amount"), "amount not cached");
    material.SetInputCached("amount", true);
    f.Expect(material.IsInputCached("amount"), "amount cached");
    material.ClearInputCaching();
    f.Expect(!material.IsInputCached("amount"), "caching cleared");

    // A missing name: the default result, and nothing changes.
    f.Quiet(() => {
      f.Expect(!material.GetInputBool("missing"), "missing bool");
      f.Same(material.GetInputFloat("missing"), 0f, "missing float");
      Vector4 mv = material.GetInputVector("missing");
      f.Expect(mv.x == 0 && mv.y == 0 && mv.z == 0 && mv.w == 0, "missing vector");
      ColorRGBA mc = material.GetInputColor("missing");
      f.Expect(mc.r == 0 && mc.g == 0 && mc.b == 0 && mc.a == 0, "missing colour");
      f.Same(material.GetInputChoiceIndex("missing"), 0, "missing choice");
      f.Expect(material.GetInputTexture("missing") == null, "missing texture");
      f.Expect(!material.IsInputCached("missing"), "missing cached");
      material.SetInputBool("missing", true);
      material.SetInputFloat("missing", 1f);
      material.SetInputVector("missing", V4(1, 1, 1, 1));
      material.SetInputColor("missing", Rgba(1, 1, 1, 1));
      material.SetInputChoiceIndex("missing", 0);
      material.SetInputTexture("missing", image);
      material.SetInputCached("missing", true);
      material.SetInputBool(null, true);
      f.Same(material.GetInputFloat(null), 0f, "a null name");
    }, "a missing input");
    f.Expect(!material.HasInput("missing"), "still no missing input");
    return f.Text;
  }

  // Values that are not finite are refused before anything changes.
  public static string HostileValues(GeneratedMaterial material) {
    var f = new Failures();
    material.SetInputFloat("amount", 0.5f);
    float[] bad = {float.NaN, float.PositiveInfinity, float.NegativeInfinity};
    foreach (float b in bad) {
      f.Raises<ArgumentException>(() => material.SetInputFloat("amount", b), "float " + b);
      f.Raises<ArgumentException>(() => material.SetInputVector("offset", V4(0, b, 0, 0)), "vector " + b);
      f.Raises<ArgumentException>(() => material.SetInputColor("offset", Rgba(0, 0, 0, b)), "colour " + b);
    }
    f.Near(material.GetInputFloat("amount"), 0.5f, "amount unchanged");
    try {
      material.SetInputFloat("amount", float.NaN);
    } catch (ArgumentException error) {
      f.Expect(error.Message.Contains("SetInputFloat"), "the refusal names the member: " + error.Message);
    }
    Vector4 v = material.GetInputVector("offset");
    f.Expect(!float.IsNaN(v.x + v.y + v.z + v.w) && !float.IsInfinity(v.x + v.y + v.z + v.w), "offset finite");
    return f.Text;
  }

  // Null and destroyed materials and text assets raise the null-reference
  // exception; here the material is destroyed from a callback of the
  // script's own and every later call raises.
  public static string NullAndDestroyed(GeneratedMaterial material, TextDataAssetBase text) {
    var f = new Failures();
    GeneratedMaterial none = null;
    TextDataAssetBase noText = null;
    f.Raises<NullReferenceException>(() => none.GetInputFloat("amount"), "null GetFloat");
    f.Raises<NullReferenceException>(() => none.SetInputColor("tint", Rgba(1, 0, 0, 1)), "null SetColor");
    f.Raises<NullReferenceException>(() => none.RebuildTextures(), "null RebuildTextures");
    f.Raises<NullReferenceException>(() => none.GetInputDescriptions(), "null descriptions");
    f.Raises<NullReferenceException>(() => { string s = noText.Text; }, "null text");
    f.Raises<NullReferenceException>(() => { byte[] b = noText.Bytes; }, "null bytes");
    held = material;
    material.SetInputColor("tint", Rgba(0, 1, 0, 1));
    material.RebuildTextures();
    Action destroy = () => ObjectBase.DestroyNow(held);
    destroy();
    f.Expect(held == null, "a destroyed material equals null");
    f.Raises<NullReferenceException>(() => held.GetInputFloat("tint"), "destroyed GetFloat");
    f.Raises<NullReferenceException>(() => held.SetInputFloat("tint", 1f), "destroyed SetFloat");
    f.Raises<NullReferenceException>(() => held.RebuildTexturesNow(), "destroyed RebuildTexturesNow");
    f.Raises<NullReferenceException>(() => { bool p = held.IsProcessing; }, "destroyed IsProcessing");
    f.Raises<NullReferenceException>(() => held.GetGeneratedTextures(), "destroyed textures");
    ObjectBase.DestroyNow(text);
    f.Raises<NullReferenceException>(() => { string s = text.Text; }, "destroyed text");
    held = null;
    return f.Text;
  }

  public static string Settings(GeneratedMaterial material) {
    var f = new Failures();
    f.Same(material.CacheLevel, 4, "cache level before linking");
    f.Same(material.LoadBehaviour, 3, "load behaviour");
    foreach (int rate in new[] {0, -5, 40, int.MaxValue}) {
      material.UpdateRate = rate;
      f.Same(material.UpdateRate, rate, "update rate " + rate);
    }
    f.Expect(!material.IsProcessing, "not processing");
    int saved = MaterialGeneration.ProcessingMode;
    foreach (int mode in new[] {0, 1, 2, 3, 9, -1}) {
      MaterialGeneration.ProcessingMode = mode;
      f.Same(MaterialGeneration.ProcessingMode, mode, "processing mode " + mode);
    }
    MaterialGeneration.ProcessingMode = saved;
    f.Quiet(() => MaterialGeneration.CancelQueuedGenerations(), "cancel");
    return f.Text;
  }

  // The cache level of a linked material: 7 stores code 0.
  public static string CacheLevels(GeneratedMaterial material) {
    var f = new Failures();
    int[] levels = {0, 1, 2, 3, 7, -1};
    int[] codes = {1, 2, 3, 3, 0, 0};
    for (int i = 0; i < levels.Length; ++i) {
      material.CacheLevel = levels[i];
      f.Same(material.CacheLevel, codes[i], "cache level " + levels[i]);
    }
    return f.Text;
  }

  public static string Descriptions(GeneratedMaterial material) {
    var f = new Failures();
    GeneratedInputDescription[] d = material.GetInputDescriptions();
    string[] names = {"amount", "flag", "offset", "pick", "picture"};
    f.Same(d.Length, names.Length, "count");
    for (int i = 0; i < Math.Min(d.Length, names.Length); ++i) {
      f.Same(d[i].name, names[i], "name " + i);
      f.Expect(d[i].optionLabels != null, "labels " + i);
    }
    if (d.Length != names.Length) return f.Text;
    f.Same(d[0].label, "Amount", "amount's label");
    f.Same(d[0].kind, 0, "amount's kind");
    f.Expect(d[0].hasRange, "amount has a range");
    f.Same(d[0].minimum, 0f, "amount's minimum");
    f.Same(d[0].maximum, 1f, "amount's maximum");
    f.Same(d[0].step, 0.1f, "amount's step");
    f.Expect(!d[1].hasRange, "flag has no range");
    f.Same(d[2].kind, 3, "offset's kind");
    f.Same(d[3].optionLabels.Length, 2, "pick's labels");
    if (d[3].optionLabels.Length == 2) {
      f.Same(d[3].optionLabels[0], "three", "first label");
      f.Same(d[3].optionLabels[1], "seven", "second label");
    }
    f.Same(d[4].kind, 5, "picture's kind");
    f.Same(d[0].optionLabels.Length, 0, "amount's labels");
    GeneratedInputDescription[] again = material.GetInputDescriptions();
    f.Expect(!ReferenceEquals(again[3].optionLabels, d[3].optionLabels), "a new label array each call");
    return f.Text;
  }

  // The textures as texture objects; a generated texture is no image
  // texture, so binding it to an image input binds none.
  public static string Textures(GeneratedMaterial material, GeneratedMaterial other) {
    var f = new Failures();
    TextureBase[] textures = material.GetGeneratedTextures();
    f.Same(textures.Length, 1, "texture count");
    if (textures.Length == 1) {
      f.Expect(textures[0] is GeneratedTexture, "a generated texture: " + textures[0].GetType().Name);
      other.SetInputTexture("picture", textures[0]);
      f.Expect(other.GetInputTexture("picture") == null, "a texture of another class binds none");
    }
    return f.Text;
  }

  // The colour set from C# and rebuilt now; the native side reads what the
  // device received.
  public static string Rebuild(GeneratedMaterial material, float r, float g, float b) {
    var f = new Failures();
    material.SetInputColor("tint", Rgba(r, g, b, 1));
    f.Expect(!material.RebuildTexturesNow(), "rebuilding now answers false once it waited");
    f.Expect(!material.IsProcessing, "done processing");
    ColorRGBA c = material.GetInputColor("tint");
    f.Expect(c.r == r && c.g == g && c.b == b, "tint kept " + c);
    return f.Text;
  }

  public static string Text(TextDataAssetBase asset, string expected, int byteCount) {
    var f = new Failures();
    f.Same(asset.Text, expected, "text");
    byte[] bytes = asset.Bytes;
    f.Same(bytes.Length, byteCount, "byte count");
    byte[] utf8 = System.Text.Encoding.UTF8.GetBytes(expected);
    f.Same(Convert.ToBase64String(bytes), Convert.ToBase64String(utf8), "bytes");
    f.Expect(!ReferenceEquals(asset.Bytes, bytes), "a new array each read");
    return f.Text;
  }
}

}  // namespace ScriptTests
