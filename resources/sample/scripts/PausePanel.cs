// The sample's GUI: a small window with a label and a button that pauses
// and resumes the cube's turning (OrbitClock.Paused). The window can be
// dragged by its title and keeps the place it was dragged to. In a window
// narrower than MinimumWidth it stays away and leaves the view to the
// scene.
using Orrery;

namespace Sample {

public class PausePanel : ScriptBehaviourComponent {
  public const int WindowId = 9200;
  public const int MinimumWidth = 400;
  public static readonly Rect ButtonRect = new Rect { x = 8f, y = 44f, width = 70f, height = 22f };
  Rect window = new Rect { x = 10f, y = 40f, width = 170f, height = 76f };

  void OnGuiPass() {
    int width = DisplayWindow.Width;
    if (width > 0 && width < MinimumWidth) return;
    window = Gui.Window(WindowId, window, Panel, "Cube");
  }

  void Panel(int id) {
    Gui.Label(new Rect { x = 8f, y = 20f, width = 154f, height = 20f },
              OrbitClock.Paused ? "The cube is paused" : "The cube is turning");
    if (Gui.Button(ButtonRect, OrbitClock.Paused ? "Resume" : "Pause")) {
      OrbitClock.Paused = !OrbitClock.Paused;
      EngineLog.Write(OrbitClock.Paused ? "PausePanel: paused" : "PausePanel: resumed");
    }
    Gui.WindowDragArea(new Rect { x = 0f, y = 0f, width = 170f, height = 18f });
  }

  // The window's rectangle on screen (GUI pixels, from the top left).
  public Rect WindowRect { get { return window; } }
}

}  // namespace Sample
