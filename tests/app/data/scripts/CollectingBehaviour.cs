// The collection test's behaviour: asks the runtime for a full collection
// from script code while the player runs (its content loader attached and
// idle), logs once the call has returned, and quits.
using System;
using Orrery;

namespace TurningTest {

public class CollectingBehaviour : ScriptBehaviourComponent {
  void OnFirstFrame() {
    EngineLog.Write("CollectingBehaviour: collecting");
    GC.Collect();
    GC.WaitForPendingFinalizers();
    GC.Collect();
    EngineLog.Write("CollectingBehaviour: the collection returned, quitting");
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
