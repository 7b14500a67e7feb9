// Coroutines that wait for longer than the program will run: none of them
// may resume while the player runs a few frames, and a short wait does.
using System;
using System.Collections;
using Orrery;

namespace AuthorTest {

public class LongWaits : ScriptBehaviourComponent {
  int frames;

  void OnFirstFrame() {
    StartRoutine(Wait(0.0f, "no delay"));
    StartRoutine(Wait(2.0e9f, "two billion seconds"));
    StartRoutine(Wait(float.MaxValue, "the largest delay"));
    StartRoutine(Wait(float.PositiveInfinity, "an infinite delay"));
  }

  IEnumerator Wait(float seconds, string what) {
    yield return new WaitSeconds(seconds);
    EngineLog.Write("LongWaits: resumed after " + what + " at frame " + frames);
  }

  void OnFrame() {
    ++frames;
    if (frames == 8) {
      EngineLog.Write("LongWaits: done waiting");
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
