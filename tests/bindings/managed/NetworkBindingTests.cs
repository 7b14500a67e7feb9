// The networking bindings, called by
// tests/bindings/runtime/NetworkBindingRuntimeTests.cpp, which makes the
// session managers (no session running unless a method starts one), the
// views and the behaviours. Each method returns its failures ("ok" when
// all hold).
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class NetworkBindingTests {
  static NetworkSyncId Id(uint prefix, uint number, int kind) {
    var id = new NetworkSyncId();
    id.prefix = prefix;
    id.number = number;
    id.isSceneId = kind;
    return id;
  }

  // The settings without a session: each reads back what was set.
  public static string Settings() {
    var f = new Failures();
    f.Same(NetworkPeerManager.PeerType, 0, "peer type without a session");
    f.Same(NetworkPeerManager.OwnPlayerId, -1, "own player id without a session");
    f.Expect(!NetworkPeerManager.IsServer && !NetworkPeerManager.IsClient, "neither server nor client");
    NetworkPeerManager.LogLevel = 2;
    f.Same(NetworkPeerManager.LogLevel, 2, "log level");
    NetworkPeerManager.LogLevel = 0;
    NetworkPeerManager.SendRate = 30f;
    f.Near(NetworkPeerManager.SendRate, 30f, "send rate");
    NetworkPeerManager.ProcessesMessages = false;
    f.Expect(!NetworkPeerManager.ProcessesMessages, "message processing off");
    NetworkPeerManager.ProcessesMessages = true;
    NetworkPeerManager.ScenePrefix = 9;
    f.Same(NetworkPeerManager.ScenePrefix, 9, "scene prefix");
    NetworkPeerManager.ScenePrefix = 0;
    NetworkPeerManager.ConnectionLimit = 6;
    f.Same(NetworkPeerManager.ConnectionLimit, 6, "connection limit");
    // -1: the current number of players (none).
    NetworkPeerManager.ConnectionLimit = -1;
    f.Same(NetworkPeerManager.ConnectionLimit, 0, "connection limit -1");
    NetworkPeerManager.UsePunchThrough = true;
    f.Expect(NetworkPeerManager.UsePunchThrough, "punch-through on");
    NetworkPeerManager.UsePunchThrough = false;
    NetworkPeerManager.UseProxy = true;
    f.Expect(NetworkPeerManager.UseProxy, "proxy on");
    NetworkPeerManager.UseProxy = false;
    f.Same(NetworkPeerManager.FacilitatorPort, 50005, "facilitator's default port");
    f.Same(NetworkPeerManager.TesterPort, 10737, "tester's default port");
    f.Same((int)NetworkPeerManager.ProxyPort, 10746, "proxy's default port");
    f.Same(NetworkPeerManager.FacilitatorAddressText, "", "no facilitator host by default");
    NetworkPeerManager.FacilitatorPort = 4000;
    f.Same(NetworkPeerManager.FacilitatorPort, 4000, "facilitator port");
    f.Same(NetworkPeerManager.SetFacilitatorHost("127.0.0.1"), 0, "facilitator host parses");
    f.Same(NetworkPeerManager.FacilitatorAddressText, "127.0.0.1", "facilitator text");
    f.Same(NetworkPeerManager.SetFacilitatorHost("not a host"), -1, "a text that does not parse");
    f.Same(NetworkPeerManager.FacilitatorAddressText, "127.0.0.1", "facilitator kept");
    f.Same(NetworkPeerManager.SetTesterHost("127.0.0.2"), 0, "tester host");
    f.Same(NetworkPeerManager.SetTesterHost("not a host"), -1, "tester text that does not parse");
    f.Same(NetworkPeerManager.TesterAddressText, "127.0.0.2", "tester kept");
    NetworkPeerManager.ProxyPort = 7000;
    f.Same((int)NetworkPeerManager.ProxyPort, 7000, "proxy port");
    f.Same(NetworkPeerManager.SetProxyHost("127.0.0.3"), 0, "proxy host");
    f.Same(NetworkPeerManager.SetProxyHost("not a host"), -1, "proxy text that does not parse");
    f.Same(NetworkPeerManager.ProxyAddressText, "127.0.0.3", "proxy kept");
    NetworkPeerManager.ProxyPassword = "sesame";
    f.Same(NetworkPeerManager.ProxyPassword, "sesame", "proxy password");
    f.Same(NetworkPeerManager.SetIncomingPassword("door"), 0, "incoming password");
    f.Same(NetworkPeerManager.IncomingPassword, "door", "incoming password read back");
    f.Same(NetworkPeerManager.Players.Length, 0, "no players");
    f.Same(NetworkPeerManager.ExternalPort, 0, "no external port while not active");
    f.Expect(NetworkPeerManager.Time >= 0, "network time");
    NetworkHostDirectory.RefreshInterval = 25;
    f.Same(NetworkHostDirectory.RefreshInterval, 25, "refresh interval");
    NetworkHostDirectory.DedicatedServer = true;
    f.Expect(NetworkHostDirectory.DedicatedServer, "dedicated server");
    NetworkHostDirectory.DedicatedServer = false;
    f.Same(NetworkHostDirectory.ServerPort, 23466, "directory's default port");
    NetworkHostDirectory.ServerPort = 5000;
    f.Same(NetworkHostDirectory.ServerPort, 5000, "directory port");
    f.Same(NetworkHostDirectory.SetServerHost("127.0.0.4"), 0, "directory host");
    f.Same(NetworkHostDirectory.SetServerHost("not a host"), -1, "directory text that does not parse");
    f.Same(NetworkHostDirectory.ServerAddressText, "127.0.0.4", "directory kept");
    f.Same(NetworkHostDirectory.PollHostList().Length, 0, "no hosts yet");
    NetworkHostDirectory.ClearHostList();
    return f.Text;
  }

  // Two ids differing in the kind word only are not equal; the texts.
  public static string ViewIds() {
    var f = new Failures();
    NetworkSyncId empty = NetworkPeerManager.EmptyViewId;
    f.Expect(empty.prefix == 0 && empty.number == 0 && empty.isSceneId == 0, "the empty id");
    f.Expect(NetworkPeerManager.ViewIdsEqual(Id(3, 7, 1), Id(3, 7, 1)), "equal ids");
    f.Expect(!NetworkPeerManager.ViewIdsEqual(Id(3, 7, 1), Id(3, 7, 0)), "ids differing in the kind word");
    f.Expect(!NetworkPeerManager.ViewIdsEqual(Id(3, 7, 1), Id(4, 7, 1)), "ids differing in the first word");
    f.Same(NetworkPeerManager.ViewIdText(Id(3, 7, 1)), "scene id 7 (prefix 3)", "a scene id's text");
    f.Same(NetworkPeerManager.ViewIdText(Id(0, 12, 0)), "allocated id 12", "an allocated id's text");
    f.Expect(NetworkPeerManager.FindView(Id(0, 999, 1)) == null, "no view of an unknown id");
    return f.Text;
  }

  // Arguments a hostile script passes: refused before anything changes.
  public static string Hostile() {
    var f = new Failures();
    string longHost = new string('a', 254);
    string longPassword = new string('p', 257);
    string longCell = new string('c', 256);
    f.Raises<ArgumentException>(() => NetworkPeerManager.StartServer(4, 65536), "server port 65536");
    f.Raises<ArgumentException>(() => NetworkPeerManager.StartServer(4, -1), "server port -1");
    f.Raises<ArgumentException>(() => NetworkPeerManager.StartServer(-1, 0), "negative connections");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Connect("127.0.0.1", 70000), "connect port 70000");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Connect("127.0.0.1", 1, -5), "local port -5");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Connect(longHost, 1), "a host text too long");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Connect("127.0.0.1", 1, 0, longPassword), "password");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ConnectById(longHost), "an id text too long");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ConnectToAny(new string[65], 1), "65 hosts");
    f.Raises<ArgumentNullException>(() => NetworkPeerManager.ConnectToAny(null, 1), "no hosts");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ConnectToAny(new[] {longHost}, 1), "a long host");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Disconnect(-1), "negative time-out");
    f.Raises<ArgumentException>(() => NetworkPeerManager.SetIncomingPassword(longPassword), "incoming password");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ProxyPassword = longPassword, "proxy password");
    f.Same(NetworkPeerManager.ProxyPassword, "", "proxy password unchanged");
    foreach (int group in new[] {32, -1, int.MaxValue, int.MinValue}) {
      f.Raises<ArgumentException>(() => NetworkPeerManager.SetGroupEnabled(group, true), "own group " + group);
      f.Raises<ArgumentException>(() => NetworkPeerManager.SetPlayerSendGroup(1, group, true), "send group " + group);
      f.Raises<ArgumentException>(() => NetworkPeerManager.SetPlayerReceiveGroup(1, group, true),
                                  "receive group " + group);
      f.Raises<ArgumentException>(() => NetworkPeerManager.RemoveBufferedCalls(-1, Id(0, 0, 0), group),
                                  "buffered calls' group " + group);
    }
    foreach (float rate in new[] {float.NaN, float.PositiveInfinity, float.NegativeInfinity}) {
      f.Raises<ArgumentException>(() => NetworkPeerManager.SendRate = rate, "send rate " + rate);
    }
    f.Expect(!float.IsNaN(NetworkPeerManager.SendRate) && !float.IsInfinity(NetworkPeerManager.SendRate),
             "send rate kept");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ConnectionLimit = -2, "connection limit -2");
    f.Raises<ArgumentException>(() => NetworkPeerManager.MinimumFreeViewIds = 0, "no free view ids");
    f.Raises<ArgumentException>(() => NetworkPeerManager.MinimumFreeViewIds = int.MaxValue, "huge free view ids");
    f.Same(NetworkPeerManager.MinimumFreeViewIds, 100, "minimum free view ids kept");
    f.Raises<ArgumentException>(() => NetworkPeerManager.ScenePrefix = -1, "negative scene prefix");
    f.Raises<ArgumentException>(() => NetworkPeerManager.FacilitatorPort = 65536, "facilitator port");
    f.Raises<ArgumentException>(() => NetworkPeerManager.TesterPort = -1, "tester port");
    f.Raises<ArgumentException>(() => NetworkPeerManager.SetFacilitatorHost(longHost), "facilitator host");
    f.Raises<ArgumentException>(() => NetworkPeerManager.SetTesterHost(longHost), "tester host");
    f.Raises<ArgumentException>(() => NetworkPeerManager.SetProxyHost(longHost), "proxy host");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.ServerPort = 65536, "directory port");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.SetServerHost(longHost), "directory host");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.RegisterHost(longCell, "name"), "game type");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.RegisterHost("type", longCell), "game name");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.RegisterHost("type", "name", longCell), "comment");
    f.Raises<ArgumentException>(() => NetworkHostDirectory.RequestHostList(longCell), "listed game type");
    var turn = new Quaternion(0, 0, 0, 1);
    f.Raises<NullReferenceException>(() => NetworkPeerManager.Instantiate(null, new Vector3(0, 0, 0), turn, 0),
                                     "a null template");
    foreach (string target in new[] {"", "localhost", "224.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0",
                                     "1.2.3.4:5", longHost}) {
      f.Raises<ArgumentException>(() => new ConnectivityProbe(target), "probe of '" + target + "'");
    }
    f.Same(NetworkPeerManager.PeerType, 0, "still no session");
    return f.Text;
  }

  // The template's position and rotation must be numbers; its group a bit.
  public static string HostileInstantiation(ObjectBase prefab) {
    var f = new Failures();
    var turn = new Quaternion(0, 0, 0, 1);
    f.Raises<ArgumentException>(() => NetworkPeerManager.Instantiate(prefab, new Vector3(float.NaN, 0, 0), turn, 0),
                                "a position that is not a number");
    f.Raises<ArgumentException>(
        () => NetworkPeerManager.Instantiate(prefab, new Vector3(0, 0, 0),
                                             new Quaternion(0, float.PositiveInfinity, 0, 1), 0),
        "a rotation that is not finite");
    f.Raises<ArgumentException>(() => NetworkPeerManager.Instantiate(prefab, new Vector3(0, 0, 0), turn, 32),
                                "group 32");
    return f.Text;
  }

  public static ObjectBase InstantiateNow(ObjectBase prefab) {
    return NetworkPeerManager.Instantiate(prefab, new Vector3(1, 2, 3), new Quaternion(0, 0, 0, 1), 0);
  }

  // A server session from start to disconnect.
  public static string ServerSession() {
    var f = new Failures();
    NetworkPeerManager.MinimumFreeViewIds = 120;
    f.Same(NetworkPeerManager.StartServer(4, 0), 0, "server started");
    f.Expect(NetworkPeerManager.IsServer, "is server");
    f.Same(NetworkPeerManager.PeerType, 1, "peer type of a server");
    f.Same(NetworkPeerManager.OwnPlayerId, 0, "a server's own id");
    f.Expect(NetworkPeerManager.LocalPort > 0, "a local port");
    f.Same(NetworkPeerManager.ConnectionLimit, 4, "the connection limit of the start");
    NetworkPeerManager.ConnectionLimit = -1;
    f.Same(NetworkPeerManager.ConnectionLimit, 0, "-1 takes the current players");
    NetworkSyncId id = NetworkPeerManager.AllocateViewId();
    f.Expect(id.number != 0 && id.isSceneId == 0, "an allocated id");
    f.Expect(NetworkPeerManager.IsMine(id), "a server's own allocated id");
    int owner = -5;
    f.Same(NetworkPeerManager.OwnerOf(id, out owner), 0, "owner");
    f.Same(owner, 0, "owner written out");
    f.Expect(NetworkPeerManager.OwnUniqueIdText.Length > 0, "unique id text");
    f.Same(NetworkPeerManager.PingOf(77), -1, "an unknown player's ping");
    NetworkPeerManager.ProcessesMessages = false;
    NetworkPeerManager.ScenePrefix = 5;
    NetworkPeerManager.Disconnect(0);
    f.Same(NetworkPeerManager.PeerType, 0, "no session after the disconnect");
    f.Expect(NetworkPeerManager.ProcessesMessages, "message processing on again");
    f.Same(NetworkPeerManager.ScenePrefix, 0, "scene prefix back to 0");
    return f.Text;
  }

  public static void SetMinimumFreeViewIds(int count) { NetworkPeerManager.MinimumFreeViewIds = count; }
  public static int StartServer() { return NetworkPeerManager.StartServer(4, 0); }

  // The connection test: the cached result without force.
  public static string TestConnectionTwice() {
    int first = NetworkPeerManager.TestConnection(true);
    int second = NetworkPeerManager.TestConnection();
    return first + " " + second;
  }
  public static void MoveTester(int port) { NetworkPeerManager.TesterPort = port; }
  public static int SetTesterHost(string host) { return NetworkPeerManager.SetTesterHost(host); }

  // Every view entry with a null or destroyed view raises the
  // null-reference exception.
  public static string NullViews(NetworkSyncComponent view) {
    var f = new Failures();
    f.Raises<NullReferenceException>(() => view.SendCall("Plain", 0, 1), "SendCall");
    f.Raises<NullReferenceException>(() => view.SendCallToPlayer("Plain", new NetworkPeer(), 1), "SendCallToPlayer");
    f.Raises<NullReferenceException>(() => { var o = view.Observed; }, "Observed");
    f.Raises<NullReferenceException>(() => view.Observed = null, "set Observed");
    f.Raises<NullReferenceException>(() => { var m = view.SyncMode; }, "SyncMode");
    f.Raises<NullReferenceException>(() => view.SyncMode = 1, "set SyncMode");
    f.Raises<NullReferenceException>(() => { var i = view.ViewId; }, "ViewId");
    f.Raises<NullReferenceException>(() => view.ViewId = Id(0, 3, 1), "set ViewId");
    f.Raises<NullReferenceException>(() => { var g = view.Group; }, "Group");
    f.Raises<NullReferenceException>(() => view.Group = 1, "set Group");
    f.Raises<NullReferenceException>(() => view.SetScope(1, true), "SetScope");
    return f.Text;
  }

  public static string ViewEntries(NetworkSyncComponent view, ComponentBase observed) {
    var f = new Failures();
    view.Group = 3;
    f.Same(view.Group, 3, "group");
    view.Group = 32;
    f.Same(view.Group, 3, "group 32 keeps the old group");
    view.Group = -1;
    f.Same(view.Group, 3, "group -1 keeps the old group");
    view.SyncMode = 7;
    f.Same(view.SyncMode, 7, "sync mode stored as given");
    view.SyncMode = 1;
    view.ViewId = Id(0, 41, 1);
    f.Expect(NetworkPeerManager.ViewIdsEqual(view.ViewId, Id(0, 41, 1)), "view id");
    f.Expect(NetworkPeerManager.FindView(Id(0, 41, 1)) == view, "found by its id");
    view.Observed = observed;
    f.Expect(view.Observed == observed, "observed");
    view.Observed = null;
    f.Expect(view.Observed == null, "observed cleared");
    f.Expect(!view.SetScope(12, false), "the scope of a player not in the session");
    f.Expect(!view.SendCall("Plain", NetworkSyncComponent.CallToOthers, 5), "no call without a session");
    f.Raises<ArgumentException>(() => view.SendCall("Plain", 8, 5), "mode 8");
    f.Raises<ArgumentException>(() => view.SendCall("Plain", -1, 5), "mode -1");
    f.Raises<ArgumentException>(() => view.SendCall("", 0, 5), "an empty name");
    f.Raises<ArgumentException>(() => view.SendCall(new string('m', 256), 0, 5), "a long name");
    f.Raises<ArgumentException>(() => view.SendCall("Plain", 0, 2.5), "a double argument");
    f.Raises<ArgumentException>(() => view.SendCall("Plain", 0, new object[] {null}), "a null argument");
    f.Raises<ArgumentException>(() => view.SendCall("Plain", 0, new byte[70000]), "arguments past 64 KiB");
    return f.Text;
  }

  // Calls of every argument kind, in the mode given.
  public static bool CallEverything(NetworkSyncComponent view, int mode) {
    var peer = new NetworkPeer();
    peer.playerId = 4;
    return view.SendCall("Everything", mode, true, 17, 2.5f, "text", peer, Id(1, 2, 1), new Vector3(1, 2, 3),
                         new Quaternion(0, 0.6f, 0, 0.8f), new byte[] {1, 2, 9});
  }
  public static bool CallPlainTo(NetworkSyncComponent view, int player) {
    var peer = new NetworkPeer();
    peer.playerId = player;
    return view.SendCallToPlayer("Plain", peer, 23);
  }

  // Probes beyond the first wait; their time is -1 until done, and the
  // waiting ones are capped.
  public static string Probes() {
    var f = new Failures();
    var first = new ConnectivityProbe("127.0.0.1");
    f.Same(first.Target, "127.0.0.1", "target");
    var waiting = new ConnectivityProbe("127.0.0.1");
    f.Same(waiting.Time, -1, "a waiting probe's time");
    f.Expect(!waiting.IsDone, "a waiting probe is not done");
    for (int i = 1; i < 16; ++i) new ConnectivityProbe("127.0.0.1");
    f.Raises<InvalidOperationException>(() => new ConnectivityProbe("127.0.0.1"), "a 17th waiting probe");
    waiting.Release();
    f.Raises<NullReferenceException>(() => { var t = waiting.Time; }, "a released probe");
    return f.Text;
  }

  // Registers this server with the directory.
  public static void RegisterHarbour() { NetworkHostDirectory.RegisterHost("orrery-test", "Harbour", "bring a boat"); }
  public static void RequestHosts() { NetworkHostDirectory.RequestHostList("orrery-test"); }

  // The host list as records, in the directory's field order.
  public static string HostList() {
    HostRecord[] hosts = NetworkHostDirectory.PollHostList();
    string text = hosts.Length.ToString();
    foreach (HostRecord h in hosts) {
      text += "|" + h.natEnabled + " " + h.gameType + " " + h.gameName + " " + h.connectedPlayers + " " +
              h.playerLimit + " [" + string.Join(",", h.addresses) + "] " + h.port + " " + h.passwordProtected +
              " " + h.comment + " " + h.uniqueId;
    }
    NetworkHostDirectory.ClearHostList();
    return text + "|" + NetworkHostDirectory.PollHostList().Length;
  }

  // A stream kept past its call refuses every serialise entry.
  public static string StreamOutsideItsCall() {
    var f = new Failures();
    NetworkStateStream stream = NetworkStateAllKinds.lastStream;
    f.Expect(stream != null, "a stream was kept");
    if (stream == null) return f.Text;
    bool flag = true;
    byte b = 1;
    short s = 2;
    int i = 3;
    float x = 4;
    Vector3 v = new Vector3(0, 0, 0);
    Quaternion q = new Quaternion(0, 0, 0, 1);
    NetworkSyncId id = Id(0, 0, 0);
    string text = "t";
    f.Raises<ArgumentException>(() => { var r = stream.IsReading; }, "IsReading");
    f.Raises<ArgumentException>(() => stream.Serialize(ref flag), "bool");
    f.Raises<ArgumentException>(() => stream.Serialize(ref b), "byte");
    f.Raises<ArgumentException>(() => stream.Serialize(ref s), "short");
    f.Raises<ArgumentException>(() => stream.Serialize(ref i), "int");
    f.Raises<ArgumentException>(() => stream.Serialize(ref x, 0.1f), "float");
    f.Raises<ArgumentException>(() => stream.Serialize(ref v, 0.1f), "vector");
    f.Raises<ArgumentException>(() => stream.Serialize(ref q, 0.1f), "quaternion");
    f.Raises<ArgumentException>(() => stream.Serialize(ref id), "view id");
    f.Raises<ArgumentException>(() => stream.Serialize(ref text), "string");
    return f.Text;
  }
}

// A behaviour whose state is every kind the stream serialises (delta mode
// on the sender; the receiver takes the values).
public class NetworkStateAllKinds : ScriptBehaviourComponent {
  public static NetworkStateStream lastStream;
  public static float badDelta = 0f;
  public static bool throwInside = false;
  public static string lastError = "";
  public static void SetThrowInside(int on) { throwInside = on != 0; }
  public bool flag;
  public int flagBits;
  public byte small;
  public short middle;
  public int count;
  public float speed;
  public Quaternion turn = new Quaternion(0, 0, 0, 1);
  public Vector3 place;
  public NetworkSyncId id;
  public string text = "";

  public void Fill() {
    flag = true;
    small = 200;
    middle = -1234;
    count = -70000;
    speed = 2.5f;
    turn = new Quaternion(0, 0.6f, 0, 0.8f);
    place = new Vector3(1.5f, -2f, 3.25f);
    id.prefix = 2;
    id.number = 77;
    id.isSceneId = 1;
    text = "harbour \u00e9";
  }

  void OnNetworkState(NetworkStateStream stream) {
    lastStream = stream;
    if (throwInside) throw new InvalidOperationException("inside the state");
    if (badDelta != 0f) {
      try {
        stream.Serialize(ref speed, badDelta);
      } catch (ArgumentException error) {
        lastError = error.GetType().Name;
      }
      return;
    }
    // The bool as the stream's 32-bit flag: true written as 1, read as 1.
    stream.Serialize(ref flag);
    stream.Serialize(ref small);
    stream.Serialize(ref middle);
    stream.Serialize(ref count);
    stream.Serialize(ref speed, 0.01f);
    stream.Serialize(ref turn, 0.001f);
    stream.Serialize(ref place, 0.01f);
    stream.Serialize(ref id);
    stream.Serialize(ref text);
    Recorder.Add(stream.IsReading ? "read" : "written");
  }

  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }

  public string Describe() {
    return flag + " " + small + " " + middle + " " + count + " " + F(speed) + " " + F(turn.y) + "," + F(turn.w) +
           " " + F(place.x) + "," + F(place.y) + "," + F(place.z) + " " + id.prefix + "/" + id.number + "/" +
           id.isSceneId + " " + text;
  }
}

}  // namespace ScriptTests
