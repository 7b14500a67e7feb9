// A camera's pixel size in a window wider than high (tests/app/data/
// pixel-size-scene.json, 192 x 128): the behaviour on the camera writes
// what the camera reports when it is created, on its first frame and on
// each of the next frames, then quits.
using System.Globalization;
using Orrery;

namespace TurningTest {

public class PixelSizeReport : ScriptBehaviourComponent {
  int frames;

  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }

  void Write(string when) {
    var camera = (CameraComponent)FindComponent(typeof(CameraComponent));
    Vector3 ahead = camera.WorldToScreenPoint(new Vector3(0f, 0f, 0f));
    Vector3 viewport = camera.ScreenToViewportPoint(new Vector3(96f, 64f, 0f));
    EngineLog.Write("PixelSizeReport: " + when + " pixels=" + F(camera.PixelWidth) + "x" + F(camera.PixelHeight) +
                    " aspect=" + F(camera.Aspect) + " ahead=" + F(ahead.x) + "," + F(ahead.y) + " viewport=" +
                    F(viewport.x) + "," + F(viewport.y));
  }

  void OnCreated() { Write("created"); }
  void OnFirstFrame() { Write("first frame"); }

  void OnFrame() {
    ++frames;
    Write("frame " + frames);
    if (frames == 3) Player.RequestQuit();
  }
}

}  // namespace TurningTest
