// Methods the runtime tests call from native code: arguments of every kind,
// results, exceptions with known source lines, native functions that raise.
using System;
using System.Runtime.CompilerServices;
using Orrery;

namespace ScriptTests {

public class CallTargets {
  public int calls;

  public static int Add(int a, int b) { return a + b; }
  public static string Describe(bool flag, int number, float value, string text) {
    return flag + "|" + number + "|" + value.ToString(System.Globalization.CultureInfo.InvariantCulture) + "|" + text;
  }
  public static int TextLength(string text) { return text == null ? -1 : text.Length; }
  public static string Echo(string text) { return text; }
  public static bool ReturnsTrue() { return true; }
  public static bool ReturnsFalse() { return false; }
  public static bool ThrowsInsteadOfBool() { throw new InvalidOperationException("no answer"); }
  public static string TakesEntity(EntityObject entity) { return entity == null ? "none" : "entity"; }
  public static string TakesTwo(int a, int b) { return "two"; }

  // Line numbers below are checked by the tests: keep them where they are.
  public static void Throws() {
    throw new InvalidOperationException("thrown on purpose");  // line 26
  }

  public void Empty() { ++calls; }
  public string Name() { return "targets"; }
  public void ThrowsOnObject() { Helper(); }
  [MethodImpl(MethodImplOptions.NoInlining)]
  static void Helper() {
    throw new ArgumentException("thrown by a helper");  // line 34
  }

  public static CallTargets Make() { return new CallTargets(); }
  public static int CallsOf(CallTargets targets) { return targets.calls; }

  // --- Raising from native code ---
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern int NativeRaise(int kind);

  // The native function raises; the exception reaches this catch.
  public static string CatchNativeRaise(int kind) {
    try {
      int value = NativeRaise(kind);
      return "returned " + value;
    } catch (Exception e) {
      return e.GetType().Name + ": " + e.Message;
    }
  }

  // --- Engine objects ---
  public static bool IsAlive(ObjectBase engineObject) { return engineObject != null; }
  public static bool SameObject(ObjectBase a, ObjectBase b) { return a == b; }
  public static string EntityOfComponent(ComponentBase component) {
    try {
      EntityObject entity = component.Entity;
      return entity == null ? "none" : "entity " + entity.InstanceId;
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  // --- Strings and arrays ---
  public static string[] Words() { return new string[] {"alpha", "beta", "\u00e9t\u00e9"}; }
  public static int CountStrings(string[] texts) { return texts == null ? -1 : texts.Length; }
  public static string JoinStrings(string[] texts) { return string.Join("+", texts); }
  public static string Repeat(char c, int count) { return new string(c, count); }
}

public class ParentTarget {
  public virtual string Overridden() { return "parent"; }
  public void OnlyInParent() {}
  public void AlsoOnlyInParent() {}
}

public class ChildTarget : ParentTarget {
  public override string Overridden() { return "child"; }
}

}  // namespace ScriptTests
