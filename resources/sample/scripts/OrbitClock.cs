// The sample content's script: a behaviour on the Sun that counts the frames
// and the orbits of the Earth (one orbit every 120 frames) and writes them
// to the player's log.
using Orrery;

namespace Sample {

public class OrbitClock : ScriptBehaviourComponent {
  public const int FramesPerOrbit = 120;
  int frames;
  int orbits;

  void OnCreated() { EngineLog.Write("OrbitClock: created"); }

  void OnFirstFrame() { EngineLog.Write("OrbitClock: the first frame"); }

  void OnFrame() {
    ++frames;
    if (frames % FramesPerOrbit != 0) return;
    ++orbits;
    EngineLog.Write("OrbitClock: orbit " + orbits + " after " + frames + " frames");
  }

  void OnDestroyed() { EngineLog.Write("OrbitClock: stopped after " + frames + " frames"); }
}

}  // namespace Sample
