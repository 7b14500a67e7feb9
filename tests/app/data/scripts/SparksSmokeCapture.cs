// The sample's sparks-and-smoke test's capture behaviour: the frame clock
// advances a thirtieth of a second per frame, a picture is taken once the
// clock is past the time below (the first ball has landed on the floor a
// little before, so its sparks are in the air, and the smoke has been
// rising for more than a second), then a quit. The time is the clock's time since the
// first frame, as in the falling-balls capture.
using Orrery;

namespace TurningTest {

public class SparksSmokeCapture : ScriptBehaviourComponent {
  public const float Seconds = 1.25f;
  public const int FramesAfter = 3;
  bool started;
  float start;
  bool taken;
  int framesSince;

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 30; }

  void OnFrame() {
    if (!started) {
      started = true;
      start = FrameClock.Now;
    }
    if (!taken && FrameClock.Now - start >= Seconds) {
      Player.CaptureScreen("sparks-smoke.png");
      taken = true;
    } else if (taken && ++framesSince == FramesAfter) {
      EngineLog.Write("SparksSmokeCapture: captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
