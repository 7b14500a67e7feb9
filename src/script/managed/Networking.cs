// The hand-written members of networking, over the internal calls of
// NetworkSessions.bindings and NetworkViews.bindings: connecting to the
// first of several hosts, the host list as records, remote calls with
// arguments of any kind that travels, and the state stream's serialise
// members.
using System;
using System.Text;

namespace Orrery {

// One host of the directory's list, in the order the directory gives them.
public sealed class HostRecord {
  // 1 when the host asks its players to come through NAT traversal.
  public int natEnabled;
  public string gameType;
  public string gameName;
  public int connectedPlayers;
  public int playerLimit;
  // The host's addresses as dotted texts.
  public string[] addresses;
  public int port;
  public bool passwordProtected;
  public string comment;
  public string uniqueId;
}

public partial class NetworkPeerManager {
  // At most this many hosts, one after another until one answers.
  public const int MaxConnectHosts = 64;

  public static int ConnectToAny(string[] hosts, int port, int localPort = 0, string password = "") {
    if (hosts == null) throw new ArgumentNullException("hosts");
    if (hosts.Length > MaxConnectHosts)
      throw new ArgumentException("NetworkPeerManager.ConnectToAny: at most " + MaxConnectHosts + " hosts.");
    foreach (string host in hosts) {
      if (host == null) throw new ArgumentNullException("hosts");
      if (host.IndexOf('\n') >= 0)
        throw new ArgumentException("NetworkPeerManager.ConnectToAny: a host text holds a line break.");
    }
    return ConnectToAnyLines(string.Join("\n", hosts), port, localPort, password);
  }
}

public static partial class NetworkHostDirectory {
  // The hosts of the last list the directory sent (a new array each call).
  public static HostRecord[] PollHostList() {
    int[] numbers = HostListNumbers();
    string[] texts = HostListTexts();
    int[] addressCounts = HostListAddressCounts();
    string[] addresses = HostListAddresses();
    int count = Math.Min(Math.Min(numbers.Length / 5, texts.Length / 4), addressCounts.Length);
    var hosts = new HostRecord[count];
    int nextAddress = 0;
    for (int i = 0; i < count; ++i) {
      var host = new HostRecord();
      host.natEnabled = numbers[i * 5];
      host.gameType = texts[i * 4];
      host.gameName = texts[i * 4 + 1];
      host.connectedPlayers = numbers[i * 5 + 1];
      host.playerLimit = numbers[i * 5 + 2];
      int taken = Math.Max(0, Math.Min(addressCounts[i], addresses.Length - nextAddress));
      host.addresses = new string[taken];
      Array.Copy(addresses, nextAddress, host.addresses, 0, taken);
      nextAddress += taken;
      host.port = numbers[i * 5 + 3];
      host.passwordProtected = numbers[i * 5 + 4] != 0;
      host.comment = texts[i * 4 + 2];
      host.uniqueId = texts[i * 4 + 3];
      hosts[i] = host;
    }
    return hosts;
  }
}

public partial class NetworkSyncComponent {
  // The receivers of a call: bits 0-1 of the mode; bit 2 keeps it for
  // players who join later.
  public const int CallToServer = 0;
  public const int CallToOthers = 1;
  public const int CallToAll = 2;
  public const int CallBuffered = 4;

  // Calls the method with the remote-call attribute on the receivers'
  // copies of this object. Arguments: bool, int, float, string, NetworkPeer,
  // NetworkSyncId, Vector3, Quaternion, byte[]; any other kind (and null)
  // raises the argument exception and nothing is sent.
  public bool SendCall(string method, int mode, params object[] arguments) {
    return SendCallEncoded(method, mode, NetworkCallArguments.Encode("NetworkSyncComponent.SendCall", arguments));
  }

  public bool SendCallToPlayer(string method, NetworkPeer player, params object[] arguments) {
    return SendCallToPlayerEncoded(method, player.playerId,
                                   NetworkCallArguments.Encode("NetworkSyncComponent.SendCallToPlayer", arguments));
  }
}

// The encoding the view's call entries read: per argument a kind byte and
// the value, little-endian; texts (UTF-8) and byte arrays with a 32-bit
// length first.
static class NetworkCallArguments {
  const byte KindBool = 0;
  const byte KindInt = 1;
  const byte KindFloat = 2;
  const byte KindString = 3;
  const byte KindPlayer = 4;
  const byte KindViewId = 5;
  const byte KindVector = 6;
  const byte KindQuaternion = 7;
  const byte KindBytes = 9;

  static void Int(System.IO.BinaryWriter w, int v) { w.Write(v); }

  public static byte[] Encode(string member, object[] arguments) {
    var memory = new System.IO.MemoryStream();
    var w = new System.IO.BinaryWriter(memory);
    if (arguments != null) {
      for (int i = 0; i < arguments.Length; ++i) {
        object a = arguments[i];
        if (a is bool) { w.Write(KindBool); w.Write((byte)((bool)a ? 1 : 0)); }
        else if (a is int) { w.Write(KindInt); Int(w, (int)a); }
        else if (a is float) { w.Write(KindFloat); w.Write((float)a); }
        else if (a is string) {
          byte[] text = Encoding.UTF8.GetBytes((string)a);
          w.Write(KindString); Int(w, text.Length); w.Write(text);
        } else if (a is NetworkPeer) { w.Write(KindPlayer); Int(w, ((NetworkPeer)a).playerId); }
        else if (a is NetworkSyncId) {
          var id = (NetworkSyncId)a;
          w.Write(KindViewId); w.Write(id.prefix); w.Write(id.number); w.Write(id.isSceneId);
        } else if (a is Vector3) {
          var v = (Vector3)a;
          w.Write(KindVector); w.Write(v.x); w.Write(v.y); w.Write(v.z);
        } else if (a is Quaternion) {
          var q = (Quaternion)a;
          w.Write(KindQuaternion); w.Write(q.x); w.Write(q.y); w.Write(q.z); w.Write(q.w);
        } else if (a is byte[]) {
          var bytes = (byte[])a;
          w.Write(KindBytes); Int(w, bytes.Length); w.Write(bytes);
        } else {
          throw new ArgumentException(member + ": argument " + i + " (" +
                                      (a == null ? "null" : a.GetType().Name) + ") cannot travel in a remote call.");
        }
      }
    }
    w.Flush();
    return memory.ToArray();
  }
}

public sealed partial class NetworkStateStream {
  // True while the values come from a received state (each Serialize then
  // writes into its variable); false while they are written.
  public bool IsReading { get { return IsReadingStream(nativeStream); } }
  public bool IsWriting { get { return !IsReadingStream(nativeStream); } }

  public void Serialize(ref bool value) {
    int flag = value ? 1 : 0;
    SerializeFlag(nativeStream, ref flag);
    value = flag != 0;
  }
  public void Serialize(ref byte value) { SerializeByte(nativeStream, ref value); }
  public void Serialize(ref short value) { SerializeShort(nativeStream, ref value); }
  public void Serialize(ref int value) { SerializeInt(nativeStream, ref value); }
  // In delta mode a value that moved less than maxDelta since the last
  // state sent costs one bit and keeps the last state.
  public void Serialize(ref float value, float maxDelta = 0.0f) { SerializeFloat(nativeStream, ref value, maxDelta); }
  public void Serialize(ref Vector3 value, float maxDelta = 0.0f) {
    SerializeVector(nativeStream, ref value, maxDelta);
  }
  public void Serialize(ref Quaternion value, float maxDelta = 0.0f) {
    SerializeRotation(nativeStream, ref value, maxDelta);
  }
  public void Serialize(ref NetworkSyncId value) { SerializeViewId(nativeStream, ref value); }
  public void Serialize(ref string value) {
    if (IsReadingStream(nativeStream)) value = ReadText(nativeStream);
    else WriteText(nativeStream, value);
  }
}

}  // namespace Orrery
