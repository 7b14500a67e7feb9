// The knock of a falling ball: when its body starts touching something
// fast enough to be heard, its emitter plays the bounce clip once, louder
// the faster it hit.
using Orrery;

namespace Sample {

public class BallBounce : ScriptBehaviourComponent {
  // Set by the dropper that made the ball.
  public SoundAsset clip;
  // Slower touches (a ball settling, rolling) make no sound.
  const float QuietestSpeed = 0.4f;
  const float LoudestSpeed = 6.0f;

  void OnContactBegan(ContactRecord contact) {
    Vector3 v = contact.relativeVelocity;
    float speed = (float)System.Math.Sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (clip == null || speed < QuietestSpeed) return;
    var emitter = (SoundEmitterComponent)FindComponent(typeof(SoundEmitterComponent));
    if (emitter == null) return;
    float scale = speed >= LoudestSpeed ? 1.0f : speed / LoudestSpeed;
    emitter.PlayOneShot(clip, scale);
    EngineLog.Write(string.Format(System.Globalization.CultureInfo.InvariantCulture,
                                  "BallBounce: {0} knocks at {1:0.000} s, scale {2:0.00}", Entity.ObjectName,
                                  FrameClock.Now, scale));
  }
}

}  // namespace Sample
