// The sample content's script: a behaviour on the cube that turns it about
// the world's up axis by its stored turn speed (the sample stores one whole
// turn per orbit of the Earth, 120 frames), and counts the frames and the
// orbits in the player's log.
using Orrery;

namespace Sample {

public class OrbitClock : ScriptBehaviourComponent {
  public const int FramesPerOrbit = 120;
  // While set (the sample's pause window), the cube stands still.
  public static bool Paused;
  // Stored with the behaviour in its level file.
  public float degreesPerFrame = 1.0f;
  static readonly Vector3 Up = new Vector3(0.0f, 1.0f, 0.0f);
  TransformComponent turned;
  int frames;
  int orbits;

  void OnCreated() {
    turned = FindComponent(typeof(TransformComponent)) as TransformComponent;
    EngineLog.Write("OrbitClock: created");
    EngineLog.Write("OrbitClock: turning " + degreesPerFrame + " degrees a frame");
  }

  void OnFirstFrame() { EngineLog.Write("OrbitClock: the first frame"); }

  void OnFrame() {
    ++frames;
    if (turned != null && !Paused) turned.TurnAboutWorldAxis(Up, degreesPerFrame);
    if (frames % FramesPerOrbit != 0) return;
    ++orbits;
    EngineLog.Write("OrbitClock: orbit " + orbits + " after " + frames + " frames");
  }

  void OnDestroyed() { EngineLog.Write("OrbitClock: stopped after " + frames + " frames"); }
}

}  // namespace Sample
