// A behaviour that poses its own hierarchy with clips it builds, recording
// what it sees into the test log (ScriptTests.Recorder). The entity it sits
// on has a child "Arm".
using System;
using Orrery;

namespace ScriptTests {

public class ClipPoser : RecordingBehaviour {
  TransformComponent Arm { get { return FindTransform().FindDescendant("Arm"); } }

  public void Pose() {
    // x goes from 0 to 2 over [0, 1]; a curve on a missing child reaches
    // nothing.
    var clip = new KeyframeClipAsset();
    clip.DriveProperty("Arm", typeof(TransformComponent), "node.position.x",
                       new KeyframeCurve(new CurveKey(0f, 0f, 2f, 2f), new CurveKey(1f, 2f, 2f, 2f)));
    clip.DriveProperty("Leg", typeof(TransformComponent), "node.scale.x",
                       new KeyframeCurve(new CurveKey(0f, 5f), new CurveKey(1f, 5f)));
    EntityObject self = FindTransform().Entity;
    clip.PoseAt(self, 0.25f);
    Recorder.Add("at 0.25 x " + N(Arm.PositionInParent.x) + " scales " + N(FindTransform().ScaleInParent.x) + " " +
                 N(Arm.ScaleInParent.x));
    clip.Wrapping = 1;
    clip.PoseAt(self, 3f);
    Recorder.Add("once at 3 x " + N(Arm.PositionInParent.x));
    clip.Wrapping = 2;
    clip.PoseAt(self, 1.25f);
    Recorder.Add("loop at 1.25 x " + N(Arm.PositionInParent.x));
    clip.Wrapping = 4;
    clip.PoseAt(self, 1.25f);
    Recorder.Add("ping-pong at 1.25 x " + N(Arm.PositionInParent.x));
    try {
      clip.PoseAt(null, 0.5f);
      Recorder.Add("null target accepted");
    } catch (Exception e) {
      Recorder.Add("null target " + e.GetType().Name);
    }
    Recorder.Add("after x " + N(Arm.PositionInParent.x));
  }
}

}  // namespace ScriptTests
