// The sample's walking figure: a behaviour on the figure that changes its
// pace over and over (standing, speeding up, walking, slowing down) and
// hands it to the figure's pose driver as its "speed", by which the
// driver's graph blends the idle clip into the walk.
using Orrery;

namespace Sample {

public class WalkerPace : ScriptBehaviourComponent {
  // Stored with the behaviour in its level file (seconds).
  public float standing = 2.0f;
  public float speedingUp = 1.5f;
  public float walking = 5.0f;
  public float slowingDown = 1.5f;
  PoseDriverComponent driver;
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
    driver = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    if (driver == null) return;
    driver.SetFloat("speed", 0.0f);
  }

  void OnFrame() {
    if (driver == null) return;
    clock += FrameClock.StepSeconds;
    driver.SetFloat("speed", PaceAt(clock));
  }
}

}  // namespace Sample
