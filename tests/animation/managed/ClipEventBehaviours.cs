// Behaviours that receive clip events: each method records what it was
// called with into the test log (ScriptTests.Recorder).
using System;
using System.Collections;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public enum Stride { Walk = 1, Run = 2, Sprint = 5 }

public class ClipEventListener : ScriptBehaviourComponent {
  ClipEvent kept;

  static string Number(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

  void Footstep() { Recorder.Add("Footstep"); }
  void TakesFloat(float value) { Recorder.Add("TakesFloat " + Number(value)); }
  void TakesInt(int value) { Recorder.Add("TakesInt " + value); }
  void TakesString(string text) { Recorder.Add("TakesString " + text); }
  void TakesEvent(ClipEvent clipEvent) {
    kept = clipEvent;
    Recorder.Add("TakesEvent " + (clipEvent != null && clipEvent.IsLive));
  }
  void TakesObject(ObjectBase target) { Recorder.Add("TakesObject " + (target == null ? "null" : target.GetType().Name)); }
  void TakesEnum(Stride stride) { Recorder.Add("TakesEnum " + stride); }
  void TakesTwo(int first, int second) { Recorder.Add("TakesTwo"); }
  void TakesDouble(double value) { Recorder.Add("TakesDouble"); }
  void Throws() {
    Recorder.Add("Throws");
    throw new InvalidOperationException("thrown by a clip event");
  }
  IEnumerator Steps() {
    Recorder.Add("Steps begin");
    yield return null;
    Recorder.Add("Steps resumed");
  }

  public bool KeptEventIsLive() { return kept != null && kept.IsLive; }
}

public class SecondClipEventListener : ScriptBehaviourComponent {
  void Footstep() { Recorder.Add("Second.Footstep"); }
}

}  // namespace ScriptTests
