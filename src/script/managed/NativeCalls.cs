// The native functions the engine library calls. Each is registered by name
// ("Orrery.NativeCalls::<name>") when the runtime starts; a native function
// that cannot serve a call raises a script exception into the caller.
using System;
using System.Collections;
using System.Runtime.CompilerServices;

namespace Orrery {

static partial class NativeCalls {
  // --- Objects ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern bool ObjectsEqual(ObjectBase a, ObjectBase b);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern ObjectBase[] FindObjectsOfType(Type type, int mode);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void DestroyLater(ObjectBase target, float delaySeconds);

  // --- Entities and components ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern EntityObject GetEntity(ComponentBase component);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern ComponentBase FindComponent(EntityObject entity, Type type);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern ComponentBase[] FindComponents(EntityObject entity, Type type, bool inChildren,
                                                        bool includeInactive);
  // mode 0: the entity, 1: and its descendants, 2: and its ancestors.
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern bool SendMessage(EntityObject entity, string methodName, object argument, int mode);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern bool IsEnabled(BehaviourBase behaviour);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void SetEnabled(BehaviourBase behaviour, bool enabled);

  // --- Coroutines and calls by name ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern CoroutineHandle StartCoroutine(ScriptBehaviourComponent owner, IEnumerator routine);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern CoroutineHandle StartCoroutineByName(ScriptBehaviourComponent owner, string methodName,
                                                              object argument);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void StopCoroutines(ScriptBehaviourComponent owner, string methodName);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void StopAllCoroutines(ScriptBehaviourComponent owner);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void CoroutineHandleFinalized(IntPtr record);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void ScheduleCall(ScriptBehaviourComponent owner, string methodName, float delaySeconds,
                                           float intervalSeconds);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void CancelCall(ScriptBehaviourComponent owner, string methodName);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void CancelAllCalls(ScriptBehaviourComponent owner);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern bool IsCallPending(ScriptBehaviourComponent owner, string methodName);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern bool IsAnyCallPending(ScriptBehaviourComponent owner);

  // --- Standalone script objects ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void AdoptConstructed(StandaloneScript created);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern StandaloneScript CreateStandalone(Type type);

  // --- Log ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void ReportError(string message);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void Log(string message);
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
