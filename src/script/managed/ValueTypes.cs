// Value types whose memory layout native code shares: each field's name,
// order, offset and size are in the contract table
// (src/script/EngineScriptContract.h, kEngineValueFields).
using System;
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public partial struct Vector2 {
  public float x;
  public float y;
  public Vector2(float x, float y) { this.x = x; this.y = y; }
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Vector3 {
  public float x;
  public float y;
  public float z;
  public Vector3(float x, float y, float z) { this.x = x; this.y = y; this.z = z; }
  public static Vector3 operator +(Vector3 a, Vector3 b) { return new Vector3(a.x + b.x, a.y + b.y, a.z + b.z); }
  public static Vector3 operator *(Vector3 a, float s) { return new Vector3(a.x * s, a.y * s, a.z * s); }
  public override string ToString() { return "(" + x + ", " + y + ", " + z + ")"; }
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Vector4 {
  public float x;
  public float y;
  public float z;
  public float w;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Quaternion {
  public float x;
  public float y;
  public float z;
  public float w;
  public Quaternion(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
  public static Quaternion Identity { get { return new Quaternion(0f, 0f, 0f, 1f); } }
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Rect {
  public float x;
  public float y;
  public float width;
  public float height;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct RectOffset {
  public int left;
  public int right;
  public int top;
  public int bottom;
}

// Column-major: mRC is row R, column C.
[StructLayout(LayoutKind.Sequential)]
public partial struct Matrix4x4 {
  public float m00, m10, m20, m30;
  public float m01, m11, m21, m31;
  public float m02, m12, m22, m32;
  public float m03, m13, m23, m33;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct CenterExtentBox {
  public Vector3 center;
  public Vector3 extent;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Ray {
  public Vector3 origin;
  public Vector3 direction;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct Plane {
  public Vector3 normal;
  public float distance;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct ColorRGBA {
  public float r;
  public float g;
  public float b;
  public float a;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct ColorRGBA32 {
  public byte r;
  public byte g;
  public byte b;
  public byte a;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct LayerMask {
  public uint bits;
}

// Where a ray or a sweep struck a collider: the point, the surface normal
// there, the triangle of a mesh and the barycentric place in it (0 for
// sweeps), how far along the cast, and the collider.
[StructLayout(LayoutKind.Sequential)]
public partial struct RayHit {
  public Vector3 point;
  public Vector3 normal;
  public int faceIndex;
  public float distance;
  public float barycentricU;
  public float barycentricV;
  public ColliderBase collider;
}

[StructLayout(LayoutKind.Sequential)]
public partial struct ContactSample {
  public Vector3 point;
  public Vector3 normal;
  // The receiving side's collider and the other side's.
  public ColliderBase thisCollider;
  public ColliderBase otherCollider;
}

}  // namespace Orrery
