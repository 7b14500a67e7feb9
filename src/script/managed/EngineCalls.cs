// The static methods the engine calls: after every assembly load, at start,
// once per frame, to read and rewrite the texts of script exceptions, and
// when a call by name found no fitting argument.
using System;
using System.Reflection;
using System.Text;

namespace Orrery {

// Raised by the engine for failures of its own.
public sealed partial class EngineException : Exception {
  public EngineException() {}
  public EngineException(string message) : base(message) {}
}

public static partial class EngineCalls {
  static string dataFolder = "";
  static int frames;

  // The data folder, with a trailing separator.
  public static string DataFolder { get { return dataFolder; } }

  // Frames started since the assemblies were loaded.
  public static int FrameCount { get { return frames; } }

  // Assemblies already reported missing, by name: each is reported once.
  static readonly System.Collections.Generic.Dictionary<string, bool> reportedMissing =
      new System.Collections.Generic.Dictionary<string, bool>();

  static void AfterAssembliesLoaded() {
    frames = 0;
    ReportMissingReferences();
    RegisterFormerFieldNames();
  }

  // Tells the engine every former field name that the content's classes
  // declare (FormerFieldNameAttribute), under the name of each class that
  // holds the field, its own or inherited, so that reading stored fields by
  // name finds them. Runs while no content loads.
  static void RegisterFormerFieldNames() {
    Assembly engine = typeof(EngineCalls).Assembly;
    string framework = FolderOf(typeof(object).Assembly);
    foreach (Assembly assembly in AppDomain.CurrentDomain.GetAssemblies()) {
      if (assembly == engine || assembly.IsDynamic || assembly.GlobalAssemblyCache || FolderOf(assembly) == framework)
        continue;
      Type[] types;
      try {
        types = assembly.GetTypes();
      } catch (ReflectionTypeLoadException e) {
        types = e.Types;
      } catch (Exception) {
        continue;
      }
      foreach (Type type in types) {
        if (type == null) continue;
        for (Type level = type; level != null && level.Assembly != engine; level = level.BaseType) {
          foreach (FieldInfo field in level.GetFields(BindingFlags.Instance | BindingFlags.Public |
                                                      BindingFlags.NonPublic | BindingFlags.DeclaredOnly)) {
            object[] marks;
            try {
              marks = field.GetCustomAttributes(typeof(FormerFieldNameAttribute), false);
            } catch (Exception) {
              continue;
            }
            foreach (object mark in marks) {
              string former = ((FormerFieldNameAttribute)mark).Name;
              if (!string.IsNullOrEmpty(former)) NativeCalls.RegisterFormerFieldName(type.Name, former, field.Name);
            }
          }
        }
      }
    }
  }

  // A script assembly that references an assembly the data folder does not
  // hold fails in every frame that touches it, with the runtime's bare texts
  // at best: the missing assembly is named once, here, when the scripts load.
  static void ReportMissingReferences() {
    Assembly engine = typeof(EngineCalls).Assembly;
    // The framework's own assemblies (beside the core library) may name
    // assemblies no script needs.
    string framework = FolderOf(typeof(object).Assembly);
    foreach (Assembly assembly in AppDomain.CurrentDomain.GetAssemblies()) {
      if (assembly == engine || assembly.IsDynamic || assembly.GlobalAssemblyCache || FolderOf(assembly) == framework)
        continue;
      AssemblyName[] references;
      try {
        references = assembly.GetReferencedAssemblies();
      } catch (Exception) {
        continue;
      }
      foreach (AssemblyName reference in references) {
        if (reportedMissing.ContainsKey(reference.Name) || IsLoaded(reference.Name)) continue;
        try {
          Assembly.Load(reference);
        } catch (Exception) {
          reportedMissing[reference.Name] = true;
          NativeCalls.ReportError("The script assembly " + assembly.GetName().Name + " needs the assembly " +
                                  reference.Name + ", which neither the data folder's scripts nor its script " +
                                  "runtime hold: the scripts that use it cannot run");
        }
      }
    }
  }

  static string FolderOf(Assembly assembly) {
    try {
      return System.IO.Path.GetDirectoryName(assembly.Location) ?? "";
    } catch (Exception) {
      return "";
    }
  }

  static bool IsLoaded(string name) {
    foreach (Assembly loaded in AppDomain.CurrentDomain.GetAssemblies())
      if (loaded.GetName().Name == name) return true;
    return false;
  }

  static bool threadEndsLogged;

  static void Start(string folder) {
    dataFolder = folder ?? "";
    if (!threadEndsLogged) {
      AppDomain.CurrentDomain.UnhandledException += LogThreadEnd;
      threadEndsLogged = true;
    }
  }

  // A thread a script started ends on an exception nothing caught: one log
  // line names the thread and the exception; the engine's runtime hook then
  // ends that thread alone, and the player plays on.
  static void LogThreadEnd(object sender, UnhandledExceptionEventArgs e) {
    try {
      System.Threading.Thread thread = System.Threading.Thread.CurrentThread;
      string name = string.IsNullOrEmpty(thread.Name) ? "#" + thread.ManagedThreadId : "'" + thread.Name + "'";
      Exception error = e.ExceptionObject as Exception;
      string what = error != null ? error.GetType().FullName + ": " + error.Message : "" + e.ExceptionObject;
      NativeCalls.Log("The script thread " + name + " ended on an exception nothing caught: " + what);
    } catch (Exception) {
    }
  }

  static void FrameStarted(int guiInputFlag, int second) { ++frames; }

  static void ApplicationQuitting() {}

  static void LevelLoaded(int level) {}

  static void FocusChanged(bool focused) {}

  // The native side's fast way into a parameterless instance method of a
  // class: an open delegate of the method, and the runtime method that runs
  // such a delegate on a target (ShortcutCaller<T>.RunVoid or RunObject).
  // Zero when the method cannot be called that way.
  static IntPtr MakeCallShortcut(Type type, string name, out object callDelegate) {
    callDelegate = null;
    if (type == null || name == null || type.IsValueType || type.ContainsGenericParameters) return IntPtr.Zero;
    MethodInfo method = type.GetMethod(name, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic |
                                                 BindingFlags.DeclaredOnly, null, Type.EmptyTypes, null);
    if (method == null || method.IsAbstract || method.IsGenericMethodDefinition) return IntPtr.Zero;
    bool returnsNothing = method.ReturnType == typeof(void);
    if (!returnsNothing && method.ReturnType.IsValueType) return IntPtr.Zero;
    Type caller = typeof(ShortcutCaller<>).MakeGenericType(type);
    Type delegateType = returnsNothing ? typeof(Action<>).MakeGenericType(type)
                                       : typeof(Func<,>).MakeGenericType(type, typeof(object));
    callDelegate = Delegate.CreateDelegate(delegateType, null, method, false);
    if (callDelegate == null) return IntPtr.Zero;
    MethodInfo run = caller.GetMethod(returnsNothing ? "RunVoid" : "RunObject", BindingFlags.Static | BindingFlags.NonPublic);
    return run == null ? IntPtr.Zero : run.MethodHandle.Value;
  }

  // Cancels the calling thread's abort: the engine interrupted a script
  // method that kept the main thread, and the script code that runs after
  // it (other behaviours, the quit sequence) must run normally.
  static void EndThreadAbort() {
    try {
      System.Threading.Thread.ResetAbort();
    } catch (System.Threading.ThreadStateException) {
      // No abort was pending.
    }
  }

  // The object that stands for a script type in lookups by type.
  static object TypeLookupKey(Type type) { return type; }

  // A call by name found no conversion of its argument to the method's
  // parameter.
  static void ReportArgumentMismatch(object target, string methodName, object argument) {
    string targetName = target == null ? "null" : target.GetType().FullName;
    string argumentName = argument == null ? "null" : argument.GetType().FullName;
    NativeCalls.ReportError("The method " + targetName + "." + methodName + " cannot take an argument of type " +
                            argumentName);
  }

  static void DescribeException(Exception exception, out string message, out string stack) {
    if (exception == null) {
      message = "";
      stack = "";
      return;
    }
    StringBuilder text = new StringBuilder();
    text.Append(exception.GetType().Name).Append(": ").Append(exception.Message);
    StringBuilder frames = new StringBuilder();
    frames.Append(exception.StackTrace);
    for (Exception inner = exception.InnerException; inner != null; inner = inner.InnerException) {
      text.Append(" (caused by ").Append(inner.GetType().Name).Append(": ").Append(inner.Message).Append(')');
      frames.Append('\n').Append(inner.StackTrace);
    }
    message = text.ToString();
    stack = frames.ToString();
  }

  // True when the frame's method ("Namespace.Class.Method (parameters)")
  // belongs to this library: its classes, generated bindings included, are
  // the engine's, never the content author's.
  static bool IsEngineFrame(string method) {
    int parameters = method.IndexOf(" (");
    string name = parameters >= 0 ? method.Substring(0, parameters) : method;
    int dot = name.LastIndexOf('.');
    if (dot <= 0) return false;
    string typeName = name.Substring(0, dot);
    // Generic types are shown with their parameters: "List`1[T]".
    int bracket = typeName.IndexOf('[');
    if (bracket >= 0) typeName = typeName.Substring(0, bracket);
    try {
      return typeof(EngineCalls).Assembly.GetType(typeName.Replace('/', '+'), false) != null;
    } catch (Exception) {
      return false;
    }
  }

  // One line per frame: "Class.Method (parameters) in file:line", without
  // the runtime's code offsets. Frames of this library keep only their
  // method: the source location of an error is the first frame that has one,
  // and it must be the content author's line, not the engine's.
  static string RewriteStackText(string stack, bool keepFileLines) {
    if (stack == null) return "";
    StringBuilder result = new StringBuilder();
    foreach (string rawLine in stack.Split('\n')) {
      string line = rawLine.Trim();
      if (line.Length == 0 || line.IndexOf("Orrery.ShortcutCaller") >= 0) continue;
      if (line.StartsWith("at ")) line = line.Substring(3);
      int offset = line.IndexOf(" [0x");
      if (offset < 0) offset = line.IndexOf(" <0x");
      int location = line.IndexOf(" in ");
      string method = offset >= 0 ? line.Substring(0, offset) : (location >= 0 ? line.Substring(0, location) : line);
      result.Append(method);
      // Frames of code without source files ("in <module id>:0") keep only
      // their method.
      if (keepFileLines && location >= 0 && location + 4 < line.Length && line[location + 4] != '<' &&
          !IsEngineFrame(method))
        result.Append(line.Substring(location));
      result.Append('\n');
    }
    return result.ToString();
  }
}

// Runs an open delegate of a parameterless instance method on a target: the
// native side calls these through the runtime's direct entry.
// A thread abort (the engine interrupting a method that kept the main
// thread) must not leave through the native entry: the runtime would end the
// thread, and the player with it. It ends here and comes back as the
// engine's exception.
static partial class ShortcutCaller<T> where T : class {
  static object RunVoid(Action<T> call, object target) {
    try {
      call((T)target);
    } catch (System.Threading.ThreadAbortException) {
      System.Threading.Thread.ResetAbort();
      throw new EngineException(InterruptedText);
    }
    return null;
  }

  static object RunObject(Func<T, object> call, object target) {
    try {
      return call((T)target);
    } catch (System.Threading.ThreadAbortException) {
      System.Threading.Thread.ResetAbort();
      throw new EngineException(InterruptedText);
    }
  }

  const string InterruptedText = "The script method was interrupted: its thread was aborted";
}

// The GUI pass's calls around a behaviour's GUI method.
public static partial class GuiPass {
  static int currentBehaviour;

  public static int CurrentBehaviour { get { return currentBehaviour; } }

  // The layout flag the GUI pass gives the behaviour it calls: non-zero
  // while the pass lays out the behaviour's controls (a behaviour takes part
  // in automatic layout while its WantsGuiLayout is true, the default).
  static int currentLayoutFlag;

  public static int CurrentLayoutFlag { get { return currentLayoutFlag; } }

  static void BeginBehaviour(int eventType, int instanceId, int layoutFlag) {
    currentBehaviour = instanceId;
    currentLayoutFlag = layoutFlag;
  }

  static void EndBehaviour(int layoutFlag) {
    currentBehaviour = 0;
    currentLayoutFlag = 0;
  }

  static void StylesChanged() {}

  static void Repaint() {}

  // True for the exception a GUI method throws to leave the GUI pass early.
  static bool IsExitException(Exception exception) { return exception is GuiExitException; }
}

// Thrown by GUI code to leave the GUI pass of this frame.
public sealed partial class GuiExitException : Exception {}

}  // namespace Orrery
