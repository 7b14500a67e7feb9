// Behaviours the runtime tests run: each records what the engine calls, in
// order, into one log the tests read. Some line numbers are checked by the
// tests: keep the marked lines where they are.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using Orrery;

namespace ScriptTests {

public static class Recorder {
  static readonly List<string> entries = new List<string>();

  public static void Add(string entry) { entries.Add(entry); }

  // Everything recorded since the last call, joined by '|'.
  public static string Take() {
    string text = string.Join("|", entries.ToArray());
    entries.Clear();
    return text;
  }
}

public static class TestNative {
  // Destroys the object at once (the scene code's immediate destruction).
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void DestroyNow(ObjectBase target);
  // Destroys the object at once, then makes objects of its class until one
  // takes the freed block (ScriptTestWorld::ReusedFreedBlock), so that
  // anything still reading the destroyed object reads a live stranger.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void DestroyNowAndReuse(ObjectBase target);
}

// Records every role it has.
public class LifecycleProbe : ScriptBehaviourComponent {
  void Note(string role) { Recorder.Add(GetType().Name + "." + role); }
  void OnCreated() { Note("OnCreated"); }
  void OnEnabled() { Note("OnEnabled"); }
  void OnBeforeFirstFrame() { Note("OnBeforeFirstFrame"); }
  void OnFirstFrame() { Note("OnFirstFrame"); }
  void OnFixedStep() { Note("OnFixedStep"); }
  void OnFrame() { Note("OnFrame"); }
  void OnLateFrame() { Note("OnLateFrame"); }
  void OnDisabled() { Note("OnDisabled"); }
  void OnAfterDisabled() { Note("OnAfterDisabled"); }
  void OnDestroyed() { Note("OnDestroyed"); }
  void OnLoaded() { Note("OnLoaded"); }
  void OnBeforeCull() { Note("OnBeforeCull"); }
  void OnGuiPass() { Note("OnGuiPass"); }
}

// Only a frame method: it costs nothing in the other stages.
public class FrameOnly : ScriptBehaviourComponent {
  void OnFrame() { Recorder.Add(GetType().Name + ".OnFrame"); }
}

public class EarlyOrder : FrameOnly {}
public class LateOrder : FrameOnly {}

// A start method but no per-frame method: the scheduled start runs it.
public class StartOnly : ScriptBehaviourComponent {
  void OnFirstFrame() { Recorder.Add("StartOnly.OnFirstFrame"); }
}

public class DestroysSelfWhenCreated : ScriptBehaviourComponent {
  void OnCreated() {
    Recorder.Add("DestroysSelfWhenCreated.OnCreated");
    TestNative.DestroyNow(this);
  }
  void OnEnabled() { Recorder.Add("DestroysSelfWhenCreated.OnEnabled"); }
  void OnFrame() { Recorder.Add("DestroysSelfWhenCreated.OnFrame"); }
}

// Methods that do not fit their roles.
public class BadRoles : ScriptBehaviourComponent {
  void OnFrame(int wrong) {}
  IEnumerator OnCreated() { yield break; }
  IEnumerator OnVisible() { yield break; }
  IEnumerator OnFirstFrame() {
    Recorder.Add("BadRoles.OnFirstFrame");
    yield return null;
    Recorder.Add("BadRoles.OnFirstFrame.resumed");
  }
}

public abstract class AbstractBehaviour : ScriptBehaviourComponent {}
public class NotABehaviour {}

// A standalone script object.
public class DataObject : StandaloneScript {
  public int value = 7;
  void OnCreated() { Recorder.Add("DataObject.OnCreated"); }
  void OnEnabled() { Recorder.Add("DataObject.OnEnabled"); }
  void OnDisabled() { Recorder.Add("DataObject.OnDisabled"); }
  void OnDestroyed() { Recorder.Add("DataObject.OnDestroyed"); }
  public static DataObject Make() { return (DataObject)StandaloneScript.Create(typeof(DataObject)); }
  public static DataObject MakeWithNew() { return new DataObject(); }
}

// Coroutines of every wait.
public class Routines : ScriptBehaviourComponent {
  public static CoroutineHandle lastHandle;

  IEnumerator Frames(int count) {
    for (int i = 0; i < count; ++i) {
      Recorder.Add("Frames." + i);
      yield return null;
    }
    Recorder.Add("Frames.done");
  }

  IEnumerator Seconds() {
    Recorder.Add("Seconds.start");
    yield return new WaitSeconds(1.0f);
    Recorder.Add("Seconds.after");
  }

  IEnumerator FixedSteps() {
    yield return new WaitFixedStep();
    Recorder.Add("FixedSteps.fixed");
  }

  IEnumerator FrameEnds() {
    yield return new WaitFrameEnd();
    Recorder.Add("FrameEnds.end");
  }

  IEnumerator Finishes() {
    Recorder.Add("Finishes.only");
    yield break;
  }

  IEnumerator Throws() {
    Recorder.Add("Throws.first");
    yield return null;
    throw new ArgumentException("coroutine failure");
  }

  IEnumerator Waits() {
    CoroutineHandle inner = StartRoutine("Frames", 2);
    Recorder.Add("Waits.started");
    yield return inner;
    Recorder.Add("Waits.resumed");
  }

  IEnumerator WaitsForFinished() {
    CoroutineHandle done = StartRoutine("Finishes");
    Recorder.Add("WaitsForFinished.handle " + (done == null ? "none" : "some"));
    CoroutineHandle inner = StartRoutine("Frames", 1);
    yield return null;
    yield return null;
    Recorder.Add("WaitsForFinished.before");
    yield return inner;
    Recorder.Add("WaitsForFinished.same frame");
  }

  IEnumerator Long() {
    for (;;) {
      Recorder.Add("Long.step");
      yield return null;
    }
  }

  public void StartFrames() { lastHandle = StartRoutine("Frames", 3); }
  public void StartLong() { lastHandle = StartRoutine("Long"); }
  public void StartSeconds() { StartRoutine("Seconds"); }
  public void StartFixedAndEnd() {
    StartRoutine("FixedSteps");
    StartRoutine("FrameEnds");
  }
  public void StartWaits() { StartRoutine("Waits"); }
  public void StartWaitsForFinished() { StartRoutine("WaitsForFinished"); }
  public void StartThrows() { StartRoutine("Throws"); }
  public void StartByEnumerator() { StartRoutine(Frames(1)); }
  public void StopLong() { StopRoutines("Long"); }
  public void StopEverything() { StopAllRoutines(); }
  public void DropHandle() { lastHandle = null; }
  public static void ForgetLastHandle() { lastHandle = null; }
}

// Messages and calls by name.
// Hears contacts as physics sends them: one message without a parameter,
// one with the contact record.
public class ContactListener : ScriptBehaviourComponent {
  void OnContactBegan() { Recorder.Add("ContactListener.OnContactBegan"); }
  void OnContactEnded(object record) { Recorder.Add("ContactListener.OnContactEnded " + (record == null ? "none" : "some")); }
}

// Writes out a contact record as it arrives.
public class ContactReader : ScriptBehaviourComponent {
  static string Text(Vector3 v) {
    return string.Format(System.Globalization.CultureInfo.InvariantCulture, "({0},{1},{2})", v.x, v.y, v.z);
  }
  static string Some(object o) { return o == null ? "none" : "some"; }
  void OnContactBegan(ContactRecord contact) {
    string text = "ContactReader v=" + Text(contact.relativeVelocity) + " body=" + Some(contact.body) +
                  " collider=" + Some(contact.collider) + " impulse=" + Text(contact.impulse) +
                  " count=" + contact.contacts.Length;
    foreach (ContactSample sample in contact.contacts)
      text += " p=" + Text(sample.point) + " n=" + Text(sample.normal) + " this=" + Some(sample.thisCollider) +
              " other=" + Some(sample.otherCollider);
    Recorder.Add(text);
  }
}

public class Receiver : ScriptBehaviourComponent {
  void Hello() { Recorder.Add("Receiver.Hello"); }
  void TakeFloat(float value) { Recorder.Add("Receiver.TakeFloat " + value.ToString(System.Globalization.CultureInfo.InvariantCulture)); }
  void TakeInt(int value) { Recorder.Add("Receiver.TakeInt " + value); }
  void TakeEntity(EntityObject entity) { Recorder.Add("Receiver.TakeEntity " + (entity == null ? "none" : "some")); }
  void TakeTwo(int a, int b) { Recorder.Add("Receiver.TakeTwo"); }
  void TestPing(int value) { Recorder.Add("Receiver.TestPing " + value); }
  void TestQuiet() { Recorder.Add("Receiver.TestQuiet"); }
  void TestPlain() { Recorder.Add("Receiver.TestPlain"); }
  IEnumerator Later() {
    yield return null;
    Recorder.Add("Receiver.Later.resumed");
  }
  void Tick() { Recorder.Add("Receiver.Tick"); }
  void DestroyEntity() {
    Recorder.Add("Receiver.DestroyEntity");
    TestNative.DestroyNow(Entity);
  }

  public void ScheduleOnce() { CallLater("Tick", 0.5f); }
  public void ScheduleRepeating() { CallRepeating("Tick", 0.1f, 0.1f); }
  public void ScheduleTooFast() {
    try {
      CallRepeating("Tick", 0f, 0.000001f);
    } catch (EngineException e) {
      Recorder.Add("refused: " + e.Message);
    }
  }
  public void CancelTicks() { CancelCall("Tick"); }
  public string Pending() { return IsCallPending("Tick") + " " + IsAnyCallPending(); }
}

public class SecondReceiver : ScriptBehaviourComponent {
  void Hello() { Recorder.Add("SecondReceiver.Hello"); }
}

// Queries by type.
public class Seeker : ScriptBehaviourComponent {
  public static string Describe(ObjectBase[] found) {
    if (found == null) return "none";
    string[] names = new string[found.Length];
    for (int i = 0; i < found.Length; ++i) names[i] = found[i] == null ? "null" : found[i].GetType().Name;
    return string.Join(",", names);
  }
  public static string FindAllOf(Type type) { return Describe(ObjectBase.FindAll(type)); }
  public string Mine(Type type) { return Describe(Entity.FindComponents(type)); }
  public string Below(Type type) { return Describe(Entity.FindComponentsInChildren(type, false)); }
  public string First(Type type) {
    ComponentBase found = Entity.FindComponent(type);
    return found == null ? "none" : found.GetType().Name;
  }
  public static Type TypeOf(string name) { return Type.GetType(name); }
}

// The audio role.
public class AudioDoubler : ScriptBehaviourComponent {
  public static int calls;
  void OnAudioSamples(float[] samples, int channels) {
    for (int i = 0; i < samples.Length; ++i) samples[i] *= 2f;
    ++calls;
  }
}

// An audio role that reaches objects through the object table: its entity's
// transform and every transform, looked up by the mixer thread on each call.
public class AudioResolver : ScriptBehaviourComponent {
  // Engine objects belong to the main thread: from the mixer's thread the
  // engine refuses these calls (its exception) before they reach an object.
  void OnAudioSamples(float[] samples, int channels) {
    try {
      if (FindTransform() != null && FindAll(typeof(TransformComponent)).Length > 0) samples[0] = 1f;
    } catch (EngineException) {
      samples[0] = 2f;
    }
  }
}

// Throws in the one role it is armed for (marked lines: the tests find the
// line of each throw by its marker), records every role it runs.
public class ThrowsInRole : ScriptBehaviourComponent {
  static string armed = "";
  public static void Arm(string role) { armed = role; }

  void Run(string role) {
    Recorder.Add("ThrowsInRole." + role);
    if (role == armed) Throw(role);
  }
  static void Throw(string role) {
    throw new InvalidOperationException("thrown in " + role);  // marker: throws in a role
  }
  void OnCreated() { Run("OnCreated"); }
  void OnEnabled() { Run("OnEnabled"); }
  void OnBeforeFirstFrame() { Run("OnBeforeFirstFrame"); }
  void OnFirstFrame() { Run("OnFirstFrame"); }
  void OnFixedStep() { Run("OnFixedStep"); }
  void OnFrame() { Run("OnFrame"); }
  void OnLateFrame() { Run("OnLateFrame"); }
  void OnGuiPass() { Run("OnGuiPass"); }
  void OnDisabled() { Run("OnDisabled"); }
  void OnDestroyed() { Run("OnDestroyed"); }
}

// The GUI role: notes whether the GUI pass named it as the current
// behaviour, and leaves the pass early when asked.
public class GuiProbe : ScriptBehaviourComponent {
  static bool leave;
  public static void LeaveEarly() { leave = true; }
  void OnGuiPass() {
    Recorder.Add("GuiProbe.OnGuiPass." + (GuiPass.CurrentBehaviour == InstanceId ? "current" : "not current"));
    if (leave) throw new GuiExitException();
  }
}

public static class GuiState {
  public static int Current() { return GuiPass.CurrentBehaviour; }
}

public static class Collector {
  // A full collection, and the finalisers it found run by the runtime's
  // finalizer thread.
  public static void CollectAndFinalize() {
    System.GC.Collect();
    System.GC.WaitForPendingFinalizers();
  }
}

// Destroys itself on its first frame, then throws: the log entry must still
// name it, though the object is gone (its block already another object's)
// by the time the engine sees the throw.
public class DestroysSelfThenThrows : ScriptBehaviourComponent {
  void OnFrame() {
    TestNative.DestroyNowAndReuse(this);
    throw new InvalidOperationException("DestroysSelfThenThrows: thrown after destroying itself");
  }
}

// Records every session and host directory message it hears, with its
// argument.
public class SessionListener : ScriptBehaviourComponent {
  void SessionServerStarted(int code) { Recorder.Add("SessionServerStarted " + code); }
  void SessionPlayerJoined(int player) { Recorder.Add("SessionPlayerJoined " + player); }
  void SessionJoinedServer() { Recorder.Add("SessionJoinedServer"); }
  void SessionPlayerLeft(int player) { Recorder.Add("SessionPlayerLeft " + player); }
  void SessionLeftServer(int code) { Recorder.Add("SessionLeftServer " + code); }
  void SessionConnectFailed(int code) { Recorder.Add("SessionConnectFailed " + code); }
  void DirectoryConnectFailed(int code) { Recorder.Add("DirectoryConnectFailed " + code); }
  void DirectoryDisconnected(int code) { Recorder.Add("DirectoryDisconnected " + code); }
  void DirectoryEvent(int code) { Recorder.Add("DirectoryEvent " + code); }
}

}  // namespace ScriptTests
