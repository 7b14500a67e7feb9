// What a coroutine may yield, and the handle of a running coroutine. The
// first field of each class is read by the native side (the contract table,
// src/script/EngineScriptContract.h).
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// Resumes in the per-frame stage once the delay has passed.
[StructLayout(LayoutKind.Sequential)]
public sealed partial class WaitSeconds {
  internal float seconds;
  public WaitSeconds(float seconds) { this.seconds = seconds; }
  public float Seconds { get { return seconds; } }
}

// Resumes in the next fixed step.
public sealed partial class WaitFixedStep {}

// Resumes at the end of the frame, after rendering.
public sealed partial class WaitFrameEnd {}

// A running coroutine; yielding it waits until that coroutine has finished.
[StructLayout(LayoutKind.Sequential)]
public sealed partial class CoroutineHandle {
  // The native coroutine record.
  internal IntPtr record;

  CoroutineHandle() {}

  ~CoroutineHandle() {
    if (record != IntPtr.Zero) Discard(this);
  }
}

// An asynchronous operation of the engine (content loads, capture-device
// access requests and the like); yielding it waits until it is done. The
// object holds one reference to its native operation, dropped when the
// object is finalised.
[StructLayout(LayoutKind.Sequential)]
public partial class LoadOperation {
  internal IntPtr operation;

  ~LoadOperation() {
    if (operation != IntPtr.Zero) ReleaseOperation(this);
  }

  public bool IsDone { get { return OperationIsDone(this); } }
  // 0 to 1.
  public float Progress { get { return OperationProgress(this); } }
  // The loader runs the queued operation of highest priority first; a
  // negative value is reported and 0 set instead.
  public int Priority {
    get { return OperationPriority(this); }
    set { SetOperationPriority(this, value); }
  }
  // Cleared, a finished load waits before it makes its objects live.
  public bool MayFinish {
    get { return OperationMayFinish(this); }
    set { SetOperationMayFinish(this, value); }
  }
}

// A download; yielding it waits until it is complete (WebRequests.cs).
[StructLayout(LayoutKind.Sequential)]
public sealed partial class DownloadRequest {
  // The native request (one reference).
  internal IntPtr operation;
}

// A script object that stands for a plain native record (not an engine
// object): the address of the record's handle slot.
[StructLayout(LayoutKind.Sequential)]
public partial class NativeRecord {
  internal IntPtr slot;
}

// A physics contact handed to a message method, as the receiving entity
// sees it: the velocity of the other side relative to it, the other side's
// rigid body (null for a collider without one) and collider, and the points
// where they touch, and the impulse the contact gave the receiver.
public sealed partial class ContactRecord {
  public Vector3 relativeVelocity;
  public RigidBodyComponent body;
  public ColliderBase collider;
  public ContactSample[] contacts;
  // What the contact gave the receiver over the last step (pushing and
  // friction together).
  public Vector3 impulse;
}

// Network values handed to remote calls and the network role methods, laid
// out as the networking code fills them.
// The id of a synchronised object: three 32-bit words.
public partial struct NetworkSyncId {
  public uint prefix;
  public uint number;
  public int isSceneId;
}
// A player of the session.
public partial struct NetworkPeer { public int playerId; }
// What a received call or state carries (24 bytes): when it was sent, in
// this system's network time (seconds), who sent it (-1 when the sender is
// not a known player) and the object's id.
public partial struct NetworkMessageDetails {
  public double timestamp;
  public int senderPlayer;
  public NetworkSyncId viewId;
}
// The values of a synchronised state; reachable only during the call that
// hands it over.
public sealed partial class NetworkStateStream {
  // Set by the native side around the network-state call.
  internal System.IntPtr nativeStream = System.IntPtr.Zero;
}

}  // namespace Orrery
