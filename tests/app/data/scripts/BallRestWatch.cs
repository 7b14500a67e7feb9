// The sample's resting-balls test's watching behaviour: the frame clock
// advances a thirtieth of a second per frame (so that the balls fall and
// settle the same way on any machine); every frame from the stored first
// time on it writes where each of the sample's balls stands and how fast
// its body moves, takes a picture at the stored picture time and quits the
// player after the stored time. The times are the clock's time since the
// first frame, as in the falling-balls capture.
using System.Globalization;
using Orrery;

namespace TurningTest {

public class BallRestWatch : ScriptBehaviourComponent {
  public float firstSeconds = 0.0f;
  public float pictureSeconds = -1.0f;
  public float quitSeconds = 8.0f;
  // Once this many balls were dropped the sample's dropper is switched off
  // (0: never), so that no later ball lands on the ones watched.
  public int stopAfterBalls;
  // BallDropper keeps at most this many.
  public const int MostBalls = 12;
  bool started;
  float start;
  bool taken;
  int dropped;

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 30; }

  void OnFrame() {
    // Set on every frame: loading the level resets the frame clock after
    // the behaviour was created.
    FrameClock.CaptureFramesPerSecond = 30;
    if (!started) {
      started = true;
      start = FrameClock.Now;
    }
    float since = FrameClock.Now - start;
    CountBalls();
    if (since >= firstSeconds) Report(since);
    if (!taken && pictureSeconds >= 0.0f && since >= pictureSeconds) {
      Player.CaptureScreen("balls-resting.png");
      taken = true;
      EngineLog.Write(string.Format(CultureInfo.InvariantCulture, "BallRestWatch: picture at {0:0.0000} s", since));
    }
    if (since >= quitSeconds) {
      EngineLog.Write("BallRestWatch: quitting");
      Player.RequestQuit();
    }
  }

  void StopDropper() {
    EntityObject dropper = EntityObject.FindByPath("Ball Dropper");
    if (dropper == null) return;
    var behaviour = dropper.FindComponent(typeof(ScriptBehaviourComponent)) as BehaviourBase;
    if (behaviour == null || !behaviour.IsEnabled) return;
    behaviour.IsEnabled = false;
    EngineLog.Write("BallRestWatch: the dropper stops after " + dropped + " balls");
  }

  // The balls by their names ("Ball n", numbered from 1 as they are
  // dropped); the oldest ones are gone once more than MostBalls were.
  void CountBalls() {
    while (EntityObject.FindByPath("Ball " + (dropped + 1)) != null) ++dropped;
    if (stopAfterBalls > 0 && dropped >= stopAfterBalls) StopDropper();
  }

  void Report(float since) {
    for (int n = System.Math.Max(1, dropped - MostBalls + 1); n <= dropped; ++n) {
      EntityObject ball = EntityObject.FindByPath("Ball " + n);
      if (ball == null) continue;
      Vector3 at = ball.FindTransform().WorldPosition;
      var body = ball.FindComponent(typeof(RigidBodyComponent)) as RigidBodyComponent;
      Vector3 v = body != null ? body.Velocity : new Vector3(0.0f, 0.0f, 0.0f);
      EngineLog.Write(string.Format(CultureInfo.InvariantCulture,
                                    "BallRestWatch: at {0:0.0000} s, ball {1} at ({2:0.0000}, {3:0.0000}, {4:0.0000}), velocity ({5:0.0000}, {6:0.0000}, {7:0.0000})",
                                    since, n, at.x, at.y, at.z, v.x, v.y, v.z));
    }
  }
}

}  // namespace TurningTest
