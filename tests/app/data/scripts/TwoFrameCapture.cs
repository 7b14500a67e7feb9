// The turning test's capture behaviour: pictures of two frames through the
// application bindings, then a quit.
using Orrery;

namespace TurningTest {

public class TwoFrameCapture : ScriptBehaviourComponent {
  // The cube starts turned 45 degrees and turns 3 degrees a frame: at these
  // frames it shows a lit face and a face turned away, turned 69 degrees
  // apart.
  public const int FirstFrame = 5;
  public const int SecondFrame = 28;
  public const int QuitFrame = 32;
  int frames;

  void OnFrame() {
    ++frames;
    if (frames == FirstFrame) {
      Player.CaptureScreen("turn-first.png");
    } else if (frames == SecondFrame) {
      Player.CaptureScreen("turn-second.png");
    } else if (frames == QuitFrame) {
      EngineLog.Write("TwoFrameCapture: both frames captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
