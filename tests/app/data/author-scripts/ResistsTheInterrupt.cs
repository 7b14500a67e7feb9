// A behaviour whose frame method never returns and resists being
// interrupted: it catches the abort and cancels it, then loops again.
using System.Threading;
using Orrery;

namespace AuthorTest {

public class ResistsTheInterrupt : ScriptBehaviourComponent {
  static volatile int turns;

  void OnFrame() {
    EngineLog.Write("ResistsTheInterrupt: looping for ever");
    for (;;) {
      try {
        while (turns >= 0) turns = (turns + 1) & 0xFFFF;
      } catch (ThreadAbortException) {
        Thread.ResetAbort();
      }
    }
  }
}

}  // namespace AuthorTest
