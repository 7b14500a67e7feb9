// Behaviours of the network runtime tests: remote-callable methods of every
// argument kind, one without the attribute, one that starts a coroutine,
// one that throws, and the network role methods; each records what it got.
using System.Collections;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public class NetworkCallTarget : ScriptBehaviourComponent {
  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  static string Id(NetworkSyncId id) { return id.prefix + "/" + id.number + "/" + id.isSceneId; }
  static string Details(NetworkMessageDetails d) {
    return d.timestamp.ToString("R", CultureInfo.InvariantCulture) + " " + d.senderPlayer + " " + Id(d.viewId);
  }

  [RemoteCall]
  void Everything(bool flag, int count, float speed, string text, NetworkPeer peer, NetworkSyncId id, Vector3 at,
                  Quaternion turn, byte[] bytes, NetworkMessageDetails details) {
    Recorder.Add("Everything " + flag + " " + count + " " + F(speed) + " " + text + " " + peer.playerId + " " +
                 Id(id) + " " + F(at.x) + "," + F(at.y) + "," + F(at.z) + " " + F(turn.y) + "," + F(turn.w) + " " +
                 bytes.Length + (bytes.Length > 0 ? ":" + bytes[bytes.Length - 1] : "") + " " + Details(details));
  }

  [RemoteCall]
  void Plain(int count) { Recorder.Add("Plain " + count); }

  void Unmarked(int count) { Recorder.Add("Unmarked " + count); }

  [RemoteCall]
  IEnumerator Later(int count) {
    Recorder.Add("Later started " + count);
    yield return null;
    Recorder.Add("Later resumed");
  }

  [RemoteCall]
  void Throws(int count) { throw new System.InvalidOperationException("remote " + count); }

  void OnNetworkCreated(NetworkMessageDetails details) { Recorder.Add("Created " + Details(details)); }
}

// A second behaviour with the same method: both run it.
public class NetworkCallSecond : ScriptBehaviourComponent {
  [RemoteCall]
  void Plain(int count) { Recorder.Add("Second " + count); }
}

}  // namespace ScriptTests

namespace ScriptTests {

// Records whether the state stream it is handed reaches its native stream
// during the call; AfterCall tells whether it still does afterwards.
public class NetworkStateTarget : Orrery.ScriptBehaviourComponent {
  static Orrery.NetworkStateStream last;

  static string NativeState(Orrery.NetworkStateStream stream) {
    var field = typeof(Orrery.NetworkStateStream).GetField(
        "nativeStream", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
    return ((System.IntPtr)field.GetValue(stream)) != System.IntPtr.Zero ? "set" : "clear";
  }

  void OnNetworkState(Orrery.NetworkStateStream stream) {
    last = stream;
    Recorder.Add("State " + NativeState(stream));
  }

  public static string AfterCall() { return last == null ? "none" : NativeState(last); }
}

}  // namespace ScriptTests
