// The graphics scene's behaviour: through the graphics bindings it makes a
// second camera that draws the cube into the monitor's render texture (the
// texture read from a disabled template camera), then switches the sun's
// colour and the cube's material every whole second of frame time. Right
// after each switch it asks for a picture of that frame; after two it quits.
using Orrery;

namespace GraphicsSceneTest {

public class GraphicsScene : ScriptBehaviourComponent {
  const int FirstPictureFrame = 5;
  int frames;
  int switches;
  int secondPictureFrame = -1;
  float startedAt;
  LightComponent sun;
  RendererBase cube;
  MaterialAsset white;
  MaterialAsset green;

  void Switch(int state) {
    // State 0: a red sun on the white cube; state 1: a white sun on the
    // green cube.
    sun.Color = state == 0 ? new ColorRGBA {r = 1, g = 0, b = 0, a = 1} : new ColorRGBA {r = 1, g = 1, b = 1, a = 1};
    cube.SharedMaterial = state == 0 ? white : green;
  }

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      sun = EntityObject.FindByPath("Sunlight").FindLight() as LightComponent;
      cube = EntityObject.FindByPath("Cube").FindRenderer() as RendererBase;
      white = cube.SharedMaterial;
      green = (EntityObject.FindByPath("Green swatch").FindRenderer() as RendererBase).SharedMaterial;
      var template = EntityObject.FindByPath("Monitor template").FindCamera() as CameraComponent;

      var eye = new EntityObject("Second camera");
      eye.FindTransform().WorldPosition = new Vector3(-1.2f, 0, -3);
      CameraComponent second = CameraComponent.AddTo(eye);
      second.CullingMask = 1;  // the cube's layer only: the monitor stays out of its own picture
      second.ClearMode = 2;
      second.BackgroundColor = new ColorRGBA {r = 1, g = 1, b = 0, a = 1};
      second.Depth = -1;
      second.TargetTexture = template.TargetTexture;
      EngineLog.Write("GraphicsScene: second camera draws into " + second.TargetTexture.ObjectName);
      // Quality levels switched from the script (without the expensive
      // changes, so the window keeps its mode); an index past the list is
      // clamped to the last level with one report.
      int count = QualityLevels.Count;
      QualityLevels.Select(1, false);
      int selected = QualityLevels.Current;
      QualityLevels.Select(count + 5, false);
      EngineLog.Write("GraphicsScene: " + count + " quality levels, selected " + selected + ", past the list " +
                      QualityLevels.Current + ", first named " + QualityLevels.Names[0]);
      QualityLevels.Select(3, false);
      startedAt = FrameClock.Now;
      Switch(0);
    } else if (frames == FirstPictureFrame) {
      Player.CaptureScreen("graphics-first.png");
    } else if (frames > FirstPictureFrame && secondPictureFrame < 0 && FrameClock.Now - startedAt >= switches + 1) {
      ++switches;
      Switch(switches % 2);
      Player.CaptureScreen("graphics-second.png");
      secondPictureFrame = frames;
    } else if (secondPictureFrame > 0 && frames == secondPictureFrame + 4) {
      // Linear fog that is complete half a unit from the camera: every
      // drawn surface takes the fog's blue; the cleared background stays.
      LevelEnvironment.FogColor = new ColorRGBA {r = 0, g = 0, b = 1, a = 1};
      LevelEnvironment.FogMode = 1;
      LevelEnvironment.FogStart = 0;
      LevelEnvironment.FogEnd = 0.5f;
      LevelEnvironment.FogEnabled = true;
      Player.CaptureScreen("graphics-fogged.png");
    } else if (secondPictureFrame > 0 && frames == secondPictureFrame + 8) {
      EngineLog.Write("GraphicsScene: both pictures asked for, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace GraphicsSceneTest
