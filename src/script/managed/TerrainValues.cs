// The records of a terrain's data as scripts hold them: a placed tree (the
// native record itself, nine 32-bit words copied byte for byte both ways),
// a tree kind, a detail kind and a texture layer (these hold object
// references, so their layout follows the runtime's reference width), and
// the asset's lists of them, read and replaced as wholes.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// One placed tree. The position is relative to the terrain: each axis
// divided by the terrain's size on it (0 .. 1 inside).
[StructLayout(LayoutKind.Sequential)]
public struct TerrainTree {
  public Vector3 position;
  // The kind's scale along x and z, and along y.
  public float scaleAcross;
  public float scaleUp;
  public ColorRGBA32 color;
  // Multiplied with color channel by channel when drawn.
  public ColorRGBA32 shade;
  // Index into the terrain's tree kinds.
  public int kind;
  // Written while drawing: the squared distance to the camera.
  public float sortDistance;
}

// The entity a group of trees repeats, and how far wind bends them.
[StructLayout(LayoutKind.Sequential)]
public struct TerrainTreeKind {
  public EntityObject model;
  public float windBend;
}

// One kind of detail (grass, flowers, pebbles): either quads of a picture
// (geometryFromModel 0) or copies of the model entity's mesh.
[StructLayout(LayoutKind.Sequential)]
public struct TerrainDetailKind {
  public EntityObject model;
  public ImageTexture picture;
  // The two colours the noise blends between.
  public ColorRGBA highColor;
  public ColorRGBA lowColor;
  public float minScaleAcross;
  public float maxScaleAcross;
  public float minScaleUp;
  public float maxScaleUp;
  // Multiplies world x and z before the noise lookup.
  public float noiseSpread;
  public float extraFactor;
  // 0 camera-facing quads, 1 the mesh with its own normals, 2 the mesh with
  // the terrain's normals.
  public int meshMode;
  public int geometryFromModel;
}

// One texture layer: the picture painted, a second picture stored with it,
// and the world size and offset of one repetition.
[StructLayout(LayoutKind.Sequential)]
public struct TerrainLayer {
  public ImageTexture picture;
  public ImageTexture secondPicture;
  public Vector2 repeatSize;
  public Vector2 repeatOffset;
}

public partial class TerrainDataAsset {
  // A copy of the placed trees; setting replaces them all (each put inside
  // the terrain, on the ground, with its kind in the list). Null raises.
  public TerrainTree[] Trees {
    get { return CopyTrees(); }
    set { ReplaceTrees(value, value != null); }
  }

  // A copy of the tree kinds; setting replaces them (null raises).
  public TerrainTreeKind[] TreeKinds {
    get {
      var kinds = new TerrainTreeKind[TreeKindCount];
      for (int i = 0; i < kinds.Length; ++i) TreeKindAt(i, out kinds[i]);
      return kinds;
    }
    set { ReplaceTreeKinds(value, value != null); }
  }

  // A copy of the detail kinds; setting replaces them (null raises).
  public TerrainDetailKind[] DetailKinds {
    get {
      var kinds = new TerrainDetailKind[DetailKindCount];
      for (int i = 0; i < kinds.Length; ++i) DetailKindAt(i, out kinds[i]);
      return kinds;
    }
    set { ReplaceDetailKinds(value, value != null); }
  }

  // A copy of the texture layers; setting replaces them, making or
  // destroying weight maps so that there is one per four layers (null
  // raises).
  public TerrainLayer[] Layers {
    get {
      var layers = new TerrainLayer[LayerCount];
      for (int i = 0; i < layers.Length; ++i) LayerAt(i, out layers[i]);
      return layers;
    }
    set { ReplaceLayers(value, value != null); }
  }
}

}  // namespace Orrery
