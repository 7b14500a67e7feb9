// The script-side terrain: a behaviour on a terrain's entity that makes the
// three native render objects of its terrain data (the level-of-detail
// renderer, the detail renderer and the instance renderer), drives them for
// every camera that draws its layer, and follows the terrain data's
// changes. Levels name it through its built-in script asset of the same
// name ("TerrainDriver"), so a level needs no C# of its own to show a
// terrain.
//
// Cameras reach it through the cameras' culling hook: before a camera culls,
// CameraComponent.BeforeCull calls DrawForCamera, which runs, for every
// enabled driver whose layer the camera draws, the level-of-detail update,
// then (once every terrain has chosen its patches) the neighbour levels and
// the patches' render, the details, the trees with the layer's directional
// lights, and the trees' shadow casters of the first shadow-casting one.
using System;
using System.Collections.Generic;

namespace Orrery {

public sealed class TerrainDriver : ScriptBehaviourComponent {
  // The terrain drawn; nothing is drawn without one.
  public TerrainDataAsset terrainData;
  // Level of detail: the screen error (pixels) a patch may show, the
  // distance past which the base map stands for the layers, the finest
  // level drawn (0 = full resolution), whether patches cast shadows, and a
  // material whose settings the layer passes take (or none).
  public float pixelError = 5.0f;
  public float baseMapDistance = 1000.0f;
  public int finestLevel = 0;
  public bool castShadows = true;
  public MaterialAsset templateMaterial;
  // Details: their reach and the share (0 to 1) of each patch's instances.
  public float detailDistance = 80.0f;
  public float detailDensity = 1.0f;
  // Trees: meshes up to the mesh distance (at most treeMeshCount of them),
  // billboards up to the billboard distance, the band between faded over
  // treeFadeLength.
  public float treeMeshDistance = 50.0f;
  public float treeBillboardDistance = 2000.0f;
  public float treeFadeLength = 5.0f;
  public int treeMeshCount = 50;
  // The layer drawn on (0..31) and the lightmap index (-1 none).
  public int layer = 0;
  public int lightmapIndex = -1;
  // Terrains beside this one: towards x < 0, beyond the far z edge, beyond
  // the far x edge, towards z < 0.
  public TerrainDriver leftNeighbour;
  public TerrainDriver topNeighbour;
  public TerrainDriver rightNeighbour;
  public TerrainDriver bottomNeighbour;

  // The drivers whose objects exist, in the order they were enabled.
  static readonly List<TerrainDriver> drivers = new List<TerrainDriver>();
  // The drivers one camera draws (kept to save an allocation per camera).
  static readonly List<TerrainDriver> drawn = new List<TerrainDriver>();

  TerrainLodRenderer patches;
  TerrainDetailRenderer details;
  TerrainInstanceRenderer trees;
  // The terrain data the objects were made for, and its user.
  TerrainDataAsset madeFor;
  EntityObject user;
  Vector3 origin;

  // The objects, for scripts that drive them further (null while none).
  public TerrainLodRenderer Patches { get { return patches; } }
  public TerrainDetailRenderer Details { get { return details; } }
  public TerrainInstanceRenderer Trees { get { return trees; } }

  void OnEnabled() { Make(); }

  void OnDisabled() { Dispose(); }

  void OnDestroyed() { Dispose(); }

  // The objects made again from the fields (after a script changed them).
  public void Rebuild() {
    Dispose();
    if (IsEnabled) Make();
  }

  void Make() {
    if (patches != null || terrainData == null) return;
    EntityObject entity = Entity;
    if (entity == null) return;
    origin = entity.FindTransform().WorldPosition;
    int index = ValidLightmapIndex(lightmapIndex);
    madeFor = terrainData;
    user = entity;
    terrainData.AddDrivingEntity(entity);
    patches = new TerrainLodRenderer(terrainData, origin, index);
    details = new TerrainDetailRenderer(terrainData, origin, index);
    trees = new TerrainInstanceRenderer(terrainData, origin, index);
    drivers.Add(this);
    LinkAll();
  }

  void Dispose() {
    if (patches == null) return;
    drivers.Remove(this);
    patches.Release();
    details.Release();
    trees.Release();
    patches = null;
    details = null;
    trees = null;
    if (madeFor != null && user != null) madeFor.RemoveDrivingEntity(user);
    madeFor = null;
    user = null;
    LinkAll();
  }

  static int ValidLightmapIndex(int index) { return index >= -1 && index <= 255 ? index : -1; }

  TerrainLodRenderer PatchesOf(TerrainDriver neighbour) {
    return neighbour != null && neighbour != this ? neighbour.patches : null;
  }

  // Every driver's links from its fields, to the neighbours that have
  // objects now.
  static void LinkAll() {
    foreach (TerrainDriver driver in drivers) {
      driver.patches.SetNeighbours(driver.PatchesOf(driver.leftNeighbour), driver.PatchesOf(driver.topNeighbour),
                                   driver.PatchesOf(driver.rightNeighbour), driver.PatchesOf(driver.bottomNeighbour));
    }
  }

  // The terrain data's change message, one flag (or several) at a time.
  void OnTerrainDataChanged(int flags) {
    if (patches == null) return;
    if ((flags & 256) != 0) {
      // The terrain data goes: nothing of it may be read again.
      Dispose();
      return;
    }
    if ((flags & 1) != 0) {
      patches.Refresh();
      details.ReleaseAll();
    }
    if ((flags & 4) != 0) {
      patches.RefreshErrors();
      patches.RefreshBounds();
    }
    if ((flags & 2) != 0) trees.RebuildTree();
    if ((flags & 8) != 0) {
      // New prototypes: new billboard images and new detail meshes.
      details.ReleaseAll();
      trees.Release();
      trees = new TerrainInstanceRenderer(terrainData, origin, ValidLightmapIndex(lightmapIndex));
    }
    if ((flags & 16) != 0) details.ReleaseDirty();
  }

  // An additive load moved the level's lightmap indices.
  void OnLightmapIndicesOffset(int offset) {
    if (lightmapIndex < 0 || lightmapIndex >= 254) return;
    long moved = (long)lightmapIndex + offset;
    lightmapIndex = moved >= 0 && moved < 254 ? (int)moved : -1;
    if (patches == null) return;
    patches.LightmapIndex = lightmapIndex;
    trees.LightmapIndex = lightmapIndex;
    // The detail meshes carry the index: they are made again.
    details.Release();
    details = new TerrainDetailRenderer(terrainData, origin, lightmapIndex);
  }

  // One camera's work for every driver on a layer it draws.
  internal static void DrawForCamera(CameraComponent camera, int layerMask) {
    if (camera == null || drivers.Count == 0) return;
    drawn.Clear();
    foreach (TerrainDriver driver in drivers) {
      if (driver.terrainData == null || driver.terrainData != driver.madeFor) continue;
      if ((layerMask & (1 << (driver.layer & 31))) == 0) continue;
      drawn.Add(driver);
    }
    Exception first = null;
    foreach (TerrainDriver driver in drawn) {
      // A driver another one's work disabled meanwhile is skipped.
      if (driver.patches == null) continue;
      try {
        driver.patches.UpdateLod(camera, driver.finestLevel, driver.pixelError, driver.baseMapDistance);
      } catch (Exception error) {
        if (first == null) first = error;
      }
    }
    foreach (TerrainDriver driver in drawn) {
      try {
        driver.DrawChosen(camera);
      } catch (Exception error) {
        if (first == null) first = error;
      }
    }
    drawn.Clear();
    if (first != null) throw first;
  }

  void DrawChosen(CameraComponent camera) {
    if (patches == null) return;
    patches.EnforceNeighbourLevels();
    patches.Render(camera, layer, castShadows, templateMaterial);
    details.Render(camera, detailDistance, layer, detailDensity);
    LightComponent[] lights = LightComponent.OfKindOnLayer(1, layer);
    trees.RenderInstances(camera, lights, treeMeshDistance, treeBillboardDistance, treeFadeLength, treeMeshCount,
                          layer);
    foreach (LightComponent light in lights) {
      if (light.ShadowKind == 0) continue;
      trees.RenderShadowCasters(light, camera, QualityLevels.ShadowReach, treeMeshCount, layer);
      break;
    }
  }
}

public sealed partial class TerrainLodRenderer : IDisposable {
  public void Dispose() { Release(); }
}

public sealed partial class TerrainDetailRenderer : IDisposable {
  public void Dispose() { Release(); }
}

public sealed partial class TerrainInstanceRenderer : IDisposable {
  public void Dispose() { Release(); }
}

}  // namespace Orrery
