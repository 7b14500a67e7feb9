// GPU data buffers through the generated bindings, called by
// tests/script/runtime/GpuDataBufferBindingRuntimeTests.cpp on the null
// device (which keeps the buffers' bytes): data moves in whole elements cut
// to the buffer, shapes that do not fit and missing buffers raise, indices
// and offsets outside what the device or the buffer holds are reported.
using System;
using Orrery;

namespace ScriptTests {

public static class GpuDataBufferBindingTests {
  static float[] Counting(int n, float first) {
    var values = new float[n];
    for (int i = 0; i < n; ++i) values[i] = first + i;
    return values;
  }

  static float[] Filled(int n, float value) {
    var values = new float[n];
    for (int i = 0; i < n; ++i) values[i] = value;
    return values;
  }

  // Ten elements of 8 bytes: 100 bytes in write 80, 12 bytes write 8; the
  // other element types cross unchanged.
  public static string DataMovesInWholeElements() {
    var f = new Failures();
    var buffer = new GpuDataBuffer(10, 8);
    f.Same(buffer.Count, 10, "count");
    f.Same(buffer.Stride, 8, "stride");
    f.Same(buffer.Kind, 0, "kind");
    buffer.SetData(Counting(25, 1));
    var read = Filled(25, -1);
    buffer.GetData(read);
    var expected = Counting(25, 1);
    for (int i = 20; i < 25; ++i) expected[i] = -1;
    f.Floats(read, expected, "100 bytes into 80");

    buffer.SetData(new Vector3[] {new Vector3 {x = 50, y = 51, z = 52}});
    read = Filled(4, -1);
    buffer.GetData(read);
    f.Floats(read, new float[] {50, 51, 3, 4}, "12 bytes write one element of 8");

    var short1 = Filled(1, -1);
    buffer.GetData(short1);
    f.Floats(short1, new float[] {-1}, "4 bytes read no element of 8");

    var vectors = new GpuDataBuffer(3, 16, 4);
    f.Same(vectors.Kind, 4, "counter kind");
    var written = new Vector4[] {new Vector4 {x = 1, y = 2, z = 3, w = 4}, new Vector4 {x = 5, y = 6, z = 7, w = 8},
                                 new Vector4 {x = 9, y = 10, z = 11, w = 12}};
    vectors.SetData(written);
    var back = new Vector4[3];
    vectors.GetData(back);
    f.Same(back[2].w, 12.0f, "vectors round trip");
    f.Same(back[1].x, 5.0f, "vectors round trip");

    var words = new GpuDataBuffer(4, 4);
    words.SetData(new int[] {-7, 8, 9, 10, 11});
    var unsigned = new uint[4];
    words.GetData(unsigned);
    f.Same(unsigned[0], 0xFFFFFFF9u, "ints read as unsigned");
    f.Same(unsigned[3], 10u, "the fifth int cut off");
    var matrices = new GpuDataBuffer(1, 64);
    var m = new Matrix4x4();
    m.m23 = 42;
    matrices.SetData(new Matrix4x4[] {m});
    var floats = new float[16];
    matrices.GetData(floats);
    f.Same(Array.IndexOf(floats, 42.0f) >= 0, true, "matrix bytes");
    buffer.Release();
    vectors.Release();
    words.Release();
    matrices.Release();
    return f.Text;
  }

  // One kind of misuse that raises.
  public static string Raising(string kind) {
    var f = new Failures();
    switch (kind) {
      case "zero count": f.Raises<ArgumentException>(() => new GpuDataBuffer(0, 4), kind); break;
      case "negative count": f.Raises<ArgumentException>(() => new GpuDataBuffer(-2, 4), kind); break;
      case "zero stride": f.Raises<ArgumentException>(() => new GpuDataBuffer(4, 0), kind); break;
      case "stride past the limit": f.Raises<ArgumentException>(() => new GpuDataBuffer(4, 4096), kind); break;
      case "product past the limit": f.Raises<ArgumentException>(() => new GpuDataBuffer((1 << 26) + 1, 4), kind); break;
      case "product past 32 bits": f.Raises<ArgumentException>(() => new GpuDataBuffer(int.MaxValue, 2048), kind); break;
      case "unknown kind": f.Raises<ArgumentException>(() => new GpuDataBuffer(4, 4, 16), kind); break;
      case "released buffer": {
        var buffer = new GpuDataBuffer(4, 4);
        buffer.Release();
        f.Raises<NullReferenceException>(() => buffer.SetData(new float[4]), kind + " set");
        f.Raises<NullReferenceException>(() => buffer.GetData(new float[4]), kind + " get");
        f.Raises<NullReferenceException>(() => { int count = buffer.Count; }, kind + " count");
        f.Raises<NullReferenceException>(() => Drawing.SetRandomWriteBuffer(0, buffer), kind + " random write");
        break;
      }
      case "null random-write buffer":
        f.Raises<NullReferenceException>(() => Drawing.SetRandomWriteBuffer(0, null), kind);
        break;
      case "topology":
        var arguments = new GpuDataBuffer(4, 4);
        f.Raises<IndexOutOfRangeException>(() => Drawing.DrawProceduralIndirect(6, arguments), kind);
        arguments.Release();
        break;
      default: return "no such kind: " + kind;
    }
    return f.Text;
  }

  // One kind of misuse that is reported and changes nothing.
  public static string Reported(string kind) {
    var f = new Failures();
    var arguments = new GpuDataBuffer(8, 4, 256);
    arguments.SetData(new uint[] {3, 1, 0, 0, 6, 2, 0, 0});
    switch (kind) {
      case "random-write index past the device's":
        f.Quiet(() => Drawing.SetRandomWriteBuffer(2, arguments), kind);
        break;
      case "negative random-write index": f.Quiet(() => Drawing.SetRandomWriteBuffer(-1, arguments), kind); break;
      case "draw arguments past the end": f.Quiet(() => Drawing.DrawProceduralIndirect(5, arguments, 20), kind); break;
      case "draw arguments off the boundary": f.Quiet(() => Drawing.DrawProceduralIndirect(5, arguments, 2), kind); break;
      case "negative draw arguments offset": f.Quiet(() => Drawing.DrawProceduralIndirect(5, arguments, -4), kind); break;
      case "no argument buffer": f.Quiet(() => Drawing.DrawProceduralIndirect(5, null, 0), kind); break;
      case "counter past the end": {
        var append = new GpuDataBuffer(4, 4, 2);
        f.Quiet(() => GpuDataBuffer.CopyCount(append, arguments, 32), kind);
        append.Release();
        break;
      }
      default: return "no such kind: " + kind;
    }
    var read = new uint[8];
    arguments.GetData(read);
    f.Same(read[4], 6u, "the arguments kept");
    arguments.Release();
    return f.Text;
  }

  // Left bound for the native side to look at: the buffer at random-write
  // index 1 (stride 16), the global "ParticleColors" buffer (count 5) and an
  // indirect draw of the counts at byte 16.
  public static string Bound() {
    var f = new Failures();
    var writable = new GpuDataBuffer(6, 16);
    f.Quiet(() => Drawing.SetRandomWriteBuffer(1, writable), "random write");
    var colors = new GpuDataBuffer(5, 16);
    f.Quiet(() => ShaderAsset.SetGlobalBuffer("ParticleColors", colors), "global");
    f.Quiet(() => Drawing.DrawProceduralIndirect(5, Arguments(), 16), "indirect draw");
    return f.Text;
  }

  static GpuDataBuffer Arguments() {
    var arguments = new GpuDataBuffer(8, 4, 256);
    arguments.SetData(new uint[] {3, 1, 0, 0, 6, 2, 0, 0});
    return arguments;
  }

  const string PlainSource = @"shader ""Tests/Plain"" {
  params {
    tint ""Tint"" color = (0, 1, 0, 1);
  }
  alternative {
    pass {
      color tint;
    }
  }
}";

  // A material's buffer is set and taken away; the buffer's counter is
  // copied only from an append or counter buffer.
  public static string MaterialsAndCounters() {
    var f = new Failures();
    var material = new MaterialAsset(PlainSource);
    var colors = new GpuDataBuffer(4, 16);
    f.Quiet(() => material.SetBuffer("Colors", colors), "material buffer");
    f.Quiet(() => material.SetBuffer("Colors", null), "material buffer taken away");
    f.Quiet(() => ShaderAsset.SetGlobalBuffer("Colors", null), "no global buffer");
    ObjectBase.DestroyNow(material);

    var destination = new GpuDataBuffer(4, 4);
    destination.SetData(new uint[] {9, 9, 9, 9});
    var plain = new GpuDataBuffer(4, 4);
    GpuDataBuffer.CopyCount(plain, destination, 4);
    GpuDataBuffer.CopyCount(null, destination, 4);
    GpuDataBuffer.CopyCount(plain, null, 4);
    var read = new uint[4];
    destination.GetData(read);
    f.Same(read[1], 9u, "no counter copied from a plain buffer");
    var append = new GpuDataBuffer(4, 4, 2);
    GpuDataBuffer.CopyCount(append, destination, 4);
    destination.GetData(read);
    f.Same(read[1], 0u, "the append buffer's counter (0) copied");
    f.Same(read[2], 9u, "only four bytes copied");
    colors.Release();
    destination.Release();
    plain.Release();
    append.Release();
    return f.Text;
  }
}

}  // namespace ScriptTests
