// What the script benchmarks call: an empty method on an object, and a
// behaviour whose per-frame method is empty.
using Orrery;

namespace ScriptBench {

public class CallTarget {
  public void Empty() {}
}

public class EmptyFrameBehaviour : ScriptBehaviourComponent {
  void OnFrame() {}
}

}  // namespace ScriptBench
