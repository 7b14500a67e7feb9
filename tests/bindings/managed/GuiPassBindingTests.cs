// A behaviour whose GUI method hands the current GUI event to the native
// test (GuiPassRuntimeTests.cpp), which registers the internal call.
using System.Runtime.CompilerServices;
using Orrery;

namespace ScriptTests {

public static class GuiEventTap {
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void Record();
}

public class GuiEventProbe : ScriptBehaviourComponent {
  void OnGuiPass() { GuiEventTap.Record(); }
}

}  // namespace ScriptTests
