// The argument handed to a clip event's method when the method takes one of
// this class: it stands for the event while the method runs. The native
// side writes the event's address into the first field before the call and
// clears it afterwards (the contract table,
// src/script/EngineScriptContract.h).
using System;
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public sealed partial class ClipEvent {
  internal IntPtr nativeEvent;
  // False once the method the event was handed to has returned.
  public bool IsLive { get { return nativeEvent != IntPtr.Zero; } }
}

}  // namespace Orrery
