// The sample's second walking figure watched by the course tests (on the
// figure): the frame clock advances a thirtieth of a second per frame, so
// the figure walks the same way on any machine; every frame writes where
// the figure stands, and the behaviour quits the player after its stored
// time. With picture times stored it captures the screen at the first
// frame at or after each; with a click time stored it sends the pointer to
// the stored window pixel through the test plug-in (a move, then the left
// button down and, a few frames later, up), which the player takes through
// its own message loop and input handling as a user's click.
using System.Globalization;
using System.Runtime.InteropServices;
using Orrery;

namespace TurningTest {

public class CourseWatch : ScriptBehaviourComponent {
  public float quitSeconds = 30.0f;
  public float[] pictureSeconds;
  public float clickSeconds = -1.0f;
  public int clickX;
  public int clickY;
  public const int FramesHeld = 3;

  [DllImport("orrery-test-plugin")]
  static extern uint TestPluginPointerEvent(int x, int y, int button);

  TransformComponent place;
  bool started;
  float start;
  int pictures;
  int clickStage;
  int heldFrames;

  void OnCreated() {
    FrameClock.CaptureFramesPerSecond = 30;
    place = FindTransform();
  }

  void OnFrame() {
    // Set on every frame: loading the level resets the frame clock after
    // the behaviour was created.
    FrameClock.CaptureFramesPerSecond = 30;
    if (!started) {
      started = true;
      start = FrameClock.Now;
    }
    float since = FrameClock.Now - start;
    Vector3 at = place.WorldPosition;
    // The clock's own time, as the figure's behaviour writes it.
    EngineLog.Write(string.Format(CultureInfo.InvariantCulture, "CourseWatch: at {0:0.0000} s ({1:0.0000}, {2:0.0000}, {3:0.0000})",
                                  FrameClock.Now, at.x, at.y, at.z));
    if (pictureSeconds != null && pictures < pictureSeconds.Length && since >= pictureSeconds[pictures]) {
      string name = "course-" + pictures + ".png";
      Player.CaptureScreen(name);
      EngineLog.Write(string.Format(CultureInfo.InvariantCulture, "CourseWatch: picture {0} at {1:0.0000} s ({2:0.0000}, {3:0.0000}, {4:0.0000})",
                                    pictures, FrameClock.Now, at.x, at.y, at.z));
      ++pictures;
    }
    if (clickSeconds >= 0.0f) Click(since);
    if (since >= quitSeconds) {
      EngineLog.Write("CourseWatch: quitting");
      Player.RequestQuit();
    }
  }

  void Click(float since) {
    if (clickStage == 0 && since >= clickSeconds) {
      uint window = TestPluginPointerEvent(clickX, clickY, 1);
      EngineLog.Write("CourseWatch: pressed at " + clickX + ", " + clickY + " in window " + window);
      clickStage = 1;
    } else if (clickStage == 1 && ++heldFrames == FramesHeld) {
      TestPluginPointerEvent(clickX, clickY, 0);
      EngineLog.Write("CourseWatch: released");
      clickStage = 2;
    }
  }
}

}  // namespace TurningTest
