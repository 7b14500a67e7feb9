// The made-assets scene's behaviour: everything it shows it makes through
// the graphics bindings. On the first frame it builds a panel mesh from
// arrays, a picture texture pixel by pixel (left half red, right half
// blue), a material from shader text that draws the picture times a tint,
// and an entity that draws the panel; a second camera draws the same view
// on yellow into a render texture it made. On the fourth frame it blits
// that render texture through a tint that takes the red away into a second
// render texture, reads its pixels back into a texture and writes what it
// read into the log; it also draws a quad vertex by vertex into a third
// render texture inside a pushed matrix and reads that back. Then it asks
// for a picture of the screen and quits.
using Orrery;

namespace MadeAssetsTest {

public class MadeAssetsScene : ScriptBehaviourComponent {
  const int ReadFrame = 4;
  const int PictureFrame = 6;
  const int QuitFrame = 10;
  // The picture times the tint; no lighting, both faces.
  const string TintedPicture = @"shader ""Test/Tinted Picture"" {
  params {
    albedo ""Picture"" texture 2d = ""white"";
    tint ""Tint"" color = (1, 1, 1, 1);
  }
  alternative {
    pass {
      lighting off;
      cull off;
      depth_test always;
      color tint;
      stage albedo { combine texture * constant, texture * constant; constant_color tint; }
    }
  }
}";

  int frames;
  RenderTargetTexture seen;
  MaterialAsset takeRed;

  static string Bytes(ColorRGBA c) {
    return (int)(c.r * 255 + 0.5f) + "," + (int)(c.g * 255 + 0.5f) + "," + (int)(c.b * 255 + 0.5f);
  }

  static ColorRGBA Rgb(float r, float g, float b) { return new ColorRGBA {r = r, g = g, b = b, a = 1}; }

  void Build() {
    // A panel 2.4 wide and 1.6 high in the plane z = 0, two triangles.
    var mesh = new MeshAsset();
    mesh.Vertices = new Vector3[] {new Vector3(-1.2f, -0.8f, 0), new Vector3(1.2f, -0.8f, 0),
                                   new Vector3(1.2f, 0.8f, 0), new Vector3(-1.2f, 0.8f, 0)};
    mesh.UV = new Vector2[] {new Vector2(0, 0), new Vector2(1, 0), new Vector2(1, 1), new Vector2(0, 1)};
    mesh.Triangles = new int[] {0, 2, 1, 0, 3, 2};
    mesh.RecalculateNormals();
    mesh.RecalculateBounds();

    var picture = new ImageTexture(8, 4, 4, false);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) picture.SetPixel(x, y, x < 4 ? Rgb(1, 0, 0) : Rgb(0, 0, 1));
    picture.FilterMode = 0;
    picture.WrapMode = 1;
    picture.Apply(false);
    byte[] png = picture.EncodeToPNG();

    var material = new MaterialAsset(TintedPicture);
    material.SetTexture("albedo", picture);
    takeRed = new MaterialAsset(material);
    takeRed.SetColor("tint", Rgb(0, 1, 1));

    var panel = new EntityObject("Made panel");
    MeshHolderComponent.AddTo(panel).SharedMesh = mesh;
    MeshRendererComponent.AddTo(panel).SharedMaterial = material;

    seen = new RenderTargetTexture(64, 48, 16);
    var eye = new EntityObject("Second eye");
    eye.FindTransform().WorldPosition = new Vector3(0, 0, -5);
    CameraComponent second = CameraComponent.AddTo(eye);
    second.ClearMode = 2;
    second.BackgroundColor = Rgb(1, 1, 0);
    second.Depth = -1;
    second.TargetTexture = seen;
    EngineLog.Write("MadeAssetsScene: made a mesh of " + mesh.VertexCount + " vertices, a picture of " + png.Length +
                    " PNG bytes starting " + (char)png[1] + (char)png[2] + (char)png[3] + ", listed shader " +
                    (ShaderAsset.Find("Test/Unlit Texture") != null ? "found" : "missing") + ", built-in " +
                    (ShaderAsset.FindBuiltin("Engine/Screen Copy") != null ? "found" : "missing"));
  }

  void ReadBack() {
    // The frame the second camera drew, blitted through the red-less tint.
    var tinted = new RenderTargetTexture(64, 48, 0);
    Drawing.Blit(seen, tinted, takeRed);
    var read = new ImageTexture(64, 48, 5, false);
    RenderTargetTexture.Active = tinted;
    read.ReadPixels(new Rect {x = 0, y = 0, width = 64, height = 48}, 0, 0, false);
    RenderTargetTexture.Active = null;
    EngineLog.Write("MadeAssetsScene: read back left " + Bytes(read.GetPixel(26, 24)) + " right " +
                    Bytes(read.GetPixel(38, 24)) + " corner " + Bytes(read.GetPixel(2, 2)));

    // A green quad over the left half of a cleared target, vertex by vertex
    // in the unit square, inside a pushed matrix.
    var lines = new RenderTargetTexture(32, 32, 0);
    var green = new MaterialAsset(TintedPicture);
    green.SetColor("tint", Rgb(0, 1, 0));
    RenderTargetTexture.Active = lines;
    DeviceDrawing.Clear(false, true, Rgb(0, 0, 0));
    int before = DeviceDrawing.MatrixDepth;
    DeviceDrawing.PushMatrix();
    int inside = DeviceDrawing.MatrixDepth;
    DeviceDrawing.LoadOrthographic();
    green.SelectPass(0);
    DeviceDrawing.Begin(7);
    DeviceDrawing.TexCoord(0, 0);
    DeviceDrawing.Vertex(0, 0, 0.5f);
    DeviceDrawing.Vertex(0, 1, 0.5f);
    DeviceDrawing.Vertex(0.5f, 1, 0.5f);
    DeviceDrawing.Vertex(0.5f, 0, 0.5f);
    DeviceDrawing.End();
    DeviceDrawing.PopMatrix();
    var drawn = new ImageTexture(32, 32, 5, false);
    drawn.ReadPixels(new Rect {x = 0, y = 0, width = 32, height = 32}, 0, 0, false);
    RenderTargetTexture.Active = null;
    EngineLog.Write("MadeAssetsScene: drawn quad left " + Bytes(drawn.GetPixel(8, 16)) + " right " +
                    Bytes(drawn.GetPixel(24, 16)) + ", matrix depth " + before + " " + inside + " " +
                    DeviceDrawing.MatrixDepth);

    // Fifteen matrices fit on the stacks; the sixteenth push and the pop
    // past the first are refused with a report per stack.
    for (int i = 0; i < 16; ++i) DeviceDrawing.PushMatrix();
    int full = DeviceDrawing.MatrixDepth;
    for (int i = 0; i < 16; ++i) DeviceDrawing.PopMatrix();
    EngineLog.Write("MadeAssetsScene: matrix stack full at " + full + ", back to " + DeviceDrawing.MatrixDepth);
  }

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      Build();
    } else if (frames == ReadFrame) {
      ReadBack();
    } else if (frames == PictureFrame) {
      Player.CaptureScreen("made-assets.png");
    } else if (frames == QuitFrame) {
      EngineLog.Write("MadeAssetsScene: picture asked for, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace MadeAssetsTest
