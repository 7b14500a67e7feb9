// Calls into native plug-in modules through the runtime's native interop:
// the test plug-in (NativeModules/orrery-test-plugin.so in the data folder)
// and libraries the player refuses or cannot find.
using System;
using System.Runtime.InteropServices;

namespace ScriptTests {

public static class NativePluginCalls {
  [DllImport("orrery-test-plugin")]
  static extern int TestPluginCombine(int a, int b);

  [DllImport("no-such-plugin")]
  static extern int MissingFunction(int a);

  [DllImport("../Scripts/escape")]
  static extern int EscapingFunction(int a);

  public static int Combine(int a, int b) { return TestPluginCombine(a, b); }

  // -1 when the runtime reports the library missing, as it does for any
  // library that is not found.
  public static int CallMissing() {
    try { return MissingFunction(1); } catch (DllNotFoundException) { return -1; }
  }

  public static int CallEscaping() {
    try { return EscapingFunction(1); } catch (DllNotFoundException) { return -1; }
  }
}

}  // namespace ScriptTests
