// Goes between the sample's levels with the key a user presses (the R that
// the main level's screen text names), through the test plug-in, which
// puts the key's press and release into the window system's queue of the
// player's window: the player takes them through its own message loop and
// input handling, and the sample's own key behaviour opens the other level.
// One of these sits in each level; the static count survives the level
// loads: in the first level it presses the key, in the Rooms level it writes
// which level it is in and presses it again, and back in the first level it
// writes so and quits. It quits on its own after its stored number of
// frames in one level.
using System.Runtime.InteropServices;
using Orrery;

namespace TurningTest {

public class RoomsKeyWatch : ScriptBehaviourComponent {
  public int pressAfterFrames = 20;
  public int quitAfterFrames = 900;
  public const int FramesHeld = 3;
  const int KeyR = 'r';

  [DllImport("orrery-test-plugin")]
  static extern uint TestPluginKeyEvent(int key, int pressed);

  // Levels this behaviour has been created in, over the whole run, and
  // whether the key is held (its press may open the next level before this
  // behaviour releases it: the next level's one releases it then).
  static int levelsSeen;
  static bool held;
  int level;
  int frames;
  int heldFrames;

  void OnCreated() {
    level = levelsSeen++;
    EngineLog.Write("RoomsKeyWatch: in level " + Player.CurrentLevelIndex + " '" + Player.CurrentLevelName +
                    "', visit " + level);
  }

  void OnFrame() {
    FrameClock.CaptureFramesPerSecond = 30;
    ++frames;
    if (held && ++heldFrames >= FramesHeld) {
      TestPluginKeyEvent(KeyR, 0);
      EngineLog.Write("RoomsKeyWatch: released R");
      held = false;
    }
    if (level >= 2) {
      EngineLog.Write("RoomsKeyWatch: back in level " + Player.CurrentLevelIndex + ", quitting");
      Player.RequestQuit();
      return;
    }
    if (frames == pressAfterFrames && !held) {
      uint window = TestPluginKeyEvent(KeyR, 1);
      EngineLog.Write("RoomsKeyWatch: pressed R in level " + Player.CurrentLevelIndex + " in window " + window);
      held = true;
      heldFrames = 0;
    }
    if (frames >= quitAfterFrames) {
      EngineLog.Write("RoomsKeyWatch: no other level opened, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
