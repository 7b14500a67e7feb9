// What a pose driver tells scripts about a layer's state machine: the state
// it plays (or goes over to), the transition it runs and the clips it
// blends, laid out as the engine lays them out.
using System.Runtime.InteropServices;

namespace Orrery {

// A layer's state: its name and tag as hashes (PoseDriverComponent.ParameterId
// of the text), its normalised time (whole cycles included) and its length
// in seconds. All zero when there is no such state.
[StructLayout(LayoutKind.Sequential)]
public struct PoseStateInfo {
  public int nameHash;
  public float normalizedTime;
  public float length;
  public int tagHash;
  int loops;

  public bool Loops { get { return loops != 0; } }
  public bool IsNamed(string name) { return nameHash == PoseDriverComponent.ParameterId(name); }
  public bool IsTagged(string tag) { return tagHash == PoseDriverComponent.ParameterId(tag); }
}

// The transition a layer runs: its two names as hashes and how far it has
// gone (0 to 1). All zero when none runs.
[StructLayout(LayoutKind.Sequential)]
public struct PoseTransitionInfo {
  public int nameHash;
  public int userNameHash;
  public float position;

  public bool IsNamed(string name) { return nameHash == PoseDriverComponent.ParameterId(name); }
}

// One clip a layer blends and its share of the layer.
public struct PoseClipInfo {
  public KeyframeClipAsset clip;
  public float weight;
}

public partial class PoseDriverComponent {
  // The clips of the layer's current motion (their shares reduced by a
  // running cross-fade) or of the motion it goes over to (empty unless a
  // transition runs).
  public PoseClipInfo[] CurrentClipInfos(int layer) { return Pair(ClipsOfLayer(layer, true), ClipWeightsOfLayer(layer, true)); }
  public PoseClipInfo[] NextClipInfos(int layer) { return Pair(ClipsOfLayer(layer, false), ClipWeightsOfLayer(layer, false)); }

  static PoseClipInfo[] Pair(KeyframeClipAsset[] clips, float[] weights) {
    int count = clips.Length < weights.Length ? clips.Length : weights.Length;
    PoseClipInfo[] infos = new PoseClipInfo[count];
    for (int i = 0; i < count; ++i) {
      infos[i].clip = clips[i];
      infos[i].weight = weights[i];
    }
    return infos;
  }
}

}  // namespace Orrery
