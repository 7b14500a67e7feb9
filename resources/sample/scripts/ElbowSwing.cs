// The sample's skinned arm: a behaviour on the elbow bone that swings the
// forearm between straight and bent at a right angle, about the elbow's own
// forward axis, by its stored speed.
using Orrery;

namespace Sample {

public class ElbowSwing : ScriptBehaviourComponent {
  // Stored with the behaviour in its level file.
  public float degreesPerFrame = 3.0f;
  static readonly Vector3 Forward = new Vector3(0.0f, 0.0f, 1.0f);
  TransformComponent elbow;
  float bent;
  float direction = 1.0f;

  void OnCreated() { elbow = FindComponent(typeof(TransformComponent)) as TransformComponent; }

  void OnFrame() {
    if (elbow == null) return;
    float step = degreesPerFrame * direction;
    if (bent + step > 90.0f || bent + step < 0.0f) {
      direction = -direction;
      step = -step;
    }
    bent += step;
    elbow.TurnAboutOwnAxis(Forward, step);
  }
}

}  // namespace Sample
