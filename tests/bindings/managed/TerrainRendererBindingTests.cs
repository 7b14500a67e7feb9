// The terrain's render objects and the script-side terrain from C#, called
// by tests/bindings/runtime/TerrainRendererBindingRuntimeTests.cpp with a
// terrain the native side made (129 x 129 samples over 256 x 40 x 256) and
// its cameras: released objects raise, links go with a released
// neighbour, numbers that are none give defined draws, lightmap indices
// are bounded, and the driver draws its own selection for each camera.
using System;
using System.Threading;
using Orrery;

namespace ScriptTests {

public static class TerrainRendererBindingTests {
  static readonly Vector3 Origin = new Vector3 {x = 0, y = 0, z = 0};

  // Every row of a released object raises the null-reference exception.
  public static string ReleasedObjectsRaise(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var patches = new TerrainLodRenderer(terrain, Origin);
    var details = new TerrainDetailRenderer(terrain, Origin);
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    patches.Release();
    details.Dispose();
    trees.Release();
    f.Raises<NullReferenceException>(() => patches.UpdateLod(camera, 0, 4, 100), "released patches: update");
    f.Raises<NullReferenceException>(() => patches.EnforceNeighbourLevels(), "released patches: levels");
    f.Raises<NullReferenceException>(() => patches.Render(camera, 0, true, null), "released patches: render");
    f.Raises<NullReferenceException>(() => patches.Flush(), "released patches: flush");
    f.Raises<NullReferenceException>(() => patches.Refresh(), "released patches: refresh");
    f.Raises<NullReferenceException>(() => patches.RefreshErrors(), "released patches: errors");
    f.Raises<NullReferenceException>(() => patches.RefreshBounds(), "released patches: bounds");
    f.Raises<NullReferenceException>(() => patches.SetNeighbours(null, null, null, null), "released patches: links");
    f.Raises<NullReferenceException>(() => { int i = patches.LightmapIndex; }, "released patches: lightmap");
    f.Raises<NullReferenceException>(() => details.Render(camera, 10, 0, 1), "released details: render");
    f.Raises<NullReferenceException>(() => details.ReleaseAll(), "released details: release all");
    f.Raises<NullReferenceException>(() => details.ReleaseDirty(), "released details: release dirty");
    f.Raises<NullReferenceException>(() => trees.RebuildTree(), "released trees: rebuild");
    f.Raises<NullReferenceException>(() => trees.RenderInstances(camera, null, 10, 20, 1, 5, 0), "released trees: render");
    f.Raises<NullReferenceException>(() => trees.RenderShadowCasters(null, camera, 10, 5, 0), "released trees: shadows");
    f.Raises<NullReferenceException>(() => trees.ResetCameraRecord(), "released trees: camera record");
    // A second release finds nothing.
    f.Quiet(() => patches.Release(), "second release");
    // A released object as a neighbour is none.
    var live = new TerrainLodRenderer(terrain, Origin);
    f.Quiet(() => live.SetNeighbours(patches, null, null, null), "released neighbour");
    f.Same(live.LinkedSides, 0, "no link to a released neighbour");
    live.Release();
    f.Raises<NullReferenceException>(() => new TerrainLodRenderer(null, Origin), "no terrain: patches");
    f.Raises<NullReferenceException>(() => new TerrainDetailRenderer(null, Origin), "no terrain: details");
    f.Raises<NullReferenceException>(() => new TerrainInstanceRenderer(null, Origin), "no terrain: trees");
    f.Raises<NullReferenceException>(() => { var p = new TerrainLodRenderer(terrain, Origin); try { p.UpdateLod(null, 0, 4, 100); } finally { p.Release(); } }, "null camera");
    return f.Text;
  }

  // Releasing a tree on the main thread unlinks it at once; a release from
  // another thread (as the collector's) waits for the main thread, which
  // unlinks it at its next terrain call.
  public static string ReleasedNeighboursLeaveNoLinks(TerrainDataAsset terrain) {
    var f = new Failures();
    var a = new TerrainLodRenderer(terrain, Origin);
    var b = new TerrainLodRenderer(terrain, new Vector3 {x = 256, y = 0, z = 0});
    var c = new TerrainLodRenderer(terrain, new Vector3 {x = 0, y = 0, z = 256});
    a.SetNeighbours(null, c, b, null);
    b.SetNeighbours(a, null, null, null);
    c.SetNeighbours(null, null, null, a);
    f.Same(a.LinksTo(b), true, "a links to b");
    f.Same(b.LinksTo(a), true, "b links to a");
    f.Same(a.LinkedSides, 2, "a's two links");
    b.Release();
    f.Same(a.LinkedSides, 1, "no link to released b");
    f.Same(a.LinksTo(c), true, "c still linked");
    var other = new Thread(() => c.Release());
    other.Start();
    other.Join();
    // Alive until the main thread destroys it: still linked, still safe.
    f.Same(a.LinkedSides, 1, "c waits for the main thread");
    // Any terrain call of the main thread outside a pass destroys it.
    var d = new TerrainLodRenderer(terrain, Origin);
    f.Same(a.LinkedSides, 0, "no link after the main thread's call");
    d.Release();
    a.Release();
    return f.Text;
  }

  // The renderers of a terrain destroyed under them draw nothing and
  // raise nothing (the instance renderer reads the terrain's instance set).
  public static string RenderersOfAGoneTerrain(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var patches = new TerrainLodRenderer(terrain, Origin);
    var details = new TerrainDetailRenderer(terrain, Origin);
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    ObjectBase.DestroyNow(terrain, true);
    f.Expect(terrain == null, "the terrain destroyed");
    f.Quiet(() => patches.UpdateLod(camera, 0, 4, 100), "patches: update");
    f.Quiet(() => patches.EnforceNeighbourLevels(), "patches: levels");
    f.Quiet(() => patches.Render(camera, 0, true, null), "patches: render");
    f.Quiet(() => patches.Refresh(), "patches: refresh");
    f.Quiet(() => details.Render(camera, 50, 0, 1), "details: render");
    f.Quiet(() => trees.RebuildTree(), "trees: rebuild");
    f.Quiet(() => trees.RenderInstances(camera, null, 10, 50, 2, 10, 0), "trees: render");
    f.Quiet(() => trees.RenderShadowCasters(null, camera, 10, 5, 0), "trees: shadows");
    f.Same(trees.LastDrawCount, 0, "trees drew nothing");
    patches.Release();
    details.Release();
    trees.Release();
    return f.Text;
  }

  // Twenty elements: lights, nulls, a camera; the native side reads the
  // list the renderer got.
  public static string TreeLightsTakeSixteen(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    var holder = new EntityObject("lights");
    var light = LightComponent.AddTo(holder);
    var elements = new ObjectBase[20];
    for (int i = 0; i < elements.Length; ++i) elements[i] = i % 3 == 0 ? (ObjectBase)light : i % 3 == 1 ? null : camera;
    f.Quiet(() => trees.RenderInstances(camera, elements, 10, 50, 2, 10, 0), "twenty elements");
    trees.Release();
    return f.Text;
  }

  public static string TreeLightsNone(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    f.Quiet(() => trees.RenderInstances(camera, null, 10, 50, 2, 10, 0), "null array");
    f.Quiet(() => trees.RenderInstances(null, new ObjectBase[0], 10, 50, 2, 10, 0), "null camera");
    trees.Release();
    return f.Text;
  }

  // One float of one render row given NaN, +infinity or -infinity: no
  // exception, and the selection or draw it gives is the one named.
  public static string HostileNumber(TerrainDataAsset terrain, CameraComponent camera, string row, string value) {
    var f = new Failures();
    float v = value == "nan" ? float.NaN : value == "inf" ? float.PositiveInfinity : float.NegativeInfinity;
    var patches = new TerrainLodRenderer(terrain, Origin);
    var details = new TerrainDetailRenderer(terrain, Origin);
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    try {
      switch (row) {
        case "pixel error":
          f.Quiet(() => patches.UpdateLod(camera, 0, v, 100), row);
          // None or infinite errors allowed: the finest level everywhere
          // (64 patches) for NaN and -inf, the coarsest (1) for +inf.
          f.Same(patches.SelectedPatchCount, value == "inf" ? 1 : 64, row + " selection");
          break;
        case "base-map distance":
          f.Quiet(() => patches.UpdateLod(camera, 0, 4, v), row);
          f.Expect(patches.SelectedPatchCount > 0, row + " selects patches");
          break;
        case "detail distance":
          f.Quiet(() => details.Render(camera, v, 0, 1), row);
          f.Same(details.LastNodeCount, 0, row + " nodes (the terrain has no details)");
          break;
        case "detail density": f.Quiet(() => details.Render(camera, 50, 0, v), row); break;
        case "mesh distance": f.Quiet(() => trees.RenderInstances(camera, null, v, 50, 2, 10, 0), row); break;
        case "billboard distance": f.Quiet(() => trees.RenderInstances(camera, null, 10, v, 2, 10, 0), row); break;
        case "fade length": f.Quiet(() => trees.RenderInstances(camera, null, 10, 50, v, 10, 0), row); break;
        case "shadow distance": f.Quiet(() => trees.RenderShadowCasters(null, camera, v, 10, 0), row); break;
        case "position": f.Quiet(() => new TerrainLodRenderer(terrain, new Vector3 {x = v, y = v, z = v}).Release(), row); break;
        default: return "no such row: " + row;
      }
      f.Quiet(() => patches.EnforceNeighbourLevels(), row + " then levels");
      f.Quiet(() => patches.Render(camera, 0, true, null), row + " then render");
    } finally {
      patches.Release();
      details.Release();
      trees.Release();
    }
    return f.Text;
  }

  // Every row of the three objects once, in a frame's order and after it.
  public static string EveryRowRuns(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var patches = new TerrainLodRenderer(terrain, Origin);
    var details = new TerrainDetailRenderer(terrain, Origin);
    var trees = new TerrainInstanceRenderer(terrain, Origin);
    f.Quiet(() => patches.UpdateLod(camera, 0, 4, 100), "UpdateLod");
    f.Expect(patches.SelectedPatchCount > 0, "a selection");
    f.Quiet(() => patches.EnforceNeighbourLevels(), "EnforceNeighbourLevels");
    f.Quiet(() => patches.Render(camera, 0, true, null), "Render");
    f.Quiet(() => patches.Render(null, 0, false, null), "Render for every camera");
    f.Quiet(() => patches.RefreshErrors(), "RefreshErrors");
    f.Quiet(() => patches.RefreshBounds(), "RefreshBounds");
    f.Quiet(() => patches.Flush(), "Flush");
    f.Quiet(() => patches.Refresh(), "Refresh");
    f.Same(patches.SelectedPatchCount, 0, "no selection after a refresh");
    f.Quiet(() => details.Render(camera, 80, 0, 1), "details Render");
    f.Quiet(() => details.ReleaseDirty(), "ReleaseDirty");
    f.Quiet(() => details.ReleaseAll(), "ReleaseAll");
    f.Same(details.LiveMeshCount, 0, "no detail meshes");
    details.Position = new Vector3 {x = 1, y = 2, z = 3};
    f.Quiet(() => trees.RebuildTree(), "RebuildTree");
    f.Quiet(() => trees.ResetCameraRecord(), "ResetCameraRecord");
    f.Quiet(() => trees.RenderInstances(camera, new ObjectBase[0], 50, 2000, 5, 50, 0), "RenderInstances");
    f.Same(trees.LastDrawCount, 0, "a terrain without trees draws none");
    patches.Dispose();
    details.Dispose();
    trees.Dispose();
    return f.Text;
  }

  // Integer fields: layers and counts outside their range are taken in, a
  // lightmap index outside -1..255 raises where it is given.
  public static string IntegerFields(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var patches = new TerrainLodRenderer(terrain, Origin, 3);
    var trees = new TerrainInstanceRenderer(terrain, Origin, 4);
    f.Same(patches.LightmapIndex, 3, "patches' lightmap index");
    f.Same(trees.LightmapIndex, 4, "trees' lightmap index");
    patches.LightmapIndex = 255;
    f.Same(patches.LightmapIndex, 255, "255 kept");
    patches.LightmapIndex = -1;
    f.Same(patches.LightmapIndex, -1, "-1 kept");
    f.Raises<ArgumentException>(() => patches.LightmapIndex = 256, "256");
    f.Raises<ArgumentException>(() => trees.LightmapIndex = -2, "-2");
    f.Raises<ArgumentException>(() => new TerrainDetailRenderer(terrain, Origin, 1000), "detail 1000");
    f.Raises<ArgumentException>(() => new TerrainLodRenderer(terrain, Origin, int.MinValue), "patches min");
    f.Same(patches.LightmapIndex, -1, "unchanged after refusal");
    f.Quiet(() => patches.UpdateLod(camera, int.MaxValue, 4, 100), "finest level past the levels");
    f.Same(patches.SelectedPatchCount, 1, "the coarsest level");
    f.Quiet(() => patches.UpdateLod(camera, int.MinValue, 0.5f, 100), "negative finest level");
    f.Quiet(() => patches.Render(camera, 99, true, null), "layer 99");
    f.Quiet(() => patches.Render(camera, -7, true, null), "layer -7");
    f.Quiet(() => trees.RenderInstances(camera, null, 10, 50, 2, int.MinValue, 1000), "negative count");
    f.Quiet(() => trees.RenderShadowCasters(null, camera, 10, -1, -1), "negative shadow count");
    patches.Release();
    trees.Release();
    return f.Text;
  }

  // Made, updated and submitted for the camera, then released while the
  // native side holds a camera pass open.
  public static string ReleaseDuringPass(TerrainDataAsset terrain, CameraComponent camera) {
    var f = new Failures();
    var patches = new TerrainLodRenderer(terrain, Origin);
    var neighbour = new TerrainLodRenderer(terrain, new Vector3 {x = 256, y = 0, z = 0});
    patches.SetNeighbours(null, null, neighbour, null);
    neighbour.SetNeighbours(patches, null, null, null);
    patches.UpdateLod(camera, 0, 4, 100);
    patches.Render(camera, 0, true, null);
    neighbour.Release();
    f.Same(patches.LinkedSides, 0, "unlinked at once");
    patches.Release();
    return f.Text;
  }

  // The driver on a new entity, given the terrain, then enabled.
  public static TerrainDriver NewDriver(TerrainDataAsset terrain) {
    var entity = new EntityObject("terrain");
    var driver = (TerrainDriver)entity.AttachComponent(typeof(TerrainDriver));
    driver.terrainData = terrain;
    driver.pixelError = 2;
    driver.Rebuild();
    return driver;
  }

  public static string DriverMade(TerrainDriver driver, TerrainDataAsset terrain) {
    var f = new Failures();
    f.Expect(driver.Patches != null && driver.Details != null && driver.Trees != null, "objects made");
    return f.Text;
  }

  public static int DriverSelection(TerrainDriver driver) { return driver.Patches.SelectedPatchCount; }

  public static string DriverEnabled(TerrainDriver driver, string enabled) {
    var f = new Failures();
    driver.IsEnabled = enabled == "yes";
    if (enabled == "yes")
      f.Expect(driver.Patches != null && driver.Details != null && driver.Trees != null, "objects made again");
    else
      f.Expect(driver.Patches == null && driver.Details == null && driver.Trees == null, "objects gone");
    return f.Text;
  }

  public static string DriverNeighbours(TerrainDriver a, TerrainDriver b) {
    var f = new Failures();
    a.rightNeighbour = b;
    b.leftNeighbour = a;
    a.Rebuild();
    f.Same(a.Patches.LinksTo(b.Patches), true, "a to b");
    f.Same(b.Patches.LinksTo(a.Patches), true, "b to a (linked when a came back)");
    b.IsEnabled = false;
    f.Same(a.Patches.LinkedSides, 0, "a unlinked when b went");
    b.IsEnabled = true;
    f.Same(a.Patches.LinksTo(b.Patches), true, "a linked when b came back");
    return f.Text;
  }

  static TerrainInstanceRenderer keptTrees;
  static TerrainLodRenderer keptPatches;
  public static void KeepObjects(TerrainDriver driver) {
    keptTrees = driver.Trees;
    keptPatches = driver.Patches;
  }
  // "trees" when the tree renderer was made again, "same" when the objects
  // are the ones kept, "none" without objects.
  public static string ObjectsSinceKept(TerrainDriver driver) {
    if (driver.Patches == null) return "none";
    if (!ReferenceEquals(driver.Patches, keptPatches)) return "patches";
    return ReferenceEquals(driver.Trees, keptTrees) ? "same" : "trees";
  }

  public static int DriverLightmapIndex(TerrainDriver driver) { return driver.lightmapIndex; }
  public static int DriverPatchesLightmapIndex(TerrainDriver driver) {
    return driver.Patches != null ? driver.Patches.LightmapIndex : -100;
  }
  public static string DriverHasObjects(TerrainDriver driver) { return driver.Patches != null ? "yes" : "no"; }
  public static void SetDriverLightmapIndex(TerrainDriver driver, string index) {
    driver.lightmapIndex = int.Parse(index);
    driver.Rebuild();
  }
}

}  // namespace ScriptTests
