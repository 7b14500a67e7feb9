// Terrain render objects asked for with nothing to draw: each refused call
// raises its exception, which the player logs with the author's line, and
// the level plays on.
using System;
using Orrery;

namespace AuthorTest {

public class HostileTerrain : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      var patches = new TerrainLodRenderer(null, new Vector3 {x = float.NaN});  // no terrain: the author's line
      patches.Release();
    }
    if (frames == 2) {
      var trees = new TerrainInstanceRenderer(null, new Vector3 {y = float.PositiveInfinity}, 4000);  // a second
      trees.Release();
    }
    if (frames == 6) {
      EngineLog.Write("HostileTerrain: still playing at frame " + frames);
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
