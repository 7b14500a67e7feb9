// The render utility entries through the generated bindings, called by
// tests/script/runtime/RenderUtilitiesBindingRuntimeTests.cpp: the shader
// level limit clamped and read back from the device, the level's sky
// material, the device's vertex lights, a camera's sky drawn at once and
// multi-tap blits. Misuse is
// refused with one error report (the native test counts them) and no
// script exception.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class RenderUtilitiesBindingTests {
  const string FlatSource = @"shader ""Tests/Taps"" {
  params {
    albedo ""Texture"" texture 2d = ""white"";
  }
  alternative {
    pass {
      stage albedo { combine texture; }
    }
  }
}";

  public static string ShaderLevelLimit() {
    var f = new Failures();
    f.Same(ShaderGlobals.LevelLimit, -1, "no limit at first");
    int[][] cases = {new[] {3, 3}, new[] {25, 10}, new[] {-7, -1}, new[] {10, 10}, new[] {-1, -1}, new[] {0, 0}};
    foreach (int[] c in cases) {
      ShaderGlobals.LevelLimit = c[0];
      f.Same(ShaderGlobals.LevelLimit, c[1], "limit set to " + c[0]);
    }
    ShaderGlobals.LevelLimit = -1;
    return f.Text;
  }

  public static string SkyMaterial() {
    var f = new Failures();
    f.Same(LevelEnvironment.SkyMaterial, null, "no sky at first");
    var sky = new MaterialAsset(FlatSource);
    LevelEnvironment.SkyMaterial = sky;
    f.Same(LevelEnvironment.SkyMaterial, sky, "the sky set");
    LevelEnvironment.SkyMaterial = null;
    f.Same(LevelEnvironment.SkyMaterial, null, "null clears it");
    LevelEnvironment.SkyMaterial = sky;
    ObjectBase.DestroyNow(sky);
    f.Same(LevelEnvironment.SkyMaterial, null, "a destroyed sky is none");
    return f.Text;
  }

  public static string VertexLights() {
    var f = new Failures();
    var lamps = new List<LightComponent>();
    for (int i = 0; i < 3; ++i) lamps.Add(LightComponent.AddTo(new EntityObject("Lamp " + i)));
    f.Quiet(() => Drawing.SetupVertexLights(new LightComponent[] {lamps[0], null, lamps[1], lamps[2]}), "three lights and a null");
    f.Quiet(() => Drawing.SetupVertexLights(new LightComponent[0]), "no lights");
    f.Quiet(() => Drawing.SetupVertexLights(null), "a null array");
    foreach (LightComponent lamp in lamps) ObjectBase.DestroyNow(lamp.Entity);
    return f.Text;
  }

  // Nine lights: the device takes eight, the ninth is reported.
  public static string TooManyVertexLights() {
    var f = new Failures();
    var lamps = new LightComponent[9];
    for (int i = 0; i < lamps.Length; ++i) lamps[i] = LightComponent.AddTo(new EntityObject("Lamp " + i));
    f.Quiet(() => Drawing.SetupVertexLights(lamps), "nine lights");
    foreach (LightComponent lamp in lamps) ObjectBase.DestroyNow(lamp.Entity);
    return f.Text;
  }

  // A camera's sky drawn at once: with the level's sky, with depth cleared
  // and without, and with no sky at all (nothing drawn); each quietly.
  public static string CameraSky() {
    var f = new Failures();
    var camera = CameraComponent.AddTo(new EntityObject("Sky eye"));
    f.Quiet(() => Drawing.RenderCameraSky(true, camera), "no sky anywhere");
    var sky = new MaterialAsset(FlatSource);
    LevelEnvironment.SkyMaterial = sky;
    f.Quiet(() => Drawing.RenderCameraSky(true, camera), "the level's sky, depth cleared");
    f.Quiet(() => Drawing.RenderCameraSky(false, camera), "the level's sky over the depth as it is");
    LevelEnvironment.SkyMaterial = null;
    ObjectBase.DestroyNow(sky);
    ObjectBase.DestroyNow(camera.Entity);
    return f.Text;
  }

  // A sky behaviour's material: none at first, set, cleared, and none once
  // the material is destroyed; two behaviours on one entity keep their own.
  public static string SkyBehaviour() {
    var f = new Failures();
    var eye = new EntityObject("Eye with its own sky");
    var own = SkyMaterialBehaviour.AddTo(eye);
    var second = SkyMaterialBehaviour.AddTo(eye);
    f.Same(own.Material, null, "no material at first");
    var sky = new MaterialAsset(FlatSource);
    var other = new MaterialAsset(FlatSource);
    own.Material = sky;
    second.Material = other;
    f.Same(own.Material, sky, "the material set");
    f.Same(second.Material, other, "the second behaviour's own");
    own.Material = null;
    f.Same(own.Material, null, "null clears it");
    second.Material = sky;
    ObjectBase.DestroyNow(sky);
    f.Same(second.Material, null, "a destroyed material is none");
    ObjectBase.DestroyNow(other);
    ObjectBase.DestroyNow(eye);
    return f.Text;
  }

  public static string CameraSkyWithoutCamera() {
    var f = new Failures();
    f.Quiet(() => Drawing.RenderCameraSky(true, null), "no camera");
    return f.Text;
  }

  public static string MultiTapBlits() {
    var f = new Failures();
    var source = new RenderTargetTexture(16, 8, 0, 0);
    var destination = new RenderTargetTexture(16, 8, 0, 0);
    var material = new MaterialAsset(FlatSource);
    Vector2[] four = {new Vector2(-1, 0), new Vector2(1, 0), new Vector2(0, -1), new Vector2(0, 1)};
    f.Quiet(() => Drawing.BlitMultiTap(source, destination, material, four), "four taps");
    f.Quiet(() => Drawing.BlitMultiTap(source, null, material, four), "into the screen");
    ObjectBase.DestroyNow(material);
    ObjectBase.DestroyNow(source);
    ObjectBase.DestroyNow(destination);
    return f.Text;
  }

  public static string MultiTapBlitWithoutMaterial() {
    var f = new Failures();
    var source = new RenderTargetTexture(16, 8, 0, 0);
    f.Quiet(() => Drawing.BlitMultiTap(source, null, null, new[] {new Vector2(0, 0)}), "no material");
    ObjectBase.DestroyNow(source);
    return f.Text;
  }

  // The warm-up runs from a script with shaders loaded; on the null device
  // nothing is compiled, and nothing is reported or raised.
  public static string WarmUpAllShaders() {
    var f = new Failures();
    var material = new MaterialAsset(FlatSource);
    f.Quiet(() => ShaderGlobals.WarmUpAll(), "warm-up");
    f.Quiet(() => ShaderGlobals.WarmUpAll(), "second warm-up");
    ObjectBase.DestroyNow(material);
    return f.Text;
  }

  // Render textures switched off and on from a script: the switch reads
  // back, and switching off makes the screen the target.
  public static string RenderTexturesSwitch() {
    var f = new Failures();
    var target = new RenderTargetTexture(16, 8, 0, 0);
    f.Same(RenderTargetTexture.Enabled, true, "on at first");
    RenderTargetTexture.Enabled = false;
    f.Same(RenderTargetTexture.Enabled, false, "switched off");
    f.Same(RenderTargetTexture.Active == null, true, "the screen is the target");
    f.Same(target.Create(), false, "nothing made while off");
    RenderTargetTexture.Enabled = true;
    f.Same(RenderTargetTexture.Enabled, true, "switched on");
    ObjectBase.DestroyNow(target);
    return f.Text;
  }
}

}  // namespace ScriptTests
