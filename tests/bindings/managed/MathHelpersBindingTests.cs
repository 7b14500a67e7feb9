// The math bindings against known values, called by
// tests/script/runtime/MathHelpersBindingRuntimeTests.cpp. Each method runs
// a table of cases and returns the failures ("ok" when all hold).
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class MathHelpersBindingTests {
  const float Tolerance = 1e-4f;
  const float Half = 0.70710678f;

  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }
  static Quaternion Q(float x, float y, float z, float w) { return new Quaternion(x, y, z, w); }
  static string F(float v) { return v.ToString("0.#####", CultureInfo.InvariantCulture); }
  static string F(Vector3 v) { return "(" + F(v.x) + " " + F(v.y) + " " + F(v.z) + ")"; }
  static string F(Quaternion q) { return "(" + F(q.x) + " " + F(q.y) + " " + F(q.z) + " " + F(q.w) + ")"; }

  static bool Near(float a, float b) { return Math.Abs(a - b) <= Tolerance; }
  static bool Near(Vector3 a, Vector3 b) { return Near(a.x, b.x) && Near(a.y, b.y) && Near(a.z, b.z); }
  // q and -q are the same rotation.
  static bool SameRotation(Quaternion a, Quaternion b) {
    float s = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0f ? -1f : 1f;
    return Near(a.x * s, b.x) && Near(a.y * s, b.y) && Near(a.z * s, b.z) && Near(a.w * s, b.w);
  }

  static readonly List<string> failures = new List<string>();
  static void Check(string name, bool holds, string got) {
    if (!holds) failures.Add(name + ": " + got);
  }
  static void Check(string name, float got, float expected) { Check(name, Near(got, expected), F(got)); }
  static void Check(string name, Vector3 got, Vector3 expected) { Check(name, Near(got, expected), F(got)); }
  static void Check(string name, Quaternion got, Quaternion expected) {
    Check(name, SameRotation(got, expected), F(got));
  }
  // "ok", or the failures (a call that threw gives no text at all).
  static string Failures() {
    string text = string.Join("; ", failures.ToArray());
    failures.Clear();
    return text.Length == 0 ? "ok" : text;
  }

  public static string Numbers() {
    uint[] values = {0, 1, 5, 6, 7, 8, 96, 1024};
    bool[] isPower = {true, true, false, false, false, true, false, true};
    uint[] atOrAbove = {0, 1, 8, 8, 8, 8, 128, 1024};
    uint[] nearest = {0, 1, 4, 8, 8, 8, 128, 1024};
    for (int i = 0; i < values.Length; ++i) {
      string v = values[i].ToString();
      Check("power " + v, NumberMath.IsZeroOrPowerOfTwo((int)values[i]) == isPower[i], "wrong");
      Check("at or above " + v, NumberMath.PowerOfTwoAtOrAbove(values[i]) == atOrAbove[i],
            NumberMath.PowerOfTwoAtOrAbove(values[i]).ToString());
      Check("nearest " + v, NumberMath.NearestPowerOfTwo(values[i]) == nearest[i],
            NumberMath.NearestPowerOfTwo(values[i]).ToString());
    }
    Check("gamma 0", NumberMath.GammaToLinearChannel(0f), 0f);
    Check("gamma 0.5", NumberMath.GammaToLinearChannel(0.5f), 0.2140411f);
    Check("gamma 1", NumberMath.GammaToLinearChannel(1f), 1f);
    Check("linear 0.2140411", NumberMath.LinearToGammaChannel(0.2140411f), 0.5f);
    Check("linear 1", NumberMath.LinearToGammaChannel(1f), 1f);
    Check("noise at a lattice point", NumberMath.GradientNoise(3f, 7f), 0.5f);
    Check("noise mirrored", NumberMath.GradientNoise(-1.3f, 2.7f), NumberMath.GradientNoise(1.3f, 2.7f));
    float noise = NumberMath.GradientNoise(1.3f, 2.7f);
    Check("noise in range", noise >= 0f && noise <= 1f && noise != 0.5f, F(noise));
    Check("noise of NaN", NumberMath.GradientNoise(float.NaN, 0.5f), NumberMath.GradientNoise(0f, 0.5f));
    return Failures();
  }

  public static string Vectors() {
    Vector3[] none = VectorMath.NoVectors();
    Check("no vectors", none != null && none.Length == 0, none == null ? "null" : none.Length.ToString());
    Vector3 a = V(2f, 0f, 0f), b = V(1f, 1f, 0f);
    VectorMath.MakeOrthonormal(ref a, ref b);
    Check("pair a", a, V(1f, 0f, 0f));
    Check("pair b", b, V(0f, 1f, 0f));
    a = V(0f, 0f, 3f);
    b = V(1f, 0f, 1f);
    Vector3 c = V(5f, 5f, 5f);
    VectorMath.MakeOrthonormal(ref a, ref b, ref c);
    Check("triple a", a, V(0f, 0f, 1f));
    Check("triple b", b, V(1f, 0f, 0f));
    Check("triple c", c, V(0f, 1f, 0f));
    Check("turn by an eighth", VectorMath.TurnToward(V(1f, 0f, 0f), V(0f, 1f, 0f), (float)Math.PI / 4f, 0f),
          V(Half, Half, 0f));
    Check("turn and shorten", VectorMath.TurnToward(V(2f, 0f, 0f), V(0f, 1f, 0f), (float)Math.PI, 0.5f),
          V(0f, 1.5f, 0f));
    Check("blend halfway", VectorMath.SphericalBlend(V(1f, 0f, 0f), V(0f, 1f, 0f), 0.5f), V(Half, Half, 0f));
    Check("blend clamps above", VectorMath.SphericalBlend(V(1f, 0f, 0f), V(0f, 1f, 0f), 2f), V(0f, 1f, 0f));
    Check("blend clamps below", VectorMath.SphericalBlend(V(1f, 0f, 0f), V(0f, 1f, 0f), -1f), V(1f, 0f, 0f));
    return Failures();
  }

  public static string Rotations() {
    Quaternion identity = Q(0f, 0f, 0f, 1f);
    Quaternion quarterZ = Q(0f, 0f, Half, Half);
    Check("between", RotationMath.Between(V(1f, 0f, 0f), V(0f, 2f, 0f)), quarterZ);
    Check("between nothing", RotationMath.Between(V(0f, 0f, 0f), V(0f, 1f, 0f)), identity);
    Check("facing forward", RotationMath.Facing(V(0f, 0f, 4f), V(0f, 1f, 0f)), identity);
    Check("facing x", RotationMath.Facing(V(1f, 0f, 0f), V(0f, 1f, 0f)), Q(0f, Half, 0f, Half));
    Check("facing along up", RotationMath.Facing(V(0f, 1f, 0f), V(0f, 1f, 0f)), Q(-Half, 0f, 0f, Half));
    Check("reversed", RotationMath.Reversed(Q(1f, 2f, 3f, 4f)), Q(-1f, -2f, -3f, 4f));
    Check("from euler", RotationMath.FromEulerRadians(V(0f, (float)Math.PI / 2f, 0f)), Q(0f, Half, 0f, Half));
    Check("euler of", RotationMath.EulerRadiansOf(Q(0f, 2f, 0f, 2f)), V(0f, (float)Math.PI / 2f, 0f));
    Check("about axis radians", RotationMath.AboutAxisRadians(V(0f, 0f, 2f), (float)Math.PI), Q(0f, 0f, 1f, 0f));
    Check("about no axis", RotationMath.AboutAxisRadians(V(0f, 0f, 0f), 1f), identity);
    Check("about axis degrees", RotationMath.AboutAxisDegrees(90f, V(1f, 0f, 0f)), Q(Half, 0f, 0f, Half));
    Vector3 axis;
    float radians;
    RotationMath.AxisAndRadians(quarterZ, out axis, out radians);
    Check("axis of", axis, V(0f, 0f, 1f));
    Check("angle of", radians, (float)Math.PI / 2f);
    RotationMath.AxisAndRadians(identity, out axis, out radians);
    Check("axis of identity", axis, V(1f, 0f, 0f));
    Check("angle of identity", radians, 0f);
    Quaternion eighthZ = Q(0f, 0f, 0.3826834f, 0.9238795f);
    Check("slerp halfway", RotationMath.SphericalBlend(identity, quarterZ, 0.5f), eighthZ);
    Check("slerp clamps", RotationMath.SphericalBlend(identity, quarterZ, 1.5f), quarterZ);
    Check("slerp unclamped", RotationMath.SphericalBlendUnclamped(identity, quarterZ, 2f), Q(0f, 0f, 1f, 0f));
    Check("lerp halfway", RotationMath.LinearBlend(identity, quarterZ, 0.5f), eighthZ);
    Check("lerp clamps", RotationMath.LinearBlend(identity, quarterZ, -1f), identity);
    return Failures();
  }

  public static string Facing(Vector3 forward) {
    Quaternion q = RotationMath.Facing(forward, V(0f, 1f, 0f));
    return F(q);
  }

  static Matrix4x4 Scaled(float s, Vector3 t) {
    return MatrixMath.Placement(t, Q(0f, 0f, 0f, 1f), V(s, s, s));
  }

  public static string Matrices() {
    Matrix4x4 m = Scaled(2f, V(1f, 2f, 3f));
    Matrix4x4 inverse;
    Check("invertible", MatrixMath.TryFullInverse(m, out inverse), "singular");
    Check("inverse scale", inverse.m00, 0.5f);
    Check("inverse translation", V(inverse.m03, inverse.m13, inverse.m23), V(-0.5f, -1f, -1.5f));
    Check("singular", !MatrixMath.TryFullInverse(Scaled(0f, V(1f, 0f, 0f)), out inverse), "inverted");
    Check("singular gives zeros", inverse.m00 == 0f && inverse.m33 == 0f, F(inverse.m33));
    // Column 1 is column 0 up to rounding: no pivot is exactly zero, yet the
    // matrix is singular.
    Matrix4x4 nearly = MatrixMath.Placement(V(1f, 2f, 3f), Q(0.2f, -0.4f, 0.1f, 0.8888194f), V(1f, 1f, 1f));
    nearly.m01 = nearly.m00 * 1.0000001f;
    nearly.m11 = nearly.m10 * 1.0000001f;
    nearly.m21 = nearly.m20 * 1.0000001f;
    Check("nearly singular", !MatrixMath.TryFullInverse(nearly, out inverse), "inverted: " + F(inverse.m00));
    Check("nearly singular gives zeros", inverse.m00 == 0f && inverse.m11 == 0f, F(inverse.m11));
    // Tiny scale far from the origin is not singular.
    Check("tiny and far", MatrixMath.TryFullInverse(Scaled(0.001f, V(10000f, -20000f, 5000f)), out inverse), "singular");
    Check("tiny and far inverse", Math.Abs(inverse.m00 - 1000f) < 0.01f, F(inverse.m00));
    Matrix4x4 flipped = MatrixMath.Flipped(m);
    Check("flipped", V(flipped.m30, flipped.m31, flipped.m32), V(1f, 2f, 3f));
    Check("identity", MatrixMath.IsNearIdentity(Scaled(1f, V(0f, 0f, 1e-6f))), "not identity");
    Check("not identity", !MatrixMath.IsNearIdentity(Scaled(1f, V(0f, 0f, 0.1f))), "identity");
    Matrix4x4 rotated = MatrixMath.Placement(V(0f, 0f, 0f), Q(0f, 0f, Half, Half), V(1f, 1f, 1f));
    Check("placement turns x onto y", V(rotated.m00, rotated.m10, rotated.m20), V(0f, 1f, 0f));
    Matrix4x4 ortho = MatrixMath.OrthographicProjection(-2f, 2f, -1f, 1f, 1f, 3f);
    Check("ortho", V(ortho.m00, ortho.m11, ortho.m22), V(0.5f, 1f, -1f));
    Check("ortho depth", ortho.m23, -2f);
    Matrix4x4 perspective = MatrixMath.PerspectiveProjection(90f, 2f, 1f, 3f);
    Check("perspective", V(perspective.m00, perspective.m11, perspective.m22), V(0.5f, 1f, -2f));
    Check("perspective w", V(perspective.m32, perspective.m23, perspective.m33), V(-1f, -3f, 0f));
    return Failures();
  }

  public static string Boxes() {
    CenterExtentBox box = new CenterExtentBox();
    box.center = V(1f, 0f, 0f);
    box.extent = V(1f, 1f, 1f);
    Check("holds", BoxMath.HoldsPoint(box, V(1.5f, 0.5f, -0.5f)), "outside");
    Check("does not hold", !BoxMath.HoldsPoint(box, V(3f, 0f, 0f)), "inside");
    Check("squared distance", BoxMath.SquaredDistanceTo(box, V(5f, 0f, 3f)), 9f + 4f);
    Check("squared distance inside", BoxMath.SquaredDistanceTo(box, V(1f, 0f, 0f)), 0f);
    Ray ray = new Ray();
    ray.origin = V(-5f, 0f, 0f);
    ray.direction = V(1f, 0f, 0f);
    float distance;
    Check("ray hits", BoxMath.RayHits(ray, box, out distance), "missed");
    Check("ray distance", distance, 5f);
    ray.direction = V(-1f, 0f, 0f);
    Check("ray away", !BoxMath.RayHits(ray, box, out distance) && distance == 0f, F(distance));
    ray.origin = V(1f, 0f, 0f);
    Check("ray from inside", BoxMath.RayHits(ray, box, out distance), "missed");
    Check("ray from inside distance", distance, -1f);
    // Without a direction a ray is its origin: inside the box it hits, the
    // entry lying behind it; outside it misses with distance 0.
    ray.direction = V(0f, 0f, 0f);
    Check("ray without direction inside", BoxMath.RayHits(ray, box, out distance), "missed");
    Check("ray without direction inside distance", distance <= 0f && !float.IsNaN(distance), F(distance));
    ray.origin = V(5f, 0f, 0f);
    distance = 7f;
    Check("ray without direction outside", !BoxMath.RayHits(ray, box, out distance), "hit");
    Check("ray without direction outside distance", distance, 0f);
    return Failures();
  }
}

}  // namespace ScriptTests
