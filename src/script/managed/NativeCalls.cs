// The native functions the engine library calls. Each is registered by name
// ("Orrery.NativeCalls::<name>") when the runtime starts; a native function
// that cannot serve a call raises a script exception into the caller.
using System;
using System.Runtime.CompilerServices;

namespace Orrery {

static partial class NativeCalls {
  // --- Log ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void ReportError(string message);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void Log(string message);

  // --- Stored fields ---
  // Stored data of class `typeName` that holds a field under `former`
  // reads into the field `current`.
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void RegisterFormerFieldName(string typeName, string former, string current);
}

// Writing to the player's log from scripts.
public static partial class EngineLog {
  public static void Write(string message) { NativeCalls.Log(message ?? ""); }
  public static void Error(string message) { NativeCalls.ReportError(message ?? ""); }

  // (message, stack text, kind: 0 error, 1 assert, 2 warning, 3 line, 4 exception)
  public delegate void LineHandler(string message, string stack, int kind);
  // Every line of the log while Player.ForwardLogLines(true) is in effect.
  public static event LineHandler LineWritten;

  // Called by the player for each forwarded line.
  static void DeliverLine(string message, string stack, int kind) {
    LineHandler handler = LineWritten;
    if (handler != null) handler(message, stack, kind);
  }
}

}  // namespace Orrery
