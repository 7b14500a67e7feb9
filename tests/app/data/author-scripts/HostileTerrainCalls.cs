// Hands the terrain data and wind rows what a hostile script would: blocks
// past the grid's edge and of sizes that overflow, NaN and infinite values,
// null arrays, detail grids and rectangles past their limits. Each frame's
// call is left uncaught, so the player logs its exception; the level plays
// on, and a later frame finds the terrain as the refused calls left it.
using System;
using System.Globalization;
using Orrery;

namespace AuthorTest {

public class HostileTerrainCalls : ScriptBehaviourComponent {
  int frames;
  TerrainDataAsset terrain;
  WindSourceBehaviour wind;

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      terrain = new TerrainDataAsset();
      terrain.SetSampleResolution(65);
      terrain.Size = new Vector3(64f, 10f, 64f);
      var flat = new float[65, 65];
      for (int j = 0; j < 65; ++j)
        for (int i = 0; i < 65; ++i) flat[j, i] = 0.25f;
      terrain.SetHeights(0, 0, flat);
      var entity = new EntityObject("Hostile wind");
      wind = (WindSourceBehaviour)entity.AttachComponent("WindSourceBehaviour");
      wind.Strength = 2f;
      return;
    }
    switch (frames) {
      case 2: terrain.GetHeights(int.MaxValue, 0, 2, 1); break;
      case 3: terrain.GetHeights(10, 10, -5, 3); break;
      case 4: terrain.SetHeights(64, 0, new float[1, 2] {{1f, 1f}}); break;
      case 5: terrain.Trees = null; break;
      case 6: terrain.SetDetailResolution(16384, 8); break;
      case 7: terrain.GetDetailLayer(0, 0, 5000, 5000, 0); break;
      case 8: wind.Strength = float.NaN; break;
      case 9: terrain.SetWeights(0, 0, new float[1, 1, 3]); break;
      case 10:
        EngineLog.Write("HostileTerrainCalls: still playing; height " +
                        terrain.HeightAtSample(64, 0).ToString("0.00", CultureInfo.InvariantCulture) + ", strength " +
                        wind.Strength.ToString(CultureInfo.InvariantCulture) + ", detail resolution " +
                        terrain.DetailResolution);
        Player.RequestQuit();
        break;
    }
  }
}

}  // namespace AuthorTest
