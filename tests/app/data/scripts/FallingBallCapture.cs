// The falling-balls test's capture behaviour: the frame clock advances a
// thirtieth of a second per frame (so that the ball falls the same way on
// any machine), pictures of two frames while the first ball falls, then a
// quit.
using Orrery;

namespace TurningTest {

public class FallingBallCapture : ScriptBehaviourComponent {
  // The first ball drops on the first frame from 3.5 m above the floor's
  // level and lands after about a second: at these frames it is in view
  // and still falling, about 1.6 m apart.
  public const int FirstFrame = 14;
  public const int SecondFrame = 22;
  public const int QuitFrame = 26;
  int frames;

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 30; }

  void OnFrame() {
    ++frames;
    if (frames == FirstFrame) {
      Player.CaptureScreen("balls-first.png");
    } else if (frames == SecondFrame) {
      Player.CaptureScreen("balls-second.png");
    } else if (frames == QuitFrame) {
      EngineLog.Write("FallingBallCapture: both frames captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
