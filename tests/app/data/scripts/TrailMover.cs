// The trail scene's behaviour: moves its entity half a unit to the right
// each frame for seven frames (x from -2 to 1), then asks for a picture of
// the trail it left, reports the trail's points and quits. Frames are
// counted, not timed, so the picture does not depend on the machine's speed.
using Orrery;

namespace TrailSceneTest {

public class TrailMover : ScriptBehaviourComponent {
  public const int LastMoveFrame = 7;
  public const int PictureFrame = 9;
  public const int QuitFrame = 12;
  int frames;
  TransformComponent self;
  TrailRendererComponent trail;

  void OnCreated() {
    self = FindComponent(typeof(TransformComponent)) as TransformComponent;
    trail = FindComponent(typeof(TrailRendererComponent)) as TrailRendererComponent;
  }

  void OnFrame() {
    ++frames;
    if (frames > 1 && frames <= LastMoveFrame) {
      self.PositionInParent = new Vector3(-2.0f + 0.5f * (frames - 1), 0.0f, 0.0f);
    } else if (frames == PictureFrame) {
      Player.CaptureScreen("trail.png");
    } else if (frames == QuitFrame) {
      EngineLog.Write("TrailMover: " + trail.PointCount + " points, lifetime " + trail.Lifetime + ", quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TrailSceneTest
