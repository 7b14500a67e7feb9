// The falling-balls test's capture behaviour: the frame clock advances a
// thirtieth of a second per frame (so that the ball falls the same way on
// any machine), pictures of two frames while the first ball falls, then a
// quit. The pictures are taken by the clock's time since the first frame,
// not by frame counts: the first frames of a level advance by the pause
// step and by real time (capped at a third of a second) before the steady
// rate applies, so a slow first frame would otherwise move the ball further
// in both pictures.
using Orrery;

namespace TurningTest {

public class FallingBallCapture : ScriptBehaviourComponent {
  // The first ball drops on the first frame from 3.5 m above the floor's
  // level and lands after about 0.85 s: at these times it is in view and
  // still falling, about 1.4 m apart.
  public const float FirstSeconds = 0.45f;
  public const float SecondSeconds = 0.7f;
  public const int FramesAfterSecond = 4;
  bool started;
  float start;
  int taken;
  int framesSinceSecond;

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 30; }

  void OnFrame() {
    if (!started) {
      started = true;
      start = FrameClock.Now;
    }
    float since = FrameClock.Now - start;
    if (taken == 0 && since >= FirstSeconds) {
      Player.CaptureScreen("balls-first.png");
      taken = 1;
    } else if (taken == 1 && since >= SecondSeconds) {
      Player.CaptureScreen("balls-second.png");
      taken = 2;
    } else if (taken == 2 && ++framesSinceSecond == FramesAfterSecond) {
      EngineLog.Write("FallingBallCapture: both frames captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
