// The heightfield collider's bindings from a script: the terrain it reads
// (set, read back, the same one again, another, none), the builds each
// setting makes, and a null or destroyed collider. The native test makes
// the two terrains ("First" and "Second") and the physics world.
using System;
using Orrery;

namespace ScriptTests {

public static class TerrainColliderChecks {
  static EntityObject ground;
  static HeightfieldCollider collider;

  static TerrainDataAsset Named(string name) {
    foreach (ObjectBase found in ObjectBase.FindAll(typeof(TerrainDataAsset)))
      if (found.ObjectName == name) return (TerrainDataAsset)found;
    return null;
  }
  static string NameOf(TerrainDataAsset terrain) { return terrain == null ? "null" : terrain.ObjectName; }

  // Each step: the terrain read back and the builds so far.
  public static string SetAndReadBack() {
    ground = new EntityObject("Ground");
    collider = (HeightfieldCollider)ground.AttachComponent("HeightfieldCollider");
    TerrainDataAsset first = Named("First");
    TerrainDataAsset second = Named("Second");
    string text = NameOf(collider.TerrainData) + " " + collider.ShapeBuilds;
    collider.TerrainData = first;
    text += " | " + NameOf(collider.TerrainData) + " " + collider.ShapeBuilds;
    collider.TerrainData = first;
    text += " | " + NameOf(collider.TerrainData) + " " + collider.ShapeBuilds;
    collider.TerrainData = second;
    text += " | " + NameOf(collider.TerrainData) + " " + collider.ShapeBuilds;
    collider.TerrainData = null;
    text += " | " + NameOf(collider.TerrainData) + " " + collider.ShapeBuilds;
    return text;
  }

  public static string Misuse() {
    HeightfieldCollider none = null;
    string text = Outcome.Of(() => { TerrainDataAsset t = none.TerrainData; });
    text += " " + Outcome.Of(() => { none.TerrainData = Named("First"); });
    HeightfieldCollider gone = (HeightfieldCollider)new EntityObject("Gone").AttachComponent("HeightfieldCollider");
    ObjectBase.DestroyNow(gone);
    text += " " + Outcome.Of(() => { TerrainDataAsset t = gone.TerrainData; });
    text += " " + Outcome.Of(() => { gone.TerrainData = Named("Second"); });
    text += " " + Outcome.Of(() => { int n = gone.ShapeBuilds; });
    return text;
  }

  public static void Clear() {
    if (ground != null) ObjectBase.DestroyNow(ground);
    ground = null;
    collider = null;
  }
}

}  // namespace ScriptTests
