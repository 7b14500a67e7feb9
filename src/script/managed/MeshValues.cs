// Value types of scripts' meshes, laid out as the engine lays them out.
using System.Runtime.InteropServices;

namespace Orrery {

// How one vertex follows up to four bones: weight i belongs to bone index i.
[StructLayout(LayoutKind.Sequential)]
public struct BoneWeight {
  public float weight0;
  public float weight1;
  public float weight2;
  public float weight3;
  public int boneIndex0;
  public int boneIndex1;
  public int boneIndex2;
  public int boneIndex3;
}

// One mesh of a combination: the sub-mesh it gives and where it goes.
[StructLayout(LayoutKind.Sequential)]
public struct MeshCombinePart {
  public MeshAsset mesh;
  public int subMeshIndex;
  public Matrix4x4 transform;
}

}  // namespace Orrery
