// A behaviour whose GUI method hands the current GUI event to the native
// test (GuiPassRuntimeTests.cpp), which registers the internal call.
using System.Runtime.CompilerServices;
using Orrery;

namespace ScriptTests {

public static class GuiEventTap {
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void Record();
}

public static class GuiInputMethodChecks {
  public static string Request(bool requested) {
    Orrery.Gui.InputMethodRequested = requested;
    return Orrery.Gui.InputMethodRequested == requested ? "ok" : "read back " + Orrery.Gui.InputMethodRequested;
  }
}

public class GuiEventProbe : ScriptBehaviourComponent {
  void OnGuiPass() { GuiEventTap.Record(); }
}

}  // namespace ScriptTests

namespace ScriptTests {

// A window with a title strip and a button, drawn through the engine
// library's GUI calls; it keeps the rectangle the window layer answers.
public class GuiWindowProbe : ScriptBehaviourComponent {
  public static int clicks;
  public static int windowCalls;
  public static Rect lastRect;
  Orrery.Rect rect = new Orrery.Rect { x = 20f, y = 10f, width = 60f, height = 40f };

  public static bool buttonDisabled;
  public static bool frontWindow;
  public static int frontPresses;
  public static bool notFinite;
  public static int registrations;
  // The statics start again for each test of one process.
  public static string Reset() {
    clicks = windowCalls = frontPresses = registrations = 0;
    buttonDisabled = frontWindow = notFinite = false;
    return "ok";
  }
  public static string DisableButton() { buttonDisabled = true; return "ok"; }
  public static string AddFrontWindow() { frontWindow = true; return "ok"; }
  // The window's rectangle as a script that divided by a zero size has it.
  public static string MakeRectNotFinite() { notFinite = true; return "ok"; }
  public static int Registrations() { return registrations; }

  void OnGuiPass() {
    ++registrations;
    if (notFinite) rect = new Orrery.Rect { x = float.NaN, y = 10f, width = float.PositiveInfinity, height = 40f };
    // Registered first, so it lies in front of window 7 over the same place.
    if (frontWindow)
      Orrery.Gui.Window(8, new Orrery.Rect { x = 20f, y = 25f, width = 60f, height = 30f }, Front, "Front");
    rect = Orrery.Gui.Window(7, rect, Body, "Probe");
    lastRect = rect;
  }

  void Front(int windowId) {
    if (Orrery.GuiEvent.Current.RawType == 0) ++frontPresses;
  }

  void Body(int windowId) {
    ++windowCalls;
    Orrery.Gui.Enabled = !buttonDisabled;
    bool clicked = Orrery.Gui.Button(new Orrery.Rect { x = 5f, y = 20f, width = 40f, height = 15f }, "Go");
    Orrery.Gui.Enabled = true;
    if (clicked) ++clicks;
    Orrery.Gui.WindowDragArea(new Orrery.Rect { x = 0f, y = 0f, width = 60f, height = 15f });
  }

  public static string State() {
    return "clicks=" + clicks + " front=" + frontPresses + " calls>0=" + (windowCalls > 0) + " rect=" + lastRect.x +
           "," + lastRect.y + "," + lastRect.width + "," + lastRect.height;
  }
}

}  // namespace ScriptTests

namespace ScriptTests {

// A window with two text fields and a button, drawn with the default look:
// a click on the button copies the first field's text into the result.
public class GuiTypingProbe : ScriptBehaviourComponent {
  public static string first = "";
  public static string second = "";
  public static string result = "";
  public static int clicks;
  public static int changedAfterButton;
  public static string focusName = "";
  Orrery.Rect rect = new Orrery.Rect { x = 10f, y = 5f, width = 76f, height = 54f };

  public static string Reset() {
    first = second = result = focusName = "";
    clicks = changedAfterButton = 0;
    return "ok";
  }

  void OnGuiPass() {
    rect = Orrery.Gui.Window(9, rect, Body, "Typing");
  }

  void Body(int windowId) {
    Orrery.Gui.NameNextControl("first");
    first = Orrery.Gui.TextField(new Orrery.Rect { x = 4f, y = 16f, width = 68f, height = 12f }, first);
    Orrery.Gui.NameNextControl("second");
    second = Orrery.Gui.TextField(new Orrery.Rect { x = 4f, y = 30f, width = 68f, height = 12f }, second);
    Orrery.Gui.Changed = false;
    if (Orrery.Gui.Button(new Orrery.Rect { x = 4f, y = 43f, width = 40f, height = 10f }, "Copy")) {
      ++clicks;
      result = first;
    }
    if (Orrery.Gui.Changed) ++changedAfterButton;
    Orrery.Gui.WindowDragArea(new Orrery.Rect { x = 0f, y = 0f, width = 76f, height = 14f });
    // Names live while the GUI runs the window's function.
    focusName = Orrery.Gui.FocusedControlName;
  }

  public static string State() {
    string where = focusName;
    return "first=" + first + "|second=" + second + "|result=" + result + "|clicks=" + clicks +
           "|changed=" + changedAfterButton + "|focus=" + where;
  }
}

}  // namespace ScriptTests

namespace ScriptTests {

// Two kinds of GUI behaviour: one that takes part in automatic layout (the
// default) and one that declares it does not; each notes the event kinds
// its GUI method saw and the layout flag of the call.
public class GuiLayoutProbe : ScriptBehaviourComponent {
  public static string seen = "";
  protected virtual string Tag { get { return "L"; } }
  void OnGuiPass() {
    seen += Tag + Orrery.GuiEvent.Current.RawType + (Orrery.GuiPass.CurrentLayoutFlag != 0 ? "+" : "-") + " ";
  }
  public static string Seen() { string s = seen.Trim(); seen = ""; return s; }
}

public class GuiNoLayoutProbe : GuiLayoutProbe {
  protected override string Tag { get { return "N"; } }
  void OnCreated() { WantsGuiLayout = false; }
}

}  // namespace ScriptTests

namespace ScriptTests {

// The sample's cube clock and pause window as the test world adds them.
public class SampleOrbitClock : Sample.OrbitClock {}
public class SamplePausePanel : Sample.PausePanel {}

public static class SamplePanelChecks {
  public static string Reset() { Sample.OrbitClock.Paused = false; return "ok"; }
  public static string Paused() { return Sample.OrbitClock.Paused ? "paused" : "turning"; }
}

}  // namespace ScriptTests

namespace ScriptTests {

// One text field with the default look, alone on the screen (no window),
// for the typing test on the desktop OpenGL device: its text is kept here
// so that the test can read it back beside the pixels.
public class GuiGlTypingProbe : ScriptBehaviourComponent {
  public static string text = "";

  public static string Reset() {
    text = "";
    return "ok";
  }

  void OnGuiPass() {
    text = Orrery.Gui.TextField(new Orrery.Rect { x = 8f, y = 10f, width = 144f, height = 26f }, text);
  }

  public static string Text() { return text; }
}

}  // namespace ScriptTests

namespace ScriptTests {

// One control of the default look at a time, for the look's pixel tests on
// the desktop OpenGL device: a toggle off or on, a button whose text is too
// long for it, a text field of the height content gives one-line controls.
public class GuiDefaultLookProbe : ScriptBehaviourComponent {
  static int shown;
  static bool on;

  public static string Show(int control, int value) {
    shown = control;
    on = value != 0;
    return "ok";
  }

  void OnGuiPass() {
    switch (shown) {
      case 0:
        Orrery.Gui.Toggle(new Orrery.Rect { x = 10f, y = 13f, width = 110f, height = 20f }, on, "Sound");
        break;
      case 1:
        Orrery.Gui.Button(new Orrery.Rect { x = 40f, y = 12f, width = 60f, height = 22f }, "Start a new game now");
        break;
      case 2:
        Orrery.Gui.TextField(new Orrery.Rect { x = 10f, y = 11f, width = 110f, height = 20f }, "gjpqy");
        break;
    }
  }
}

}  // namespace ScriptTests
