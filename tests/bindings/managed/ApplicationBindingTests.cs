// The application bindings from a script: each method answers with one text
// the native test checks. Misuse is caught here and answered with the
// exception's type name.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class ApplicationBindingTests {
  // The call's exception type name, or "none".
  static string Failure(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  static string Describe(LoadOperation operation) {
    if (operation == null) return "null";
    return "done=" + operation.IsDone + " progress=" + operation.Progress;
  }

  // The native test's level list: "Intro" (no file) and "Castle", level 0
  // loaded.
  public static string LevelList() {
    return "count=" + Player.LevelListCount +
           " current=" + Player.CurrentLevelIndex + ":" + Player.CurrentLevelName +
           " exists=" + Player.LevelExists(-1) + "," + Player.LevelExists(0) + "," + Player.LevelExists(1) + "," +
           Player.LevelExists(2) +
           " progress=" + Player.LevelStreamProgress(-1) + "," + Player.LevelStreamProgress(1) + "," +
           Player.LevelStreamProgress(2) +
           " canOpen=" + Player.CanOpenLevel("castle") + "," + Player.CanOpenLevel("Nowhere") + "," +
           Player.CanOpenLevel(null);
  }

  // Levels by name and index, good and bad: each gives an operation or null.
  public static string OpenLevels() {
    var results = new List<string>();
    results.Add("Castle:" + Describe(Player.OpenLevel("Castle")));
    results.Add("1:" + Describe(Player.OpenLevel(null, 1, true, true)));
    results.Add("Nowhere:" + Describe(Player.OpenLevel("Nowhere")));
    results.Add("Intro:" + Describe(Player.OpenLevel("Intro")));
    results.Add("5:" + Describe(Player.OpenLevel("", 5)));
    results.Add("-2:" + Describe(Player.OpenLevel("Castle", -2)));
    results.Add("null:" + Describe(Player.OpenLevel(null)));
    results.Add("long:" + Describe(Player.OpenLevel(new string('%', 5000))));
    return string.Join("|", results.ToArray());
  }

  // The operation's own entries, and an operation object without one.
  // Collects and lets the finalizer thread run every finaliser due.
  public static string CollectAndFinalize() {
    GC.Collect();
    GC.WaitForPendingFinalizers();
    return "finalized";
  }

  public static string OperationEntries() {
    LoadOperation operation = Player.OpenLevel("Castle", -1, false, true);
    string text = "priority=" + operation.Priority;
    operation.Priority = 7;
    text += "," + operation.Priority;
    operation.Priority = -3;
    text += "," + operation.Priority;
    text += " mayFinish=" + operation.MayFinish;
    operation.MayFinish = false;
    text += "," + operation.MayFinish;
    var empty = new LoadOperation();
    text += " empty=" + Failure(() => { bool done = empty.IsDone; }) + "," +
            Failure(() => { empty.Priority = 1; }) + "," + Failure(() => LoadOperation.OperationIsDone(null));
    return text;
  }

  public static void RequestQuit() { Player.RequestQuit(); }
  public static void RequestAndCancelQuit() {
    Player.RequestQuit();
    Player.CancelQuit();
  }

  public static string Folders() {
    return Player.DataFolder + "|" + Player.StreamedAssetsFolder + "|" + Player.UserDataFolder + "|" +
           Player.UserCacheFolder;
  }

  // Capture names that leave the data folder, by text or through a link.
  public static string CaptureMisuse() {
    var results = new List<string>();
    foreach (string name in new[] { "../escape.png", "/tmp/escape.png", "linked-out/escape.png", "a/../../b.png",
                                    "globalmanagers.assets", "missing-folder/shot.png", "", null })
      results.Add(Failure(() => Player.CaptureScreen(name)));
    return string.Join("|", results.ToArray());
  }

  public static string CaptureInside() { return Failure(() => Player.CaptureScreen("captures/shot.png", 2)); }

  public static string Settings() {
    var results = new List<string>();
    results.Add("version=" + Player.ProgramVersionText);
    results.Add("parsed=" + Player.ParseVersion("2.6.1").ToString("x"));
    results.Add("content=" + Player.ContentVersionNumber.ToString("x"));
    results.Add("playing=" + Player.IsContentPlaying);
    results.Add("fixed=" + Player.ContentStreamProgress + "," + Player.HostKindCode + ",'" + Player.HostPageAddress +
                "'");
    results.Add("texts='" + Player.HostText + "','" + Player.CacheKeyText + "'");
    Player.FrameRateGoal = -5;
    results.Add("frameRate=" + Player.FrameRateGoal);
    Player.FrameRateGoal = 30;
    results.Add("frameRate=" + Player.FrameRateGoal);
    Player.LoaderThreadPriority = 0;
    results.Add("loader=" + Player.LoaderThreadPriority + "," + Failure(() => Player.LoaderThreadPriority = 3) + "," +
                Failure(() => Player.LoaderThreadPriority = -20) + "," + Player.LoaderThreadPriority);
    Player.LoaderThreadPriority = 4;
    results.Add("loader=" + Player.LoaderThreadPriority);
    results.Add("language=" + Player.UserLanguage);
    results.Add("background=" + Player.KeepsRunningInBackground);
    results.Add("screen=" + PlayerScreen.Width + "x" + PlayerScreen.Height);
    return string.Join("|", results.ToArray());
  }

  public static string CaptureAccess() {
    var results = new List<string>();
    results.Add("has=" + Player.HasCaptureAccess(1) + "," + Player.HasCaptureAccess(0));
    // The user answers, up front or in the permission dialog; content's own yes changes nothing.
    LoadOperation request = Player.RequestCaptureAccess(1);
    results.Add("request=" + Describe(request) + " has=" + Player.HasCaptureAccess(1) + "," +
                Player.HasCaptureAccess(3) + " requested=" + Player.RequestedCaptureAccess);
    Player.AnswerCaptureAccess(true, false);
    results.Add("self-granted has=" + Player.HasCaptureAccess(2));
    results.Add("again=" + Describe(Player.RequestCaptureAccess(1)));
    return string.Join("|", results.ToArray());
  }

  public static string LogLines(EntityObject context) {
    EngineLog.WriteOfKind(0, "plain line", context);
    EngineLog.WriteOfKind(1, "warning line", null);
    EngineLog.WriteOfKind(9, "error line", null);
    EngineLog.WriteException(new InvalidOperationException("logged on purpose"), context);
    Player.WriteExternalCall("page call");
    // Refused by the opener (not a web address): logged, nothing run.
    Player.OpenAddress("javascript:alert(1)");
    Player.OpenAddress("sh -c 'touch /tmp/orrery-opened'");
    return Failure(() => EngineLog.WriteException(null, null));
  }

  static readonly List<string> forwarded = new List<string>();

  static void Forwarded(string message, string stack, int kind) {
    forwarded.Add(kind + ":" + message);
    // A handler that logs is not called again for its own line.
    EngineLog.WriteOfKind(0, "from the handler", null);
  }

  public static string ForwardedLines() {
    forwarded.Clear();
    EngineLog.LineWritten += Forwarded;
    Player.ForwardLogLines(true);
    EngineLog.WriteOfKind(0, "first", null);
    EngineLog.Error("second");
    Player.ForwardLogLines(false);
    EngineLog.WriteOfKind(0, "not forwarded", null);
    EngineLog.LineWritten -= Forwarded;
    return string.Join("|", forwarded.ToArray());
  }

  public static string Failures() {
    Player.ForceFailure(1);
    Player.ForceFailure(0);
    Player.ForceFailure(2);
    Player.ForceFailure(77);
    return "still running";
  }
}

}  // namespace ScriptTests
