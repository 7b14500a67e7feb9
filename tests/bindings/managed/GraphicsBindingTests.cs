// The graphics bindings from C# (cameras, lights, renderers and mesh
// holders, detail-level groups, the display window), called by
// tests/script/runtime/GraphicsBindingRuntimeTests.cpp. Each check returns
// "ok" or its failures; misuse is refused without a script exception, and
// the native test counts the error reports.
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class GraphicsBindingTests {
  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }

  // The native test set the screen to 640 x 480 pixels.
  public static string Cameras(RenderTargetTexture target) {
    var f = new Failures(1e-3f);
    var eye = new EntityObject("Eye");
    CameraComponent camera = CameraComponent.AddTo(eye);
    f.Expect(camera != null, "a camera was added");
    if (camera == null) return f.Text;
    f.Near(camera.PixelWidth, 640, "pixel width");
    f.Near(camera.PixelHeight, 480, "pixel height");
    f.Near(camera.Aspect, 640f / 480f, "automatic aspect");

    camera.FieldOfView = 60;
    f.Near(camera.FieldOfView, 60, "field of view");
    // Known values: a camera at the origin looks along +z; the edge of a 60
    // degree view 10 ahead lies at 10 tan 30 = 5.7735 up and 7.698 across.
    f.Near(camera.WorldToViewportPoint(V(0, 0, 10)), V(0.5f, 0.5f, 10), "centre to viewport");
    f.Near(camera.WorldToScreenPoint(V(0, 0, 10)), V(320, 240, 10), "centre to screen");
    f.Near(camera.WorldToViewportPoint(V(7.698f, 5.7735f, 10)), V(1, 1, 10), "corner to viewport");
    f.Near(camera.ViewportToWorldPoint(V(1, 1, 10)), V(7.698f, 5.7735f, 10), "viewport corner to world");
    f.Near(camera.ScreenToWorldPoint(V(320, 240, 10)), V(0, 0, 10), "screen centre to world");
    f.Near(camera.ScreenToViewportPoint(V(160, 120, 3)), V(0.25f, 0.25f, 3), "screen to viewport");
    f.Near(camera.ViewportToScreenPoint(V(0.75f, 0.5f, 3)), V(480, 240, 3), "viewport to screen");
    Ray ray = camera.ScreenPointToRay(new Vector2(320, 240));
    f.Near(ray.direction, V(0, 0, 1), "ray through the centre");
    Ray corner = camera.ViewportPointToRay(new Vector2(1, 1));
    float length = (float)Math.Sqrt(corner.direction.x * corner.direction.x + corner.direction.y * corner.direction.y +
                                    corner.direction.z * corner.direction.z);
    f.Near(length, 1, "a ray's direction has unit length");
    f.Near(corner.direction.y / corner.direction.z, 0.57735f, "the corner ray climbs at the half angle");


    camera.ViewportRect = new Rect {x = 0, y = 0, width = 0.5f, height = 1};
    f.Near(camera.PixelWidth, 320, "half viewport");
    camera.PixelRect = new Rect {x = 0, y = 0, width = 640, height = 240};
    f.Near(camera.ViewportRect.height, 0.5f, "pixel rectangle normalised");

    camera.ClearMode = 2;
    f.Same(camera.ClearMode, 2, "clear mode");
    camera.BackgroundColor = new ColorRGBA {r = 1, g = 0.5f, b = 0.25f, a = 1};
    f.Near(camera.BackgroundColor.g, 0.5f, "background colour");
    camera.CullingMask = 0x5;
    f.Same(camera.CullingMask, 0x5, "culling mask");
    camera.Depth = 3;
    f.Near(camera.Depth, 3, "depth");
    camera.Orthographic = true;
    f.Expect(camera.Orthographic, "orthographic");
    camera.Orthographic = false;
    camera.NearClip = 0.5f;
    camera.FarClip = 200;
    f.Near(camera.NearClip, 0.5f, "near clip");
    f.Near(camera.FarClip, 200, "far clip");

    camera.Aspect = 2;
    f.Expect(!camera.AutomaticAspect, "a set aspect is fixed");
    camera.ResetAspect();
    f.Expect(camera.AutomaticAspect, "reset aspect is automatic");
    f.Near(camera.Aspect, 640f / 240f, "reset aspect follows the pixel rectangle");

    Matrix4x4 custom = camera.ProjectionMatrix;
    custom.m00 = 3;
    camera.ProjectionMatrix = custom;
    camera.FieldOfView = 30;
    f.Near(camera.ProjectionMatrix.m00, 3, "a set projection stays");
    camera.ResetProjectionMatrix();
    f.Expect(camera.ProjectionMatrix.m00 != 3, "a reset projection follows the settings");

    camera.TargetTexture = target;
    f.Expect(ReferenceEquals(camera.TargetTexture, target), "target texture read back");
    camera.TargetTexture = null;
    f.Expect(camera.TargetTexture == null, "target texture cleared");
    f.Same(camera.LayerCullDistances.Length, 32, "32 layer distances");
    ObjectBase.DestroyNow(eye);
    return f.Text;
  }

  static CameraComponent moving;

  public static string MoveCamera() {
    moving = CameraComponent.AddTo(new EntityObject("Moving eye"));
    moving.FindTransform().WorldPosition = V(0, 0, -10);
    return "ok";
  }

  public static string MovedCamera() {
    var f = new Failures(1e-3f);
    f.Near(moving.WorldToViewportPoint(V(0, 0, 0)), V(0.5f, 0.5f, 10), "the origin seen from 10 behind");
    f.Near(moving.ViewportToWorldPoint(V(0.5f, 0.5f, 4)), V(0, 0, -6), "4 ahead of the moved camera");
    return f.Text;
  }

  public static string CameraList(RenderTargetTexture target) {
    var f = new Failures(1e-3f);
    f.Same(CameraComponent.All.Length, 0, "no cameras");
    var onTarget = CameraComponent.AddTo(new EntityObject("Into the texture"));
    onTarget.TargetTexture = target;
    var onScreen = CameraComponent.AddTo(new EntityObject("On the screen"));
    CameraComponent[] all = CameraComponent.All;
    f.Same(all.Length, 2, "two cameras");
    if (all.Length == 2) {
      f.Expect(ReferenceEquals(all[0], onScreen), "the screen camera first");
      f.Expect(ReferenceEquals(all[1], onTarget), "then the render-target camera");
    }
    return f.Text;
  }

  // Each refused once: the native test counts the reports.
  public static string CameraMisuse() {
    var f = new Failures(1e-3f);
    CameraComponent camera = CameraComponent.AddTo(new EntityObject("Misused"));
    camera.FieldOfView = 45;
    camera.ViewportRect = new Rect {x = 0, y = 0, width = 1, height = 1};
    camera.ClearMode = 2;
    camera.Depth = 1;
    f.Quiet(() => camera.FieldOfView = float.NaN, "NaN field of view");
    f.Quiet(() => camera.FieldOfView = 200, "field of view past 180");
    f.Quiet(() => camera.ViewportRect = new Rect {x = 0, y = 0, width = 0, height = 1}, "viewport without width");
    f.Quiet(() => camera.PixelRect = new Rect {x = 0, y = 0, width = 100, height = -5}, "negative pixel height");
    f.Quiet(() => camera.ClearMode = 7, "unknown clear mode");
    f.Quiet(() => camera.Depth = float.NaN, "NaN depth");
    f.Quiet(() => camera.NearClip = -1, "negative near clip");
    f.Quiet(() => camera.LayerCullDistances = new float[3], "three layer distances");
    f.Quiet(() => camera.CopyFrom(null), "copy from nothing");
    f.Near(camera.FieldOfView, 45, "field of view kept");
    f.Near(camera.ViewportRect.width, 1, "viewport kept");
    f.Same(camera.ClearMode, 2, "clear mode kept");
    f.Near(camera.Depth, 1, "depth kept");
    return f.Text;
  }

  public static string Lights() {
    var f = new Failures(1e-3f);
    var lamp = new EntityObject("Lamp");
    LightComponent light = LightComponent.AddTo(lamp);
    f.Expect(light != null, "a light was added");
    if (light == null) return f.Text;
    light.Kind = 0;
    f.Same(light.Kind, 0, "spot");
    light.Color = new ColorRGBA {r = 1, g = 0.5f, b = 0.25f, a = 1};
    f.Near(light.Color.b, 0.25f, "colour");
    light.Range = 25;
    f.Near(light.Range, 25, "range");
    light.Range = -3;
    f.Near(light.Range, 0, "a negative range is stored as 0");
    light.SpotAngle = 45;
    f.Near(light.SpotAngle, 45, "spot angle");
    light.Intensity = 2;
    f.Near(light.Intensity, 2, "intensity");
    light.ShadowKind = 2;
    f.Same(light.ShadowKind, 2, "soft shadows");
    light.ShadowStrength = 0.5f;
    f.Near(light.ShadowStrength, 0.5f, "shadow strength");
    light.CullingMask = 0x3;
    f.Same(light.CullingMask, 0x3, "culling mask");
    // Layer 33 tests bit 1, as layer 1 does.
    f.Expect(Array.IndexOf(LightComponent.OfKindOnLayer(0, 33), light) >= 0, "found on layer 33");
    f.Expect(Array.IndexOf(LightComponent.OfKindOnLayer(0, 2), light) < 0, "not on layer 2");
    f.Expect(Array.IndexOf(LightComponent.OfKindOnLayer(1, 1), light) < 0, "not of another kind");
    ObjectBase.DestroyNow(lamp);
    return f.Text;
  }

  public static string LightMisuse() {
    var f = new Failures(1e-3f);
    LightComponent light = LightComponent.AddTo(new EntityObject("Misused lamp"));
    light.Kind = 2;
    light.Range = 12;
    light.SpotAngle = 30;
    f.Quiet(() => light.Range = float.NaN, "NaN range");
    f.Quiet(() => light.SpotAngle = float.NaN, "NaN angle");
    f.Quiet(() => light.Kind = 5, "unknown kind");
    f.Quiet(() => light.ShadowKind = -1, "unknown shadow kind");
    f.Near(light.Range, 12, "range kept");
    f.Near(light.SpotAngle, 30, "angle kept");
    f.Same(light.Kind, 2, "kind kept");
    return f.Text;
  }

  // A shadow setting given a value that is no number is refused: the light
  // keeps the value it had and reads it back.
  public static string ShadowSettingRefused(string setting, float value) {
    var f = new Failures(1e-3f);
    var lamp = new EntityObject("Shadowed lamp");
    LightComponent light = LightComponent.AddTo(lamp);
    light.ShadowKind = 2;
    Func<float> read;
    Action<float> write;
    if (!ShadowSetting(light, setting, out read, out write)) return "no setting " + setting;
    // A value inside every setting's range (the softness starts at 1).
    float taken = setting == "ShadowSoftness" ? 2.5f : 0.25f;
    write(taken);
    f.Near(read(), taken, setting + " takes a number");
    f.Quiet(() => write(value), setting + " = " + value);
    f.Near(read(), taken, setting + " kept");
    ObjectBase.DestroyNow(lamp);
    return f.Text;
  }

  // A shadow setting given a number outside its range: what the light
  // reads back.
  public static string ShadowSettingAfter(string setting, float value) {
    var lamp = new EntityObject("Shadowed lamp");
    LightComponent light = LightComponent.AddTo(lamp);
    Func<float> read;
    Action<float> write;
    if (!ShadowSetting(light, setting, out read, out write)) return "no setting " + setting;
    write(value);
    string text = read().ToString("R", CultureInfo.InvariantCulture);
    ObjectBase.DestroyNow(lamp);
    return text;
  }

  static bool ShadowSetting(LightComponent light, string setting, out Func<float> read, out Action<float> write) {
    switch (setting) {
      case "ShadowStrength": read = () => light.ShadowStrength; write = v => light.ShadowStrength = v; return true;
      case "ShadowBias": read = () => light.ShadowBias; write = v => light.ShadowBias = v; return true;
      case "ShadowSoftness": read = () => light.ShadowSoftness; write = v => light.ShadowSoftness = v; return true;
      case "ShadowSoftnessFade": read = () => light.ShadowSoftnessFade; write = v => light.ShadowSoftnessFade = v; return true;
      default: read = null; write = null; return false;
    }
  }

  public static string Renderers(MaterialAsset first, MaterialAsset second) {
    var f = new Failures(1e-3f);
    var box = new EntityObject("Box");
    RendererBase renderer = MeshRendererComponent.AddTo(box);
    f.Expect(renderer != null, "a renderer was added");
    if (renderer == null) return f.Text;
    f.Same(renderer.MaterialCount, 0, "no materials");
    f.Expect(renderer.SharedMaterial == null, "no shared material");
    renderer.SharedMaterial = first;
    f.Same(renderer.MaterialCount, 1, "one slot");
    f.Expect(ReferenceEquals(renderer.SharedMaterial, first), "first material");
    renderer.SetSharedMaterials(new MaterialAsset[] {first, second, null});
    f.Same(renderer.MaterialCount, 3, "three slots");
    MaterialAsset[] shared = renderer.SharedMaterials;
    f.Expect(shared.Length == 3 && ReferenceEquals(shared[1], second) && shared[2] == null, "shared materials");
    renderer.SharedMaterial = second;
    f.Same(renderer.MaterialCount, 3, "setting the first keeps the count");
    f.Expect(ReferenceEquals(renderer.SharedMaterialAt(0), second), "slot 0 replaced");
    renderer.SetSharedMaterialAt(2, first);
    f.Expect(ReferenceEquals(renderer.SharedMaterialAt(2), first), "slot 2 set");
    f.Same(renderer.Materials.Length, 3, "a material per slot");
    renderer.SetSubMeshIndex(4, 0);
    f.Same(renderer.MaterialCount, 5, "a sub-mesh index past the slots grows them");

    renderer.Enabled = false;
    f.Expect(!renderer.Enabled, "disabled");
    renderer.Enabled = true;
    renderer.CastShadows = false;
    f.Expect(!renderer.CastShadows, "casts no shadows");
    renderer.LightmapIndex = -1;
    f.Same(renderer.LightmapIndex, -1, "no lightmap");
    renderer.LightmapIndex = 3;
    f.Same(renderer.LightmapIndex, 3, "lightmap 3");
    renderer.LayerIndex = 7;
    f.Same(renderer.LayerIndex, 7, "layer");
    f.Same(box.LayerIndex, 7, "the entity's layer");
    f.Expect(!renderer.IsVisible, "not drawn yet, so not visible");

    MeshHolderComponent holder = MeshHolderComponent.AddTo(box);
    f.Expect(holder != null && holder.SharedMesh == null, "a holder without a mesh");
    ObjectBase.DestroyNow(box);
    return f.Text;
  }

  public static string RendererMisuse(MaterialAsset first) {
    var f = new Failures(1e-3f);
    RendererBase renderer = MeshRendererComponent.AddTo(new EntityObject("Misused box"));
    renderer.SetSharedMaterials(new MaterialAsset[] {first, first});
    renderer.LayerIndex = 4;
    MaterialAsset found = first;
    f.Quiet(() => found = renderer.SharedMaterialAt(2), "material index past the end");
    f.Expect(found == null, "nothing found past the end");
    f.Quiet(() => renderer.SharedMaterialAt(-1), "negative material index");
    f.Quiet(() => renderer.SetSharedMaterialAt(5, first), "setting past the end");
    f.Quiet(() => renderer.SetSubMeshIndex(-1, 0), "negative material slot");
    f.Quiet(() => renderer.SetSubMeshIndex(1 << 20, 0), "a material slot too far");
    f.Quiet(() => renderer.SetSharedMaterials(null), "null material array");
    f.Quiet(() => renderer.LayerIndex = 32, "layer 32");
    f.Quiet(() => renderer.LayerIndex = -1, "layer -1");
    f.Quiet(() => renderer.LightmapIndex = 300, "lightmap 300");
    f.Same(renderer.MaterialCount, 2, "materials kept");
    f.Same(renderer.LayerIndex, 4, "layer kept");
    return f.Text;
  }

  public static string DetailLevels() {
    var f = new Failures(1e-3f);
    var tree = new EntityObject("Tree");
    DetailLevelGroup group = DetailLevelGroup.AddTo(tree);
    f.Expect(group != null, "a group was added");
    if (group == null) return f.Text;
    RendererBase near = MeshRendererComponent.AddTo(new EntityObject("Near"));
    RendererBase far = MeshRendererComponent.AddTo(new EntityObject("Far"));
    group.SetLevels(new DetailLevelSpec[] {
        new DetailLevelSpec(1.5f, new RendererBase[] {near}),
        new DetailLevelSpec(0.4f, new RendererBase[] {far, null}),
        new DetailLevelSpec(0.1f, null),
    });
    f.Same(group.LevelCount, 3, "three levels");
    f.Near(group.LevelHeight(0), 1, "a height above 1 is stored as 1");
    f.Near(group.LevelHeight(1), 0.4f, "second height");
    RendererBase[] second = group.LevelRenderers(1);
    f.Expect(second.Length == 2 && ReferenceEquals(second[0], far) && second[1] == null, "second level's renderers");
    f.Same(group.LevelRenderers(2).Length, 0, "a level without renderers");
    group.ForceLevel(1);
    group.ForceLevel(-1);
    group.Size = 4;
    f.Near(group.Size, 4, "size");
    var nine = new DetailLevelSpec[9];
    for (int index = 0; index < 9; ++index) nine[index] = new DetailLevelSpec(0.9f - index * 0.1f, null);
    group.SetLevels(nine);
    f.Same(group.LevelCount, 8, "nine levels are cut to eight");
    return f.Text;
  }

  public static string DetailLevelMisuse() {
    var f = new Failures(1e-3f);
    DetailLevelGroup group = DetailLevelGroup.AddTo(new EntityObject("Misused tree"));
    group.SetLevels(new DetailLevelSpec[] {new DetailLevelSpec(0.5f, null), new DetailLevelSpec(0.2f, null)});
    f.Quiet(() => group.SetLevels(new DetailLevelSpec[] {new DetailLevelSpec(0.5f, null), new DetailLevelSpec(0.5f, null)}),
            "equal heights");
    f.Quiet(() => group.SetLevels(new DetailLevelSpec[] {new DetailLevelSpec(float.NaN, null)}), "NaN height");
    f.Quiet(() => group.ForceLevel(5), "forcing a level past the list");
    float height = 7;
    f.Quiet(() => height = group.LevelHeight(2), "height past the list");
    f.Near(height, 0, "nothing past the list");
    f.Same(group.LevelCount, 2, "levels kept");
    f.Near(group.LevelHeight(1), 0.2f, "heights kept");
    return f.Text;
  }

  public static string Display() {
    var f = new Failures(1e-3f);
    DisplayWindow.RequestResolution(800, 600, false);
    f.Same(DisplayWindow.RequestedWidth, 800, "requested width");
    f.Same(DisplayWindow.RequestedHeight, 600, "requested height");
    f.Quiet(() => DisplayWindow.RequestResolution(0, 600, false), "no width");
    f.Quiet(() => DisplayWindow.RequestResolution(800, -2, true), "negative height");
    f.Same(DisplayWindow.RequestedWidth, 800, "request kept");
    return f.Text;
  }

  // The level's fog and ambient light, read back and as the fog hides a
  // point.
  public static string Environment() {
    var f = new Failures(1e-3f);
    f.Expect(!LevelEnvironment.FogEnabled, "fog starts off");
    LevelEnvironment.FogMode = 1;
    LevelEnvironment.FogStart = 5;
    LevelEnvironment.FogEnd = 50;
    LevelEnvironment.FogDensity = 0.1f;
    LevelEnvironment.FogColor = new ColorRGBA {r = 0.75f, g = 0.5f, b = 0.25f, a = 1};
    f.Near(LevelEnvironment.FogAmountAt(10), 0, "no fog while it is off");
    LevelEnvironment.FogEnabled = true;
    f.Expect(LevelEnvironment.FogEnabled, "fog on");
    f.Same(LevelEnvironment.FogMode, 1, "fog mode");
    f.Near(LevelEnvironment.FogStart, 5, "fog start");
    f.Near(LevelEnvironment.FogEnd, 50, "fog end");
    f.Near(LevelEnvironment.FogColor.g, 0.5f, "fog colour");
    f.Near(LevelEnvironment.FogAmountAt(10), 1 - (float)Math.Exp(-1), "fog 10 away at density 0.1");
    // The passes read the fog distances from the shared properties.
    f.Near(ShaderGlobals.GetFloat("orr_FogEnd"), 50, "fog end handed to the passes");
    LevelEnvironment.AmbientLight = new ColorRGBA {r = 0.1f, g = 0.3f, b = 0.5f, a = 1};
    f.Near(LevelEnvironment.AmbientLight.b, 0.5f, "ambient light");
    LevelEnvironment.HaloStrength = 0.25f;
    LevelEnvironment.FlareStrength = 2;
    f.Near(LevelEnvironment.HaloStrength, 0.25f, "halo strength");
    f.Near(LevelEnvironment.FlareStrength, 2, "flare strength");
    LevelEnvironment.FogEnabled = false;
    f.Near(ShaderGlobals.GetFloat("orr_FogDensity"), 0, "no density while fog is off");
    return f.Text;
  }

  // A material whose second pass runs only where the quality level allows
  // optional passes.
  static MaterialAsset qualityMaterial;

  public static string SelectPassWithoutOptionalPasses() {
    var f = new Failures(1e-3f);
    qualityMaterial = new MaterialAsset("shader \"Tests/QualityPasses\" { alternative { pass { } " +
                                        "pass { meta { needs_quality = \"optional_passes\"; } } } }");
    QualityLevels.OptionalPasses = false;
    f.Expect(!QualityLevels.OptionalPasses, "optional passes off");
    f.Same(qualityMaterial.PassCount, 2, "two passes");
    f.Expect(qualityMaterial.SelectPass(0), "a pass without a requirement is selected");
    return f.Text;
  }

  public static string RefuseOptionalPass() {
    var f = new Failures(1e-3f);
    f.Expect(!qualityMaterial.SelectPass(1), "the optional pass is refused while the level does not allow it");
    return f.Text;
  }

  public static string SelectOptionalPass() {
    var f = new Failures(1e-3f);
    QualityLevels.OptionalPasses = true;
    f.Expect(qualityMaterial.SelectPass(1), "the optional pass is selected once the level allows it");
    return f.Text;
  }

  // The quality level's values, each kept in its range.
  public static string QualityValues() {
    var f = new Failures(1e-3f);
    QualityLevels.ShadowCascadeCount = 3;
    f.Same(QualityLevels.ShadowCascadeCount, 2, "3 cascades give 2");
    QualityLevels.ShadowCascadeCount = 0;
    f.Same(QualityLevels.ShadowCascadeCount, 1, "0 cascades give 1");
    QualityLevels.ShadowCascadeCount = 9;
    f.Same(QualityLevels.ShadowCascadeCount, 4, "9 cascades give 4");
    QualityLevels.ShadowProjectionMode = -5;
    f.Same(QualityLevels.ShadowProjectionMode, 0, "a negative switch gives 0");
    QualityLevels.ShadowProjectionMode = 7;
    f.Same(QualityLevels.ShadowProjectionMode, 1, "a switch above 1 gives 1");
    QualityLevels.ShadowReach = -3;
    f.Near(QualityLevels.ShadowReach, 0, "a negative reach gives 0");
    QualityLevels.ShadowReach = 80;
    f.Near(QualityLevels.ShadowReach, 80, "shadow reach");
    QualityLevels.OptionalPasses = true;
    f.Expect(QualityLevels.OptionalPasses, "optional passes on");
    QualityLevels.BoneInfluences = 3;
    f.Same(QualityLevels.BoneInfluences, 2, "3 bone influences give 2");
    QualityLevels.DetailBias = 1.5f;
    f.Near(QualityLevels.DetailBias, 1.5f, "detail bias");
    QualityLevels.DetailLevelFloor = 2;
    f.Same(QualityLevels.DetailLevelFloor, 2, "detail level floor");
    QualityLevels.ParticleBudget = 64;
    f.Same(QualityLevels.ParticleBudget, 64, "particle budget");
    QualityLevels.MultisampleCount = 3;
    f.Same(QualityLevels.MultisampleCount, 2, "3 samples give 2");
    QualityLevels.VerticalSyncInterval = 1;
    f.Same(QualityLevels.VerticalSyncInterval, 1, "vertical sync");
    QualityLevels.TextureMipSkip = 1;
    f.Same(QualityLevels.TextureMipSkip, 1, "level mip skip");
    f.Same(QualityLevels.ConfiguredColorSpace, 0, "gamma colour space configured");
    f.Same(QualityLevels.ActiveColorSpace, 0, "gamma colour space in effect");
    return f.Text;
  }

  // One integer value of the quality level set and read back, as text.
  public static string QualityIntegerRoundTrip(string name, int value) {
    switch (name) {
      case "ParticleBudget": QualityLevels.ParticleBudget = value; return QualityLevels.ParticleBudget.ToString();
      case "DetailLevelFloor": QualityLevels.DetailLevelFloor = value; return QualityLevels.DetailLevelFloor.ToString();
      case "TextureMipSkip": QualityLevels.TextureMipSkip = value; return QualityLevels.TextureMipSkip.ToString();
      case "ShadowCascadeCount":
        QualityLevels.ShadowCascadeCount = value;
        return QualityLevels.ShadowCascadeCount.ToString();
      case "MultisampleCount": QualityLevels.MultisampleCount = value; return QualityLevels.MultisampleCount.ToString();
      default: return "no value " + name;
    }
  }

  // Texture settings, shared shader properties, the cursor and the display's
  // further values.
  public static string GlobalSettings(TextureBase texture) {
    var f = new Failures(1e-3f);
    TextureQuality.AnisotropyMode = 2;
    f.Same(TextureQuality.AnisotropyMode, 2, "forced anisotropy");
    TextureQuality.AnisotropyMode = 1;
    TextureQuality.SetAnisotropicLimits(-1, -1);
    TextureQuality.MipSkip = 2;
    f.Same(TextureQuality.MipSkip, 2, "mip skip");
    TextureQuality.MipSkip = 0;

    ShaderGlobals.DetailLimit = 300;
    f.Same(ShaderGlobals.DetailLimit, 300, "shader detail limit");
    f.Same(ShaderGlobals.PropertyId("_Tint"), ShaderGlobals.PropertyId("_Tint"), "one id per name");
    f.Expect(ShaderGlobals.PropertyId("_Tint") != ShaderGlobals.PropertyId("_Shade"), "names have their own ids");
    ShaderGlobals.SetFloat("_Wind", 0.75f);
    f.Near(ShaderGlobals.GetFloat("_Wind"), 0.75f, "global float");
    ShaderGlobals.SetVector("_Sway", new Vector4 {x = 1, y = 2, z = 3, w = 4});
    f.Near(ShaderGlobals.GetVector("_Sway").w, 4, "global vector");
    ShaderGlobals.SetColor("_Tint", new ColorRGBA {r = 0.25f, g = 0.5f, b = 1, a = 0.5f});
    f.Near(ShaderGlobals.GetVector("_Tint").y, 0.5f, "global colour");
    ShaderGlobals.SetTexture("_Noise", texture);
    ShaderGlobals.SetTextureReference("_Detail", "_Noise");

    MouseCursor.SetImage(null, new Vector2(0, 0), 0);
    MouseCursor.Visible = false;
    MouseCursor.Visible = true;

    DisplayWindow.SetOrientationFlag(4, true);
    f.Expect(DisplayWindow.OrientationFlag(4), "flag 4 set");
    f.Expect(!DisplayWindow.OrientationFlag(2), "flag 2 untouched");
    DisplayWindow.SetOrientationFlag(4, false);
    f.Expect(!DisplayWindow.OrientationFlag(4), "flag 4 cleared");
    DisplayWindow.OrientationSetting = 3;
    f.Same(DisplayWindow.OrientationSetting, 3, "orientation setting");
    return f.Text;
  }

  // Values the settings cannot use: one report each, nothing changed.
  public static string SettingsMisuse() {
    var f = new Failures(1e-3f);
    LevelEnvironment.FogMode = 2;
    f.Quiet(() => LevelEnvironment.FogMode = 7, "fog mode 7");
    f.Same(LevelEnvironment.FogMode, 2, "fog mode kept");
    LevelEnvironment.FogDensity = 0.5f;
    f.Quiet(() => LevelEnvironment.FogDensity = float.NaN, "NaN density");
    f.Quiet(() => LevelEnvironment.FogDensity = 2, "density 2");
    f.Near(LevelEnvironment.FogDensity, 0.5f, "density kept");
    f.Quiet(() => LevelEnvironment.AmbientLight = new ColorRGBA {r = float.NaN, g = 0, b = 0, a = 1}, "NaN ambient");
    f.Quiet(() => TextureQuality.AnisotropyMode = 5, "anisotropy 5");
    f.Quiet(() => TextureQuality.SetAnisotropicLimits(0, 16), "anisotropic level 0");
    f.Quiet(() => TextureQuality.MipSkip = -1, "mip skip -1");
    f.Quiet(() => QualityLevels.ShadowReach = float.NaN, "NaN shadow reach");
    f.Quiet(() => DisplayWindow.SetOrientationFlag(3, true), "flag bit 3");
    f.Quiet(() => MouseCursor.SetImage(null, new Vector2(0, 0), 4), "cursor mode 4");
    f.Quiet(() => ShaderGlobals.SetTextureReference("", "_Noise"), "a reference without a name");
    return f.Text;
  }
  // The main camera is the first enabled camera on an entity with the main
  // camera's tag, whatever the cameras' depths.
  public static string MainCamera(string mainTag) {
    var f = new Failures(1e-3f);
    f.Expect(CameraComponent.Main == null, "no main camera without a tagged entity");
    var side = CameraComponent.AddTo(new EntityObject("Side view"));
    side.Depth = -5;
    f.Expect(CameraComponent.Main == null, "an untagged camera is not the main one");
    var firstEntity = new EntityObject("First eye");
    var first = CameraComponent.AddTo(firstEntity);
    firstEntity.TagName = mainTag;
    var secondEntity = new EntityObject("Second eye");
    var second = CameraComponent.AddTo(secondEntity);
    secondEntity.TagName = mainTag;
    f.Expect(ReferenceEquals(CameraComponent.Main, first), "the first tagged camera");
    first.IsEnabled = false;
    f.Expect(ReferenceEquals(CameraComponent.Main, second), "a disabled camera is passed over");
    ObjectBase.DestroyNow(side.Entity);
    ObjectBase.DestroyNow(firstEntity);
    ObjectBase.DestroyNow(secondEntity);
    f.Expect(CameraComponent.Main == null, "no main camera once they are gone");
    return f.Text;
  }

  // Cube renders need a cube target: anything else is one report and false.
  public static string CubeRenderMisuse(RenderTargetTexture flat) {
    var f = new Failures(1e-3f);
    var eye = CameraComponent.AddTo(new EntityObject("Cube eye"));
    bool rendered = true;
    f.Quiet(() => rendered = eye.RenderToCubeTarget(null), "no target");
    f.Expect(!rendered, "nothing rendered without a target");
    rendered = true;
    f.Quiet(() => rendered = eye.RenderToCubeTarget(flat, 63), "a flat target");
    f.Expect(!rendered, "nothing rendered into a flat target");
    f.Near(eye.FieldOfView, 60, "the field of view is the camera's own");
    f.Expect(eye.TargetTexture == null, "the camera keeps its own target");
    ObjectBase.DestroyNow(eye.Entity);
    return f.Text;
  }

  // A renderer's world-to-local matrix, probe anchor, static-batch root and
  // batch; a light's flare and its two former entries.
  public static string RendererAndLightExtras() {
    var f = new Failures(1e-3f);
    var holder = new EntityObject("Moved");
    holder.FindTransform().WorldPosition = V(3, 0, 0);
    RendererBase renderer = MeshRendererComponent.AddTo(holder);
    Matrix4x4 toLocal = renderer.WorldToLocalMatrix;
    f.Near(toLocal.m03, -3, "world-to-local undoes the move");
    f.Near(renderer.LocalToWorldMatrix.m03, 3, "local-to-world is the move");
    var anchor = new EntityObject("Anchor");
    renderer.LightProbeAnchor = anchor.FindTransform();
    f.Expect(ReferenceEquals(renderer.LightProbeAnchor, anchor.FindTransform()), "probe anchor");
    renderer.LightProbeAnchor = null;
    f.Expect(renderer.LightProbeAnchor == null, "probe anchor cleared");
    renderer.StaticBatchRoot = anchor.FindTransform();
    f.Expect(ReferenceEquals(renderer.StaticBatchRoot, anchor.FindTransform()), "static-batch root");
    f.Same(renderer.StaticBatchIndex, 0, "not in a static batch");
    f.Expect(!renderer.IsStaticallyBatched, "not statically batched");

    LightComponent light = LightComponent.AddTo(new EntityObject("Lamp"));
    light.Flare = anchor;
    f.Expect(light.Flare == null, "only a flare asset is a flare");
    f.Quiet(() => light.AttenuationOff = true, "former attenuation entry");
    f.Quiet(() => light.ShadowNearOffset = 0.5f, "former shadow offset entry");
    ObjectBase.DestroyNow(holder);
    ObjectBase.DestroyNow(anchor);
    ObjectBase.DestroyNow(light.Entity);
    return f.Text;
  }
}

}  // namespace ScriptTests
