// Engine calls made from a script's own thread, called by
// tests/script/runtime/OffMainThreadBindingRuntimeTests.cpp. Objects are made
// on the main thread; a thread of the script's own then calls a sample of
// each module's members, each of which must raise the engine's exception;
// afterwards the main thread goes on using the same objects. Math and the
// values a script object owns stay usable from any thread.
using System;
using System.Collections.Generic;
using System.Threading;
using Orrery;

namespace ScriptTests {

public static class OffMainThreadBindingTests {
  static ColorRGBA Red() { return new ColorRGBA {r = 1, g = 0, b = 0, a = 1}; }

  // The objects the sampled members work on, made on the main thread.
  sealed class Scene {
    public EntityObject entity;
    public EntityObject other;
    public TransformComponent transform;
    public MeshAsset mesh;
    public ImageTexture texture;
    public RenderTargetTexture target;
    public MaterialAsset material;
    public LightComponent light;
    public CameraComponent camera;
    public MeshRendererComponent renderer;
    public KeyframeClipAsset clip;

    public Scene(MaterialAsset material) {
      entity = new EntityObject("Threaded calls");
      other = new EntityObject("Threaded calls, second");
      transform = entity.FindTransform();
      mesh = new MeshAsset();
      mesh.Vertices = new Vector3[] {new Vector3(), new Vector3 {x = 1}, new Vector3 {y = 1}};
      texture = new ImageTexture(4, 2);
      target = new RenderTargetTexture(16, 8);
      this.material = material;
      light = LightComponent.AddTo(entity);
      camera = CameraComponent.AddTo(other);
      renderer = MeshRendererComponent.AddTo(entity);
      clip = new KeyframeClipAsset();
    }

    public void Destroy() {
      ObjectBase.DestroyNow(entity);
      ObjectBase.DestroyNow(other);
      ObjectBase.DestroyNow(mesh);
      ObjectBase.DestroyNow(texture);
      ObjectBase.DestroyNow(target);
      ObjectBase.DestroyNow(clip);
    }
  }

  // A sample of each module's members, by module.
  static Dictionary<string, List<KeyValuePair<string, Action>>> Samples(Scene s) {
    var samples = new Dictionary<string, List<KeyValuePair<string, Action>>>();
    Action<string, string, Action> add = (module, what, call) => {
      if (!samples.ContainsKey(module)) samples[module] = new List<KeyValuePair<string, Action>>();
      samples[module].Add(new KeyValuePair<string, Action>(what, call));
    };
    add("Objects", "making an entity", () => new EntityObject("made off the main thread"));
    add("Objects", "naming an object", () => s.entity.ObjectName = "renamed");
    add("Objects", "finding a transform", () => s.entity.FindTransform());
    add("Objects", "comparing objects", () => Keep(s.entity == s.other));
    add("Objects", "destroying an object", () => ObjectBase.DestroyNow(s.other));
    add("Transforms", "moving", () => s.transform.WorldPosition = new Vector3 {x = 3});
    add("Transforms", "reading the place", () => Keep(s.transform.PositionInParent));
    add("Meshes", "making a mesh", () => new MeshAsset());
    add("Meshes", "setting vertices", () => s.mesh.Vertices = new Vector3[4]);
    add("Meshes", "setting the sub-mesh count", () => s.mesh.SubMeshCount = 2);
    add("Meshes", "clearing", () => s.mesh.Clear());
    add("Textures", "making a texture", () => new ImageTexture(4, 4));
    add("Textures", "setting a pixel", () => s.texture.SetPixel(0, 0, Red()));
    add("Textures", "applying pixels", () => s.texture.Apply());
    add("Textures", "making a render texture", () => new RenderTargetTexture(16, 16));
    add("Textures", "drawing into a render texture", () => RenderTargetTexture.Active = s.target);
    add("Materials", "copying a material", () => new MaterialAsset(s.material));
    add("Materials", "setting a colour", () => s.material.SetColor("_Color", Red()));
    add("Lights", "adding a light", () => LightComponent.AddTo(s.other));
    add("Lights", "setting the intensity", () => s.light.Intensity = 3);
    add("Lights", "reading the colour", () => Keep(s.light.Color));
    add("Cameras", "rendering", () => s.camera.Render());
    add("Cameras", "setting the field of view", () => s.camera.FieldOfView = 50);
    add("Graphics", "setting a renderer's material", () => s.renderer.SharedMaterial = s.material);
    add("Graphics", "switching a renderer off", () => s.renderer.Enabled = false);
    add("Drawing", "starting immediate drawing", () => DeviceDrawing.Begin(4));
    add("Drawing", "adding a vertex", () => DeviceDrawing.Vertex(0, 0, 0));
    add("RigidBodies", "adding a body", () => RigidBodyComponent.AddTo(s.entity));
    add("PhysicsWorld", "casting a ray", () => PhysicsWorld.Raycast(new Vector3(), new Vector3 {z = 1}));
    add("RenderEnvironment", "switching fog", () => LevelEnvironment.FogEnabled = true);
    add("RenderEnvironment", "setting a quality value", () => QualityLevels.ParticleBudget = 3);
    add("Animation", "making a clip", () => new KeyframeClipAsset());
    add("Animation", "reading a clip", () => Keep(s.clip.RangeStart));
    add("Application", "reading the level", () => Keep(Player.CurrentLevelIndex));
    add("Application", "setting the frame-rate goal", () => Player.FrameRateGoal = 30);
    add("Input", "reading a key", () => UserInput.IsKeyHeld(32));
    add("Resources", "finding a layer", () => LayerNames.IndexOf("Default"));
    add("Preferences", "storing a number", () => SavedPreferences.StoreInt("threaded", 1));
    add("Web", "asking the download cache", () => DownloadCache.IsVersionCached("file:///nothing", 1));
    add("Colliders", "adding a box collider", () => BoxColliderComponent.AddTo(s.entity));
    add("Colliders", "making a surface material", () => new SurfaceMaterial());
    add("Bundles", "opening a bundle", () => BundleAsset.OpenFile("no-such-bundle"));
    add("DetailLevels", "adding a detail-level group", () => DetailLevelGroup.AddTo(s.entity));
    add("DisplayModes", "reading the focus", () => Keep(DisplayWindow.HasFocus));
    add("GeometryRenderers", "adding a skinned renderer", () => SkinnedRendererComponent.AddTo(s.entity));
    add("GpuDataBuffers", "making a buffer", () => new GpuDataBuffer(4, 4));
    add("LightmapSettings", "setting the lightmaps mode", () => LevelLightmaps.Mode = 0);
    add("RandomWriteTargets", "reading the write-target count", () => Keep(Drawing.RandomWriteTargetCount));
    add("TargetSurfaces", "reading the active surface", () => Keep(Drawing.ActiveColorSurface));
    add("TextureDrawing", "drawing a texture", () => Drawing.DrawTexture(new Rect {width = 4, height = 4}, s.texture));
    add("TextureAtlases", "packing textures", () => s.texture.PackTextures(new ImageTexture[0], 0, 64, false));
    add("StoredRecords", "reading a style's background", () => new GuiStyle().GetBackground(GuiLook.Idle));
    add("RenderUtilities", "switching render textures", () => RenderTargetTexture.Enabled = true);
    return samples;
  }

  // Keeps a value read by a sampled call (the call is what is tested).
  static void Keep(object value) { GC.KeepAlive(value); }

  static readonly string[] kModules = {
    "Objects", "Transforms", "Meshes", "Textures", "Materials", "Lights", "Cameras", "Graphics", "Drawing",
    "RigidBodies", "PhysicsWorld", "RenderEnvironment", "Animation", "Application", "Input", "Resources",
    "Preferences", "Web", "Colliders", "Bundles", "DetailLevels", "DisplayModes", "GeometryRenderers",
    "GpuDataBuffers", "LightmapSettings", "RandomWriteTargets", "TargetSurfaces", "TextureDrawing", "TextureAtlases",
    "StoredRecords", "RenderUtilities"};

  public static string Modules() { return string.Join(",", kModules); }

  // The number of sampled calls of the module (each refused with one report).
  public static string SampleCount(string module, MaterialAsset material) {
    var scene = new Scene(material);
    List<KeyValuePair<string, Action>> calls;
    string count = Samples(scene).TryGetValue(module, out calls) ? calls.Count.ToString() : "no module " + module;
    scene.Destroy();
    return count;
  }

  public static string RefusedOffTheMainThread(string module, MaterialAsset material) {
    var f = new Failures();
    var scene = new Scene(material);
    List<KeyValuePair<string, Action>> calls;
    if (!Samples(scene).TryGetValue(module, out calls)) return "no module " + module;
    var outcomes = new List<string>();
    var thread = new Thread(() => {
      try {
      foreach (var call in calls) {
        try {
          call.Value();
          outcomes.Add(call.Key + " raised nothing");
        } catch (EngineException error) {
          if (error.Message.IndexOf("can only be called from the main thread", StringComparison.Ordinal) < 0)
            outcomes.Add(call.Key + " raised the engine's exception with: " + error.Message);
        } catch (Exception error) {
          outcomes.Add(call.Key + " raised " + error.GetType().Name + ": " + error.Message);
        }
      }
      } finally {
        ThreadHandoff.Leave();
      }
    });
    thread.Start();
    thread.Join();
    ThreadHandoff.Joined();
    FreeUnreachedRecords();
    foreach (string outcome in outcomes) f.Expect(false, outcome);

    // The main thread goes on with the same objects, none of them changed.
    f.Same(scene.entity.ObjectName, "Threaded calls", "the entity's name");
    f.Expect(scene.other.ObjectName == "Threaded calls, second", "the second entity lives");
    f.Same(scene.mesh.Vertices.Length, 3, "the mesh's vertices");
    f.Same(scene.mesh.SubMeshCount, 1, "the mesh's sub-meshes");
    f.Near(scene.light.Intensity, 1, "the light's intensity");
    f.Expect(scene.renderer.Enabled, "the renderer is on");
    f.Expect(RenderTargetTexture.Active == null, "the screen is drawn into");
    scene.light.Intensity = 2;
    f.Near(scene.light.Intensity, 2, "the light takes a change on the main thread");
    var made = new MeshAsset();
    f.Expect(made != null, "a mesh is made on the main thread");
    ObjectBase.DestroyNow(made);
    scene.Destroy();
    return f.Text;
  }

  // Members documented as safe from any thread work there.
  public static string AllowedOffTheMainThread() {
    var f = new Failures();
    var outcomes = new List<string>();
    var thread = new Thread(() => {
      try {
        Quaternion turn = RotationMath.AboutAxisDegrees(90, new Vector3 {y = 1});
        if (!(Math.Abs(turn.y - 0.7071f) < 1e-3f)) outcomes.Add("math gave " + turn.y);
        var curve = new KeyframeCurve();
        curve.AddKey(0, 1);
        curve.AddKey(1, 3);
        if (!(Math.Abs(curve.Evaluate(0.5f) - 2) < 1e-3f)) outcomes.Add("the curve gave " + curve.Evaluate(0.5f));
        var gradient = new ColorGradient();
        gradient.SetAlphaKeys(new float[] {1, 1}, new float[] {0, 1});
        if (gradient.AlphaKeyCount != 2) outcomes.Add("the gradient holds " + gradient.AlphaKeyCount + " alpha keys");
        if (PoseDriverComponent.ParameterId("speed") != PoseDriverComponent.ParameterId("speed"))
          outcomes.Add("a name's id differs");
        EngineLog.Write("OffMainThreadBindingTests: a line from a script thread");
      } catch (Exception error) {
        outcomes.Add(error.GetType().Name + ": " + error.Message);
      } finally {
        ThreadHandoff.Leave();
      }
    });
    thread.Start();
    thread.Join();
    ThreadHandoff.Joined();
    FreeUnreachedRecords();
    foreach (string outcome in outcomes) f.Expect(false, outcome);
    return f.Text;
  }

  // The records the script thread made (a curve, a gradient, a style) are
  // freed now, on the runtime's finaliser thread, while the test runs.
  static void FreeUnreachedRecords() {
    GC.Collect();
    GC.WaitForPendingFinalizers();
  }
}

// A script thread's end as the thread sanitizer can see it: the runtime's
// join is its own wait, invisible to the sanitizer, so a thread leaves
// through a release and the joining thread goes on through an acquire.
static class ThreadHandoff {
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
  public static extern void Leave();
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
  public static extern void Joined();
}

}  // namespace ScriptTests
