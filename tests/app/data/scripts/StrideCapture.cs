// The walking figure's capture behaviour (on the figure): fixed steps of a thirtieth of a
// second (the frame clock's capture rate), twelve pictures a tenth of a
// second apart (one whole stride), then a quit. The cameras stay off until
// the frame before the first picture: the frames before it only bring the
// figure into its walk, and drawing them was most of the run.
using Orrery;

namespace TurningTest {

public class StrideCapture : ScriptBehaviourComponent {
  // The figure's pace cycle stands 2 s and speeds up for 1.5 s, then walks
  // for 5 s: frames 135 to 168 (4.5 s to 5.6 s) are all in its walk, whose
  // stride takes 1.2 s.
  public const int FirstFrame = 135;
  public const int FramesApart = 3;
  public const int Pictures = 12;
  int frames;
  PoseDriverComponent driver;
  CameraComponent[] cameras;

  void OnCreated() { driver = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent; }

  void OnFrame() {
    // Set on every frame: loading the level resets the frame clock after
    // the behaviour was created.
    FrameClock.CaptureFramesPerSecond = 30;
    ++frames;
    if (frames == 1) {
      cameras = CameraComponent.All;
      foreach (CameraComponent camera in cameras) camera.IsEnabled = false;
    } else if (frames == FirstFrame - 1) {
      foreach (CameraComponent camera in cameras) camera.IsEnabled = true;
    }
    int index = (frames - FirstFrame) / FramesApart;
    if (frames >= FirstFrame && (frames - FirstFrame) % FramesApart == 0 && index < Pictures) {
      Player.CaptureScreen("stride-" + index.ToString("00") + ".png");
      EngineLog.Write("StrideCapture: picture " + index + " at " + FrameClock.Now.ToString("0.000") + " s, speed " +
                      (driver != null ? driver.GetFloat("speed").ToString("0.00") : "none"));
    } else if (frames == FirstFrame + Pictures * FramesApart + 2) {
      EngineLog.Write("StrideCapture: a whole stride captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
