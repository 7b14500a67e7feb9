// Render events for native plug-ins issued by a script, called by
// tests/bindings/runtime/NativeRenderEventBindingRuntimeTests.cpp, which
// records what reaches the plug-ins' side.
using Orrery;

namespace ScriptTests {

public static class NativeRenderEventBindingTests {
  public static string IssueTwo() {
    Drawing.IssueNativeRenderEvent(3);
    Drawing.IssueNativeRenderEvent(-9);
    return "ok";
  }
}

}  // namespace ScriptTests
