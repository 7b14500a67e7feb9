// Compute program sets through the generated bindings, called by
// tests/bindings/runtime/ComputeProgramBindingRuntimeTests.cpp with a set
// the content tool built: on the desktop OpenGL device a kernel reads a
// buffer, the constants and a texture and writes the expected numbers; on
// the null device every dispatch is reported and nothing breaks.
using System;
using Orrery;

namespace ScriptTests {

public static class ComputeProgramBindingTests {
  const int Elements = 64;

  static float[] Source() {
    var values = new float[Elements * 4];
    for (int i = 0; i < values.Length; ++i) values[i] = i * 0.5f - 20.0f;
    return values;
  }

  // Finds the kernel, sets a float, a vector and a float array, binds a
  // buffer, a writable buffer and a texture, dispatches and reads back:
  // target[i] = source[i] * scale + tint + weights + texel (1, 0, 1, 0).
  public static string Behaviour(ShaderProgramSet set) {
    var f = new Failures();
    f.Same(set.KernelCount, 1, "kernel count");
    int kernel = set.FindKernel("combine");
    f.Same(kernel, 0, "the kernel's index");
    f.Same(set.FindKernel("missing"), -1, "a missing name");
    f.Same(ShaderProgramSet.Supported, true, "the device runs compute programs");

    var source = new GpuDataBuffer(Elements, 16);
    var target = new GpuDataBuffer(Elements, 16);
    source.SetData(Source());
    var texture = new ImageTexture(2, 2, 4, false);
    var magenta = new ColorRGBA32 {r = 255, g = 0, b = 255, a = 0};
    texture.SetPixels32(new ColorRGBA32[] {magenta, magenta, magenta, magenta});
    texture.Apply(false);

    set.SetFloat("scale", 2.5f);
    set.SetVector("tint", new Vector4 {x = 1, y = 2, z = 3, w = 4});
    set.SetFloats("weights", new float[] {0.25f, 0.5f, 0.75f, 1.0f});
    set.SetBuffer(kernel, "Source", source);
    set.SetBuffer(kernel, "Target", target);
    set.SetTexture(kernel, "Picture", texture);
    // A kernel index equal to the count changes and runs nothing.
    set.SetBuffer(1, "Target", source);
    set.Dispatch(1, 1, 1, 1);
    set.Dispatch(kernel, Elements / 64, 1, 1);

    var read = new float[Elements * 4];
    target.GetData(read);
    var expected = Source();
    float[] add = {1 + 0.25f + 1, 2 + 0.5f, 3 + 0.75f + 1, 4 + 1.0f};
    int wrong = 0;
    for (int i = 0; i < expected.Length; ++i) {
      expected[i] = expected[i] * 2.5f + add[i % 4];
      if (read[i] != expected[i]) ++wrong;
    }
    f.Same(wrong, 0, "elements that differ (first " + read[0] + ", expected " + expected[0] + ")");
    var untouched = new float[4];
    source.GetData(untouched);
    f.Same(untouched[0], -20.0f, "the index past the kernels wrote nothing");

    // A float array too long for any parameter writes nothing.
    set.SetFloats("weights", new float[40000]);
    set.Dispatch(kernel, 1, 1, 1);
    target.GetData(read);
    f.Same(read[0], expected[0], "the weights kept");

    source.Release();
    target.Release();
    return f.Text;
  }

  // The same calls on the null device: every dispatch is refused (the
  // native side counts the reports), nothing raises.
  public static string WithoutCompute(ShaderProgramSet set) {
    var f = new Failures();
    f.Same(ShaderProgramSet.Supported, false, "the null device runs no compute programs");
    var buffer = new GpuDataBuffer(Elements, 16);
    f.Quiet(() => {
      set.SetFloat("scale", 1.0f);
      set.SetBuffer(0, "Source", buffer);
      set.Dispatch(0, 1, 1, 1);
      set.Dispatch(0, 1, 1, 1);
      set.Dispatch(0, 1, 1, 1);
    }, "dispatching on the null device");
    buffer.Release();
    return f.Text;
  }

  public static string WithoutKernels(ShaderProgramSet set) {
    var f = new Failures();
    f.Same(set.KernelCount, 0, "kernel count");
    f.Same(set.FindKernel("combine"), -1, "no kernel");
    f.Quiet(() => set.Dispatch(0, 1, 1, 1), "dispatching a set without kernels");
    return f.Text;
  }

  public static string Raising(ShaderProgramSet set, string kind) {
    var f = new Failures();
    switch (kind) {
      case "null program": {
        ShaderProgramSet none = null;
        f.Raises<NullReferenceException>(() => none.Dispatch(0, 1, 1, 1), kind);
        break;
      }
      case "destroyed program":
        f.Raises<NullReferenceException>(() => set.FindKernel("combine"), kind + " find");
        f.Raises<NullReferenceException>(() => set.SetFloat("scale", 1), kind + " float");
        f.Raises<NullReferenceException>(() => set.Dispatch(0, 1, 1, 1), kind + " dispatch");
        break;
      case "null buffer": f.Raises<NullReferenceException>(() => set.SetBuffer(0, "Source", null), kind); break;
      case "released buffer": {
        var buffer = new GpuDataBuffer(4, 16);
        buffer.Release();
        f.Raises<NullReferenceException>(() => set.SetBuffer(0, "Source", buffer), kind);
        break;
      }
      case "null texture": f.Raises<NullReferenceException>(() => set.SetTexture(0, "Picture", null), kind); break;
      default: return "no such kind: " + kind;
    }
    return f.Text;
  }

  public static string OpenLog() {
    var f = new Failures();
    f.Same(EngineLog.OpenInShell(), true, "the second verb opened the log");
    return f.Text;
  }
}

}  // namespace ScriptTests
