// The script behaviours binding module from a script: calls by name after a
// delay or repeatedly, cancelled and asked about, coroutines started and
// stopped, the GUI layout flag, and what misuse gives. The native test
// drives the frames and reads what the behaviour recorded.
using System;
using System.Collections;
using Orrery;

namespace ScriptTests {

public class TimedCalls : ScriptBehaviourComponent {
  public static CoroutineHandle handle;

  void Ping() { Recorder.Add("Ping"); }
  void Pong() { Recorder.Add("Pong"); }

  IEnumerator Counting(int count) {
    for (int i = 0; i < count; ++i) {
      Recorder.Add("Count." + i);
      yield return null;
    }
  }

  IEnumerator Forever() {
    for (;;) {
      Recorder.Add("Forever");
      yield return null;
    }
  }

  IEnumerator WaitsFor() {
    yield return handle;
    Recorder.Add("WaitsFor.resumed");
  }

  static string Fails(Action action) { return Outcome.Of(action); }

  public string PingOnce() {
    CallLater("Ping", 0.05f);
    return IsCallPending("Ping") + "|" + IsCallPending("Pong") + "|" + IsAnyCallPending();
  }

  public string PingRepeating() {
    CallRepeating("Ping", 0f, 0.02f);
    CallLater("Pong", 10f);
    return IsCallPending("Ping") + "|" + IsCallPending("Pong");
  }

  public string CancelPing() {
    CancelCall("Ping");
    return IsCallPending("Ping") + "|" + IsAnyCallPending();
  }

  public string CancelEverything() {
    CancelAllCalls();
    return IsCallPending("Pong") + "|" + IsAnyCallPending();
  }

  public string Pending() { return IsCallPending("Ping") + "|" + IsAnyCallPending(); }

  public string RefusedIntervals() {
    string result = Fails(() => CallRepeating("Ping", 0f, -1f)) + "|" + Fails(() => CallRepeating("Ping", 0f, 0.000001f)) +
                    "|" + Fails(() => CallRepeating("Ping", 0f, float.NaN)) + "|" + IsAnyCallPending();
    // A delay that is no number is reported and schedules nothing.
    CallLater("Ping", float.NaN);
    CallLater("", 0f);
    return result + "|" + IsAnyCallPending() + "|" + IsCallPending("");
  }

  public string StartsRoutines() {
    StopAllRoutines();
    CoroutineHandle byName = StartRoutine("Counting", 2);
    CoroutineHandle byEnumerator = StartRoutine(Forever());
    return (byName != null) + "|" + (byEnumerator != null) + "|" + Name(StartRoutine("NoSuchMethod"));
  }

  public void StopForever() { StopRoutines("Forever"); }
  public void StopCounting() { StopRoutines("Counting"); }
  public void StartForeverByName() { StartRoutine("Forever"); }
  public void StopEverything() { StopAllRoutines(); }

  public string RoutineMisuse() {
    return Fails(() => StartRoutine((IEnumerator)null)) + "|" + Fails(() => StartRoutine((string)null)) + "|" +
           Fails(() => StartRoutine("")) + "|" + Fails(() => StopRoutines(null)) + "|" + Fails(() => StopAllRoutines());
  }

  // The finaliser's release entry is internal to the engine library; the
  // test reaches it the way only reflection can.
  static void Discard(CoroutineHandle target) {
    typeof(CoroutineHandle)
        .GetMethod("Discard", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
        .Invoke(null, new object[] {target});
  }

  // A discarded handle counts as finished: the waiting coroutine goes on.
  public string DiscardedHandle() {
    handle = StartRoutine(Forever());
    Discard(handle);
    Discard(handle);
    Discard(null);
    StartRoutine("WaitsFor");
    return "started";
  }

  public string GuiLayoutFlag() {
    string before = WantsGuiLayout.ToString();
    WantsGuiLayout = false;
    string after = WantsGuiLayout.ToString();
    WantsGuiLayout = true;
    return before + "|" + after + "|" + WantsGuiLayout;
  }

  static string Name(object value) { return value == null ? "null" : value.GetType().Name; }

  // Calls on a behaviour whose native object is gone.
  public static string CallsOnDestroyed(TimedCalls gone) {
    return Fails(() => gone.CallLater("Ping", 1f)) + "|" + Fails(() => gone.IsAnyCallPending()) + "|" +
           Fails(() => gone.StartRoutine("Forever")) + "|" + Fails(() => gone.StopAllRoutines()) + "|" +
           Fails(() => { bool flag = gone.WantsGuiLayout; });
  }
}

}  // namespace ScriptTests
