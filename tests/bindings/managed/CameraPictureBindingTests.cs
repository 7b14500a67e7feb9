// A camera rendered into a cube texture held in memory and a renderer drawn
// at once, through the generated bindings, called by
// tests/script/runtime/CameraPictureBindingRuntimeTests.cpp on the null
// device (which has no cube maps). Misuse is refused with one error report
// (the native test counts them) and no script exception; the pixels the
// refused renders would have written keep their colour.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class CameraPictureBindingTests {
  static readonly ColorRGBA Marker = new ColorRGBA {r = 1, g = 0, b = 1, a = 1};

  static CubeImageTexture MarkedCube(int side, int format) {
    var cube = new CubeImageTexture(side, format, false);
    for (int face = 0; face < 6; ++face) cube.SetPixel(face, 1, 2, Marker);
    return cube;
  }

  static bool StillMarked(CubeImageTexture cube) {
    for (int face = 0; face < 6; ++face) {
      ColorRGBA c = cube.GetPixel(face, 1, 2);
      if (Math.Abs(c.r - 1) > 0.01f || c.g > 0.01f || Math.Abs(c.b - 1) > 0.01f) return false;
    }
    return true;
  }

  // One refused render per kind; `kind` names the case.
  public static string CubeImageRefused(string kind) {
    var f = new Failures();
    var eye = CameraComponent.AddTo(new EntityObject("Cube picture eye"));
    eye.FieldOfView = 50;
    CubeImageTexture cube = MarkedCube(8, 5);
    bool rendered = true;
    switch (kind) {
      case "no texture": f.Quiet(() => rendered = eye.RenderToCubeImage(null, 63), kind); break;
      case "RGBA pixels":
        cube = MarkedCube(8, 4);
        f.Quiet(() => rendered = eye.RenderToCubeImage(cube, 63), kind);
        break;
      case "pixels given away":
        cube.Apply(false, true);
        f.Quiet(() => rendered = eye.RenderToCubeImage(cube, 63), kind);
        break;
      case "camera beside the picture":
        eye.ViewportRect = new Rect {x = 1.25f, y = 0, width = 1, height = 1};
        f.Quiet(() => rendered = eye.RenderToCubeImage(cube, 63), kind);
        break;
      case "a device without cube maps":
        f.Quiet(() => rendered = eye.RenderToCubeImage(cube, 63), kind);
        break;
      default: return "no such kind: " + kind;
    }
    f.Expect(!rendered, "nothing rendered");
    if (kind != "pixels given away" && kind != "no texture") f.Expect(StillMarked(cube), "the faces keep their pixels");
    f.Expect(Math.Abs(eye.FieldOfView - 50) < 1e-4f, "the camera keeps its field of view");
    f.Expect(eye.TargetTexture == null, "the camera keeps its own target");
    ObjectBase.DestroyNow(eye.Entity);
    return f.Text;
  }

  const string FlatSource = @"shader ""Tests/Drawn Now"" {
  params {
    tint ""Tint"" color = (0, 1, 0, 1);
  }
  alternative {
    pass {
      color tint;
    }
  }
}";

  // A renderer of a two-slot panel drawn at once: before any pass was
  // selected (refused), then slots 0 and 1 with a selected pass, then slots
  // -1 and 2 (refused).
  public static string RenderNow() {
    var f = new Failures();
    var panel = new EntityObject("Drawn now");
    panel.FindTransform().WorldPosition = new Vector3 {x = 2, y = 0, z = 5};
    var mesh = new MeshAsset();
    mesh.Vertices = new Vector3[] {new Vector3 {x = 0, y = 0, z = 0}, new Vector3 {x = 1, y = 0, z = 0},
                                   new Vector3 {x = 1, y = 1, z = 0}, new Vector3 {x = 0, y = 1, z = 0}};
    mesh.Triangles = new int[] {0, 1, 2, 0, 2, 3};
    MeshHolderComponent.AddTo(panel).SharedMesh = mesh;
    RendererBase renderer = MeshRendererComponent.AddTo(panel);
    var material = new MaterialAsset(FlatSource);
    renderer.SetSharedMaterials(new MaterialAsset[] {material, material});
    string stage = "before a pass";
    f.Quiet(() => renderer.RenderNow(0), stage);
    f.Expect(material.SelectPass(0), "pass 0 selected");
    stage = "slots 0 and 1";
    f.Quiet(() => { renderer.RenderNow(0); renderer.RenderNow(1); }, stage);
    f.Quiet(() => renderer.RenderNow(-1), "slot -1");
    f.Quiet(() => renderer.RenderNow(2), "slot 2");
    f.Quiet(() => renderer.RenderNow(int.MaxValue), "slot past every count");
    ObjectBase.DestroyNow(panel);
    return f.Text;
  }
}

}  // namespace ScriptTests
