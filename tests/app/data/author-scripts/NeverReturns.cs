// A behaviour whose frame method never returns: the player can only be
// ended from outside.
using Orrery;

namespace AuthorTest {

public class NeverReturns : ScriptBehaviourComponent {
  static volatile int turns;

  void OnFrame() {
    EngineLog.Write("NeverReturns: looping for ever");
    while (turns >= 0) turns = (turns + 1) & 0xFFFF;
  }
}

}  // namespace AuthorTest
