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

namespace ScriptBench {

// The graphics case: a camera's field of view and a light's colour, each
// read and written count times, through the generated entries and through a
// hand-written peer doing the same native work.
public static class GraphicsBindingCalls {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern float HandGetFieldOfView(CameraComponent camera);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSetFieldOfView(CameraComponent camera, float degrees);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandGetColor(LightComponent light, out ColorRGBA color);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSetColor(LightComponent light, ref ColorRGBA color);

  // The field of view climbs by 1 from 30 and starts again past 100; the
  // red channel flips between 0 and 1. The sum of what was read, which the
  // native side checks.
  public static float Generated(CameraComponent camera, LightComponent light, int count) {
    float sum = 0f;
    for (int i = 0; i < count; ++i) {
      float degrees = camera.FieldOfView;
      camera.FieldOfView = degrees > 100f ? 30f : degrees + 1f;
      ColorRGBA color = light.Color;
      color.r = 1f - color.r;
      light.Color = color;
      sum += degrees + color.r;
    }
    return sum;
  }

  public static float HandWritten(CameraComponent camera, LightComponent light, int count) {
    float sum = 0f;
    for (int i = 0; i < count; ++i) {
      float degrees = HandGetFieldOfView(camera);
      HandSetFieldOfView(camera, degrees > 100f ? 30f : degrees + 1f);
      ColorRGBA color;
      HandGetColor(light, out color);
      color.r = 1f - color.r;
      HandSetColor(light, ref color);
      sum += degrees + color.r;
    }
    return sum;
  }
}

}  // namespace ScriptBench

namespace ScriptBench {

// The mesh case: a 65,000-vertex array set as a mesh's vertices count
// times, through the generated entry and through a hand-written internal
// call that copies the same bytes and nothing else. The first vertex moves
// each time; the native side checks where it ended.
public static class MeshBindingCalls {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandCopyVertices(MeshAsset mesh, Vector3[] vertices);

  public static float Generated(MeshAsset mesh, Vector3[] vertices, int count) {
    for (int i = 0; i < count; ++i) {
      vertices[0].x = i;
      mesh.Vertices = vertices;
    }
    return vertices[0].x;
  }

  public static float HandWritten(MeshAsset mesh, Vector3[] vertices, int count) {
    for (int i = 0; i < count; ++i) {
      vertices[0].x = i;
      HandCopyVertices(mesh, vertices);
    }
    return vertices[0].x;
  }
}

}  // namespace ScriptBench

namespace ScriptBench {

// The physics case: every frame, a push on each of the bodies and a read of
// its position, through the generated entries (AddForce, Position) and
// through a hand-written peer doing the same native work.
public static class PhysicsBindingCalls {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandAddForce(RigidBodyComponent body, ref Vector3 force);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandGetPosition(RigidBodyComponent body, out Vector3 position);

  // The sum of the positions' x read, which the native side checks.
  public static float Generated(RigidBodyComponent[] bodies, int frames) {
    float sum = 0f;
    Vector3 push = new Vector3(0f, 1f, 0f);
    for (int frame = 0; frame < frames; ++frame) {
      for (int i = 0; i < bodies.Length; ++i) {
        RigidBodyComponent body = bodies[i];
        body.AddForce(push);
        sum += body.Position.x;
      }
    }
    return sum;
  }

  public static float HandWritten(RigidBodyComponent[] bodies, int frames) {
    float sum = 0f;
    Vector3 push = new Vector3(0f, 1f, 0f);
    for (int frame = 0; frame < frames; ++frame) {
      for (int i = 0; i < bodies.Length; ++i) {
        RigidBodyComponent body = bodies[i];
        HandAddForce(body, ref push);
        Vector3 position;
        HandGetPosition(body, out position);
        sum += position.x;
      }
    }
    return sum;
  }
}

}  // namespace ScriptBench

namespace ScriptBench {

// The sound case: every frame, the volume, the pitch and the position of
// each emitter (its transform's position in its parent) set from C#
// through the generated entries. The frame's values alternate, so that
// every set is a change; the native side checks the last ones.
public static class EmitterBindingCalls {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSetVolume(SoundEmitterComponent emitter, float volume);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSetPitch(SoundEmitterComponent emitter, float pitch);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSetPosition(TransformComponent transform, ref Vector3 position);

  public static int Generated(SoundEmitterComponent[] emitters, TransformComponent[] transforms, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      float volume = (frame & 1) == 0 ? 0.25f : 0.75f;
      float pitch = (frame & 1) == 0 ? 0.5f : 1.5f;
      for (int i = 0; i < emitters.Length; ++i) {
        SoundEmitterComponent emitter = emitters[i];
        emitter.Volume = volume;
        emitter.Pitch = pitch;
        transforms[i].PositionInParent = new Vector3(i, frame, 0f);
      }
    }
    return emitters.Length;
  }

  // The same native work through bare internal calls on the wrappers'
  // cached native addresses: what crossing into native code costs alone.
  public static int HandWritten(SoundEmitterComponent[] emitters, TransformComponent[] transforms, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      float volume = (frame & 1) == 0 ? 0.25f : 0.75f;
      float pitch = (frame & 1) == 0 ? 0.5f : 1.5f;
      for (int i = 0; i < emitters.Length; ++i) {
        SoundEmitterComponent emitter = emitters[i];
        HandSetVolume(emitter, volume);
        HandSetPitch(emitter, pitch);
        Vector3 position = new Vector3(i, frame, 0f);
        HandSetPosition(transforms[i], ref position);
      }
    }
    return emitters.Length;
  }
}

}  // namespace ScriptBench

namespace ScriptBench {

// The terrain case: a 257 x 257 block of heights read count times through the
// generated entry; the sum of one sample of each block shows every read
// happened.
public static class TerrainBindingCalls {
  public static float Generated(TerrainDataAsset terrain, int count) {
    float sum = 0f;
    for (int i = 0; i < count; ++i) {
      float[,] heights = terrain.GetHeights(0, 0, 257, 257);
      sum += heights[256, 5];
    }
    return sum;
  }

  // The same blocks read into one array the script keeps.
  public static float GeneratedInto(TerrainDataAsset terrain, int count) {
    float sum = 0f;
    var heights = new float[257, 257];
    for (int i = 0; i < count; ++i) {
      terrain.ReadHeights(0, 0, heights);
      sum += heights[256, 5];
    }
    return sum;
  }
}

}  // namespace ScriptBench

namespace ScriptBench {

// The network case: the network-state method of a behaviour that a sync
// component observes, serialising a vector and a quaternion per send;
// each send moves the vector, so that every send writes it.
public class NetworkStateThroughEntries : ScriptBehaviourComponent {
  public Vector3 place = new Vector3(0f, 1f, 2f);
  public Quaternion turn = new Quaternion(0f, 0.6f, 0f, 0.8f);

  void OnNetworkState(NetworkStateStream stream) {
    place.x += 1f;
    stream.Serialize(ref place, 0.01f);
    stream.Serialize(ref turn, 0.01f);
  }
}

// The peer: the same per send through hand-written internal calls that
// make the same stream calls on the stream object's native pointer.
public class NetworkStateThroughHandCalls : ScriptBehaviourComponent {
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSerializeVector(NetworkStateStream stream, ref Vector3 value, float maxDelta);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void HandSerializeRotation(NetworkStateStream stream, ref Quaternion value, float maxDelta);

  public Vector3 place = new Vector3(0f, 1f, 2f);
  public Quaternion turn = new Quaternion(0f, 0.6f, 0f, 0.8f);

  void OnNetworkState(NetworkStateStream stream) {
    place.x += 1f;
    HandSerializeVector(stream, ref place, 0.01f);
    HandSerializeRotation(stream, ref turn, 0.01f);
  }
}

}  // namespace ScriptBench
