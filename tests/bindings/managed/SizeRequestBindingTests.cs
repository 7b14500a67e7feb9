// Sizes, counts and capacities that scripts pass, called by
// tests/script/runtime/SizeRequestBindingRuntimeTests.cpp: each request is
// made once and its outcome named (the exception's class, "quiet" when it
// was refused without one, "taken" when the object took it); the script then
// goes on, making and using a mesh as before.
using System;
using Orrery;

namespace ScriptTests {

public static class SizeRequestBindingTests {
  static string Outcome(Action request) {
    try {
      request();
      return "taken";
    } catch (Exception error) {
      return error.GetType().Name;
    }
  }

  static string Request(string kind) {
    switch (kind) {
      // Sub-mesh counts.
      case "sub-mesh count largest": return Outcome(() => new MeshAsset().SubMeshCount = int.MaxValue);
      case "sub-mesh count just over": return Outcome(() => new MeshAsset().SubMeshCount = 65536);
      case "sub-mesh count at the limit": {
        var mesh = new MeshAsset();
        string outcome = Outcome(() => mesh.SubMeshCount = 65535);
        return outcome == "taken" && mesh.SubMeshCount != 65535 ? "kept " + mesh.SubMeshCount : outcome;
      }
      case "sub-mesh count negative": {
        var mesh = new MeshAsset();
        int before = mesh.SubMeshCount;
        string outcome = Outcome(() => mesh.SubMeshCount = -1);
        return outcome == "taken" ? (mesh.SubMeshCount == before ? "quiet" : "became " + mesh.SubMeshCount) : outcome;
      }
      // Point counts of a line.
      case "point count largest": return Outcome(() => LineRendererComponent.AddTo(new EntityObject("Line")).PointCount = int.MaxValue);
      case "point count just over": return Outcome(() => LineRendererComponent.AddTo(new EntityObject("Line")).PointCount = 16385);
      case "point count negative": return Outcome(() => LineRendererComponent.AddTo(new EntityObject("Line")).PointCount = -1);
      // Procedural draws.
      case "procedural vertices largest": return Outcome(() => Drawing.DrawProcedural(0, int.MaxValue));
      case "procedural vertices just over": return Outcome(() => Drawing.DrawProcedural(0, (1 << 24) + 1));
      case "procedural instances largest": return Outcome(() => Drawing.DrawProcedural(0, 3, int.MaxValue));
      case "procedural instances just over": return Outcome(() => Drawing.DrawProcedural(0, 3, (1 << 16) + 1));
      case "procedural vertices negative": return Quiet(() => Drawing.DrawProcedural(0, -3));
      // Buffers.
      case "buffer count largest": return Outcome(() => new GpuDataBuffer(int.MaxValue, 4));
      case "buffer count negative": return Outcome(() => new GpuDataBuffer(-1, 4));
      // Texture sizes.
      case "image texture zero": return Outcome(() => new ImageTexture(0, 0));
      case "image texture largest": return Outcome(() => new ImageTexture(int.MaxValue, 4));
      case "image texture negative": return Outcome(() => new ImageTexture(-4, 4));
      case "image texture just over": return Outcome(() => new ImageTexture(10001, 1));
      case "render texture zero": return Outcome(() => new RenderTargetTexture(0, 16));
      case "render texture largest": return Outcome(() => new RenderTargetTexture(int.MaxValue, 16));
      case "render texture just over": return Outcome(() => new RenderTargetTexture(16, 8193));
      case "render texture width set largest": return Quiet(() => new RenderTargetTexture(16, 16).TargetWidth = int.MaxValue);
      case "cube texture zero": return Outcome(() => new CubeImageTexture(0));
      case "cube texture largest": return Outcome(() => new CubeImageTexture(int.MaxValue));
      case "cube texture negative": return Outcome(() => new CubeImageTexture(-1));
      case "volume texture every side largest": return Outcome(() => new VolumeTexture(1024, 1024, 1024));
      case "volume texture just over": return Outcome(() => new VolumeTexture(1024, 1024, 32));
      case "volume texture side largest": return Outcome(() => new VolumeTexture(int.MaxValue, 1, 1));
      case "volume texture at the limit": return Outcome(() => new VolumeTexture(256, 256, 256));
      default: return "no such kind: " + kind;
    }
  }

  // A request refused without an exception reads as quiet.
  static string Quiet(Action request) {
    string outcome = Outcome(request);
    return outcome == "taken" ? "quiet" : outcome;
  }

  public static string RequestOutcome(string kind) {
    string outcome = Request(kind);
    // The script goes on as before.
    var mesh = new MeshAsset();
    mesh.Vertices = new Vector3[] {new Vector3(), new Vector3 {x = 1}, new Vector3 {y = 1}};
    mesh.Triangles = new int[] {0, 1, 2};
    if (mesh.SubMeshCount != 1 || mesh.VertexCount != 3) return outcome + ", then a mesh failed";
    ObjectBase.DestroyNow(mesh);
    return outcome;
  }
}

}  // namespace ScriptTests
