// The Rooms level's door: it slides across the doorway between the two
// rooms and back, by the frame (open, sliding shut, shut, sliding open),
// and tells the level's baked visibility through its area box. Only while
// it covers the doorway whole is the box closed: then what lies behind the
// doorway cannot be seen, and the far room's renderers are left out of
// the cull.
using Orrery;

namespace Sample {

public class RoomsDoor : ScriptBehaviourComponent {
  public const int OpenFrames = 120;
  public const int SlideFrames = 30;
  public const int ShutFrames = 120;
  public const int CycleFrames = OpenFrames + SlideFrames + ShutFrames + SlideFrames;
  // Stored with the behaviour: how far the open door stands aside.
  public float slideDistance = 2.0f;
  TransformComponent moved;
  VisibilityAreaBox doorway;
  Vector3 shutAt;
  int frames;

  // How far open the door stands at a frame of its cycle: 1 open, 0 shut.
  public static float OpennessAt(int frame) {
    int t = frame % CycleFrames;
    if (t < OpenFrames) return 1.0f;
    t -= OpenFrames;
    if (t < SlideFrames) return 1.0f - (float)t / SlideFrames;
    t -= SlideFrames;
    if (t < ShutFrames) return 0.0f;
    t -= ShutFrames;
    return (float)t / SlideFrames;
  }

  void OnCreated() {
    moved = FindComponent(typeof(TransformComponent)) as TransformComponent;
    doorway = FindComponent(typeof(VisibilityAreaBox)) as VisibilityAreaBox;
    if (moved != null) shutAt = moved.PositionInParent;
    Place(0);
  }

  void OnFrame() {
    ++frames;
    Place(frames);
  }

  void Place(int frame) {
    float openness = OpennessAt(frame);
    if (moved != null) moved.PositionInParent = shutAt + new Vector3(slideDistance * openness, 0.0f, 0.0f);
    bool shut = openness <= 0.0f;
    if (doorway == null || doorway.Open != shut) return;
    doorway.Open = !shut;
    EngineLog.Write(shut ? "RoomsDoor: shut" : "RoomsDoor: opening");
  }
}

}  // namespace Sample
