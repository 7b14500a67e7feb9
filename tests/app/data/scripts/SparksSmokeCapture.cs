// The sample's sparks-and-smoke test's capture behaviour: the frame clock
// advances a thirtieth of a second per frame, a picture is taken once the
// clock is past the time below (the first ball has landed on the floor a
// little before, so its sparks are in the air, and the smoke has been
// rising for more than a second); from then on every frame logs the time,
// the number of sparks and the lowest spark's height until the clock is
// past the last time, then a quit. The times are the clock's time since
// the first frame, as in the falling-balls capture.
using System.Globalization;
using Orrery;

namespace TurningTest {

public class SparksSmokeCapture : ScriptBehaviourComponent {
  public const float Seconds = 1.25f;
  public const float LastSeconds = 2.1f;
  bool started;
  float start;
  bool taken;
  ParticleEffectComponent sparks;
  readonly ParticleRecord[] records = new ParticleRecord[256];

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 30; }

  void OnFrame() {
    if (!started) {
      started = true;
      start = FrameClock.Now;
    }
    float since = FrameClock.Now - start;
    if (!taken && since >= Seconds) {
      Player.CaptureScreen("sparks-smoke.png");
      taken = true;
      EntityObject entity = EntityObject.FindByPath("Sparks");
      if (entity != null) sparks = entity.FindComponent(typeof(ParticleEffectComponent)) as ParticleEffectComponent;
    } else if (taken && since >= LastSeconds) {
      EngineLog.Write("SparksSmokeCapture: captured, quitting");
      Player.RequestQuit();
    } else if (taken && sparks != null) {
      int n = sparks.GetParticles(records);
      float lowest = float.MaxValue, highest = -float.MaxValue, rising = 0;
      for (int i = 0; i < n; ++i) {
        lowest = System.Math.Min(lowest, records[i].position.y);
        highest = System.Math.Max(highest, records[i].position.y);
        if (records[i].velocity.y > 0) ++rising;
      }
      EngineLog.Write(string.Format(CultureInfo.InvariantCulture,
                                    "SparksSmokeCapture: at {0:0.0000} s, {1} sparks, lowest {2:0.0000}, highest {3:0.0000}, {4} rising",
                                    FrameClock.Now, n, lowest, highest, rising));
    }
  }
}

}  // namespace TurningTest
