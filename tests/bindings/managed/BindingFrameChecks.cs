// Calls of the binding frame's probe entries and a survey of the engine
// library's internal calls, for the frame's runtime tests.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Text;
using Orrery;

namespace ScriptTests {

public static class BindingFrameChecks {
  // The name, or the type of the exception the call raised.
  public static string NameOf(EntityObject entity) {
    try {
      return FrameProbe.NameOf(entity);
    } catch (Exception error) {
      return error.GetType().Name;
    }
  }

  public static string Echo(string text) { return FrameProbe.Echo(text); }

  public static string Results(EntityObject entity) {
    var parts = new List<string>();
    string none = FrameProbe.NoText();
    parts.Add(none == null ? "null text" : "text '" + none + "'");
    int[] numbers = FrameProbe.NoNumbers();
    parts.Add(numbers == null ? "null numbers" : "numbers " + numbers.Length);
    EntityObject[] entities = FrameProbe.NoEntities();
    parts.Add(entities == null ? "null entities" : "entities " + entities.Length);
    EntityObject[] twice = FrameProbe.Twice(entity);
    parts.Add("twice " + twice.Length + " " + ((object)twice[0] == (object)entity && (object)twice[1] == (object)entity));
    parts.Add("sum " + FrameProbe.Sum(new int[] {1, 2, 39}) + " " + FrameProbe.Sum(null));
    parts.Add("middle " + FrameProbe.Middle(new Vector3(0, 2, 4), new Vector3(2, 4, 6)));
    parts.Add("given " + FrameProbe.IsGiven(entity) + " " + FrameProbe.IsGiven(null));
    parts.Add("id " + (FrameProbe.IdOf(entity) == entity.InstanceId) + " " + FrameProbe.IdOf(null));
    parts.Add("answer " + FrameProbe.Answer);
    return string.Join("; ", parts.ToArray());
  }

  public static long HashOf(string text) { return FrameProbe.HashOf(text); }

  static IEnumerable<MethodInfo> InternalCallsOf(Assembly assembly) {
    const BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                             BindingFlags.Instance | BindingFlags.DeclaredOnly;
    foreach (Type type in assembly.GetTypes()) {
      foreach (MethodInfo method in type.GetMethods(all)) {
        if ((method.GetMethodImplementationFlags() & MethodImplAttributes.InternalCall) != 0) yield return method;
      }
    }
  }

  // "Namespace.Class::Method" of every internal call of the engine library,
  // one per line.
  public static string EngineInternalCalls() {
    var names = new List<string>();
    foreach (MethodInfo method in InternalCallsOf(typeof(ObjectBase).Assembly)) {
      names.Add(method.DeclaringType.FullName + "::" + method.Name);
    }
    names.Sort(StringComparer.Ordinal);
    return string.Join("\n", names.ToArray());
  }

  // Prepares every internal call through the runtime; the ones that fail.
  public static string UnpreparedEngineCalls() {
    var failed = new StringBuilder();
    foreach (MethodInfo method in InternalCallsOf(typeof(ObjectBase).Assembly)) {
      try {
        RuntimeHelpers.PrepareMethod(method.MethodHandle);
      } catch (Exception error) {
        failed.Append(method.DeclaringType.FullName + "::" + method.Name + " " + error.GetType().Name + "\n");
      }
    }
    return failed.ToString();
  }
}

}  // namespace ScriptTests
