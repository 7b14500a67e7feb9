// The level's lightmap sets as scripts see them: a set is a pair of
// pictures (either may be null), read and replaced as a whole list.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public struct LightmapSet {
  // The first picture of the set (the far or only lightmap).
  public ImageTexture far;
  // The second picture (the near lightmap of dual lightmaps).
  public ImageTexture near;
}

public static partial class LevelLightmaps {
  // A copy of the level's sets; setting replaces them all (null: none).
  public static LightmapSet[] Sets {
    get {
      int count = SetCount;
      var sets = new LightmapSet[count];
      for (int i = 0; i < count; ++i) {
        sets[i].far = SetTexture(i, 0);
        sets[i].near = SetTexture(i, 1);
      }
      return sets;
    }
    set { ReplaceSets(value ?? new LightmapSet[0]); }
  }
}

}  // namespace Orrery
