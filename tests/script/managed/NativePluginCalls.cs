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

  // Libraries named by a path: an absolute one that exists on every
  // machine this runs on, and one relative to the scripts' folder that
  // leads to the plug-in itself.
  [DllImport("/lib/x86_64-linux-gnu/libc.so.6", EntryPoint = "abs")]
  static extern int AbsoluteLibraryAbs(int a);

  [DllImport("../NativeModules/orrery-test-plugin.so", EntryPoint = "TestPluginCombine")]
  static extern int RelativeLibraryCombine(int a, int b);

  public static int Combine(int a, int b) { return TestPluginCombine(a, b); }

  // -1 when the library is not loaded.
  public static int CallAbsolutePath() {
    try { return AbsoluteLibraryAbs(-5); } catch (DllNotFoundException) { return -1; }
  }

  public static int CallRelativePath() {
    try { return RelativeLibraryCombine(4, 2); } catch (DllNotFoundException) { return -1; }
  }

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
