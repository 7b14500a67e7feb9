// Uses what the C# compiler references by default beyond the core library:
// a hash set, LINQ (System.Core) and a stopwatch (System).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using Orrery;

namespace AuthorTest {

public class FrameworkUser : ScriptBehaviourComponent {
  readonly HashSet<int> seen = new HashSet<int>();

  void OnFrame() {
    Player.RequestQuit();
    Stopwatch watch = Stopwatch.StartNew();
    foreach (int value in new[] {3, 1, 3, 2, 1}) seen.Add(value);
    int sum = seen.Where(v => v > 1).Sum();
    watch.Stop();
    EngineLog.Write("FrameworkUser: " + seen.Count + " distinct, sum above one " + sum + ", stopwatch ran " +
                    (watch.Elapsed.Ticks >= 0));
  }
}

}  // namespace AuthorTest
