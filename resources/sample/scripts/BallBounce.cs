// The knock of a falling ball: when its body starts touching something
// fast enough to be heard, its emitter plays the bounce clip once, louder
// the faster it hit. Where it first lands on the ground (the terrain's
// collider) the level's Sparks effect bursts: moved to the touching point,
// it emits a handful of sparks that bounce off the ground and fade.
using System.Globalization;
using Orrery;

namespace Sample {

public class BallBounce : ScriptBehaviourComponent {
  // Set by the dropper that made the ball.
  public SoundAsset clip;
  // Slower touches (a ball settling, rolling) make no sound.
  const float QuietestSpeed = 0.4f;
  const float LoudestSpeed = 6.0f;

  const string GroundName = "Terrain";
  const string SparksName = "Sparks";
  const int SparksPerLanding = 30;
  const float SparksAboveGround = 0.05f;
  // How far above and below the touching point the ground's surface is
  // looked for.
  const float GroundSearch = 1.0f;
  bool landed;

  void OnContactBegan(ContactRecord contact) {
    if (!landed && contact.collider != null && contact.collider.Entity.ObjectName == GroundName) {
      landed = true;
      Spark(contact);
    }
    Vector3 v = contact.relativeVelocity;
    float speed = (float)System.Math.Sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (clip == null || speed < QuietestSpeed) return;
    var emitter = (SoundEmitterComponent)FindComponent(typeof(SoundEmitterComponent));
    if (emitter == null) return;
    float scale = speed >= LoudestSpeed ? 1.0f : speed / LoudestSpeed;
    emitter.PlayOneShot(clip, scale);
    // The frame clock's time and the real time: the clock falls behind the
    // real one when frames take longer than its longest step, while the
    // mixer plays the knock at the real time it was asked to.
    EngineLog.Write(string.Format(System.Globalization.CultureInfo.InvariantCulture,
                                  "BallBounce: {0} knocks at {1:0.000} s, scale {2:0.00}, real {3:0.000} s",
                                  Entity.ObjectName, FrameClock.Now, scale, FrameClock.RealSecondsSinceStart));
  }

  void Spark(ContactRecord contact) {
    EntityObject sparks = EntityObject.FindByPath(SparksName);
    if (sparks == null) return;
    var effect = sparks.FindComponent(typeof(ParticleEffectComponent)) as ParticleEffectComponent;
    if (effect == null) return;
    Vector3 at = FindTransform().WorldPosition;
    if (contact.contacts != null && contact.contacts.Length > 0) at = contact.contacts[0].point;
    // Just above the ground's surface under the touching point: a fast
    // ball's touching point lies a little inside the ground, and no spark
    // should start on the surface it is to bounce off. A ray straight down
    // past the balls' layer finds the surface there.
    RayHit ground;
    if (PhysicsWorld.Raycast(new Vector3(at.x, at.y + GroundSearch, at.z), new Vector3(0.0f, -1.0f, 0.0f), out ground,
                             2.0f * GroundSearch, ~(1 << BallDropper.BallLayer)) &&
        ground.collider == contact.collider)
      at.y = ground.point.y;
    at.y += SparksAboveGround;
    sparks.FindTransform().WorldPosition = at;
    effect.Emit(SparksPerLanding);
    EngineLog.Write(string.Format(CultureInfo.InvariantCulture, "BallBounce: {0} sparks at {1:0.000} {2:0.000} {3:0.000}, {4:0.000} s",
                                  Entity.ObjectName, at.x, at.y, at.z, FrameClock.Now));
  }
}

}  // namespace Sample
