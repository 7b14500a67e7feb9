// The session test's players: each hosts (-host-session PORT) or joins
// (-join-session ADDRESS PORT), instantiates its own probe object through
// the network, moves it for a second and leaves it at a resting point of
// its own, and calls remote methods of every argument kind in each mode
// (the call of every kind at once and buffered, so that a player who joins
// later receives it; the others once this peer has every player's object).
// The host welcomes each player that joins with a call to that player.
// With the player's -detailed-log the session logs at its detail level too
// (which logs the layer's byte counters). Everything a player sees goes to its log (the
// file -log-file names in the test's folder), which the test reads:
// "Probe: ..." lines.
using System;
using System.Globalization;
using Orrery;

namespace SessionTest {

public class SessionProbe : ScriptBehaviourComponent {
  bool hosting;
  // Made on the next frame: a server starts while the level is set up.
  bool placeWanted;

  readonly System.Collections.Generic.HashSet<EntityObject> adopted =
      new System.Collections.Generic.HashSet<EntityObject>();

  void OnFrame() {
    if (placeWanted) {
      placeWanted = false;
      Place();
    }
    // Every clone (a view with an allocated id) gets its probe behaviour:
    // the test's prefabs carry it (and it begins when the clone is made),
    // a prefab without one gets it attached here.
    foreach (ObjectBase found in ObjectBase.FindActive(typeof(NetworkSyncComponent))) {
      var view = found as NetworkSyncComponent;
      if (view == null || view.ViewId.isSceneId != 0 || view.ViewId.number == 0) continue;
      EntityObject entity = view.Entity;
      if (entity == null || adopted.Contains(entity)) continue;
      adopted.Add(entity);
      var probe = entity.FindComponent(typeof(SessionProbeObject)) as SessionProbeObject;
      if (probe == null) probe = entity.AttachComponent("SessionProbeObject") as SessionProbeObject;
      if (probe != null) probe.Begin(view);
    }
  }

  void OnCreated() {
    string[] arguments = Environment.GetCommandLineArgs();
    foreach (string argument in arguments)
      if (argument == "-detailed-log") NetworkPeerManager.LogLevel = 2;
    for (int i = 0; i + 1 < arguments.Length; ++i) {
      if (arguments[i] == "-host-session") {
        hosting = true;
        Player.FrameRateGoal = 60;
        int result = NetworkPeerManager.StartServer(4, int.Parse(arguments[i + 1], CultureInfo.InvariantCulture));
        EngineLog.Write("Probe: hosting " + result);
      } else if (arguments[i] == "-join-session" && i + 2 < arguments.Length) {
        Player.FrameRateGoal = 60;
        int result = NetworkPeerManager.Connect(arguments[i + 1],
                                                int.Parse(arguments[i + 2], CultureInfo.InvariantCulture));
        EngineLog.Write("Probe: joining " + result);
      }
    }
  }

  void Place() {
    // The prefab of the asset map (session-scene.json names the test's
    // probe object, whose view sends its state as deltas).
    ObjectBase template = NetworkPeerManager.FindAsset(7, 7, 7, 7);
    ObjectBase made = NetworkPeerManager.Instantiate(template, new Vector3(0, 0, 0), new Quaternion(0, 0, 0, 1), 0);
    EngineLog.Write("Probe: instantiated " + (made != null));
  }

  void SessionServerStarted(int player) {
    EngineLog.Write("Probe: server started as player " + player);
    placeWanted = true;
  }

  void SessionJoinedServer() {
    EngineLog.Write("Probe: joined as player " + NetworkPeerManager.OwnPlayerId);
    placeWanted = true;
  }

  void SessionPlayerJoined(int player) {
    EngineLog.Write("Probe: player " + player + " joined");
    // Sent after everything the player was sent on joining (its acceptance,
    // the buffered calls and clones), in order: it arrives after them.
    if (hosting && SessionProbeObject.Own != null) SessionProbeObject.Own.Welcome(player);
  }

  void SessionPlayerLeft(int player) {
    EngineLog.Write("Probe: player " + player + " left");
    if (hosting) {
      NetworkPeerManager.DestroyPlayerObjects(player);
      NetworkPeerManager.RemoveBufferedCalls(player, NetworkPeerManager.EmptyViewId, 0);
    }
  }

  void SessionLeftServer(int code) { EngineLog.Write("Probe: left the server " + code); }
}

// The probe object, on each clone (the test's prefabs carry it; SessionProbe
// attaches it to others): its owner moves it for 60 frames, then leaves it
// at (2 * owner, 1, 0); on its first frame the owner calls the method of
// every argument kind on everyone, buffered; once this peer has all three
// players' objects, the owner calls the remote methods of the other modes;
// every peer logs where each other object (by its view id) stands every 20
// frames and every call it receives.
public class SessionProbeObject : ScriptBehaviourComponent {
  public const int Players = 3;
  // This peer's own object.
  public static SessionProbeObject Own;
  static int made;
  NetworkSyncComponent view;
  TransformComponent place;
  int owner = -1;
  bool mine;
  bool called;
  int waitFrames;
  int frames;

  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }

  // The clone is made: the test's prefabs begin here, while the session
  // makes it (before the calls that came with it run).
  void OnNetworkCreated(NetworkMessageDetails details) {
    Begin(FindComponent(typeof(NetworkSyncComponent)) as NetworkSyncComponent);
  }

  public void Begin(NetworkSyncComponent cloneView) {
    if (view != null || cloneView == null) return;
    view = cloneView;
    place = FindTransform();
    mine = NetworkPeerManager.IsMine(view.ViewId);
    owner = mine ? NetworkPeerManager.OwnPlayerId : -1;
    if (mine) Own = this;
    ++made;
    EngineLog.Write("Probe: object " + view.ViewId.number + " appeared" + (mine ? " (mine)" : ""));
  }

  void CallEveryKind() {
    var peer = new NetworkPeer();
    peer.playerId = owner;
    var id3 = new NetworkSyncId();
    id3.prefix = 1;
    id3.number = (uint)(10 + owner);
    id3.isSceneId = 1;
    view.SendCall("Kinds", NetworkSyncComponent.CallToAll | NetworkSyncComponent.CallBuffered, owner, true, 1.5f,
                  "from " + owner, peer, id3, new Vector3(1, 2, 3), new Quaternion(0, 0.6f, 0, 0.8f),
                  new byte[] {1, 2, (byte)owner});
  }

  public void Welcome(int player) {
    var peer = new NetworkPeer();
    peer.playerId = player;
    view.SendCallToPlayer("Welcomed", peer, owner);
  }

  void CallEveryMode() {
    view.SendCall("ToServer", NetworkSyncComponent.CallToServer, owner);
    view.SendCall("ToOthers", NetworkSyncComponent.CallToOthers, owner);
    var host = new NetworkPeer();
    host.playerId = 0;
    if (owner != 0) view.SendCallToPlayer("ToPlayer", host, owner);
  }

  [RemoteCall]
  void Kinds(int from, bool flag, float number, string text, NetworkPeer peer, NetworkSyncId id, Vector3 at,
             Quaternion turn, byte[] bytes, NetworkMessageDetails details) {
    EngineLog.Write("Probe: Kinds from " + from + " " + flag + " " + F(number) + " " + text + " " + peer.playerId +
                    " " + id.prefix + "/" + id.number + "/" + id.isSceneId + " " + F(at.x) + "," + F(at.y) + "," +
                    F(at.z) + " " + F(turn.y) + "," + F(turn.w) + " " + bytes.Length + ":" + bytes[bytes.Length - 1] +
                    " sender " + details.senderPlayer);
  }

  [RemoteCall]
  void Welcomed(int from) { EngineLog.Write("Probe: welcomed by " + from); }
  [RemoteCall]
  void ToServer(int from) { EngineLog.Write("Probe: ToServer from " + from); }
  [RemoteCall]
  void ToOthers(int from) { EngineLog.Write("Probe: ToOthers from " + from); }
  [RemoteCall]
  void ToPlayer(int from) { EngineLog.Write("Probe: ToPlayer from " + from); }

  void OnFrame() {
    if (view == null) return;
    ++frames;
    if (mine) {
      if (frames == 1) CallEveryKind();
      if (frames < 60) {
        place.WorldPosition = new Vector3(2 * owner + (float)Math.Sin(frames * 0.2), frames * 0.05f, 3);
      } else if (frames == 60) {
        place.WorldPosition = new Vector3(2 * owner, 1, 0);
        EngineLog.Write("Probe: object " + view.ViewId.number + " of player " + owner + " rests");
      }
      // Half a second after this peer has every object, so that every peer
      // has its behaviours on the clones when the calls come.
      if (made < Players) waitFrames = 0;
      else if (!called && ++waitFrames >= 30) {
        called = true;
        CallEveryMode();
      }
    } else if (frames % 20 == 0) {
      Vector3 p = place.WorldPosition;
      EngineLog.Write("Probe: object " + view.ViewId.number + " at " + F(p.x) + " " + F(p.y) + " " + F(p.z));
    }
  }

  void OnDestroyed() {
    if (view == null) return;
    --made;
    if (Own == this) Own = null;
    EngineLog.Write("Probe: object " + view.ViewId.number + " gone");
  }
}

}  // namespace SessionTest
