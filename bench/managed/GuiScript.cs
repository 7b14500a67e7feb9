// The script side of bench/gui_script: 100 buttons and 100 labels drawn
// through the engine library's GUI calls (the generated entries beneath),
// as a behaviour's GUI method draws them, once per GUI call.
using Orrery;

namespace ScriptBench {

public static class GuiScript {
  public const int Controls = 100;
  static readonly GuiStyle style = new GuiStyle();
  static int clicks;

  // Button b, label b: a grid of 20 x 16 cells beside each other.
  public static int Draw() {
    for (int b = 0; b < Controls; ++b) {
      float x = (b % 10) * 48f, y = (b / 10) * 20f;
      if (Gui.Button(new Rect { x = x, y = y, width = 20f, height = 16f }, "Go", style)) ++clicks;
      Gui.Label(new Rect { x = x + 22f, y = y, width = 24f, height = 16f }, "Label", style);
    }
    return clicks;
  }
}

}  // namespace ScriptBench
