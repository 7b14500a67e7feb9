// The material-copy scene's behaviour: two cubes drawn with one stored
// material. A colour set through one cube's shared material shows on both;
// a colour set through its own material (made on first use) only on that
// cube, and the shared material goes on changing the other one. A picture
// after each change; then the first cube's entity is destroyed and its
// copy with it, while the shared material stays.
using Orrery;

namespace MaterialCopySceneTest {

public class MaterialCopyScene : ScriptBehaviourComponent {
  int frames;
  EntityObject leftEntity;
  RendererBase left;
  RendererBase right;
  MaterialAsset shared;
  MaterialAsset own;

  static ColorRGBA Colour(float r, float g, float b) { return new ColorRGBA {r = r, g = g, b = b, a = 1}; }

  static void Log(string text) { EngineLog.Write("MaterialCopyScene: " + text); }

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      leftEntity = EntityObject.FindByPath("Left cube");
      left = leftEntity.FindRenderer() as RendererBase;
      right = EntityObject.FindByPath("Right cube").FindRenderer() as RendererBase;
      shared = left.SharedMaterial;
      Log("one shared material " + ObjectBase.SameObject(shared, right.SharedMaterial));
    } else if (frames == 3) {
      left.SharedMaterial.SetColor("surface_color", Colour(0, 1, 0));
      Player.CaptureScreen("copy-shared.png");
    } else if (frames == 6) {
      own = left.Material;
      own.SetColor("surface_color", Colour(1, 0, 0));
      Log("own is a copy " + !ObjectBase.SameObject(own, shared) + ", named " + own.ObjectName);
      Log("own again the same " + ObjectBase.SameObject(left.Material, own) + ", in the slot " +
          ObjectBase.SameObject(left.SharedMaterial, own) + ", the other keeps the shared one " +
          ObjectBase.SameObject(right.SharedMaterial, shared));
      Log("every slot's own " + ObjectBase.SameObject(left.Materials[0], own));
      Player.CaptureScreen("copy-own.png");
    } else if (frames == 9) {
      right.SharedMaterial.SetColor("surface_color", Colour(0, 0, 1));
      Player.CaptureScreen("copy-after.png");
    } else if (frames == 12) {
      ObjectBase.DestroyNow(leftEntity);
    } else if (frames == 13) {
      Log("copy gone with its renderer " + ObjectBase.SameObject(own, null) + ", shared kept " +
          !ObjectBase.SameObject(shared, null));
      Log("done, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace MaterialCopySceneTest
