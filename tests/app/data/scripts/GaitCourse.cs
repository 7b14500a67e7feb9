// A figure led through its state graph by a parameter (tests/app/
// AuthoredFigureTests.cpp): the behaviour on the walking figure stands it
// for a second and a half, sets its pose driver's "speed" to 1 (the graph
// goes from Idle to Walk), a little later to 2 (Walk to Run), and reads
// its feet back in each state: how far apart they get and how often they
// pass each other. Fixed steps of a thirtieth of a second; pictures of the
// standing figure and of six moments of its walk; then a quit.
//
// The behaviour on the reaching figure (HandReach) holds the figure
// standing and looking at the camera, and raises its left hand to a point
// beside its shoulder through the pose driver's limb goal, in every goal
// pass from frame 60 on, and reads back where the hand is.
using System;
using System.Globalization;
using Orrery;

namespace TurningTest {

public class GaitCourse : ScriptBehaviourComponent {
  public const int WalkFrom = 46;
  public const int RunFrom = 106;
  PoseDriverComponent driver;
  TransformComponent hips, leftFoot, rightFoot;
  int frames;
  float spread;
  int crossings;
  int side;

  static string F(float v) { return v.ToString("0.000", CultureInfo.InvariantCulture); }
  static CameraComponent ViewCamera() { return ObjectBase.FindActive(typeof(CameraComponent))[0] as CameraComponent; }

  void OnCreated() {
    driver = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    TransformComponent own = FindComponent(typeof(TransformComponent)) as TransformComponent;
    hips = own.FindDescendant("Hips");
    leftFoot = own.FindDescendant("Hips/LeftUpperLeg/LeftLowerLeg/LeftFoot");
    rightFoot = own.FindDescendant("Hips/RightUpperLeg/RightLowerLeg/RightFoot");
  }

  string StateName() {
    PoseStateInfo state = driver.CurrentStateInfo(0);
    foreach (string name in new[] {"Idle", "Walk", "Run"}) {
      if (state.IsNamed(name)) return name;
    }
    return "none";
  }

  // The feet's spread and crossings over one window of frames.
  void Measure() {
    Vector3 l = leftFoot.WorldPosition, r = rightFoot.WorldPosition;
    float dx = l.x - r.x, dz = l.z - r.z;
    spread = Math.Max(spread, (float)Math.Sqrt(dx * dx + dz * dz));
    // The figure faces along x: the feet pass each other when the sign of
    // their x difference changes (by more than a hair either way).
    int now = dx > 0.03f ? 1 : dx < -0.03f ? -1 : 0;
    if (now != 0 && side != 0 && now != side) ++crossings;
    if (now != 0) side = now;
  }

  void Report(string window) {
    EngineLog.Write("GaitCourse: " + window + " state " + StateName() + " speed " + F(driver.GetFloat("speed")) +
                    " spread " + F(spread) + " crossings " + crossings + " left foot " + F(leftFoot.WorldPosition.x) +
                    "," + F(leftFoot.WorldPosition.y) + "," + F(leftFoot.WorldPosition.z));
    spread = 0f;
    crossings = 0;
    side = 0;
  }

  void OnFrame() {
    FrameClock.CaptureFramesPerSecond = 30;
    if (driver == null || hips == null || leftFoot == null || rightFoot == null) {
      EngineLog.Write("GaitCourse: the figure has no pose driver or feet, quitting");
      Player.RequestQuit();
      return;
    }
    ++frames;
    if (frames == WalkFrom) driver.SetFloat("speed", 1f);
    if (frames == RunFrom) driver.SetFloat("speed", 2f);
    // Three windows of 36 frames (1.2 s): standing, walking, running.
    if ((frames >= 9 && frames <= 44) || (frames >= 70 && frames <= 105) || (frames >= 130 && frames <= 165)) Measure();
    if (frames == 44) {
      Vector3 at = ViewCamera().WorldToScreenPoint(hips.WorldPosition);
      EngineLog.Write("GaitCourse: hips pixel " + F(at.x) + "," + F(at.y));
      Report("idle");
    }
    if (frames == 105) Report("walk");
    if (frames == 165) Report("run");
    if (frames == 45) Player.CaptureScreen("course-idle.png");
    if (frames >= 70 && frames < 106 && (frames - 70) % 6 == 0) {
      Player.CaptureScreen("course-walk-" + (frames - 70) / 6 + ".png");
    }
    if (frames == 168) {
      EngineLog.Write("GaitCourse: done, quitting");
      Player.RequestQuit();
    }
  }
}

public class HandReach : ScriptBehaviourComponent {
  public const int ReachFrom = 60;
  public const float StandingHeight = 1.05f;
  PoseDriverComponent driver;
  TransformComponent own;
  bool heard;
  int frames;
  bool placed;
  Vector3 goal;

  static string F(float v) { return v.ToString("0.000", CultureInfo.InvariantCulture); }
  static CameraComponent ViewCamera() { return ObjectBase.FindActive(typeof(CameraComponent))[0] as CameraComponent; }

  void OnCreated() {
    driver = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    own = FindComponent(typeof(TransformComponent)) as TransformComponent;
  }

  void OnPoseGoals(int layer) {
    if (driver == null) return;
    if (!heard) EngineLog.Write("HandReach: goal pass of layer " + driver.LayerName(layer));
    heard = true;
    // The figure plays no clip that would place its body: the behaviour
    // holds it standing (its centre of mass above its feet, in the
    // character's own space) and facing the camera (-z, a half turn from
    // the body's own forward), and turns its head to the camera.
    driver.BodyPosition = new Vector3(0f, StandingHeight, 0f);
    driver.BodyRotation = new Quaternion(0f, 1f, 0f, 0f);
    // Goals and the look-at, like the body, are in the character's own
    // space.
    Vector3 at = own.WorldPosition;
    Vector3 eye = ViewCamera().FindTransform().WorldPosition;
    driver.LookAt(new Vector3(eye.x - at.x, eye.y - at.y, eye.z - at.z));
    driver.SetLookAtWeights(1f);
    if (frames < ReachFrom || !placed) return;
    driver.SetGoalPosition(2, new Vector3(goal.x - at.x, goal.y - at.y, goal.z - at.z));
    driver.SetGoalPositionWeight(2, 1f);
  }

  void OnFrame() {
    ++frames;
    if (driver == null) return;
    if (frames == ReachFrom - 1) {
      // Up, out and towards the camera from the shoulder as the last frame
      // left it, within the arm's reach (0.62), in the world.
      Vector3 shoulder = driver.BoneTransform(13).WorldPosition;
      goal = new Vector3(shoulder.x + 0.25f, shoulder.y + 0.35f, shoulder.z - 0.25f);
      placed = true;
    }
    if (frames == 2) {
      EngineLog.Write("HandReach: humanoid " + driver.IsHumanoid + " hand " + driver.BoneTransform(17).Entity.ObjectName);
    }
    if (frames == 40 || frames == 90 || frames == 150) {
      Vector3 hand = driver.BoneTransform(17).WorldPosition;
      string where = "frame " + frames + " hand " + F(hand.x) + "," + F(hand.y) + "," + F(hand.z);
      if (placed) {
        float dx = hand.x - goal.x, dy = hand.y - goal.y, dz = hand.z - goal.z;
        Vector3 screen = ViewCamera().WorldToScreenPoint(goal);
        Vector3 rest = ViewCamera().WorldToScreenPoint(hand);
        where += " goal " + F(goal.x) + "," + F(goal.y) + "," + F(goal.z) + " off " +
                 F((float)Math.Sqrt(dx * dx + dy * dy + dz * dz)) + " goal pixel " + F(screen.x) + "," + F(screen.y) +
                 " hand pixel " + F(rest.x) + "," + F(rest.y);
      }
      EngineLog.Write("HandReach: " + where);
    }
  }
}

}  // namespace TurningTest
