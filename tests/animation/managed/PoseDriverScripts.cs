// A behaviour that steers the pose driver on its entity through the engine
// library, recording what it sees into the test log (ScriptTests.Recorder).
// The driver's state graph has the floats "speed" and "step" (step driven
// by its clips' curve), the bool "crouch", the int "gear" and the vector
// "aim", and one layer; its skeleton is a humanoid.
using System;
using Orrery;

namespace ScriptTests {

public class PoseDriverSteering : RecordingBehaviour {
  PoseDriverComponent Driver() { return FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent; }

  public void Parameters() {
    PoseDriverComponent d = Driver();
    int speed = PoseDriverComponent.ParameterId("speed");
    d.SetFloat("speed", 0.5f);
    Recorder.Add("speed " + N(d.GetFloat("speed")) + " by id " + N(d.GetFloat(speed)));
    d.SetFloat(speed, 0.25f);
    Recorder.Add("by id " + N(d.GetFloat("speed")));
    d.SetFloat("speed", 1.0f, 1.0f, 1.0f);
    Recorder.Add("damped " + N(d.GetFloat(speed)));
    d.SetFloat(speed, 0.0f, 0.0f, 0.5f);
    Recorder.Add("undamped " + N(d.GetFloat("speed")));
    Recorder.Add("crouch " + d.GetBool("crouch"));
    d.SetBool("crouch", false);
    d.SetBool(PoseDriverComponent.ParameterId("crouch"), true);
    Recorder.Add("crouch " + d.GetBool(PoseDriverComponent.ParameterId("crouch")));
    d.SetInt("gear", 4);
    Recorder.Add("gear " + d.GetInt("gear") + " " + d.GetInt(PoseDriverComponent.ParameterId("gear")));
    d.SetInt(PoseDriverComponent.ParameterId("gear"), -2);
    Recorder.Add("gear " + d.GetInt("gear"));
    Recorder.Add("aim " + V(d.GetVector("aim")));
    d.SetVector("aim", new Vector3(0.5f, -1.0f, 2.0f));
    Recorder.Add("aim " + V(d.GetVector(PoseDriverComponent.ParameterId("aim"))));
    d.SetQuaternion("aim", new Quaternion(0.0f, 0.0f, 3.0f, 4.0f));
    Quaternion q = d.GetQuaternion("aim");
    Recorder.Add("turn " + N(q.z) + " " + N(q.w));
    d.SetQuaternion(PoseDriverComponent.ParameterId("aim"), new Quaternion(0.0f, 1.0f, 0.0f, 0.0f));
    q = d.GetQuaternion(PoseDriverComponent.ParameterId("aim"));
    Recorder.Add("turn " + N(q.y));
    Recorder.Add("curve step " + d.IsDrivenByCurve("step") + " speed " + d.IsDrivenByCurve(speed));
  }

  // Each of these is reported as a warning and gives the neutral value.
  public void BadParameters() {
    PoseDriverComponent d = Driver();
    Recorder.Add("missing " + N(d.GetFloat("nowhere")));
    d.SetFloat("step", 3.0f);
    d.SetInt("speed", 1);
    Recorder.Add("missing id " + d.GetInt(12345));
    Recorder.Add("mistyped " + d.GetBool("gear"));
    Recorder.Add("missing vector " + V(d.GetVector("nowhere")));
    Recorder.Add("missing curve " + d.IsDrivenByCurve("nowhere"));
    Expect("NaN float", () => d.SetFloat("speed", float.NaN));
    Expect("infinite float by id", () => d.SetFloat(PoseDriverComponent.ParameterId("speed"), float.PositiveInfinity));
    Expect("NaN damp time", () => d.SetFloat("speed", 1.0f, float.NaN, 0.1f));
    Expect("NaN vector", () => d.SetVector("aim", new Vector3(float.NaN, 0.0f, 0.0f)));
    Expect("infinite rotation", () => d.SetQuaternion("aim", new Quaternion(0.0f, 0.0f, 0.0f, float.NegativeInfinity)));
  }

  public void Layers() {
    PoseDriverComponent d = Driver();
    Recorder.Add("layers " + d.LayerCount + " name '" + d.LayerName(0) + "' weight " + N(d.LayerWeight(0)));
    d.SetLayerWeight(0, 0.4f);
    Recorder.Add("weight " + N(d.LayerWeight(0)) + " moving " + d.IsInTransition(0));
    Expect("layer -1", () => d.LayerWeight(-1));
    Expect("layer 1", () => d.SetLayerWeight(1, 0.5f));
    Expect("layer name 2", () => d.LayerName(2));
    Expect("transition -3", () => d.IsInTransition(-3));
    Expect("NaN layer weight", () => d.SetLayerWeight(0, float.NaN));
    Recorder.Add("weight " + N(d.LayerWeight(0)));
  }

  public void GoalsAndBody() {
    PoseDriverComponent d = Driver();
    Recorder.Add("humanoid " + d.IsHumanoid + " scale " + (d.HumanoidScale > 0.0f));
    for (int goal = 0; goal < 4; ++goal) {
      d.SetGoalPosition(goal, new Vector3(goal, 0.5f, -0.25f));
      d.SetGoalPositionWeight(goal, 0.25f * goal);
      d.SetGoalRotation(goal, new Quaternion(0.0f, 0.0f, 1.0f, 1.0f));
      d.SetGoalRotationWeight(goal, 1.0f);
    }
    Quaternion r = d.GoalRotation(2);
    Recorder.Add("goal 3 " + V(d.GoalPosition(3)) + " weight " + N(d.GoalPositionWeight(3)) + " turn " + N(r.z) +
                 " " + N(r.w) + " weight " + N(d.GoalRotationWeight(2)));
    Expect("goal 4", () => d.GoalPosition(4));
    Expect("goal -1", () => d.SetGoalPosition(-1, new Vector3(0.0f, 0.0f, 0.0f)));
    Expect("goal weight 5", () => d.SetGoalRotationWeight(5, 1.0f));
    Expect("NaN goal weight", () => d.SetGoalPositionWeight(0, float.NaN));
    Expect("infinite goal", () => d.SetGoalPosition(1, new Vector3(float.PositiveInfinity, 0.0f, 0.0f)));
    Recorder.Add("goal 0 weight " + N(d.GoalPositionWeight(0)) + " goal 1 " + V(d.GoalPosition(1)));
    d.LookAt(new Vector3(1.0f, 2.0f, 3.0f));
    d.SetLookAtWeights(0.5f, 1.0f, 0.5f, 0.0f, 0.3f);
    Recorder.Add("look " + N(d.LookAtWeight(0)) + " " + N(d.LookAtWeight(1)) + " " + N(d.LookAtWeight(2)) + " " +
                 N(d.LookAtWeight(3)));
    Expect("look weight 4", () => d.LookAtWeight(4));
    Expect("NaN look", () => d.SetLookAtWeights(float.NaN));
    d.BodyPosition = new Vector3(0.5f, 1.0f, 0.0f);
    d.BodyRotation = new Quaternion(0.0f, 3.0f, 0.0f, 4.0f);
    Recorder.Add("body " + V(d.BodyPosition) + " turn " + N(d.BodyRotation.y));
    Expect("NaN body", () => d.BodyPosition = new Vector3(float.NaN, 0.0f, 0.0f));
  }

  public void Settings() {
    PoseDriverComponent d = Driver();
    d.Speed = 2.0f;
    Recorder.Add("speed " + N(d.Speed));
    d.Speed = -2.0f;
    Recorder.Add("speed " + N(d.Speed));
    Expect("NaN speed", () => d.Speed = float.NaN);
    d.AppliesRootMotion = false;
    d.AnimatesInFixedStep = true;
    Recorder.Add("root motion " + d.AppliesRootMotion + " fixed " + d.AnimatesInFixedStep);
    d.AnimatesInFixedStep = false;
    d.Culling = 0;
    Recorder.Add("culling " + d.Culling);
    Expect("culling 2", () => d.Culling = 2);
    Recorder.Add("root " + V(d.RootPosition) + " motion " + V(d.RootMotionPosition) + " " +
                 N(d.RootMotionRotation.w) + " " + N(d.RootRotation.w));
    TransformComponent own = FindComponent(typeof(TransformComponent)) as TransformComponent;
    Recorder.Add("bound self " + d.IsBoundTransform(own));
    Expect("bound null", () => d.IsBoundTransform(null));
    TransformComponent head = d.BoneTransform(10);
    Recorder.Add("bone 10 " + (head != null ? head.Entity.ObjectName : "none") + " bone 53 " +
                 (d.BoneTransform(53) == null));
    Expect("bone 54", () => d.BoneTransform(54));
    SkeletonMapAsset map = d.SkeletonMap;
    Recorder.Add("map " + (map != null) + " valid " + (map != null && map.IsValid));
    map.SetTuning(0, 0.3f);
    Expect("tuning 7", () => map.SetTuning(7, 0.5f));
    Expect("joint range 92", () => map.SetJointRange(92, -10.0f, 10.0f));
    Expect("joint range NaN", () => map.SetJointRange(3, float.NaN, 10.0f));
    map.SetJointRange(3, -10.0f, 10.0f);
    d.SkeletonMap = null;
    Recorder.Add("map after " + (d.SkeletonMap == null));
    d.SkeletonMap = map;
  }
}

}  // namespace ScriptTests

namespace ScriptTests {

// In each goal message, sets the first arm's goal to a point a third of
// the way from where the pose put the hand up to the upper arm, and a
// little forward, as a character that reaches for things.
public class GoalReacher : ScriptBehaviourComponent {
  void OnPoseGoals(int layer) {
    PoseDriverComponent d = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    TransformComponent hand = d.BoneTransform(17);
    TransformComponent arm = d.BoneTransform(13);
    Vector3 h = hand.WorldPosition;
    Vector3 a = arm.WorldPosition;
    d.SetGoalPosition(2, new Vector3(h.x + 0.35f * (a.x - h.x), h.y + 0.35f * (a.y - h.y),
                                     h.z + 0.35f * (a.z - h.z) + 0.08f));
    d.SetGoalPositionWeight(2, 1.0f);
    Recorder.Add("goals " + layer + " " + hand.Entity.ObjectName + " " + arm.Entity.ObjectName);
  }
}

// Moves its entity by the root motion its own way: sideways, twice as far.
public class SidewaysMover : ScriptBehaviourComponent {
  void OnPoseRootMotion() {
    PoseDriverComponent d = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    TransformComponent own = FindComponent(typeof(TransformComponent)) as TransformComponent;
    Vector3 step = d.RootMotionPosition;
    float length = (float)Math.Sqrt(step.x * step.x + step.z * step.z);
    Vector3 at = own.WorldPosition;
    own.WorldPosition = new Vector3(at.x + 2.0f * length, at.y, at.z);
    Recorder.Add("moved");
  }
}

// Methods of the pose driver's message names whose parameters do not fit
// the messages: they are refused (once, when the script's methods are
// listed) and never called, so the driver moves the entity itself.
public class MistypedPoseHandlers : ScriptBehaviourComponent {
  void OnPoseRootMotion(string how) { Recorder.Add("root motion " + how); }
  void OnPoseGoals(Vector3 where) { Recorder.Add("goals " + where.x); }
}

// A goal method that fails: the exception is reported and the pass goes
// on for every character.
public class FailingReacher : ScriptBehaviourComponent {
  void OnPoseGoals() {
    Recorder.Add("failing");
    throw new InvalidOperationException("no goal today");
  }
}

}
