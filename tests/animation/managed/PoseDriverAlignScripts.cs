// A behaviour that aligns the humanoid of its entity's pose driver to
// targets, reads its layer's states, transition and clips, and sets its
// root and rig inputs, recording what it sees (ScriptTests.Recorder). The
// test runs the driver's frames between the calls. The character walks
// forward (+z) from the origin; its layer's Walk state blends the walk and
// run clips by "speed" and goes over to Run when "hurry" is set.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public class PoseDriverAligning : RecordingBehaviour {
  static Quaternion Yaw(float degrees) {
    double half = degrees * Math.PI / 360.0;
    return new Quaternion(0.0f, (float)Math.Sin(half), 0.0f, (float)Math.Cos(half));
  }
  static float YawOf(Quaternion q) { return (float)(2.0 * Math.Atan2(q.y, q.w) * 180.0 / Math.PI); }


  PoseDriverComponent Driver() { return FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent; }
  TransformComponent Own() { return FindComponent(typeof(TransformComponent)) as TransformComponent; }

  // The root lands on (0.4, 0, 1.1) turned 30 degrees when the walk reaches
  // 0.7, the correction spread over 0.2 .. 0.7.
  public void AlignRoot() {
    PoseDriverComponent d = Driver();
    Vector3 all = new Vector3(1.0f, 1.0f, 1.0f);
    Vector3 at = new Vector3(0.4f, 0.0f, 1.1f);
    Recorder.Add("aligning " + d.IsAligning);
    Expect("target 6", () => d.AlignToTarget(at, Yaw(30.0f), 6, all, 1.0f, 0.2f, 0.7f));
    Expect("target -1", () => d.AlignToTarget(at, Yaw(30.0f), -1, all, 1.0f, 0.2f, 0.7f));
    Expect("NaN position", () => d.AlignToTarget(new Vector3(float.NaN, 0.0f, 0.0f), Yaw(30.0f), 0, all, 1.0f, 0.2f, 0.7f));
    Expect("infinite rotation", () => d.AlignToTarget(at, new Quaternion(0.0f, float.PositiveInfinity, 0.0f, 1.0f), 0, all, 1.0f, 0.2f, 0.7f));
    Expect("weight 1.5", () => d.AlignToTarget(at, Yaw(30.0f), 0, new Vector3(1.0f, 1.5f, 1.0f), 1.0f, 0.2f, 0.7f));
    Expect("turn weight -0.1", () => d.AlignToTarget(at, Yaw(30.0f), 0, all, -0.1f, 0.2f, 0.7f));
    Expect("start -0.1", () => d.AlignToTarget(at, Yaw(30.0f), 0, all, 1.0f, -0.1f, 0.7f));
    Expect("target time 1.2", () => d.AlignToTarget(at, Yaw(30.0f), 0, all, 1.0f, 0.2f, 1.2f));
    Expect("NaN target time", () => d.AlignToTarget(at, Yaw(30.0f), 0, all, 1.0f, 0.2f, float.NaN));
    Recorder.Add("aligning " + d.IsAligning);
    d.AlignToTarget(at, Yaw(30.0f), 0, all, 1.0f, 0.2f, 0.7f);
    Recorder.Add("aligning " + d.IsAligning);
    // While it runs the target cannot be selected (reported once).
    d.SelectTarget(3, 0.5f);
    d.SelectTarget(3, 0.5f);
    Expect("select 6", () => d.SelectTarget(6, 0.5f));
    Expect("select NaN", () => d.SelectTarget(1, float.NaN));
  }

  public void ReportRoot() {
    PoseDriverComponent d = Driver();
    TransformComponent own = Own();
    Recorder.Add("aligning " + d.IsAligning + " at " + V(own.WorldPosition) + " turned " + N(YawOf(own.WorldOrientation)) +
                 " target " + V(d.SelectedTargetPosition));
  }

  // The body lands on (0.2, 0.1, 1.5) when the walk reaches 0.95.
  public void AlignBody() {
    PoseDriverComponent d = Driver();
    d.AlignToTarget(new Vector3(0.2f, 0.1f, 1.5f), Quaternion.Identity, 1, new Vector3(1.0f, 1.0f, 1.0f), 0.0f, 0.8f,
                    0.95f);
    Recorder.Add("aligning " + d.IsAligning);
  }

  public void ReportBody() {
    PoseDriverComponent d = Driver();
    Recorder.Add("aligning " + d.IsAligning + " body " + V(d.SelectedTargetPosition));
  }

  // Finishing puts the root on the target at the next advance.
  public void FinishAlignment() {
    PoseDriverComponent d = Driver();
    d.AlignToTarget(new Vector3(-1.0f, 0.0f, 4.0f), Yaw(-60.0f), 0, new Vector3(1.0f, 1.0f, 1.0f), 1.0f, 0.96f, 1.0f);
    d.StopAligning(true);
    Recorder.Add("aligning " + d.IsAligning);
  }

  // Stopping at once ends it without moving the character.
  public void StopAlignment() {
    PoseDriverComponent d = Driver();
    Vector3 before = Own().WorldPosition;
    d.AlignToTarget(new Vector3(5.0f, 0.0f, 5.0f), Quaternion.Identity, 0, new Vector3(1.0f, 1.0f, 1.0f), 1.0f, 0.0f,
                    1.0f);
    Recorder.Add("aligning " + d.IsAligning);
    d.StopAligning(false);
    Recorder.Add("aligning " + d.IsAligning + " moved " + (Own().WorldPosition.x != before.x));
  }

  static string Clips(PoseClipInfo[] infos) {
    string text = infos.Length.ToString(CultureInfo.InvariantCulture);
    foreach (PoseClipInfo info in infos) text += " " + (info.clip != null ? info.clip.ObjectName : "none") + " " + N(info.weight);
    return text;
  }
  static string State(PoseStateInfo s) {
    return "walk " + s.IsNamed("Walk") + " run " + s.IsNamed("Run") + " ground " + s.IsTagged("Ground") + " loops " +
           s.Loops + " time " + N(s.normalizedTime) + " length " + N(s.length);
  }

  public void StatesAtRest() {
    PoseDriverComponent d = Driver();
    Recorder.Add(State(d.CurrentStateInfo(0)));
    Recorder.Add("next " + d.NextStateInfo(0).nameHash + " transition " + d.TransitionInfo(0).nameHash + " clips " +
                 Clips(d.CurrentClipInfos(0)) + " next clips " + Clips(d.NextClipInfos(0)));
    Expect("state 1", () => d.CurrentStateInfo(1));
    Expect("next state -1", () => d.NextStateInfo(-1));
    Expect("transition 2", () => d.TransitionInfo(2));
    Expect("clips 1", () => d.CurrentClipInfos(1));
    Expect("next clips -1", () => d.NextClipInfos(-1));
    d.SetFloat("speed", 0.25f);
  }

  public void StatesWalking() {
    PoseDriverComponent d = Driver();
    Recorder.Add(State(d.CurrentStateInfo(0)));
    Recorder.Add("clips " + Clips(d.CurrentClipInfos(0)) + " next clips " + Clips(d.NextClipInfos(0)) + " next " +
                 d.NextStateInfo(0).nameHash + " transition " + d.TransitionInfo(0).nameHash);
    d.SetBool("hurry", true);
  }

  public void StatesCrossing() {
    PoseDriverComponent d = Driver();
    PoseTransitionInfo t = d.TransitionInfo(0);
    PoseClipInfo[] incoming = d.NextClipInfos(0);
    PoseClipInfo[] outgoing = d.CurrentClipInfos(0);
    float fade = incoming.Length == 1 ? incoming[0].weight : -1.0f;
    Recorder.Add("moving " + d.IsInTransition(0) + " named " + t.IsNamed("Walk to Run") + " " +
                 (t.userNameHash == PoseDriverComponent.ParameterId("hurry up")) + " under way " +
                 (t.position > 0.1f && t.position < 0.6f) + " next " + State(d.NextStateInfo(0)));
    Recorder.Add("incoming " + incoming.Length + " " + incoming[0].clip.ObjectName + " fade matches " +
                 (Math.Abs(fade - t.position) < 1e-5f) + " outgoing " + outgoing.Length + " share " +
                 N(outgoing[0].weight + outgoing[1].weight + fade));
  }

  public void RigSet() {
    PoseDriverComponent d = Driver();
    Recorder.Add("pivot share " + N(d.SupportFootPivot) + " feet held " + d.HoldsFeetToClipSpeed + " layers place body " +
                 d.AllLayersPlaceBody);
    d.SupportFootPivot = 0.5f;
    d.HoldsFeetToClipSpeed = true;
    d.AllLayersPlaceBody = true;
    Expect("NaN pivot share", () => d.SupportFootPivot = float.NaN);
    Recorder.Add("pivot share " + N(d.SupportFootPivot) + " feet held " + d.HoldsFeetToClipSpeed + " layers place body " +
                 d.AllLayersPlaceBody);
    d.RootPosition = new Vector3(3.0f, 0.0f, -1.0f);
    d.RootRotation = Yaw(90.0f);
    Expect("NaN root", () => d.RootPosition = new Vector3(0.0f, float.NaN, 0.0f));
    Expect("infinite root turn", () => d.RootRotation = new Quaternion(0.0f, 0.0f, float.NegativeInfinity, 1.0f));
    Recorder.Add("root " + V(d.RootPosition) + " turned " + N(YawOf(d.RootRotation)) + " not moved yet " +
                 (Math.Abs(Own().WorldPosition.x) < 1e-4f));
    d.JumpToStateTime(0.75f);
    Expect("NaN time", () => d.JumpToStateTime(float.NaN));
    Expect("time -1", () => d.JumpToStateTime(-1.0f));
  }

  public void RigRead() {
    PoseDriverComponent d = Driver();
    TransformComponent own = Own();
    Vector3 pivot = d.PivotPoint;
    float between = d.PivotBetweenFeet;
    Recorder.Add("time " + N(d.CurrentStateInfo(0).normalizedTime) + " turned " + N(YawOf(own.WorldOrientation)) + " z " +
                 N(own.WorldPosition.z) + " at the root " + (Math.Abs(own.WorldPosition.x - 3.0f) < 0.3f) + " blend " +
                 N(d.LayerBlendValue) +
                 " between feet " + (between >= 0.0f && between <= 1.0f) + " pivot near " +
                 (Math.Abs(pivot.x - own.WorldPosition.x) < 0.5f && Math.Abs(pivot.z - own.WorldPosition.z) < 0.5f));
  }
}

}  // namespace ScriptTests
