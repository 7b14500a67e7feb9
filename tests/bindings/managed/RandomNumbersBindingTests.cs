// The random-number bindings against a generator written here from its
// definition (xorshift-128, seeding by 1812433253 x + 1), called by
// tests/bindings/runtime/RandomNumbersBindingRuntimeTests.cpp. Each method
// returns its failures ("ok" when all hold).
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class RandomNumbersBindingTests {
  // The reference generator.
  static uint s0, s1, s2, s3;
  static void ModelSeed(uint x) {
    s0 = x;
    s1 = unchecked(s0 * 1812433253u + 1u);
    s2 = unchecked(s1 * 1812433253u + 1u);
    s3 = unchecked(s2 * 1812433253u + 1u);
  }
  static uint ModelStep() {
    uint t = s0 ^ (s0 << 11);
    s0 = s1; s1 = s2; s2 = s3;
    s3 = s3 ^ (s3 >> 19) ^ t ^ (t >> 8);
    return s3;
  }
  static float ModelUnit() { return (float)(ModelStep() & 0x7FFFFFu) / 8388607f; }

  static readonly List<string> failures = new List<string>();
  static void Check(string name, bool holds, string got) {
    if (!holds) failures.Add(name + ": " + got);
  }
  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  static string Failures() {
    string text = string.Join("; ", failures.ToArray());
    failures.Clear();
    return text.Length == 0 ? "ok" : text;
  }

  // Seeding 0 leaves the state (0, 1, 1812433254, 1900727103): the native
  // test reads the words; here the seed reads back.
  public static string SeedZero() {
    RandomNumbers.Seed = 0;
    Check("seed reads back", RandomNumbers.Seed == 0, RandomNumbers.Seed.ToString());
    return Failures();
  }

  public static string StepsAndUnitValues() {
    uint[] seeds = {0u, 1u, 12345u, 0xFFFFFFFFu, 0x80000000u};
    foreach (uint seed in seeds) {
      RandomNumbers.Seed = unchecked((int)seed);
      ModelSeed(seed);
      Check("seed " + seed + " reads back", unchecked((uint)RandomNumbers.Seed) == seed, RandomNumbers.Seed.ToString());
      for (int i = 0; i < 50; ++i) {
        float expected = ModelUnit();
        float got = RandomNumbers.Value;
        Check("seed " + seed + " value " + i, got == expected, F(got) + " expected " + F(expected));
        Check("seed " + seed + " value " + i + " in [0, 1]", got >= 0f && got <= 1f, F(got));
      }
    }
    return Failures();
  }

  struct IntCase {
    public string name; public int a, b;
    public IntCase(string name, int a, int b) { this.name = name; this.a = a; this.b = b; }
  }

  public static string IntegerRanges() {
    IntCase[] cases = {
      new IntCase("ascending", -3, 7), new IntCase("descending", 7, -3), new IntCase("one wide", 4, 5),
      new IntCase("whole int range", int.MinValue, int.MaxValue),
      new IntCase("whole int range reversed", int.MaxValue, int.MinValue),
      new IntCase("large positive", 2000000000, 2100000000),
    };
    foreach (IntCase c in cases) {
      RandomNumbers.Seed = 99;
      ModelSeed(99u);
      for (int i = 0; i < 200; ++i) {
        // Computed in 64 bits: the span of two ints always fits.
        long a = c.a, b = c.b;
        long expected = a < b ? a + (long)(ModelStep() % (ulong)(b - a)) : a - (long)(ModelStep() % (ulong)(a - b));
        int got = RandomNumbers.Range(c.a, c.b);
        Check(c.name + " draw " + i, got == expected, got + " expected " + expected);
        bool inside = a < b ? (got >= a && got < b) : (got > b && got <= a);
        Check(c.name + " draw " + i + " inside", inside, got.ToString());
      }
    }
    // Equal ends give a and draw nothing: the next value is the first draw.
    int[] equal = {0, -17, int.MinValue, int.MaxValue};
    foreach (int a in equal) {
      RandomNumbers.Seed = 5;
      ModelSeed(5u);
      int got = RandomNumbers.Range(a, a);
      Check("equal " + a, got == a, got.ToString());
      float next = RandomNumbers.Value;
      float first = ModelUnit();
      Check("equal " + a + " draws nothing", next == first, F(next) + " expected " + F(first));
    }
    return Failures();
  }

  public static string FloatRanges() {
    float[,] cases = {{0f, 1f}, {1f, 0f}, {-5f, 5f}, {2.5f, 2.5f}, {-1e6f, 1e6f}, {0.1f, 0.1f}};
    RandomNumbers.Seed = 4242;
    ModelSeed(4242u);
    for (int i = 0; i < cases.GetLength(0); ++i) {
      float a = cases[i, 0], b = cases[i, 1];
      for (int k = 0; k < 30; ++k) {
        float e = ModelUnit();
        double expected = (1.0 - e) * b + (double)e * a;
        float got = RandomNumbers.Range(a, b);
        float tolerance = 1e-6f * Math.Max(1f, Math.Max(Math.Abs(a), Math.Abs(b)));
        Check("range " + F(a) + " " + F(b) + " draw " + k, Math.Abs(got - expected) <= tolerance,
              F(got) + " expected " + expected.ToString("R", CultureInfo.InvariantCulture));
        Check("range " + F(a) + " " + F(b) + " inside", got >= Math.Min(a, b) - tolerance &&
              got <= Math.Max(a, b) + tolerance, F(got));
        // Equal ends give a within the rounding of the blend's two products.
        if (a == b) Check("equal ends give a", Math.Abs(got - a) <= 2e-7f * Math.Max(1f, Math.Abs(a)), F(got));
      }
    }
    return Failures();
  }

  public static string Shapes() {
    RandomNumbers.Seed = 7;
    const float slack = 1e-5f;
    double sumZ = 0;
    for (int i = 0; i < 2000; ++i) {
      Vector3 ball = RandomNumbers.PointInsideUnitBall();
      float ballLength = (float)Math.Sqrt(ball.x * ball.x + ball.y * ball.y + ball.z * ball.z);
      Check("ball " + i, ballLength <= 1f + slack, F(ballLength));
      Vector2 disc = RandomNumbers.PointInsideUnitDisc();
      float discLength = (float)Math.Sqrt(disc.x * disc.x + disc.y * disc.y);
      Check("disc " + i, discLength <= 1f + slack, F(discLength));
      Vector3 on = RandomNumbers.PointOnUnitSphere();
      float onLength = (float)Math.Sqrt(on.x * on.x + on.y * on.y + on.z * on.z);
      Check("sphere " + i, Math.Abs(onLength - 1f) <= 1e-4f, F(onLength));
      sumZ += on.z;
      Quaternion q = RandomNumbers.Rotation();
      float qLength = (float)Math.Sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      Check("rotation " + i + " unit", Math.Abs(qLength - 1f) <= 1e-4f, F(qLength));
      Check("rotation " + i + " w not negative", q.w >= 0f, F(q.w));
      Quaternion u = RandomNumbers.UniformRotation();
      float uLength = (float)Math.Sqrt(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w);
      Check("uniform rotation " + i + " unit", Math.Abs(uLength - 1f) <= 1e-4f, F(uLength));
    }
    // Points on the sphere spread over both halves: the mean height of 2000
    // draws stays near 0 (its standard deviation is 1 / sqrt(3 x 2000)).
    Check("sphere mean height", Math.Abs(sumZ / 2000.0) < 0.06, (sumZ / 2000.0).ToString(CultureInfo.InvariantCulture));
    return Failures();
  }
}

}  // namespace ScriptTests
