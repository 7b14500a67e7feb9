// The sample content's two-player session: with -host-session [port] this
// player hosts a session, with -join-session ADDRESS [port] it joins one
// (both read here from the player's command line; without either nothing
// of networking starts and no socket is opened). Each player then
// instantiates a marker from the level's asset map through the network
// (SessionMarker), which its owner moves around the cube. The screen line
// below the corner note, and the log every few seconds, name the session's
// role, its players and their pings; the log also names every join, leave,
// marker and flash.
using System;
using System.Globalization;
using Orrery;

namespace Sample {

public class TwoPlayerSession : ScriptBehaviourComponent {
  // The marker's prefab: its id in the peer manager's asset map
  // (globalmanagers.json).
  public const uint MarkerAsset = 9600010;
  // Stored with the behaviour in the level file.
  public int defaultPort = 25250;
  public int maxPlayers = 4;
  public const string HostOption = "-host-session";
  public const string JoinOption = "-join-session";

  string role = "";
  ScreenTextElement line;
  float nextText;
  float nextLog;
  bool started;
  bool markerWanted;
  readonly System.Collections.Generic.HashSet<EntityObject> adopted =
      new System.Collections.Generic.HashSet<EntityObject>();
  int loggedPlayers = -1;

  void OnCreated() {
    line = FindComponent(typeof(ScreenTextElement)) as ScreenTextElement;
    string[] arguments = Environment.GetCommandLineArgs();
    for (int i = 0; i < arguments.Length; ++i) {
      string option = arguments[i].ToLowerInvariant();
      if (option == HostOption) {
        Host(PortAt(arguments, i + 1));
        return;
      }
      if (option == JoinOption) {
        string address = i + 1 < arguments.Length && !arguments[i + 1].StartsWith("-") ? arguments[i + 1] : "";
        Join(address, PortAt(arguments, i + 2));
        return;
      }
    }
    if (line != null) line.Text = "";
  }

  // The port after the option, or the default one.
  int PortAt(string[] arguments, int index) {
    int port;
    if (index < arguments.Length && !arguments[index].StartsWith("-") &&
        int.TryParse(arguments[index], NumberStyles.None, CultureInfo.InvariantCulture, out port) && port > 0 &&
        port <= 65535)
      return port;
    return defaultPort;
  }

  void Host(int port) {
    role = "host";
    // A steady pace for a session (both players' frames and sends).
    Player.FrameRateGoal = 60;
    int result = NetworkPeerManager.StartServer(maxPlayers - 1, port);
    EngineLog.Write(result == 0 ? "Session: hosting on port " + port
                                : "Session: cannot host on port " + port + " (" + result + ")");
    started = result == 0;
  }

  void Join(string address, int port) {
    role = "joining";
    Player.FrameRateGoal = 60;
    if (address.Length == 0) {
      EngineLog.Write("Session: " + JoinOption + " needs the host's address");
      return;
    }
    int result = NetworkPeerManager.Connect(address, port);
    EngineLog.Write(result == 0 ? "Session: joining " + address + " on port " + port
                                : "Session: cannot join " + address + " on port " + port + " (" + result + ")");
    started = result == 0;
  }

  void PlaceMarker() {
    ObjectBase markerTemplate = NetworkPeerManager.FindAsset(MarkerAsset, 0, 0, 1);
    if (markerTemplate == null) {
      EngineLog.Write("Session: the asset map names no marker");
      return;
    }
    int own = NetworkPeerManager.OwnPlayerId;
    ObjectBase marker = NetworkPeerManager.Instantiate(markerTemplate, SessionMarker.OrbitPoint(own, 0f),
                                                       new Quaternion(0, 0, 0, 1), 0);
    if (marker == null) EngineLog.Write("Session: the marker could not be instantiated");
  }

  // The session's messages.
  void SessionServerStarted(int player) {
    EngineLog.Write("Session: the server runs; this player is player " + player);
    // The server starts while the level is still being set up: the marker
    // is made on the first frame, once the template is whole.
    markerWanted = true;
  }

  void SessionJoinedServer() {
    role = "joined";
    EngineLog.Write("Session: joined the session as player " + NetworkPeerManager.OwnPlayerId);
    markerWanted = true;
  }

  void SessionPlayerJoined(int player) { EngineLog.Write("Session: player " + player + " joined"); }

  void SessionPlayerLeft(int player) {
    EngineLog.Write("Session: player " + player + " left");
    // The host takes the player's marker away on every peer, and its calls
    // from the list players who join later receive.
    NetworkPeerManager.DestroyPlayerObjects(player);
    NetworkPeerManager.RemoveBufferedCalls(player, NetworkPeerManager.EmptyViewId, 0);
  }

  void SessionLeftServer(int code) {
    EngineLog.Write("Session: left the session (" + code + ")");
    role = role == "host" ? "host (stopped)" : "left";
    SessionMarker.RemoveOthers();
  }

  void SessionConnectFailed(int code) {
    EngineLog.Write("Session: could not join (" + code + ")");
    role = "not joined";
  }

  string Describe() {
    string text = "Session: " + role;
    NetworkPeer[] players = NetworkPeerManager.Players;
    text += " | players: " + (players.Length + (NetworkPeerManager.PeerType != 0 ? 1 : 0));
    foreach (NetworkPeer peer in players)
      text += " | ping of player " + peer.playerId + ": " + NetworkPeerManager.PingOf(peer.playerId) + " ms";
    return text;
  }

  // Every clone of the prefab gets its marker behaviour: the markers are the
  // views with allocated ids.
  void AdoptMarkers() {
    foreach (ObjectBase found in ObjectBase.FindActive(typeof(NetworkSyncComponent))) {
      var view = found as NetworkSyncComponent;
      if (view == null) continue;
      NetworkSyncId id = view.ViewId;
      if (id.isSceneId != 0 || id.number == 0) continue;
      EntityObject entity = view.Entity;
      if (entity == null || adopted.Contains(entity) || entity.FindComponent(typeof(SessionMarker)) != null) continue;
      // Tried once: a marker that cannot be made is not asked again.
      adopted.Add(entity);
      // By name: the script asset of the class is found by its class name.
      var marker = entity.AttachComponent("SessionMarker") as SessionMarker;
      if (marker != null) marker.Begin(view);
    }
  }

  void OnFrame() {
    if (!started) return;
    if (markerWanted) {
      markerWanted = false;
      PlaceMarker();
    }
    AdoptMarkers();
    float now = FrameClock.Now;
    if (now >= nextText) {
      nextText = now + 0.5f;
      if (line != null) line.Text = Describe();
    }
    // The log says the same: whenever the players change, and every few
    // seconds.
    int count = NetworkPeerManager.Players.Length;
    if (now >= nextLog || count != loggedPlayers) {
      nextLog = now + 5f;
      loggedPlayers = count;
      EngineLog.Write(Describe());
    }
  }
}

}  // namespace Sample
