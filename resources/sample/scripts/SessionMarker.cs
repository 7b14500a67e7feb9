// A marker of the two-player session (TwoPlayerSession): a small sphere
// instantiated through the network on every peer from the prefab Session
// Marker of assets0, to which TwoPlayerSession attaches this behaviour on
// every peer as soon as the clone is there (the prefab itself carries no
// behaviour, so that levels without the sample's scripts load it quietly). Its owner moves it on an
// orbit of its own around the cube, above the figures' heads; the others
// see it move through its view, which sends the transform's changes. Every
// few seconds the owner calls Flash on every peer, which swells the marker
// for a moment. The host's marker is green, every other player's blue.
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace Sample {

public class SessionMarker : ScriptBehaviourComponent {
  public const float Radius = 2.6f;
  public const float Height = 1.2f;
  public const float RadiansPerSecond = 0.6f;
  public const float SecondsBetweenFlashes = 2.5f;
  public const float FlashSeconds = 0.3f;
  public const float Size = 0.4f;
  // Every 30th frame, the log names where the host's marker stands here.
  public const int FramesBetweenPlaceLines = 30;

  static readonly List<SessionMarker> markers = new List<SessionMarker>();

  NetworkSyncComponent view;
  TransformComponent place;
  int owner = -1;
  bool mine;
  float nextFlash;
  float flashEnds;

  // Where the player's marker stands at a time: each player's orbit starts
  // a quarter turn after the previous one's.
  public static Vector3 OrbitPoint(int player, float seconds) {
    double angle = player * System.Math.PI * 0.5 + seconds * RadiansPerSecond;
    return new Vector3((float)(Radius * System.Math.Cos(angle)), Height, (float)(Radius * System.Math.Sin(angle)));
  }

  // The session ended: the markers of the other players go.
  public static void RemoveOthers() {
    foreach (SessionMarker marker in markers.ToArray()) {
      if (!marker.mine) ObjectBase.DestroyNow(marker.Entity);
    }
  }

  // The clone's view; called once, right after the behaviour is attached.
  public void Begin(NetworkSyncComponent cloneView) {
    view = cloneView;
    place = FindTransform();
    if (view == null) return;
    int ownerId;
    NetworkPeerManager.OwnerOf(view.ViewId, out ownerId);
    owner = ownerId;
    mine = NetworkPeerManager.IsMine(view.ViewId);
    markers.Add(this);
    var renderer = FindComponent(typeof(MeshRendererComponent)) as MeshRendererComponent;
    if (renderer != null) {
      ColorRGBA colour = owner == 0 ? new ColorRGBA { r = 0.1f, g = 0.95f, b = 0.2f, a = 1f }
                                    : new ColorRGBA { r = 0.15f, g = 0.35f, b = 1f, a = 1f };
      renderer.Material.SetColor("tint", colour);
    }
    nextFlash = FrameClock.Now + SecondsBetweenFlashes;
    EngineLog.Write(mine ? "Session: placed this player's marker (player " + owner + ")"
                         : "Session: sees the marker of player " + owner);
  }

  [RemoteCall]
  void Flash(int player) {
    flashEnds = FrameClock.Now + FlashSeconds;
    EngineLog.Write("Session: flash of player " + player + "'s marker");
  }

  void OnFrame() {
    if (view == null || place == null) return;
    float now = FrameClock.Now;
    if (mine) {
      place.WorldPosition = OrbitPoint(owner, now);
      if (now >= nextFlash) {
        nextFlash = now + SecondsBetweenFlashes;
        view.SendCall("Flash", NetworkSyncComponent.CallToAll, owner);
      }
    }
    float size = now < flashEnds ? Size * 1.6f : Size;
    place.ScaleInParent = new Vector3(size, size, size);
    if (!mine && owner == 0 && FrameClock.FramesCounted % FramesBetweenPlaceLines == 0) {
      Vector3 p = place.WorldPosition;
      EngineLog.Write("Session: frame " + FrameClock.FramesCounted + " shows the host's marker at " + F(p.x) + " " +
                      F(p.y) + " " + F(p.z));
    }
  }

  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }

  void OnDestroyed() {
    markers.Remove(this);
    if (view != null && !mine) EngineLog.Write("Session: the marker of player " + owner + " is gone");
  }
}

}  // namespace Sample
