// What the animation test behaviours share to record what they see into
// the test log (ScriptTests.Recorder): numbers and vectors as short
// invariant texts, and whether a call was accepted or which exception it
// raised.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public abstract class RecordingBehaviour : ScriptBehaviourComponent {
  protected static string N(float value) { return value.ToString("0.###", CultureInfo.InvariantCulture); }
  protected static string V(Vector3 v) { return N(v.x) + "," + N(v.y) + "," + N(v.z); }

  protected static void Expect(string what, Action action) {
    try {
      action();
      Recorder.Add(what + " accepted");
    } catch (Exception e) {
      Recorder.Add(what + " " + e.GetType().Name);
    }
  }
}

}  // namespace ScriptTests
