// The terrain case of bench/binding_calls: the engine library's script-side
// terrain given its terrain data, and its per-camera work for one camera.
using Orrery;

namespace ScriptBench {

public static class TerrainDriverBench {
  // 1 when the driver made its three objects.
  public static int Setup(TerrainDriver driver, TerrainDataAsset terrain) {
    driver.terrainData = terrain;
    driver.pixelError = 4.0f;
    driver.baseMapDistance = 200.0f;
    driver.Rebuild();
    return driver.Patches != null ? 1 : 0;
  }

  // How many patches the last camera's selection draws.
  public static int Selected(TerrainDriver driver) { return driver.Patches.SelectedPatchCount; }
}

}  // namespace ScriptBench
