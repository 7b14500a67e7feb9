// The display-mode entries through the generated bindings, called by
// tests/script/runtime/DisplayModesBindingRuntimeTests.cpp with a display
// manager that offers three modes (the current one 1280 x 720 at 60 Hz)
// and forbids full screen, and then without any display manager.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class DisplayModesBindingTests {
  public static string ModesAndFurtherValues() {
    var f = new Failures();
    DisplayMode current = DisplayWindow.CurrentMode;
    f.Same(current.width, 1280, "current width");
    f.Same(current.height, 720, "current height");
    f.Same(current.refreshRate, 60, "current refresh rate");
    DisplayMode[] modes = DisplayWindow.Modes;
    f.Same(modes.Length, 3, "three modes");
    if (modes.Length == 3) {
      f.Same(modes[0].width, 640, "first width");
      f.Same(modes[1].height, 720, "second height");
      f.Same(modes[2].width, 1920, "third width");
      f.Same(modes[2].refreshRate, 75, "third refresh rate");
    }
    f.Same(DisplayWindow.FullScreenForbidden, true, "full screen forbidden");
    f.Same(DisplayWindow.HasFocus, true, "focus held at first");
    f.Same(DisplayWindow.CursorHidingAllowed, true, "hiding allowed at first");
    DisplayWindow.CursorHidingAllowed = false;
    f.Same(DisplayWindow.CursorHidingAllowed, false, "hiding forbidden");
    DisplayWindow.CursorHidingAllowed = true;
    f.Same(DisplayWindow.CursorHidingAllowed, true, "hiding allowed again");
    return f.Text;
  }

  public static string WithoutADisplay() {
    var f = new Failures();
    f.Same(DisplayWindow.CurrentMode.width, 0, "no current mode");
    f.Same(DisplayWindow.Modes.Length, 0, "no modes");
    f.Same(DisplayWindow.FullScreenForbidden, false, "nothing forbidden");
    f.Same(DisplayWindow.HasFocus, false, "no focus");
    DisplayWindow.CursorHidingAllowed = false;
    f.Same(DisplayWindow.CursorHidingAllowed, true, "nothing to change");
    return f.Text;
  }
}

}  // namespace ScriptTests
