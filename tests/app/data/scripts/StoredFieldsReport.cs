// A behaviour whose fields of every stored kind come from its level file
// (tests/app/data/stored-fields-scene.json): it writes them to the log when
// it is created and quits the player on its first frame.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using Orrery;

namespace TurningTest {

public enum Mood { Calm = 0, Stormy = 3 }

[Serializable]
public class Settings {
  public int level;
  public string label;
  public Vector2 size;
}

public class StoredFieldsReport : ScriptBehaviourComponent {
  public bool flag;
  public byte small;
  public int count;
  public float speed;
  public double precise;
  public string title;
  public Mood mood;
  public Vector3 place;
  public Quaternion turn;
  public Rect area;
  public RectOffset margins;
  public Matrix4x4 matrix;
  public CenterExtentBox box;
  public ColorRGBA tint;
  public ColorRGBA32 tint32;
  public LayerMask mask;
  public EntityObject target;
  public EntityObject missing;
  public CameraComponent notACamera;
  public Settings settings;
  public int[] ints;
  public string[] names;
  public Vector3[] points;
  public EntityObject[] targets;
  public List<float> weights;
  public List<string> words;
  public KeyframeCurve curve;
  public ColorGradient fade;
  public GuiStyle look;
  public GuiStyle[] looks;
  public List<Settings> waypoints;
  [FormerFieldName("oldName")] public string renamed = "not read";
  // References to the scene's own objects: each must be the very object
  // the level made, not a second copy read from the file again.
  public EntityObject home;
  public TransformComponent cubeTransform;
  public MeshRendererComponent cubeRenderer;
  public MaterialAsset cubeMaterial;
  public MeshAsset cubeMesh;
  public StoredFieldsPartner partner;
  public StoredFieldsReport self;

  static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
  static string O(EntityObject e) { return e == null ? "null" : e.ObjectName; }
  static string Join<T>(IEnumerable<T> items, Func<T, string> show) {
    if (items == null) return "null";
    var parts = new List<string>();
    foreach (T item in items) parts.Add(show(item));
    return "[" + string.Join(";", parts.ToArray()) + "]";
  }

  void OnCreated() {
    var t = new StringBuilder("StoredFieldsReport:");
    t.Append(" flag=" + flag + " small=" + small + " count=" + count + " speed=" + F(speed));
    t.Append(" precise=" + precise.ToString("R", CultureInfo.InvariantCulture) + " title=" + title + " mood=" + mood);
    t.Append(" place=" + V(place) + " turn=" + F(turn.x) + "," + F(turn.w));
    t.Append(" area=" + F(area.x) + "," + F(area.y) + "," + F(area.width) + "," + F(area.height));
    t.Append(" margins=" + margins.left + "," + margins.right + "," + margins.top + "," + margins.bottom);
    t.Append(" matrix=" + F(matrix.m01) + "," + F(matrix.m10) + " box=" + V(box.center) + "/" + V(box.extent));
    t.Append(" tint=" + F(tint.r) + "," + F(tint.a) + " tint32=" + tint32.r + "," + tint32.a + " mask=" + mask.bits);
    t.Append(" target=" + O(target) + " missing=" + O(missing) + " notACamera=" + (notACamera == null ? "null" : "some"));
    t.Append(" settings=" + (settings == null ? "null" : settings.level + "," + settings.label + "," + F(settings.size.x)));
    t.Append(" ints=" + Join(ints, i => i.ToString()) + " names=" + Join(names, s => s));
    t.Append(" points=" + Join(points, V) + " targets=" + Join(targets, O));
    t.Append(" weights=" + Join(weights, F) + " words=" + Join(words, s => s));
    EngineLog.Write(t.ToString());
    EngineLog.Write(DescribeRecords());
  }

  static string Style(GuiStyle s) {
    if (s == null) return "null";
    var inset = s.GetInset(GuiInset.ContentInset);
    var idle = s.GetLabelColor(GuiLook.Idle);
    var back = s.GetBackground(GuiLook.Idle);
    return s.Name + "/" + s.FontSize + "/" + s.FontStyle + "/" + s.Alignment + "/" + s.MarkupEnabled + "/" + inset.left +
           "," + inset.top + "/" + F(idle.g) + "/" + (back == null ? "null" : back.ObjectName);
  }

  string DescribeRecords() {
    var t = new StringBuilder("StoredFieldsReport records:");
    if (curve == null) {
      t.Append(" curve=null");
    } else {
      var keys = new List<string>();
      for (int i = 0; i < curve.KeyCount; ++i) keys.Add(F(curve.KeyTime(i)) + ":" + F(curve.KeyValue(i)));
      t.Append(" curve=" + string.Join(";", keys.ToArray()) + " at1=" + F(curve.Evaluate(1f)) + " at3=" +
               F(curve.Evaluate(3f)) + " wraps=" + curve.BeforeFirst + "," + curve.AfterLast);
    }
    if (fade == null) {
      t.Append(" fade=null");
    } else {
      var mid = fade.Evaluate(0.5f);
      t.Append(" fade=" + fade.ColorKeyCount + "/" + fade.AlphaKeyCount + " mid=" + mid.r + "," + mid.g + "," + mid.b + "," + mid.a);
    }
    t.Append(" look=" + Style(look) + " looks=" + Join(looks, Style));
    t.Append(" waypoints=" + Join(waypoints, w => w == null ? "null" : w.level + "," + w.label + "," + F(w.size.x) + "," + F(w.size.y)));
    t.Append(" renamed=" + renamed);
    return t.ToString();
  }

  // "same" when the stored reference is the object found in the scene,
  // else both ids.
  public static string Same(ObjectBase stored, ObjectBase found) {
    if (stored != null && found != null && stored.InstanceId == found.InstanceId) return "same";
    return (stored == null ? "null" : stored.InstanceId.ToString()) + "/" + (found == null ? "null" : found.InstanceId.ToString());
  }

  public static int EntityCount() { return ObjectBase.FindAll(typeof(EntityObject)).Length; }

  // Then the second level joins this one; its behaviour quits.
  void OnFirstFrame() {
    EntityObject cube = EntityObject.FindByPath("Cube");
    EntityObject camera = EntityObject.FindByPath("Camera");
    var renderer = (MeshRendererComponent)cube.FindComponent(typeof(MeshRendererComponent));
    var holder = (MeshHolderComponent)cube.FindComponent(typeof(MeshHolderComponent));
    var t = new StringBuilder("StoredFieldsReport identity:");
    t.Append(" target=" + Same(target, cube) + " home=" + Same(home, camera) + " entity=" + Same(home, Entity));
    t.Append(" transform=" + Same(cubeTransform, cube.FindTransform()) + " renderer=" + Same(cubeRenderer, renderer));
    t.Append(" material=" + Same(cubeMaterial, renderer.SharedMaterial) + " mesh=" + Same(cubeMesh, holder.SharedMesh));
    t.Append(" partner=" + Same(partner, cube.FindComponent(typeof(StoredFieldsPartner))) + " self=" + Same(self, this));
    t.Append(" targets=" + Same(targets[0], cube) + "," + Same(targets[2], camera));
    t.Append(" partnerBack=" + Same(partner == null ? null : partner.report, this));
    t.Append(" active=" + (target != null && target.IsActiveInHierarchy) + " entities=" + EntityCount());
    EngineLog.Write(t.ToString());
    Player.OpenLevel("Stored fields second", -1, true, false);
  }
}

// A behaviour on the cube that names the reporting behaviour.
public class StoredFieldsPartner : ScriptBehaviourComponent {
  public StoredFieldsReport report;
}

// The second level's behaviour: its fields name objects of the first
// level's file, which is loaded; it reports and quits.
public class StoredFieldsSecond : ScriptBehaviourComponent {
  public EntityObject firstCube;
  public TransformComponent firstTransform;
  public MaterialAsset firstMaterial;
  public StoredFieldsReport firstReport;
  public EntityObject own;

  void OnFirstFrame() {
    EntityObject cube = EntityObject.FindByPath("Cube");
    var renderer = (MeshRendererComponent)cube.FindComponent(typeof(MeshRendererComponent));
    var t = new StringBuilder("StoredFieldsSecond identity:");
    t.Append(" cube=" + StoredFieldsReport.Same(firstCube, cube) + " transform=" +
             StoredFieldsReport.Same(firstTransform, cube.FindTransform()));
    t.Append(" material=" + StoredFieldsReport.Same(firstMaterial, renderer.SharedMaterial) + " report=" +
             StoredFieldsReport.Same(firstReport, EntityObject.FindByPath("Camera").FindComponent(typeof(StoredFieldsReport))));
    t.Append(" own=" + StoredFieldsReport.Same(own, EntityObject.FindByPath("Second")) + " entity=" +
             StoredFieldsReport.Same(own, Entity));
    t.Append(" entities=" + StoredFieldsReport.EntityCount());
    EngineLog.Write(t.ToString());
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
