// The sample content's falling balls: a behaviour that drops a ball every
// second (its stored interval) from above the floor beside the cube, each a
// sphere with a rigid body and a lively surface that bounces on the floor
// until it comes to rest. The oldest ball goes when more than the stored
// number lie about. Each ball carries an emitter and knocks with the
// stored bounce clip when it hits (BallBounce). Each is a navigation
// obstacle that the walking figure steers round.
using System.Collections.Generic;
using Orrery;

namespace Sample {

public class BallDropper : ScriptBehaviourComponent {
  // Stored with the behaviour in its level file.
  public float secondsBetweenDrops = 1.0f;
  public int mostBalls = 12;
  public float dropHeight = 3.5f;
  public float ballRadius = 0.25f;
  public SoundAsset bounce;
  public const int BallLayer = 8;

  // Where the balls fall, in turn: beside and in front of the cube, clear
  // of it and of the arm.
  static readonly Vector3[] Places = {
    new Vector3(1.9f, 0.0f, -0.6f), new Vector3(-1.7f, 0.0f, -1.6f), new Vector3(2.4f, 0.0f, 0.8f),
    new Vector3(0.6f, 0.0f, -2.0f), new Vector3(1.5f, 0.0f, 1.9f), new Vector3(-0.9f, 0.0f, -2.3f),
  };

  readonly Queue<EntityObject> balls = new Queue<EntityObject>();
  SurfaceMaterial lively;
  MaterialAsset paint;
  float nextDrop;
  int dropped;

  void OnCreated() {
    lively = new SurfaceMaterial("Lively ball");
    lively.Bounciness = 0.6f;
    lively.BounceCombine = 3;  // the larger of the two bounces
    lively.DynamicFriction = 0.4f;
    nextDrop = FrameClock.Now;
  }

  void OnFrame() {
    if (FrameClock.Now < nextDrop) return;
    nextDrop += secondsBetweenDrops;
    Drop();
  }

  void Drop() {
    EntityObject ball = EntityObject.MakePrimitive(PrimitiveShape.Sphere);
    if (ball == null) return;
    ball.ObjectName = "Ball " + (dropped + 1);
    // On a layer of their own, which the landing sparks do not collide with
    // (they start under the ball that lands).
    ball.LayerIndex = BallLayer;
    Vector3 place = Places[dropped % Places.Length];
    TransformComponent transform = ball.FindTransform();
    transform.ScaleInParent = new Vector3(2 * ballRadius, 2 * ballRadius, 2 * ballRadius);
    transform.WorldPosition = new Vector3(place.x, dropHeight, place.z);

    var renderer = (MeshRendererComponent)ball.FindComponent(typeof(MeshRendererComponent));
    if (renderer != null) {
      // One painted material for every ball: the first ball's own copy.
      if (paint == null) {
        paint = renderer.Material;
        paint.SetColor("tint", new ColorRGBA { r = 0.95f, g = 0.22f, b = 0.08f, a = 1.0f });
      } else {
        renderer.SharedMaterial = paint;
      }
    }
    var collider = (SphereColliderComponent)ball.FindComponent(typeof(SphereColliderComponent));
    if (collider != null) collider.SharedMaterial = lively;
    var emitter = (SoundEmitterComponent)ball.AttachComponent("SoundEmitterComponent");
    if (emitter != null) {
      emitter.PlayOnActivation = false;
      emitter.MinDistance = 2.0f;
    }
    // By name: the script asset of the class is found by its class name.
    var knock = (BallBounce)ball.AttachComponent("BallBounce");
    if (knock != null) knock.clip = bounce;
    RigidBodyComponent body = RigidBodyComponent.AddTo(ball);
    body.Mass = 0.5f;
    body.AngularDrag = 0.2f;
    // Walking figures steer round the ball, wherever it rolls: the obstacle
    // follows the body's velocity. Its size is the sphere's own (radius 0.5,
    // height 1), which the ball's scale makes the ball's.
    var obstacle = (NavObstacleComponent)ball.AttachComponent("NavObstacleComponent");
    if (obstacle != null) {
      obstacle.Radius = 0.5f;
      obstacle.Height = 1.0f;
    }

    balls.Enqueue(ball);
    ++dropped;
    if (balls.Count > mostBalls) ObjectBase.DestroyNow(balls.Dequeue());
    EngineLog.Write("BallDropper: dropped ball " + dropped);
  }
}

}  // namespace Sample
