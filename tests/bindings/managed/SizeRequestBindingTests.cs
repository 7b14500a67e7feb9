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
      case "procedural total just over": return Quiet(() => Drawing.DrawProcedural(0, 1 << 24, 5));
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
      case "render texture height set zero": return Quiet(() => new RenderTargetTexture(16, 16).TargetHeight = 0);
      case "render texture volume depth zero": return Quiet(() => new RenderTargetTexture(16, 16).VolumeDepth = 0);
      case "temporary render texture largest": return Quiet(() => RenderTargetTexture.GetTemporary(int.MaxValue, 1));
      case "image texture resize largest": return Quiet(() => new ImageTexture(4, 4).Resize(int.MaxValue, 4));
      case "image texture resize with format negative": return Quiet(() => new ImageTexture(4, 4).Resize(4, -1, 4, false));
      // Render textures as a whole: sides, slices and faces together.
      case "render texture volume every size largest": return Outcome(() => {
        var target = new RenderTargetTexture(8192, 8192);
        target.IsVolume = true;
        target.VolumeDepth = 2048;
      });
      case "render texture volume slices just over": return Outcome(() => {
        var target = new RenderTargetTexture(64, 64);
        target.IsVolume = true;
        target.VolumeDepth = 2049;
      });
      case "render texture volume slices at the limit": {
        var target = new RenderTargetTexture(64, 64);
        target.IsVolume = true;
        string outcome = Outcome(() => target.VolumeDepth = 2048);
        return outcome == "taken" && target.VolumeDepth != 2048 ? "kept " + target.VolumeDepth : outcome;
      }
      case "render texture volume width largest": {
        var target = new RenderTargetTexture(16, 16);
        target.IsVolume = true;
        target.VolumeDepth = 2048;
        string outcome = Outcome(() => target.TargetWidth = 8192);
        return outcome != "taken" && target.TargetWidth != 16 ? outcome + ", yet the width became " + target.TargetWidth
                                                              : outcome;
      }
      case "render texture volume height just over": {
        var target = new RenderTargetTexture(64, 16);
        target.IsVolume = true;
        target.VolumeDepth = 2048;
        return Outcome(() => target.TargetHeight = 513);
      }
      case "render texture largest made a volume": {
        // Slices set while it is flat, then a side that a flat texture may
        // have: only the change of kind brings the slices in.
        var target = new RenderTargetTexture(4096, 4096);
        target.VolumeDepth = 4;
        target.TargetWidth = 8192;
        string outcome = Outcome(() => target.IsVolume = true);
        return target.IsVolume ? outcome + ", and it became a volume" : outcome;
      }
      case "render texture largest made a cube": {
        var target = new RenderTargetTexture(8192, 8192);
        string outcome = Outcome(() => target.IsCube = true);
        return target.IsCube ? outcome + ", and it became a cube" : outcome;
      }
      // Atlases.
      case "atlas size largest": return Outcome(() => new ImageTexture(4, 4).PackTextures(new[] {new ImageTexture(4, 4)}, 0, int.MaxValue, false));
      case "atlas size just over": return Outcome(() => new ImageTexture(4, 4).PackTextures(new[] {new ImageTexture(4, 4)}, 0, 8193, false));
      case "atlas size of 16384": return Outcome(() => new ImageTexture(4, 4).PackTextures(new[] {new ImageTexture(4, 4)}, 0, 16384, false));
      case "atlas size at the limit": return Outcome(() => new ImageTexture(4, 4).PackTextures(new[] {new ImageTexture(4, 4)}, 0, 8192, false));
      // Shader value blocks.
      case "value block floats at the limit": {
        var block = new ShaderValueBlock();
        string outcome = Outcome(() => { for (int i = 0; i < 65536; ++i) block.AddFloat(i & 7, i); });
        return outcome == "taken" && block.Count != 65536 ? "holds " + block.Count : outcome;
      }
      case "value block floats just over": {
        var block = new ShaderValueBlock();
        for (int i = 0; i < 65536; ++i) block.AddFloat(1, i);
        string outcome = Outcome(() => block.AddFloat(1, 0));
        return outcome != "taken" && block.Count != 65536 ? outcome + ", yet the block holds " + block.Count : outcome;
      }
      case "value block matrix just over": {
        var block = new ShaderValueBlock();
        for (int i = 0; i < 65530; ++i) block.AddFloat(1, i);
        string outcome = Outcome(() => block.AddMatrix(2, new Matrix4x4()));
        return outcome != "taken" && block.Count != 65530 ? outcome + ", yet the block holds " + block.Count : outcome;
      }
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
