// The Rooms level's camera: it stands facing the doorway for a while as
// the door slides shut and open, then walks a round through the first
// room and comes back to stand there again, all by the frame. The level
// plays at 60 frames a second, so the door's cycle lasts five seconds.
// With its stored "occlusionCulling" 0 the camera culls by its frustum
// only (the picture is the same: what the baked visibility leaves out
// cannot be seen).
using Orrery;

namespace Sample {

public class RoomsWalk : ScriptBehaviourComponent {
  public const int FramesPerSecond = 60;
  public const int StandingFrames = 540;
  public const int WalkingFrames = 540;
  public const int TurningFrames = 60;
  // Stored with the behaviour: 1 culls through the level's baked
  // visibility, 0 by the camera's frustum only.
  public int occlusionCulling = 1;
  static readonly Vector3 Up = new Vector3(0.0f, 1.0f, 0.0f);
  static readonly Vector3 Doorway = new Vector3(0.0f, 1.2f, 10.0f);
  static readonly Vector3 RoomMiddle = new Vector3(0.0f, 1.2f, 6.0f);
  // The round, from the standing place back to it.
  static readonly Vector3[] Round = {
    new Vector3(0.0f, 1.6f, 3.5f), new Vector3(2.8f, 1.6f, 2.0f), new Vector3(2.8f, 1.6f, 7.5f),
    new Vector3(-0.5f, 1.6f, 8.2f), new Vector3(-3.2f, 1.6f, 3.8f), new Vector3(-2.0f, 1.6f, 1.5f),
    new Vector3(0.0f, 1.6f, 3.5f)};
  TransformComponent moved;
  int frames;

  static Vector3 Lerp(Vector3 a, Vector3 b, float t) { return a * (1.0f - t) + b * t; }

  public static Vector3 PlaceAt(int frame, out Vector3 target) {
    int t = frame % (StandingFrames + WalkingFrames);
    target = Doorway;
    if (t < StandingFrames) return Round[0];
    t -= StandingFrames;
    float along = (float)t / WalkingFrames * (Round.Length - 1);
    int leg = System.Math.Min((int)along, Round.Length - 2);
    float share = along - leg;
    float away = System.Math.Min(1.0f, System.Math.Min(t, WalkingFrames - t) / (float)TurningFrames);
    target = Lerp(Doorway, RoomMiddle, away);
    return Lerp(Round[leg], Round[leg + 1], share);
  }

  void OnCreated() {
    Player.FrameRateGoal = FramesPerSecond;
    moved = FindComponent(typeof(TransformComponent)) as TransformComponent;
    CameraComponent camera = FindComponent(typeof(CameraComponent)) as CameraComponent;
    if (camera != null) camera.OcclusionCulling = occlusionCulling != 0;
    Place(0);
  }

  void OnFrame() {
    ++frames;
    Place(frames);
  }

  void Place(int frame) {
    if (moved == null) return;
    Vector3 target;
    moved.WorldPosition = PlaceAt(frame, out target);
    moved.FaceTowards(target, Up);
    if (frame % (StandingFrames + WalkingFrames) == StandingFrames) EngineLog.Write("RoomsWalk: walking");
    if (frame % (StandingFrames + WalkingFrames) == 0) EngineLog.Write("RoomsWalk: standing facing the doorway");
  }
}

}  // namespace Sample
