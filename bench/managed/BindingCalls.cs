// The loops of bench/binding_calls: a transform's position in its parent
// read and written through the generated entries, and through a hand-written
// internal call pair that the benchmark registers itself (the peer: the same
// native work without resolution or marshalling layers).
using System.Runtime.CompilerServices;
using Orrery;

namespace ScriptBench {

public static class BindingCalls {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandReadPosition(TransformComponent transform, out Vector3 position);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandWritePosition(TransformComponent transform, ref Vector3 position);

  // count reads and count writes; the final x, which the native side checks.
  public static float Generated(TransformComponent transform, int count) {
    for (int i = 0; i < count; ++i) {
      Vector3 position = transform.PositionInParent;
      position.x += 1f;
      transform.PositionInParent = position;
    }
    return transform.PositionInParent.x;
  }

  public static float HandWritten(TransformComponent transform, int count) {
    for (int i = 0; i < count; ++i) {
      Vector3 position;
      HandReadPosition(transform, out position);
      position.x += 1f;
      HandWritePosition(transform, ref position);
    }
    Vector3 last;
    HandReadPosition(transform, out last);
    return last.x;
  }
}

}  // namespace ScriptBench
