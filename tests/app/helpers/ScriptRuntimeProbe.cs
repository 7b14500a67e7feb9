// The script assembly the runtime tests load: each method calls back into
// native functions that the test program registers.
using System;
using System.Runtime.CompilerServices;

namespace OrreryProbe {
  public static class Probe {
    [MethodImpl(MethodImplOptions.InternalCall)]
    static extern int NativeAdd(int a, int b);

    [MethodImpl(MethodImplOptions.InternalCall)]
    static extern void NativeReport(string text);

    [MethodImpl(MethodImplOptions.InternalCall)]
    static extern void NativeCrash();

    public static int Run(int value) {
      return NativeAdd(value, 1) * 2;
    }

    public static void ReportArguments() {
      NativeReport(string.Join("|", Environment.GetCommandLineArgs()));
    }

    public static void CrashInNativeCode() {
      NativeCrash();
    }

    // Ends the process through the runtime's own abort path, which writes
    // the runtime's crash dump where it is allowed to.
    public static void FailFast() {
      Environment.FailFast("the probe ends the process");
    }
  }
}
