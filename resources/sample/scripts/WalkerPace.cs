// The sample's walking figure: a behaviour on the figure that changes its
// pace over and over (standing, speeding up, walking, slowing down) and
// blends its idle clip into its walk by that pace. The walk keeps its own
// time, so the stride goes on smoothly while its share grows.
using Orrery;

namespace Sample {

public class WalkerPace : ScriptBehaviourComponent {
  // Stored with the behaviour in its level file (seconds).
  public float standing = 2.0f;
  public float speedingUp = 1.5f;
  public float walking = 5.0f;
  public float slowingDown = 1.5f;
  ClipPlayback idle;
  ClipPlayback walk;
  float clock;

  // The pace at a moment of the cycle: 0 standing, 1 walking.
  public float PaceAt(float seconds) {
    float cycle = standing + speedingUp + walking + slowingDown;
    if (cycle <= 0.0f) return 0.0f;
    float t = seconds % cycle;
    if (t < standing) return 0.0f;
    t -= standing;
    if (t < speedingUp) return t / speedingUp;
    t -= speedingUp;
    if (t < walking) return 1.0f;
    t -= walking;
    return t < slowingDown ? 1.0f - t / slowingDown : 0.0f;
  }

  void OnCreated() {
    ClipPlayerComponent player = FindComponent(typeof(ClipPlayerComponent)) as ClipPlayerComponent;
    if (player == null) return;
    idle = player.StateOf("Idle");
    walk = player.StateOf("Walk");
    if (idle == null || walk == null) return;
    idle.Playing = true;
    walk.Playing = true;
    SetPace(0.0f);
  }

  void OnFrame() {
    if (idle == null || walk == null) return;
    clock += FrameClock.StepSeconds;
    SetPace(PaceAt(clock));
  }

  void SetPace(float pace) {
    idle.Weight = 1.0f - pace;
    walk.Weight = pace;
  }
}

}  // namespace Sample
