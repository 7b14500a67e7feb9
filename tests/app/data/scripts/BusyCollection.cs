// The busy-collector test's behaviours. The first level's behaviour starts a
// script thread that makes objects and asks for collections without pause,
// then opens the second level, whose shared content the loader waits on
// while the main thread integrates it; the second level's behaviour makes
// 400,000 objects when it is made, then stops the thread and quits.
using System;
using System.Threading;
using Orrery;

namespace TurningTest {

public class BusyCollectorStarter : ScriptBehaviourComponent {
  static Thread busy;
  static volatile bool stop;

  void OnFirstFrame() {
    busy = new Thread(KeepCollecting);
    busy.IsBackground = true;
    busy.Start();
    EngineLog.Write("BusyCollectorStarter: the collector is kept busy, opening the next level");
    Player.OpenLevel("Busy level");
  }

  static void KeepCollecting() {
    object[] kept = new object[64];
    int made = 0;
    while (!stop) {
      kept[made & 63] = new byte[256];
      // A collection, then a millisecond's rest: hundreds of collections a
      // second all through the load, and on a machine of one or two cores
      // the main thread still gets to run between them (without the rest
      // the two threads took turns at collections alone for minutes).
      if ((++made & 255) == 0) {
        GC.Collect(0);
        Thread.Sleep(1);
      }
    }
  }

  public static void Stop() {
    stop = true;
    if (busy != null) busy.Join();
  }
}

public class HeavyConstructor : ScriptBehaviourComponent {
  readonly object[] made;

  public HeavyConstructor() {
    made = new object[400000];
    for (int i = 0; i < made.Length; ++i) made[i] = new object();
  }

  void OnFirstFrame() {
    BusyCollectorStarter.Stop();
    EngineLog.Write("HeavyConstructor: made " + made.Length + " objects, quitting");
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
