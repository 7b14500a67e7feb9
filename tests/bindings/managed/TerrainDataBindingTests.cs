// The terrain data bindings from a script, called by
// tests/bindings/runtime/TerrainDataBindingRuntimeTests.cpp: the grid and its
// heights (blocks at and past the grid's edge, hostile sizes, NaN heights),
// delayed edits and the pending patch errors, the asset's users, the detail
// grid and its named limits, trees copied byte for byte and validated, the
// tree and detail kinds, the layers and their weights, and the wind source's
// and receiver's rows. Each group returns "ok" or its failures.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class TerrainDataBindingTests {
  // Left for the native side to read.
  static TerrainDataAsset kept;
  static EntityObject keptEntity;
  static WindReceiverComponent keptReceiver;

  static string Fails(Action action) { return Outcome.Of(action); }

  static ColorRGBA Rgba(float r, float g, float b, float a) {
    var c = new ColorRGBA();
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
  }

  static string Message(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name + ": " + e.Message;
    }
  }

  // A 65 x 65 grid, 128 x 30 x 192 in the world.
  static TerrainDataAsset Terrain() {
    var terrain = new TerrainDataAsset();
    terrain.SetSampleResolution(65);
    terrain.Size = new Vector3(128f, 30f, 192f);
    return terrain;
  }

  // Heights k / 32766 for small k cross exactly.
  static float Sample(int k) { return k / 32766f; }

  public static string GridAndHeights() {
    var f = new Failures();
    var terrain = new TerrainDataAsset();
    f.Same(terrain.SampleWidth, 33, "a new grid's width");
    f.Same(terrain.SampleHeight, 33, "a new grid's height");
    terrain.SetSampleResolution(65);
    f.Same(terrain.SampleWidth, 65, "65 samples");
    f.Same(TerrainDataAsset.RoundedResolution(100), 129, "100 rounds up to 129");
    f.Same(TerrainDataAsset.RoundedResolution(-7), 33, "a negative resolution gives the smallest grid");
    f.Same(TerrainDataAsset.RoundedResolution(int.MaxValue), 4097, "a huge one the largest");
    terrain.Size = new Vector3(128f, 30f, 192f);
    f.Near(terrain.SampleSpacing, new Vector3(2f, 30f, 3f), "the spacing");
    f.Near(terrain.Size, new Vector3(128f, 30f, 192f), "the size");
    terrain.Size = new Vector3(float.NaN, float.PositiveInfinity, -1f);
    f.Near(terrain.SampleSpacing, new Vector3(1f, 1f, 1f), "a size of no numbers gives spacing 1");
    terrain.Size = new Vector3(128f, 30f, 192f);

    // Sample (x, y) = (2 + i, 3 + j) gets height heights[j, i].
    var heights = new float[2, 3];
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) heights[j, i] = Sample(1000 * (j * 3 + i + 1));
    terrain.SetHeights(2, 3, heights);
    f.Near(terrain.HeightAtSample(2, 3), 1000 * 30f / 32766, 1e-4f, "sample (2, 3)");
    f.Near(terrain.HeightAtSample(4, 4), 6000 * 30f / 32766, 1e-4f, "sample (4, 4)");
    float[,] read = terrain.GetHeights(2, 3, 3, 2);
    f.Same(read.GetLength(0), 2, "rows are the block's height");
    f.Same(read.GetLength(1), 3, "columns are its width");
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) f.Same(read[j, i], heights[j, i], "read back [" + j + "," + i + "]");

    var into = new float[2, 3];
    terrain.ReadHeights(2, 3, into);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) f.Same(into[j, i], heights[j, i], "read into [" + j + "," + i + "]");
    f.Same(Fails(() => terrain.ReadHeights(63, 0, new float[1, 3])), "EngineException", "a read into past the edge");
    f.Same(Fails(() => terrain.ReadHeights(-1, 0, new float[1, 1])), "EngineException", "a read into before it");
    f.Same(Fails(() => terrain.ReadHeights(0, 0, null)), "none", "a read into nothing reads nothing");

    // Single samples clamp into the grid.
    var corner = new float[,] {{Sample(7000)}};
    terrain.SetHeights(0, 64, corner);
    f.Near(terrain.HeightAtSample(-5, 10000), terrain.HeightAtSample(0, 64), 0f, "(-5, 10000) is (0, 64)");
    f.Near(terrain.HeightAtSample(-5, 10000), 7000 * 30f / 32766, 1e-4f, "and holds its height");

    // At a sample the interpolated height is the sample's; between two
    // samples of a row it is their mean.
    f.Near(terrain.InterpolatedHeight(3f / 64, 3f / 64), terrain.HeightAtSample(3, 3), 1e-4f, "interpolated at (3, 3)");
    f.Near(terrain.InterpolatedHeight(3.5f / 64, 3f / 64),
           (terrain.HeightAtSample(3, 3) + terrain.HeightAtSample(4, 3)) / 2, 1e-4f, "between (3, 3) and (4, 3)");
    f.Near(terrain.Steepness(0.9f, 0.9f), 0f, "flat ground is not steep");
    f.Near(terrain.InterpolatedNormal(0.9f, 0.9f), new Vector3(0f, 1f, 0f), "flat ground faces up");

    // A slope of 30 per 128 along x: its steepness is atan(30 / 128).
    var ramp = new float[65, 65];
    for (int j = 0; j < 65; ++j)
      for (int i = 0; i < 65; ++i) ramp[j, i] = i / 64f;
    terrain.SetHeights(0, 0, ramp);
    f.Near(terrain.Steepness(0.5f, 0.5f), (float)(Math.Atan2(30.0, 128.0) * 180.0 / Math.PI), 0.05f, "ramp steepness");
    Vector3 normal = terrain.InterpolatedNormal(0.5f, 0.5f);
    f.Near(normal.x / normal.y, -30f / 128f, 1e-3f, "the ramp's normal leans against the slope");

    // Coordinates that are no numbers read the grid's edge, never NaN
    // arithmetic.
    float atNaN = terrain.InterpolatedHeight(float.NaN, float.NaN);
    f.Near(atNaN, terrain.HeightAtSample(0, 0), 1e-4f, "NaN reads the first sample");
    f.Near(terrain.InterpolatedHeight(float.PositiveInfinity, 0.5f), terrain.HeightAtSample(64, 32), 1e-3f,
           "+inf reads the last");
    f.Near(terrain.InterpolatedHeight(3e38f, 0.5f), terrain.HeightAtSample(64, 32), 1e-3f,
           "the largest float reads the last sample too");
    f.Near(terrain.InterpolatedHeight(0.5f, -3e38f), terrain.HeightAtSample(32, 0), 1e-3f,
           "the lowest reads the first");
    f.Expect(!float.IsNaN(terrain.Steepness(3e38f, -3e38f)), "steepness far away is a number");
    f.Expect(!float.IsNaN(terrain.Steepness(float.NaN, float.NegativeInfinity)), "steepness at NaN is a number");
    Vector3 nanNormal = terrain.InterpolatedNormal(float.NaN, float.PositiveInfinity);
    f.Expect(!float.IsNaN(nanNormal.x) && !float.IsNaN(nanNormal.y) && !float.IsNaN(nanNormal.z),
             "the normal at NaN is made of numbers");
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  // (x, y, width, height) of blocks of a 65 x 65 grid and whether they are
  // inside it; each is read and written.
  static readonly int[][] Blocks = {
      new[] {0, 0, 65, 65, 1},  new[] {60, 0, 5, 1, 1},  new[] {0, 60, 1, 5, 1},  new[] {64, 64, 1, 1, 1},
      new[] {65, 0, 0, 1, 1},   new[] {61, 0, 5, 1, 0},  new[] {0, 61, 1, 5, 0},  new[] {-1, 0, 2, 2, 0},
      new[] {0, -1, 2, 2, 0},   new[] {10, 0, -5, 1, 0}, new[] {0, 10, 1, -5, 0}, new[] {10, 10, -5, -5, 0},
      new[] {int.MaxValue, 0, 2, 1, 0}, new[] {1, 0, int.MaxValue, 1, 0}, new[] {0, 1, 1, int.MaxValue, 0},
      new[] {2, 0, int.MinValue, 1, 0},
  };

  public static string HeightBlockEdges() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    foreach (int[] b in Blocks) {
      string name = "(" + b[0] + ", " + b[1] + ", " + b[2] + ", " + b[3] + ")";
      bool inside = b[4] == 1;
      float[,] read = null;
      string outcome = Fails(() => { read = terrain.GetHeights(b[0], b[1], b[2], b[3]); });
      f.Same(outcome, inside ? "none" : "EngineException", "reading " + name);
      if (inside && read != null && b[2] * b[3] > 0) {
        f.Same(read.GetLength(0), b[3], "rows of " + name);
        f.Same(read.GetLength(1), b[2], "columns of " + name);
      }
      // An empty block is an empty array.
      if (inside && read != null && b[2] * b[3] == 0) f.Same(read.Length, 0, "elements of " + name);
      // A write of the block's shape (a null array for negative or huge
      // sizes, which no array has) raises the same way and changes nothing.
      bool shaped = b[2] >= 0 && b[3] >= 0 && b[2] <= 65 && b[3] <= 65;
      float[,] raised = shaped ? new float[b[3], b[2]] : null;
      if (shaped)
        for (int j = 0; j < b[3]; ++j)
          for (int i = 0; i < b[2]; ++i) raised[j, i] = 0.25f;
      if (shaped || !inside) {
        string written = Fails(() => terrain.SetHeights(b[0], b[1], raised));
        string expected = inside ? "none" : (shaped ? "EngineException" : written);
        f.Same(written, expected, "writing " + name);
        f.Same(Fails(() => terrain.SetHeightsDelayed(b[0], b[1], raised)), expected, "writing " + name + " delayed");
      }
    }
    // A write whose array lies partly outside raises before any sample
    // changes.
    var flat = new float[65, 65];
    terrain.SetHeights(0, 0, flat);
    f.Same(Fails(() => terrain.SetHeights(60, 0, new float[1, 6] {{1, 1, 1, 1, 1, 1}})), "EngineException",
           "one sample past the edge");
    f.Same(terrain.HeightAtSample(60, 0), 0f, "nothing written of it");
    f.Same(Fails(() => terrain.SetHeights(-1, 0, new float[1, 2] {{1, 1}})), "EngineException", "one before");
    f.Same(terrain.HeightAtSample(0, 0), 0f, "nothing written of that either");
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  public static string NotANumberHeights() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    var values = new float[,] {{float.NaN, float.PositiveInfinity, float.NegativeInfinity, 2f, -0.5f, 0.5f}};
    terrain.SetHeights(0, 0, values);
    float[,] read = terrain.GetHeights(0, 0, 6, 1);
    float[] expected = {0f, 1f, 0f, 1f, 0f, 0.5f};
    for (int i = 0; i < 6; ++i) f.Same(read[0, i], expected[i], "stored " + values[0, i].ToString(CultureInfo.InvariantCulture));
    terrain.SetHeightsDelayed(10, 10, new float[,] {{float.NaN}});
    f.Same(terrain.GetHeights(10, 10, 1, 1)[0, 0], 0f, "NaN delayed");
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  const int PendingBits = 0x7F800000;

  static int CountPending(int[] bits) {
    int count = 0;
    foreach (int b in bits)
      if (b == PendingBits) ++count;
    return count;
  }

  public static string DelayedEdits() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    int[] before = terrain.PatchErrorBits;
    // 65 samples: levels 0 .. 2, 16 + 4 + 1 patches.
    f.Same(before.Length, 21, "one error per patch of every level");
    f.Same(CountPending(before), 0, "nothing pending at first");
    // A bump inside patch (1, 1) of level 0 at once: no error pending.
    var bump = new float[,] {{0.5f}};
    terrain.SetHeights(24, 24, bump);
    int[] atOnce = terrain.PatchErrorBits;
    f.Same(CountPending(atOnce), 0, "an edit at once leaves nothing pending");
    f.Expect(BitConverter.ToSingle(BitConverter.GetBytes(atOnce[20]), 0) > 0f, "the coarsest patch sees the bump");
    // The same delayed: every level's patch that holds the sample waits.
    terrain.SetHeightsDelayed(24, 24, new float[,] {{0.75f}});
    int[] pending = terrain.PatchErrorBits;
    f.Expect(CountPending(pending) >= 3, "a patch of each level pending: " + CountPending(pending));
    f.Same(pending[20], PendingBits, "the coarsest patch pending, as the bits of +infinity");
    f.Same(BitConverter.ToSingle(BitConverter.GetBytes(pending[20]), 0), float.PositiveInfinity,
           "the bits read back as +infinity");
    f.Same(pending[0], atOnce[0], "a far patch keeps its error");
    int[] changed = terrain.ApplyDelayedLevelOfDetail();
    f.Same(changed.Length, CountPending(pending), "every pending patch computed");
    for (int k = 1; k < changed.Length; ++k) f.Expect(changed[k - 1] < changed[k], "level, row, column order");
    foreach (int index in changed) f.Same(pending[index], PendingBits, "patch " + index + " was pending");
    int[] after = terrain.PatchErrorBits;
    f.Same(CountPending(after), 0, "nothing pending after");
    f.Expect(BitConverter.ToSingle(BitConverter.GetBytes(after[20]), 0) > 0f, "the error computed");
    f.Same(terrain.ApplyDelayedLevelOfDetail().Length, 0, "a second call computes nothing");
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  public static string Users() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    var entity = new EntityObject("Terrain user");
    f.Same(terrain.HasUser(entity), false, "no user at first");
    terrain.AddUser(entity);
    terrain.AddUser(entity);
    f.Same(terrain.UserCount, 1, "added twice, one entry");
    f.Same(terrain.HasUser(entity), true, "a user");
    terrain.AddUser(null);
    f.Same(terrain.HasUser(null), true, "null stands for id 0");
    terrain.RemoveUser(null);
    f.Same(terrain.HasUser(entity), true, "still a user after another was removed");
    terrain.RemoveUser(entity);
    f.Same(terrain.HasUser(entity), false, "not after removal");
    f.Same(terrain.UserCount, 0, "none left");
    ObjectBase.DestroyNow(entity);
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  static readonly string NullArray = "NullReferenceException";

  public static string NullsAndDestroyed() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    f.Expect(Message(() => terrain.Trees = null).StartsWith(NullArray + ": TerrainDataAsset.Trees: the array is null"),
             "null trees: " + Message(() => terrain.Trees = null));
    f.Expect(Message(() => terrain.TreeKinds = null).StartsWith(NullArray + ": TerrainDataAsset.TreeKinds: the array"),
             "null tree kinds");
    f.Expect(Message(() => terrain.DetailKinds = null).StartsWith(NullArray + ": TerrainDataAsset.DetailKinds: the array"),
             "null detail kinds");
    f.Expect(Message(() => terrain.Layers = null).StartsWith(NullArray + ": TerrainDataAsset.Layers: the array"),
             "null layers");
    // Empty arrays are no misuse.
    f.Same(Fails(() => terrain.Trees = new TerrainTree[0]), "none", "no trees");
    f.Same(Fails(() => terrain.Layers = new TerrainLayer[0]), "none", "no layers");

    var entity = new EntityObject("Wind");
    var source = (WindSourceBehaviour)entity.AttachComponent("WindSourceBehaviour");
    var receiver = (WindReceiverComponent)entity.AttachComponent("WindReceiverComponent");
    ObjectBase.DestroyNow(terrain);
    ObjectBase.DestroyNow(entity);
    Action[] calls = {
        () => { int w = terrain.SampleWidth; },
        () => terrain.GetHeights(0, 0, 1, 1),
        () => terrain.SetHeights(0, 0, new float[1, 1]),
        () => { var t = terrain.Trees; },
        () => terrain.Trees = new TerrainTree[1],
        () => { var k = terrain.TreeKinds; },
        () => terrain.AddUser(null),
        () => terrain.GetWeights(0, 0, 1, 1),
        () => { int m = source.Mode; },
        () => source.Strength = 1f,
        () => { object o = receiver.Target; },
        () => receiver.Target = null,
    };
    for (int i = 0; i < calls.Length; ++i) f.Same(Fails(calls[i]), "NullReferenceException", "destroyed, call " + i);
    TerrainDataAsset none = null;
    f.Same(Fails(() => none.SetSampleResolution(65)), "NullReferenceException", "a null asset");
    return f.Text;
  }

  static TerrainTree Tree(float x, float z, int kind) {
    var tree = new TerrainTree();
    tree.position = new Vector3(x, 0.9f, z);
    tree.scaleAcross = 1.5f;
    tree.scaleUp = 2.5f;
    tree.color = new ColorRGBA32 {r = 10, g = 20, b = 30, a = 40};
    tree.shade = new ColorRGBA32 {r = 50, g = 60, b = 70, a = 80};
    tree.kind = kind;
    tree.sortDistance = 7f;
    return tree;
  }

  static TerrainTreeKind[] TwoKinds(EntityObject model) {
    return new[] {new TerrainTreeKind {model = model, windBend = 0.5f}, new TerrainTreeKind {model = null, windBend = 2f}};
  }

  // The asset's id: the native side reads the trees it holds field by field.
  public static int TreesForTheNativeSide() {
    kept = Terrain();
    keptEntity = new EntityObject("Tree model");
    kept.TreeKinds = TwoKinds(keptEntity);
    kept.Trees = new[] {Tree(0.25f, 0.75f, 1), Tree(0.5f, 0.5f, 0)};
    return kept.InstanceId;
  }

  // What the native side wrote into the first tree, read back here.
  public static string TreeWrittenNatively() {
    TerrainTree tree = kept.Trees[0];
    return string.Format(CultureInfo.InvariantCulture, "{0} {1} {2} {3} {4} {5},{6},{7},{8} {9},{10},{11},{12} {13} {14}",
                         tree.position.x, tree.position.y, tree.position.z, tree.scaleAcross, tree.scaleUp, tree.color.r,
                         tree.color.g, tree.color.b, tree.color.a, tree.shade.r, tree.shade.g, tree.shade.b,
                         tree.shade.a, tree.kind, tree.sortDistance);
  }

  // A terrain whose base map is marked stale (true) or not; its id.
  public static int BaseMapMarked(bool stale) {
    if (kept == null) kept = Terrain();
    kept.BaseMapStale = stale;
    return kept.InstanceId;
  }

  public static void ReleaseKept() {
    if (kept != null) ObjectBase.DestroyNow(kept);
    if (keptEntity != null) ObjectBase.DestroyNow(keptEntity);
    kept = null;
    keptEntity = null;
  }

  public static string Trees() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    var model = new EntityObject("Tree model");
    terrain.TreeKinds = TwoKinds(model);
    f.Same(terrain.HasTrees, false, "no trees at first");
    terrain.Trees = new[] {Tree(0.25f, 0.75f, 1), Tree(0.5f, 0.5f, 0)};
    TerrainTree[] read = terrain.Trees;
    f.Same(read.Length, 2, "two trees");
    f.Same(terrain.HasTrees, true, "trees now");
    f.Same(read[0].position.x, 0.25f, "x kept");
    f.Same(read[0].position.z, 0.75f, "z kept");
    f.Same(read[0].position.y, 0f, "put on the flat ground");
    f.Same(read[0].scaleAcross, 1.5f, "scale across");
    f.Same(read[0].scaleUp, 2.5f, "scale up");
    f.Same(read[0].color.b, (byte)30, "colour");
    f.Same(read[0].shade.a, (byte)80, "shade");
    f.Same(read[0].kind, 1, "kind");

    // Out of range and NaN: validated before any tree sees them.
    var bad = Tree(float.NaN, 3f, 99);
    bad.scaleAcross = float.PositiveInfinity;
    bad.scaleUp = float.NaN;
    var negative = Tree(-2f, float.NegativeInfinity, -4);
    terrain.Trees = new[] {bad, negative};
    read = terrain.Trees;
    f.Same(read[0].position.x, 0f, "NaN x becomes 0");
    f.Same(read[0].position.z, 1f, "z 3 becomes 1");
    f.Same(read[0].kind, 1, "kind 99 becomes the last kind");
    f.Same(read[0].scaleAcross, 1f, "an infinite scale becomes 1");
    f.Same(read[0].scaleUp, 1f, "a NaN scale becomes 1");
    f.Same(read[1].position.x, 0f, "x -2 becomes 0");
    f.Same(read[1].position.z, 0f, "z -inf becomes 0");
    f.Same(read[1].kind, 0, "a negative kind becomes 0");

    // Added trees stand on the ground where they are.
    var bump = new float[65, 65];
    for (int j = 0; j < 65; ++j)
      for (int i = 0; i < 65; ++i) bump[j, i] = 0.5f;
    terrain.SetHeights(0, 0, bump);
    read = terrain.Trees;
    f.Near(read[0].position.y, 0.5f, 1e-4f, "set heights put the trees back on the ground");
    terrain.AddTree(Tree(0.5f, 0.5f, 7));
    read = terrain.Trees;
    f.Same(read.Length, 3, "one added");
    f.Near(read[2].position.y, 0.5f, 1e-4f, "on the ground");
    f.Same(read[2].kind, 1, "its kind validated");
    terrain.AddTree(Tree(float.NaN, float.NaN, -1));
    f.Same(terrain.Trees[3].position.x, 0f, "an added NaN position becomes 0");

    f.Same(terrain.RemoveTrees(new Vector3(0.5f, 0f, 0.5f), 0.01f, 0), 0, "none of kind 0 there");
    f.Same(terrain.RemoveTrees(new Vector3(0.5f, 0f, 0.5f), 0.01f, -1), 1, "one of any kind");
    f.Same(terrain.Trees.Length, 3, "three left");
    f.Same(Fails(() => terrain.RemoveTrees(new Vector3(0f, 0f, 0f), -1f, -1)), "ArgumentException", "negative radius");
    f.Same(Fails(() => terrain.RemoveTrees(new Vector3(0f, 0f, 0f), float.NaN, -1)), "ArgumentException", "NaN radius");
    f.Same(terrain.RemoveTrees(new Vector3(float.NaN, 0f, 0f), 10f, -1), 0, "a NaN centre removes nothing");
    f.Same(terrain.Trees.Length, 3, "still three");

    // The kinds' records.
    TerrainTreeKind[] kinds = terrain.TreeKinds;
    f.Same(kinds.Length, 2, "two kinds");
    f.Same(kinds[0].model, model, "the model");
    f.Same(kinds[0].windBend, 0.5f, "its bend");
    f.Same(kinds[1].model, null, "no model");
    terrain.TreeKinds = new[] {new TerrainTreeKind {model = model, windBend = float.NaN}};
    f.Same(terrain.TreeKinds[0].windBend, 1f, "a NaN bend becomes 1");
    foreach (TerrainTree tree in terrain.Trees) f.Same(tree.kind, 0, "every tree's kind inside the one kind");
    terrain.RefreshTreeKinds();
    terrain.SnapTreesToGround();
    f.Near(terrain.Trees[0].position.y, 0.5f, 1e-4f, "snapped");
    ObjectBase.DestroyNow(model);
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  // (resolution, samples per patch) refused with the argument exception.
  static readonly int[][] RefusedDetailResolutions = {
      new[] {-1, 16}, new[] {20000, 16}, new[] {int.MaxValue, 1000}, new[] {64, 0}, new[] {64, -8},
      new[] {64, 1001}, new[] {16384, 8}, new[] {513, 1},
  };

  public static string DetailGrid() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    var picture = new ImageTexture(4, 4, 4, false);
    terrain.SetDetailResolution(64, 16);
    f.Same(terrain.DetailResolution, 64, "resolution");
    f.Same(terrain.DetailSamplesPerPatch, 16, "samples per patch");
    terrain.SetDetailResolution(100, 4);
    f.Same(terrain.DetailResolution, 200, "25 patches of 8 samples");
    terrain.SetDetailResolution(512, 1);
    f.Same(terrain.DetailResolution, 4096, "512 patches of 8 samples");
    terrain.SetDetailResolution(16384, 32);
    f.Same(terrain.DetailResolution, 16384, "the largest resolution");
    foreach (int[] r in RefusedDetailResolutions) {
      f.Same(Fails(() => terrain.SetDetailResolution(r[0], r[1])), "ArgumentException",
             "resolution " + r[0] + " of " + r[1]);
    }
    f.Same(terrain.DetailResolution, 16384, "kept after refusals");
    terrain.SetDetailResolution(64, 16);

    var kind = new TerrainDetailKind {picture = picture, highColor = Rgba(1f, 0f, 0f, 1f),
                                      lowColor = Rgba(0f, 1f, 0f, 1f), minScaleAcross = 0.5f,
                                      maxScaleAcross = 1.5f, minScaleUp = 0.75f, maxScaleUp = float.NaN,
                                      noiseSpread = 0.25f, extraFactor = 3f, meshMode = 0};
    terrain.DetailKinds = new[] {kind, kind};
    f.Same(terrain.DetailKindCount, 2, "two detail kinds");
    TerrainDetailKind back = terrain.DetailKinds[1];
    f.Same(back.picture, picture, "the picture");
    f.Same(back.model, null, "no model");
    f.Near(back.highColor, kind.highColor, "high colour");
    f.Near(back.lowColor, kind.lowColor, "low colour");
    f.Same(back.minScaleAcross, 0.5f, "min across");
    f.Same(back.maxScaleAcross, 1.5f, "max across");
    f.Same(back.minScaleUp, 0.75f, "min up");
    f.Same(back.maxScaleUp, 2f, "a NaN scale takes the default");
    f.Same(back.noiseSpread, 0.25f, "noise");
    f.Same(back.extraFactor, 3f, "extra");
    f.Same(back.meshMode, 0, "mode");
    terrain.RefreshDetailKinds();

    // Densities written and read back; absent places read 0.
    var densities = new int[,] {{1, 2, 3}, {4, 5, 300}};
    terrain.SetDetailLayer(14, 15, 1, densities);
    int[,] read = terrain.GetDetailLayer(14, 15, 3, 2, 1);
    f.Same(read.GetLength(0), 2, "rows");
    f.Same(read.GetLength(1), 3, "columns");
    f.Same(read[0, 0], 1, "[0, 0]");
    f.Same(read[1, 1], 5, "[1, 1], across the patch edge");
    f.Same(read[1, 2], 255, "300 stored as 255");
    f.Same(terrain.GetDetailLayer(14, 15, 3, 2, 0)[1, 1], 0, "another layer holds nothing there");
    f.Same(terrain.GetDetailLayer(1000, -1000, 2, 2, 1).Length, 4, "a rectangle outside reads zeros");
    f.Same(terrain.GetDetailLayer(0, 0, 0, 5, 1).Length, 0, "an empty rectangle");
    f.Same(Fails(() => terrain.GetDetailLayer(0, 0, -1, 5, 1)), "ArgumentException", "negative width");
    f.Same(Fails(() => terrain.GetDetailLayer(0, 0, 5, int.MinValue, 1)), "ArgumentException", "negative height");
    f.Same(Fails(() => terrain.GetDetailLayer(0, 0, 20000, 1, 1)), "ArgumentException", "too wide");
    f.Same(Fails(() => terrain.GetDetailLayer(0, 0, 5000, 5000, 1)), "ArgumentException", "too many samples");
    f.Same(Fails(() => terrain.GetDetailLayer(int.MaxValue, int.MaxValue, 16384, 1024, 1)), "none",
           "the largest rectangle far away");

    f.Same(terrain.DetailPatchValue(3), 0, "the unsupported query");
    terrain.GrassWaveTint = Rgba(0.5f, float.NaN, float.PositiveInfinity, 1f);
    f.Near(terrain.GrassWaveTint, Rgba(0.5f, 0f, 0f, 1f), "a tint of no numbers");
    f.Expect(!float.IsNaN(terrain.GrassWaveSpeed) && !float.IsNaN(terrain.GrassWaveFirstScale) &&
             !float.IsNaN(terrain.GrassWaveSecondScale), "the wave values");
    ObjectBase.DestroyNow(picture);
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  public static string LayersAndWeights() {
    var f = new Failures();
    TerrainDataAsset terrain = Terrain();
    var grass = new ImageTexture(4, 4, 4, false);
    var rock = new ImageTexture(4, 4, 4, false);
    terrain.Layers = new[] {
        new TerrainLayer {picture = grass, repeatSize = new Vector2(4f, 8f), repeatOffset = new Vector2(1f, 2f)},
        new TerrainLayer {picture = rock, secondPicture = grass, repeatSize = new Vector2(float.NaN, -3f),
                          repeatOffset = new Vector2(float.PositiveInfinity, 0.5f)}};
    f.Same(terrain.LayerCount, 2, "two layers");
    f.Same(terrain.WeightMapCount, 1, "one weight map for up to four");
    TerrainLayer[] layers = terrain.Layers;
    f.Same(layers[0].picture, grass, "picture 0");
    f.Same(layers[1].secondPicture, grass, "second picture 1");
    f.Same(layers[0].repeatSize.y, 8f, "repeat size");
    f.Same(layers[0].repeatOffset.x, 1f, "repeat offset");
    f.Expect(layers[1].repeatSize.x > 0f && layers[1].repeatSize.y > 0f, "repeat sizes of no use take a default");
    f.Same(layers[1].repeatOffset.x, 0f, "an infinite offset becomes 0");
    f.Expect(terrain.WeightMap(0) != null, "weight map 0");
    f.Same(terrain.WeightMap(1), null, "no map 1");
    f.Same(terrain.WeightMap(-1), null, "no map -1");

    terrain.WeightMapSize = 10;
    f.Same(terrain.WeightMapSize, 16, "sizes below 16 become 16");
    terrain.WeightMapSize = 32;
    terrain.BaseMapSize = 4096;
    f.Same(terrain.BaseMapSize, 2048, "sizes above 2048 become 2048");
    terrain.BaseMapStale = true;

    // weights[j, i, l] is layer l at texel (x + i, y + j); steps of 1/255
    // cross the texels' bytes exactly.
    var weights = new float[2, 3, 2];
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        weights[j, i, 0] = (10 * j + i) / 255f;
        weights[j, i, 1] = (100 + 10 * j + i) / 255f;
      }
    weights[1, 2, 0] = float.NaN;
    weights[1, 2, 1] = 7f;
    terrain.SetWeights(5, 6, weights);
    float[,,] read = terrain.GetWeights(5, 6, 3, 2);
    f.Expect(read.GetLength(0) == 2 && read.GetLength(1) == 3 && read.GetLength(2) == 2, "the block's shape");
    f.Near(read[0, 1, 0], 1 / 255f, 1e-5f, "[0, 1, 0]");
    f.Near(read[1, 0, 1], 110 / 255f, 1e-5f, "[1, 0, 1]");
    f.Near(read[1, 2, 0], 0f, 1e-5f, "NaN becomes 0");
    f.Near(read[1, 2, 1], 1f, 1e-5f, "7 becomes 1");
    f.Same(Fails(() => terrain.SetWeights(0, 0, new float[2, 2, 3])), "ArgumentException", "three layers of two");
    f.Same(Fails(() => terrain.SetWeights(31, 0, new float[1, 2, 2])), "EngineException", "past the map's edge");
    f.Same(Fails(() => terrain.GetWeights(0, 0, 33, 1)), "EngineException", "a read past the edge");
    f.Same(Fails(() => terrain.GetWeights(-1, 0, 1, 1)), "EngineException", "a read before it");
    f.Same(Fails(() => terrain.GetWeights(1, 0, int.MaxValue, 1)), "EngineException", "a read that overflows");
    f.Same(Fails(() => terrain.GetWeights(0, 0, 32, 32)), "none", "the whole map");
    f.Same(Fails(() => terrain.SetWeights(0, 0, null)), "none", "null writes nothing");
    ObjectBase.DestroyNow(grass);
    ObjectBase.DestroyNow(rock);
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  // Blocks large enough that making their arrays starts collections: each
  // array is made inside the runtime's unsafe state, as the collector needs.
  public static string LargeBlocksInALoop() {
    var f = new Failures();
    var terrain = new TerrainDataAsset();
    terrain.SetSampleResolution(257);
    var picture = new ImageTexture(4, 4, 4, false);
    var layer = new TerrainLayer {picture = picture, repeatSize = new Vector2(8f, 8f)};
    terrain.Layers = new[] {layer, layer, layer, layer};
    terrain.WeightMapSize = 256;
    terrain.SetDetailResolution(512, 16);
    double sum = 0;
    for (int i = 0; i < 100; ++i) {
      float[,] heights = terrain.GetHeights(0, 0, 257, 257);
      sum += heights[256, 256];
      float[,,] weights = terrain.GetWeights(0, 0, 256, 64);
      sum += weights[63, 255, 0];
      int[,] densities = terrain.GetDetailLayer(0, 0, 512, 256, 0);
      sum += densities[255, 511];
    }
    f.Same(sum, 100.0, "every block read (the first layer weighs 1 everywhere)");
    ObjectBase.DestroyNow(picture);
    ObjectBase.DestroyNow(terrain);
    return f.Text;
  }

  public static string WindSources() {
    var f = new Failures();
    var entity = new EntityObject("Wind");
    var source = (WindSourceBehaviour)entity.AttachComponent("WindSourceBehaviour");
    source.Mode = 1;
    source.Reach = 12f;
    source.Strength = 3f;
    source.Turbulence = 0.5f;
    source.GustSize = 0.25f;
    source.GustRate = 2f;
    f.Same(source.Mode, 1, "mode");
    f.Same(source.Reach, 12f, "reach");
    f.Same(source.Strength, 3f, "strength");
    f.Same(source.Turbulence, 0.5f, "turbulence");
    f.Same(source.GustSize, 0.25f, "gust size");
    f.Same(source.GustRate, 2f, "gust rate");
    float[] bad = {float.NaN, float.PositiveInfinity, float.NegativeInfinity};
    foreach (float value in bad) {
      f.Same(Fails(() => source.Reach = value), "ArgumentException", "reach " + value);
      f.Same(Fails(() => source.Strength = value), "ArgumentException", "strength " + value);
      f.Same(Fails(() => source.Turbulence = value), "ArgumentException", "turbulence " + value);
      f.Same(Fails(() => source.GustSize = value), "ArgumentException", "gust size " + value);
      f.Same(Fails(() => source.GustRate = value), "ArgumentException", "gust rate " + value);
    }
    f.Same(source.Reach, 12f, "reach kept");
    f.Same(source.Strength, 3f, "strength kept");
    f.Same(source.Turbulence, 0.5f, "turbulence kept");
    f.Same(source.GustSize, 0.25f, "gust size kept");
    f.Same(source.GustRate, 2f, "gust rate kept");
    source.Mode = int.MinValue;
    f.Same(source.Mode, int.MinValue, "any mode is kept (every mode but 0 is spherical)");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }

  // The receiver's getter is null; its setter hands the argument's id (0
  // for null or an object that is no engine object) on. The native side
  // reads what it was handed.
  public static string WindReceiverTarget(int step) {
    if (step == 0) {
      keptEntity = new EntityObject("Receiver");
      keptReceiver = (WindReceiverComponent)keptEntity.AttachComponent("WindReceiverComponent");
      keptReceiver.Target = keptEntity;
      return (keptReceiver.Target == null ? "null " : "not null ") + keptReceiver.InstanceId + " " + keptEntity.InstanceId;
    }
    if (step == 1) {
      keptReceiver.Target = null;
      return keptReceiver.Target == null ? "null" : "not null";
    }
    if (step == 2) {
      keptReceiver.Target = "no engine object";
      return keptReceiver.Target == null ? "null" : "not null";
    }
    ObjectBase.DestroyNow(keptEntity);
    keptEntity = null;
    keptReceiver = null;
    return "";
  }
}

}  // namespace ScriptTests
