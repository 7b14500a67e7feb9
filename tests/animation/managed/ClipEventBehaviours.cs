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

// Clip-event methods that change the clip player the event comes from:
// the firing clip dropped (by itself or by its name), replaced under its
// name, dropped and added again, or the player's entity destroyed. Each
// records what it then sees.
public class ClipPlayerEditor : ScriptBehaviourComponent {
  ClipPlayerComponent Player { get { return (ClipPlayerComponent)FindClipPlayer(); } }

  void Seen(string what, ClipEvent e) {
    var walk = Player.StateOf("Walk");
    Recorder.Add(what + " clips " + Player.ClipCount + " states " + Player.StateCount + " walk " +
                 (walk == null ? "none" : walk.Clip.ObjectName + (walk.Playing ? " playing" : " stopped")) +
                 " fired state " + (e.State == null ? "none" : e.State.Name));
  }

  void DropsOwnClip(ClipEvent e) {
    Player.DropClip(e.State.Clip);
    Seen("dropped", e);
  }
  void DropsOwnName(ClipEvent e) {
    Player.DropClip(e.State.Name);
    Seen("dropped by name", e);
  }
  void ReplacesOwnClip(ClipEvent e) {
    var other = new KeyframeClipAsset();
    other.ObjectName = "Walk";
    other.DriveProperty("Arm", typeof(TransformComponent), "node.position.x",
                        new KeyframeCurve(new CurveKey(0f, 5f), new CurveKey(2f, 5f)));
    Player.AddClipAs(other, "Walk");
    Player.Play("Walk");
    Seen("replaced", e);
  }
  void ReAddsOwnClip(ClipEvent e) {
    var clip = e.State.Clip;
    Player.DropClip(clip);
    Player.AddClipAs(clip, "Walk");
    Player.Play("Walk");
    Seen("added again", e);
  }
  void DestroysEntity(ClipEvent e) {
    try {
      DestroyNow(Entity);
      Recorder.Add("destroy now returned, entity " + (Entity != null ? "kept" : "gone"));
    } catch (Exception x) {
      Recorder.Add("destroy now " + x.GetType().Name);
    }
    DestroyLater(Entity);
    Recorder.Add("destroy later asked by " + e.State.Name);
  }
  void RunStep() { Recorder.Add("run step"); }
}

// A second behaviour on the same entity: it hears the same event after the
// first one changed the player.
public class ClipPlayerEditorWitness : ScriptBehaviourComponent {
  void Heard(string what, ClipEvent e) { Recorder.Add("witness " + what + " " + (e.State == null ? "none" : e.State.Name)); }
  void DropsOwnClip(ClipEvent e) { Heard("drop", e); }
  void DropsOwnName(ClipEvent e) { Heard("drop by name", e); }
  void ReplacesOwnClip(ClipEvent e) { Heard("replace", e); }
  void ReAddsOwnClip(ClipEvent e) { Heard("add again", e); }
  void DestroysEntity(ClipEvent e) { Heard("destroy", e); }
}

}  // namespace ScriptTests
