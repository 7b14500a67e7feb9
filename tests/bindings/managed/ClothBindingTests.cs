// The cloth bindings from a script: a sheet mesh the script builds made
// into a cloth, held by two hooks, its vertices read while it hangs, its
// parameters changed (out-of-range ones clamped with a report), pushes,
// the cloth renderer's setting, and what misuse gives. The native test
// steps the physics world.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class ClothChecks {
  static SimulatedClothComponent cloth;
  static EntityObject curtain;
  static EntityObject leftHook;
  static EntityObject rightHook;
  static MeshAsset sheet;

  static string F(float value) { return value.ToString("0.##", CultureInfo.InvariantCulture); }
  static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
  static string Fails(Action action) { return Outcome.Of(action); }

  // A sheet of 8 x 6 squares, 1.6 wide and 1.2 high, hanging down from its
  // top left corner at the origin, facing +z.
  static MeshAsset Sheet() {
    const int columns = 8;
    const int rows = 6;
    Vector3[] points = new Vector3[(columns + 1) * (rows + 1)];
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= columns; ++c) points[r * (columns + 1) + c] = new Vector3(0.2f * c, -0.2f * r, 0f);
    int[] triangles = new int[columns * rows * 6];
    int t = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        int a = r * (columns + 1) + c;
        int below = a + columns + 1;
        triangles[t++] = a;
        triangles[t++] = below;
        triangles[t++] = a + 1;
        triangles[t++] = a + 1;
        triangles[t++] = below;
        triangles[t++] = below + 1;
      }
    }
    Vector3[] normals = new Vector3[points.Length];
    for (int i = 0; i < normals.Length; ++i) normals[i] = new Vector3(0f, 0f, 1f);
    MeshAsset mesh = new MeshAsset();
    mesh.Vertices = points;
    mesh.Normals = normals;
    mesh.Triangles = triangles;
    return mesh;
  }

  static EntityObject Hook(string name, Vector3 place) {
    EntityObject entity = new EntityObject(name);
    TransformComponent transform = entity.FindTransform();
    transform.WorldPosition = place;
    transform.ScaleInParent = new Vector3(0.08f, 0.08f, 0.08f);
    entity.AttachComponent("BoxColliderComponent");
    return entity;
  }

  // The curtain at (2, 3, -1), its mesh given or not.
  public static string MakeCurtain() {
    curtain = new EntityObject("Curtain");
    curtain.FindTransform().WorldPosition = new Vector3(2f, 3f, -1f);
    cloth = (SimulatedClothComponent)curtain.AttachComponent("SimulatedClothComponent");
    string before = cloth.CurrentVertices.Length + " " + (cloth.SourceMesh == null);
    sheet = Sheet();
    cloth.SourceMesh = sheet;
    Vector3[] vertices = cloth.CurrentVertices;
    return before + " | " + vertices.Length + " " + cloth.CurrentNormals.Length + " " + V(vertices[0]) + " " +
           V(vertices[62]) + " " + (cloth.SourceMesh == sheet);
  }

  // Hooks at the two top corners hold the sheet.
  public static void HangOnHooks() {
    leftHook = Hook("Left hook", new Vector3(2f, 3f, -1f));
    rightHook = Hook("Right hook", new Vector3(3.6f, 3f, -1f));
    cloth.HoldTo((ColliderBase)leftHook.FindCollider(), false, false);
    cloth.HoldTo((ColliderBase)rightHook.FindCollider(), false, false);
  }

  public static void LetGoOfRightHook() { cloth.LetGoOf((ColliderBase)rightHook.FindCollider()); }

  // Corners, the middle of the top row and the bottom corners, to the
  // millimetre.
  public static string Shape() {
    Vector3[] v = cloth.CurrentVertices;
    return Fine(v[0]) + " " + Fine(v[8]) + " " + Fine(v[4]) + " " + Fine(v[54]) + " " + Fine(v[62]);
  }

  static string Fine(Vector3 v) {
    return "(" + v.x.ToString("0.###", CultureInfo.InvariantCulture) + "," +
           v.y.ToString("0.###", CultureInfo.InvariantCulture) + "," +
           v.z.ToString("0.###", CultureInfo.InvariantCulture) + ")";
  }

  public static string Parameters() {
    string before = F(cloth.BendingStiffness) + " " + F(cloth.StretchingStiffness) + " " + F(cloth.Damping) + " " +
                    F(cloth.Thickness) + " " + cloth.FallsWithGravity + " " + cloth.CollidesWithItself + " " +
                    F(cloth.Friction) + " " + F(cloth.Density) + " " + F(cloth.Pressure) + " " + F(cloth.PushBack) +
                    " " + F(cloth.TearingStretch) + " " + F(cloth.AttachmentTearingStretch) + " " +
                    F(cloth.AttachmentPushBack) + " " + cloth.HasTorn;
    cloth.BendingStiffness = 0.5f;
    cloth.StretchingStiffness = 0.75f;
    cloth.Damping = 0.25f;
    cloth.Thickness = 0.02f;
    cloth.FallsWithGravity = false;
    cloth.CollidesWithItself = true;
    cloth.SteadyAcceleration = new Vector3(1f, 0f, 0f);
    cloth.RandomAcceleration = new Vector3(0f, 0f, 0.5f);
    cloth.Friction = 0.3f;
    cloth.Density = 2f;
    cloth.Pressure = 1.5f;
    cloth.PushBack = 0.4f;
    cloth.TearingStretch = 1.2f;
    cloth.AttachmentTearingStretch = 0.8f;
    cloth.AttachmentPushBack = 0.6f;
    return before + " | " + F(cloth.BendingStiffness) + " " + F(cloth.StretchingStiffness) + " " + F(cloth.Damping) +
           " " + F(cloth.Thickness) + " " + cloth.FallsWithGravity + " " + cloth.CollidesWithItself + " " +
           V(cloth.SteadyAcceleration) + " " + V(cloth.RandomAcceleration) + " " + F(cloth.Friction) + " " +
           F(cloth.Density) + " " + F(cloth.Pressure) + " " + F(cloth.PushBack) + " " + F(cloth.TearingStretch) + " " +
           F(cloth.AttachmentTearingStretch) + " " + F(cloth.AttachmentPushBack) + " " + cloth.CurrentVertices.Length;
  }

  // Out of range: reported and clamped by the cloth, no exception.
  public static string ClampedParameters() {
    string thrown = Fails(() => cloth.BendingStiffness = 1.5f) + " " + Fails(() => cloth.Thickness = -1f) + " " +
                    Fails(() => cloth.Friction = -0.5f) + " " + Fails(() => cloth.AttachmentPushBack = 3f);
    return thrown + " | " + F(cloth.BendingStiffness) + " " + F(cloth.Thickness) + " " + F(cloth.Friction) + " " +
           F(cloth.AttachmentPushBack);
  }

  // Free of gravity, a force towards +z over one step moves the vertices
  // near the place.
  public static void PushForward() {
    cloth.FallsWithGravity = false;
    cloth.Push(new Vector3(0f, 0f, 2f), new Vector3(2.8f, 2.4f, -1f), 0.5f);
  }

  // The depth of the vertex at the sheet's centre (row 3, column 4).
  public static string CentreDepth() { return F(cloth.CurrentVertices[3 * 9 + 4].z); }

  public static string Refused() {
    float nan = float.NaN;
    string thrown = Fails(() => cloth.SteadyAcceleration = new Vector3(nan, 0f, 0f)) + " " +
                    Fails(() => cloth.RandomAcceleration = new Vector3(0f, float.PositiveInfinity, 0f)) + " " +
                    Fails(() => cloth.Push(new Vector3(nan, 0f, 0f), new Vector3(0f, 0f, 0f), 1f)) + " " +
                    Fails(() => cloth.Push(new Vector3(1f, 0f, 0f), new Vector3(0f, 0f, 0f), -1f)) + " " +
                    Fails(() => cloth.Push(new Vector3(1f, 0f, 0f), new Vector3(0f, 0f, 0f), 1f, 3)) + " " +
                    Fails(() => cloth.Push(new Vector3(1f, 0f, 0f), new Vector3(0f, 0f, 0f), 1f, -1));
    // Holding to or letting go of no collider, or one that is gone, is no
    // error and does nothing.
    EntityObject gone = Hook("Gone", new Vector3(0f, 0f, 0f));
    ColliderBase goneCollider = (ColliderBase)gone.FindCollider();
    ObjectBase.DestroyNow(gone);
    string quiet = Fails(() => cloth.HoldTo(null, true, true)) + " " +
                   Fails(() => cloth.HoldTo(goneCollider, false, false)) + " " + Fails(() => cloth.LetGoOf(null)) +
                   " " + Fails(() => cloth.LetGoOf(goneCollider));
    // A value that is no number leaves the parameter as it was.
    cloth.Damping = 0.5f;
    cloth.Damping = nan;
    return thrown + " | " + quiet + " | " + V(cloth.SteadyAcceleration) + " " + F(cloth.Damping);
  }

  public static string RendererSetting() {
    ClothRendererComponent renderer = (ClothRendererComponent)curtain.AttachComponent("ClothRendererComponent");
    string before = renderer.RestsWhenUnseen.ToString();
    renderer.RestsWhenUnseen = false;
    return before + " " + renderer.RestsWhenUnseen;
  }

  public static string EnabledSwitch() {
    cloth.IsEnabled = false;
    string off = cloth.IsEnabled.ToString();
    cloth.IsEnabled = true;
    return off + " " + cloth.IsEnabled;
  }

  public static string CallsOnGone() {
    SimulatedClothComponent gone = cloth;
    ObjectBase.DestroyNow(gone);
    return (gone == null) + " " + Fails(() => { Vector3[] v = gone.CurrentVertices; }) + " " +
           Fails(() => gone.Friction = 0.1f) + " " + Fails(() => gone.HoldTo(null, false, false));
  }

  // --- Skinned cloth ---

  static SkinnedClothComponent skinned;

  public static string MakeSkinned() {
    curtain = new EntityObject("Cape");
    skinned = (SkinnedClothComponent)curtain.AttachComponent("SkinnedClothComponent");
    string before = F(skinned.DragScale) + " " + F(skinned.SwingScale);
    skinned.DragScale = 0.25f;
    skinned.SwingScale = 2f;
    return before + " | " + F(skinned.DragScale) + " " + F(skinned.SwingScale) + " " +
           Fails(() => skinned.DragScale = float.NaN) + " " + Fails(() => skinned.SwingScale = float.PositiveInfinity) +
           " " + F(skinned.DragScale) + " " + F(skinned.SwingScale);
  }

  public static void FadeOut(float seconds) { skinned.FadeEnabled(false, seconds); }
  public static void FadeIn(float seconds) { skinned.FadeEnabled(true, seconds); }
  public static string Fade() { return F(skinned.FadeWeight) + " " + skinned.IsEnabled; }

  public static void Clear() {
    foreach (ObjectBase o in new ObjectBase[] {curtain, leftHook, rightHook, sheet})
      if (o != null) ObjectBase.DestroyNow(o, true);
    curtain = null;
    leftHook = null;
    rightHook = null;
    sheet = null;
    cloth = null;
  }
}

}  // namespace ScriptTests
