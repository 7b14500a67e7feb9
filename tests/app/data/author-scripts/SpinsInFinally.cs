// A behaviour whose frame method never returns and cannot be interrupted
// where it loops: inside a finally block, which an abort waits for.
using Orrery;

namespace AuthorTest {

public class SpinsInFinally : ScriptBehaviourComponent {
  static volatile int turns;

  void OnFrame() {
    EngineLog.Write("SpinsInFinally: looping for ever");
    try {
    } finally {
      while (turns >= 0) turns = (turns + 1) & 0xFFFF;
    }
  }
}

}  // namespace AuthorTest
