// Script-side forms of the generated math entries with ref and out
// arguments.
namespace Orrery {

public static partial class VectorMath {
  // a becomes unit length, b the unit vector perpendicular to it in their
  // plane.
  public static void MakeOrthonormal(ref Vector3 a, ref Vector3 b) {
    Vector3[] result = OrthonormalPair(a, b);
    a = result[0];
    b = result[1];
  }

  // As above, and c perpendicular to both.
  public static void MakeOrthonormal(ref Vector3 a, ref Vector3 b, ref Vector3 c) {
    Vector3[] result = OrthonormalTriple(a, b, c);
    a = result[0];
    b = result[1];
    c = result[2];
  }
}

public static partial class RotationMath {
  // The rotation's axis and angle in radians.
  public static void AxisAndRadians(Quaternion q, out Vector3 axis, out float radians) {
    Vector4 packed = AxisAndRadians(q);
    axis = new Vector3(packed.x, packed.y, packed.z);
    radians = packed.w;
  }
}

public static partial class MatrixMath {
  // False (and all zeros) for a singular matrix.
  public static bool TryFullInverse(Matrix4x4 m, out Matrix4x4 inverse) {
    inverse = FullInverse(m);
    return !(inverse.m00 == 0f && inverse.m10 == 0f && inverse.m20 == 0f && inverse.m30 == 0f &&
             inverse.m01 == 0f && inverse.m11 == 0f && inverse.m21 == 0f && inverse.m31 == 0f &&
             inverse.m02 == 0f && inverse.m12 == 0f && inverse.m22 == 0f && inverse.m32 == 0f &&
             inverse.m03 == 0f && inverse.m13 == 0f && inverse.m23 == 0f && inverse.m33 == 0f);
  }
}

public static partial class BoxMath {
  // Whether the ray meets the box, with the distance along the ray to where
  // it enters (negative when it starts inside; 0 on a miss).
  public static bool RayHits(Ray ray, CenterExtentBox box, out float distance) {
    distance = RayEntryDistance(ray, box);
    if (distance < float.MaxValue) return true;
    distance = 0f;
    return false;
  }
}

}  // namespace Orrery
