// The failures a check collects: each check method of the test classes
// returns "ok" when nothing failed, or every failure joined, so that the
// native test shows them all at once.
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

sealed class Failures {
  readonly List<string> items = new List<string>();
  // How near a float must be to count as the expected value.
  readonly float tolerance;

  public Failures() : this(1e-4f) {}
  public Failures(float tolerance) { this.tolerance = tolerance; }

  public void Expect(bool condition, string what) { if (!condition) items.Add(what); }

  public void Same(object actual, object expected, string what) {
    if (!Equals(actual, expected)) items.Add(what + ": " + actual + " instead of " + expected);
  }

  public void Near(float actual, float expected, float tolerance, string what) {
    if (!(Math.Abs(actual - expected) <= tolerance))
      items.Add(what + ": " + actual.ToString("R", CultureInfo.InvariantCulture) + " instead of " +
                expected.ToString("R", CultureInfo.InvariantCulture));
  }
  public void Near(float actual, float expected, string what) { Near(actual, expected, tolerance, what); }
  public void Near(Vector3 actual, Vector3 expected, float tolerance, string what) {
    Near(actual.x, expected.x, tolerance, what + ".x");
    Near(actual.y, expected.y, tolerance, what + ".y");
    Near(actual.z, expected.z, tolerance, what + ".z");
  }
  public void Near(Vector3 actual, Vector3 expected, string what) { Near(actual, expected, tolerance, what); }
  // Colours pass through bytes: within half a step of 1/255.
  public void Near(ColorRGBA actual, ColorRGBA expected, string what) {
    float[] a = {actual.r, actual.g, actual.b, actual.a};
    float[] e = {expected.r, expected.g, expected.b, expected.a};
    for (int i = 0; i < 4; ++i)
      if (!(Math.Abs(a[i] - e[i]) <= 0.5f / 255 + 1e-4f))
        items.Add(what + ": (" + actual.r + ", " + actual.g + ", " + actual.b + ", " + actual.a + ") instead of (" +
                  expected.r + ", " + expected.g + ", " + expected.b + ", " + expected.a + ")");
  }

  // Values that cross unchanged: each element exactly as expected.
  public void Floats(float[] actual, float[] expected, string what) {
    if (actual.Length != expected.Length) {
      items.Add(what + ": " + actual.Length + " values instead of " + expected.Length);
      return;
    }
    for (int i = 0; i < actual.Length; ++i) {
      if (actual[i] != expected[i]) items.Add(what + ": value " + i + " is " + actual[i] + " instead of " + expected[i]);
    }
  }

  public void Ints(int[] actual, int[] expected, string what) {
    string a = actual == null ? "null" : string.Join(",", Array.ConvertAll(actual, v => v.ToString()));
    string e = string.Join(",", Array.ConvertAll(expected, v => v.ToString()));
    if (a != e) items.Add(what + ": [" + a + "] instead of [" + e + "]");
  }

  // Misuse that is refused without a script exception.
  public void Quiet(Action call, string what) {
    try {
      call();
    } catch (Exception error) {
      items.Add(what + " raised " + error.GetType().Name + ": " + error.Message);
    }
  }

  // Misuse that raises an exception of type T (or one derived from it).
  public void Raises<T>(Action call, string what) where T : Exception {
    try {
      call();
      items.Add(what + " raised nothing");
    } catch (T) {
    } catch (Exception error) {
      items.Add(what + " raised " + error.GetType().Name + ": " + error.Message);
    }
  }

  public string Text { get { return items.Count == 0 ? "ok" : string.Join("; ", items.ToArray()); } }
}

}  // namespace ScriptTests
