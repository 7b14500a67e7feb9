// The cube picture scene's behaviour: on the second frame it renders the
// eye's view into a cube texture held in memory whose faces were filled with
// a marker colour, first every face but the front (+Z) one, then the front
// one alone in between, and logs the colour of named probe pixels after
// each render; then it tries the refused renders (no texture, a texture of
// 8-bit RGBA pixels, a camera whose viewport lies beside the picture) and
// quits. The test compares the logged probes with the boxes around the eye.
using Orrery;

namespace CubePictureSceneTest {

public class CubePictureScene : ScriptBehaviourComponent {
  const int Side = 32;
  int frames;

  static int Byte(float channel) {
    int value = (int) (channel * 255.0f + 0.5f);
    return value < 0 ? 0 : value > 255 ? 255 : value;
  }

  static void Probe(string stage, CubeImageTexture cube, string name, int face, int x, int y) {
    ColorRGBA c = cube.GetPixel(face, x, y);
    EngineLog.Write("CubePictureScene: " + stage + " " + name + " = " + Byte(c.r) + " " + Byte(c.g) + " " + Byte(c.b));
  }

  static void ProbeAll(string stage, CubeImageTexture cube) {
    string[] faces = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
    for (int face = 0; face < 6; ++face) Probe(stage, cube, faces[face] + " centre", face, Side / 2, Side / 2);
    // The marker stands above the right box and towards -z: on the +X face
    // that is 30% down from the first row and 70% across.
    Probe(stage, cube, "+X marker", 0, Side * 7 / 10, Side * 3 / 10);
    Probe(stage, cube, "+X marker mirrored", 0, Side * 3 / 10, Side * 3 / 10);
    Probe(stage, cube, "+X marker upside down", 0, Side * 7 / 10, Side * 7 / 10);
  }

  void OnFrame() {
    ++frames;
    if (frames != 2) return;
    var eye = EntityObject.FindByPath("Eye").FindCamera() as CameraComponent;
    var cube = new CubeImageTexture(Side, 5, false);
    var marker = new ColorRGBA[Side * Side];
    for (int i = 0; i < marker.Length; ++i) marker[i] = new ColorRGBA {r = 0.5f, g = 0.25f, b = 0.75f, a = 1};
    for (int face = 0; face < 6; ++face) cube.SetPixels(marker, face, 0);

    bool rendered = eye.RenderToCubeImage(cube, 0x3F & ~(1 << 4));
    EngineLog.Write("CubePictureScene: all but the front face rendered " + rendered);
    ProbeAll("first", cube);
    rendered = eye.RenderToCubeImage(cube, 1 << 4);
    EngineLog.Write("CubePictureScene: the front face rendered " + rendered);
    ProbeAll("second", cube);
    EngineLog.Write("CubePictureScene: the eye's field of view afterwards " + eye.FieldOfView + ", aspect automatic " +
                    eye.AutomaticAspect);

    EngineLog.Write("CubePictureScene: without a texture " + eye.RenderToCubeImage(null, 63));
    var fourChannels = new CubeImageTexture(Side, 4, false);
    EngineLog.Write("CubePictureScene: into RGBA pixels " + eye.RenderToCubeImage(fourChannels, 63));
    var aside = CameraComponent.AddTo(new EntityObject("Aside"));
    aside.ViewportRect = new Rect {x = 1.5f, y = 0, width = 1, height = 1};
    EngineLog.Write("CubePictureScene: from a camera that draws nothing " + aside.RenderToCubeImage(cube, 63));
    Probe("after the refusals", cube, "+X centre", 0, Side / 2, Side / 2);

    // A renderer drawn at once into a target of its own: a box of the right
    // box's mesh and red material, half a unit wide, on the left half of the
    // unit square the orthographic matrix shows.
    var holder = new EntityObject("Drawn at once");
    holder.FindTransform().WorldPosition = new Vector3 {x = 0.25f, y = 0.5f, z = -0.5f};
    holder.FindTransform().ScaleInParent = new Vector3 {x = 0.5f, y = 0.5f, z = 0.5f};
    var rightBox = EntityObject.FindByPath("Right box");
    MeshHolderComponent.AddTo(holder).SharedMesh =
        (rightBox.FindComponent(typeof(MeshHolderComponent)) as MeshHolderComponent).SharedMesh;
    RendererBase drawnNow = MeshRendererComponent.AddTo(holder);
    MaterialAsset red = (rightBox.FindRenderer() as RendererBase).SharedMaterial;
    drawnNow.SharedMaterial = red;
    drawnNow.Enabled = false;  // drawn only when asked, never by the eye
    var target = new RenderTargetTexture(Side, Side, 16);
    RenderTargetTexture.Active = target;
    DeviceDrawing.Clear(true, true, new ColorRGBA {r = 0, g = 0, b = 0, a = 1});
    DeviceDrawing.PushMatrix();
    DeviceDrawing.LoadOrthographic();
    red.SelectPass(0);
    drawnNow.RenderNow(0);
    DeviceDrawing.PopMatrix();
    var readBack = new ImageTexture(Side, Side, 5, false);
    readBack.ReadPixels(new Rect {x = 0, y = 0, width = Side, height = Side}, 0, 0, false);
    RenderTargetTexture.Active = null;
    EngineLog.Write("CubePictureScene: drawn at once left " + Byte(readBack.GetPixel(Side / 4, Side / 2).r) + " " +
                    Byte(readBack.GetPixel(Side / 4, Side / 2).g) + " right " +
                    Byte(readBack.GetPixel(Side * 3 / 4, Side / 2).r) + " " +
                    Byte(readBack.GetPixel(Side * 3 / 4, Side / 2).g) + " top " +
                    Byte(readBack.GetPixel(Side / 4, Side - 2).r));
    ObjectBase.DestroyNow(holder);

    // Render textures switched off release their surfaces and make none
    // until switched on again.
    bool madeBefore = target.IsCreated;
    RenderTargetTexture.Active = target;
    RenderTargetTexture.Enabled = false;
    EngineLog.Write("CubePictureScene: render textures off: made before " + madeBefore + ", after " +
                    target.IsCreated + ", screen current " + (RenderTargetTexture.Active == null) +
                    ", made again " + target.Create() + ", switch " + RenderTargetTexture.Enabled);
    RenderTargetTexture.Enabled = true;
    EngineLog.Write("CubePictureScene: render textures on: made again " + target.Create() + ", switch " +
                    RenderTargetTexture.Enabled);
    EngineLog.Write("CubePictureScene: done, quitting");
    Player.RequestQuit();
  }
}

}  // namespace CubePictureSceneTest
