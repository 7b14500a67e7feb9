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

// A mesh whose vertices go into a batch: where they go, and the scale (x, y)
// and offset (z, w) of its second texture coordinates.
[StructLayout(LayoutKind.Sequential)]
public struct MeshBatchSource {
  public MeshAsset mesh;
  public Matrix4x4 transform;
  public Vector4 lightmapScaleOffset;
}

// One sub-mesh of a batch and the first vertex of its mesh in the batch.
[StructLayout(LayoutKind.Sequential)]
public struct MeshBatchIndexPart {
  public MeshAsset mesh;
  public int firstVertex;
  public int subMeshIndex;
  public Matrix4x4 transform;
}

}  // namespace Orrery
