// The ball in the Rooms level's far room: it rolls to and fro across the
// room, by the frame, turning as it rolls. It is a moving renderer, which
// the level's baked visibility tests against the camera's query each
// frame: behind the shut door it is left out of the cull.
using Orrery;

namespace Sample {

public class RoomsBall : ScriptBehaviourComponent {
  public const int FramesPerCrossing = 150;
  // Stored with the behaviour: half the run across the room, and the
  // ball's radius (which sets how far it turns for the way it rolls).
  public float halfRun = 1.5f;
  public float radius = 0.3f;
  static readonly Vector3 Forward = new Vector3(0.0f, 0.0f, 1.0f);
  TransformComponent rolled;
  Vector3 middle;
  float lastOffset;
  int frames;

  // Where the ball stands across the room at a frame: -halfRun to halfRun
  // and back, easing at the ends.
  public float OffsetAt(int frame) {
    double phase = (frame % (2 * FramesPerCrossing)) / (double)FramesPerCrossing * System.Math.PI;
    return -halfRun * (float)System.Math.Cos(phase);
  }

  void OnCreated() {
    rolled = FindComponent(typeof(TransformComponent)) as TransformComponent;
    if (rolled != null) middle = rolled.PositionInParent;
    lastOffset = OffsetAt(0);
    if (rolled != null) rolled.PositionInParent = middle + new Vector3(lastOffset, 0.0f, 0.0f);
  }

  void OnFrame() {
    if (rolled == null) return;
    ++frames;
    float offset = OffsetAt(frames);
    rolled.PositionInParent = middle + new Vector3(offset, 0.0f, 0.0f);
    if (radius > 0.0f) rolled.TurnAboutWorldAxis(Forward, -(offset - lastOffset) / radius * 57.29578f);
    lastOffset = offset;
  }
}

}  // namespace Sample
