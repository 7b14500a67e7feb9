// Behaviours whose fields are stored: one field of every stored kind, the
// field filter's cases, nesting, and changed forms of one class for reading
// by name. Describe() gives every stored value as text, so that the native
// tests compare two objects by one string.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using Orrery;

namespace ScriptTests {

public enum SmallKind : byte { None = 0, Some = 7, Many = 200 }
public enum WideKind { Low = -5, High = 100000 }
public enum LongKind : long { Far = 1L << 40 }

[Serializable]
public class Inner {
  public int number = 1;
  public string label = "inner";
  public Vector3 offset;
  public Inner next;  // null until a walk makes one (the depth rule bounds it)
}

[Serializable]
public class Leaf {
  public float weight = 0.5f;
  public string tag = "leaf";
}

public struct OwnStruct { public int a; }

public static class Show {
  public static string F(float v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  public static string D(double v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  public static string S(string v) { return v == null ? "<null>" : "'" + v + "'"; }
  public static string O(ObjectBase o) { return o == null ? "<none>" : o.GetType().Name; }
  public static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
  public static string Join<T>(IEnumerable<T> items, Func<T, string> show) {
    if (items == null) return "<null>";
    var text = new StringBuilder("[");
    bool first = true;
    foreach (T item in items) {
      if (!first) text.Append(';');
      text.Append(show(item));
      first = false;
    }
    return text.Append(']').ToString();
  }
  public static string Inner(Inner i) {
    if (i == null) return "<null>";
    return "{" + i.number + "," + S(i.label) + "," + V(i.offset) + "}";
  }
  public static string Leaf(Leaf l) { return l == null ? "<null>" : "{" + F(l.weight) + "," + S(l.tag) + "}"; }
}

// One field of every stored kind.
public class FieldProbe : ScriptBehaviourComponent {
  public bool flag;
  public bool second;
  public byte small;
  public int count;
  public float speed;
  public double precise;
  public string title;
  public SmallKind smallKind;
  public WideKind wideKind;
  public Vector2 v2;
  public Vector3 v3;
  public Vector4 v4;
  public Quaternion rotation;
  public Rect area;
  public RectOffset margins;
  public Matrix4x4 matrix;
  public CenterExtentBox box;
  public ColorRGBA tint;
  public ColorRGBA32 tint32;
  public LayerMask mask;
  public EntityObject target;
  public TransformComponent place;
  public FieldProbe peer;
  public Inner inner;
  public int[] ints;
  public float[] floats;
  public byte[] bytes;
  public bool[] flags;
  public string[] names;
  public Vector3[] points;
  public Matrix4x4[] matrices;
  public ColorRGBA32[] colors32;
  public WideKind[] kinds;
  public EntityObject[] targets;
  public Leaf[] leaves;
  public List<int> intList;
  public List<string> nameList;
  public List<Leaf> leafList;
  public List<EntityObject> targetList;

  public void Fill() {
    flag = true; second = true; small = 201; count = -123456; speed = 2.5f; precise = 1.0 / 3.0;
    title = "Grüße, world"; smallKind = SmallKind.Many; wideKind = WideKind.High;
    v2 = new Vector2(1f, -2f); v3 = new Vector3(3f, 4f, 5f);
    v4 = new Vector4 { x = 6f, y = 7f, z = 8f, w = 9f }; rotation = new Quaternion(0.5f, 0.5f, 0.5f, 0.5f);
    area = new Rect { x = 1f, y = 2f, width = 30f, height = 40f };
    margins = new RectOffset { left = 1, right = 2, top = 3, bottom = -4 };
    matrix = new Matrix4x4 { m00 = 1f, m10 = 2f, m20 = 3f, m30 = 4f, m01 = 5f, m11 = 6f, m21 = 7f, m31 = 8f,
                             m02 = 9f, m12 = 10f, m22 = 11f, m32 = 12f, m03 = 13f, m13 = 14f, m23 = 15f, m33 = 16f };
    box = new CenterExtentBox { center = new Vector3(1f, 1f, 1f), extent = new Vector3(2f, 3f, 4f) };
    tint = new ColorRGBA { r = 0.25f, g = 0.5f, b = 0.75f, a = 1f };
    tint32 = new ColorRGBA32 { r = 1, g = 2, b = 3, a = 4 };
    mask = new LayerMask { bits = 0x80000001u };
    target = Entity; place = Entity != null ? FindTransform() : null; peer = this;
    inner = new Inner { number = 42, label = "deep", offset = new Vector3(9f, 8f, 7f) };
    ints = new int[] { 1, -2, 3 }; floats = new float[] { 0.5f, 1.5f };
    bytes = new byte[] { 1, 2, 3, 4, 5 }; flags = new bool[] { true, false, true };
    names = new string[] { "a", "", "ccc" }; points = new Vector3[] { new Vector3(1f, 2f, 3f) };
    matrices = new Matrix4x4[] { matrix, new Matrix4x4() }; colors32 = new ColorRGBA32[] { tint32 };
    kinds = new WideKind[] { WideKind.Low, WideKind.High };
    targets = new EntityObject[] { Entity, null, Entity };
    leaves = new Leaf[] { new Leaf { weight = 3f, tag = "x" }, null };
    intList = new List<int>(8); intList.Add(10); intList.Add(20); intList.Add(30);
    nameList = new List<string> { "one", "two" };
    leafList = new List<Leaf> { new Leaf { weight = 9f } };
    targetList = new List<EntityObject> { Entity };
  }

  // Whether the references point at this behaviour's own entity and itself.
  public string Ownership() { return (target == Entity) + "," + (peer == this) + "," + (targets != null && targets.Length > 0 && targets[0] == Entity); }

  public string Describe() {
    var t = new StringBuilder();
    t.Append("flag=" + flag + " second=" + second + " small=" + small + " count=" + count);
    t.Append(" speed=" + Show.F(speed) + " precise=" + Show.D(precise) + " title=" + Show.S(title));
    t.Append(" smallKind=" + smallKind + " wideKind=" + wideKind);
    t.Append(" v2=" + Show.F(v2.x) + "," + Show.F(v2.y) + " v3=" + Show.V(v3));
    t.Append(" v4=" + Show.F(v4.x) + "," + Show.F(v4.y) + "," + Show.F(v4.z) + "," + Show.F(v4.w));
    t.Append(" rotation=" + Show.F(rotation.x) + "," + Show.F(rotation.w));
    t.Append(" area=" + Show.F(area.x) + "," + Show.F(area.height));
    t.Append(" margins=" + margins.left + "," + margins.right + "," + margins.top + "," + margins.bottom);
    t.Append(" matrix=" + Show.F(matrix.m10) + "," + Show.F(matrix.m01) + "," + Show.F(matrix.m33));
    t.Append(" box=" + Show.V(box.center) + "/" + Show.V(box.extent));
    t.Append(" tint=" + Show.F(tint.r) + "," + Show.F(tint.a));
    t.Append(" tint32=" + tint32.r + "," + tint32.g + "," + tint32.b + "," + tint32.a + " mask=" + mask.bits);
    t.Append(" target=" + Show.O(target) + " place=" + Show.O(place) + " peer=" + Show.O(peer));
    t.Append(" inner=" + Show.Inner(inner));
    t.Append(" ints=" + Show.Join(ints, i => i.ToString()) + " floats=" + Show.Join(floats, Show.F));
    t.Append(" bytes=" + Show.Join(bytes, b => b.ToString()) + " flags=" + Show.Join(flags, b => b.ToString()));
    t.Append(" names=" + Show.Join(names, Show.S) + " points=" + Show.Join(points, Show.V));
    t.Append(" matrices=" + Show.Join(matrices, m => Show.F(m.m10) + "/" + Show.F(m.m01)));
    t.Append(" colors32=" + Show.Join(colors32, c => c.r + "." + c.a));
    t.Append(" kinds=" + Show.Join(kinds, k => k.ToString()) + " targets=" + Show.Join(targets, Show.O));
    t.Append(" leaves=" + Show.Join(leaves, Show.Leaf));
    t.Append(" intList=" + Show.Join(intList, i => i.ToString()) + " nameList=" + Show.Join(nameList, Show.S));
    t.Append(" leafList=" + Show.Join(leafList, Show.Leaf) + " targetList=" + Show.Join(targetList, Show.O));
    return t.ToString();
  }
}

// The field filter: which fields take part.
public class FilterProbe : ScriptBehaviourComponent {
  public int open = 1;
  private int hidden = 2;
  [StoredField] private int marked = 3;
  protected int family = 4;
  [StoredField] protected int markedFamily = 5;
  internal int assembly = 6;
  public static int shared = 7;
  public readonly int fixedValue = 8;
  [NonSerialized] public int notStored = 9;
  [StoredField, NonSerialized] public int markedNotStored = 10;
  public short shortNumber = 11;
  public long longNumber = 12;
  public LongKind longKind = LongKind.Far;
  public OwnStruct own;
  public Action callback;
  public FilterProbe self;
  public int[,] grid;

  public void Mark() { Set(50); }
  public void Set(int v) {
    open = v; hidden = v; marked = v; family = v; markedFamily = v; assembly = v; notStored = v;
    markedNotStored = v; shortNumber = (short)v; longNumber = v; own.a = v;
  }
  public string Describe() {
    return "open=" + open + " hidden=" + hidden + " marked=" + marked + " family=" + family + " markedFamily=" +
           markedFamily + " assembly=" + assembly + " notStored=" + notStored + " markedNotStored=" +
           markedNotStored + " short=" + shortNumber + " long=" + longNumber + " own=" + own.a;
  }
}

[StoreAllFields]
public class StoreAllProbe : ScriptBehaviourComponent {
  private int hidden = 2;
  protected int family = 4;
  public void Mark() { hidden = 50; family = 50; }
  public string Describe() { return "hidden=" + hidden + " family=" + family; }
}

// Base fields come first.
public class BaseProbe : ScriptBehaviourComponent {
  public int baseValue;
}
public class DerivedProbe : BaseProbe {
  public int derivedValue;
  public void Mark() { baseValue = 11; derivedValue = 22; }
  public string Describe() { return "base=" + baseValue + " derived=" + derivedValue; }
}

// Changed forms of a class, read by name from FieldProbe's stored fields:
// `speed` is now a double, `small` an integer and `count` a float
// (converted), `v3` a string (no conversion: kept and reported), `title` is
// gone, `added` is new.
public class ChangedProbe : ScriptBehaviourComponent {
  public double speed = -1;
  public int small = -1;
  public float count = -1f;
  public int added = 77;
  public string v3 = "kept";
  public string[] names;
  public Inner inner;
  public string Describe() {
    return "speed=" + Show.D(speed) + " small=" + small + " count=" + Show.F(count) + " added=" + added + " v3=" + Show.S(v3) +
           " names=" + Show.Join(names, Show.S) + " inner=" + Show.Inner(inner);
  }
}

// One field per pair of kinds: KindSource stores each field with one kind,
// KindTarget reads it by name into a field of another kind (its default
// shows what was kept).
public class KindSource : ScriptBehaviourComponent {
  public int intToByte = 300;
  public int negativeToByte = -5;
  public int intFitsByte = 200;
  public int intToSmallKind = 300;
  public byte byteToInt = 201;
  public bool boolToInt = true;
  public int intToBool = 256;
  public float floatToDouble = 2.5f;
  public double doubleToFloat = 0.125;
  public float floatToInt = 2.5f;
  public int intToFloat = 5;
  public string stringToInt = "12";
  public int intToString = 5;
  public Vector3 vectorToFloat = new Vector3(1, 2, 3);
  public float[] floatsToStrings = { 0.5f, 1.5f };
  public int[] intsToBytes = { 1, 300, -2 };
  public int[] intsFitBytes = { 1, 2 };
  public byte[] bytesToInts = { 1, 200 };
  public int[] intsToFloats = { 1, 2 };
  public string[] stringsToInts = { "a" };
  public Vector3[] vectorsToVectors2 = { new Vector3(1, 2, 3) };
  public float[] floatsToEntities = { 1f };
  public int[] intsToBools = { 0, 256 };
}

public class KindTarget : ScriptBehaviourComponent {
  public byte intToByte = 9;
  public byte negativeToByte = 9;
  public byte intFitsByte = 9;
  public SmallKind intToSmallKind = SmallKind.Some;
  public int byteToInt = 7;
  public int boolToInt = 7;
  public bool intToBool = false;
  public double floatToDouble = -1;
  public float doubleToFloat = -1f;
  public int floatToInt = 7;
  public float intToFloat = -1f;
  public int stringToInt = 7;
  public string intToString = "kept";
  public float vectorToFloat = -1f;
  public List<string> floatsToStrings = new List<string> { "kept" };
  public byte[] intsToBytes;
  public byte[] intsFitBytes;
  public int[] bytesToInts;
  public float[] intsToFloats;
  public int[] stringsToInts;
  public Vector2[] vectorsToVectors2;
  public EntityObject[] floatsToEntities;
  public bool[] intsToBools;
  public string Describe() {
    var t = new StringBuilder("|");
    t.Append("intToByte=" + intToByte + "|negativeToByte=" + negativeToByte + "|intFitsByte=" + intFitsByte);
    t.Append("|intToSmallKind=" + (byte)intToSmallKind + "|byteToInt=" + byteToInt + "|boolToInt=" + boolToInt);
    t.Append("|intToBool=" + intToBool + "|floatToDouble=" + Show.D(floatToDouble) + "|doubleToFloat=" + Show.F(doubleToFloat));
    t.Append("|floatToInt=" + floatToInt + "|intToFloat=" + Show.F(intToFloat) + "|stringToInt=" + stringToInt);
    t.Append("|intToString=" + Show.S(intToString) + "|vectorToFloat=" + Show.F(vectorToFloat));
    t.Append("|floatsToStrings=" + Show.Join(floatsToStrings, Show.S));
    t.Append("|intsToBytes=" + Show.Join(intsToBytes, b => b.ToString()) + "|intsFitBytes=" + Show.Join(intsFitBytes, b => b.ToString()));
    t.Append("|bytesToInts=" + Show.Join(bytesToInts, i => i.ToString()) + "|intsToFloats=" + Show.Join(intsToFloats, Show.F));
    t.Append("|stringsToInts=" + Show.Join(stringsToInts, i => i.ToString()));
    t.Append("|vectorsToVectors2=" + Show.Join(vectorsToVectors2, v => Show.F(v.x) + "," + Show.F(v.y)));
    t.Append("|floatsToEntities=" + Show.Join(floatsToEntities, Show.O) + "|intsToBools=" + Show.Join(intsToBools, b => b.ToString()));
    return t.Append("|").ToString();
  }
}

// A chain deeper than the stored levels (two classes in turn: a field of
// its own class is never followed).
[Serializable]
public class LinkA {
  public int level;
  public LinkB next;
}
[Serializable]
public class LinkB {
  public int level;
  public LinkA next;
}
public class DepthProbe : ScriptBehaviourComponent {
  public LinkA head;
  public void Build(int length) {
    head = new LinkA { level = 1 };
    object at = head;
    for (int i = 2; i <= length; ++i) {
      if (at is LinkA) { var b = new LinkB { level = i }; ((LinkA)at).next = b; at = b; }
      else { var a = new LinkA { level = i }; ((LinkB)at).next = a; at = a; }
    }
  }
  public void Clear() { head = null; }
  public void Build12() { Build(12); }
  // The levels present, from the head.
  public string Describe() {
    var t = new StringBuilder();
    object at = head;
    while (at != null) {
      if (t.Length != 0) t.Append(',');
      if (at is LinkA) { t.Append(((LinkA)at).level); at = ((LinkA)at).next; }
      else { t.Append(((LinkB)at).level); at = ((LinkB)at).next; }
    }
    return t.ToString();
  }
}

// A reference field of a narrower class than what it may be given.
public class CameraHolder : ScriptBehaviourComponent {
  public CameraComponent view;
  public string Describe() { return "view=" + Show.O(view); }
}

// Fields of the classes that wrap a native record: a curve, a gradient, a
// style, arrays and lists of styles; an array of curves is not stored.
public class RecordProbe : ScriptBehaviourComponent {
  public KeyframeCurve curve;
  public ColorGradient gradient;
  public GuiStyle style;
  public GuiStyle[] styles;
  public List<GuiStyle> styleList;
  public KeyframeCurve[] curves;
  public int after = 5;

  public static GuiStyle MakeStyle(string name, int n) {
    var s = new GuiStyle();
    s.Name = name;
    // Alignment is stored after the font size and style although it comes
    // before them in the record: three different values show the order.
    s.Alignment = 4; s.FontSize = 10 + n; s.FontStyle = 2;
    s.WrapWords = true; s.MarkupEnabled = false; s.Clipping = 1; s.ImageLayout = 3;
    s.ContentShift = new Vector2(1.5f, -2f); s.ForcedWidth = 30f + n; s.ForcedHeight = 40f;
    s.ExpandWidth = false; s.ExpandHeight = true;
    s.SetInset(GuiInset.ContentInset, new RectOffset { left = 1, right = 2, top = 3, bottom = -n });
    s.SetInset(GuiInset.BackgroundOverflow, new RectOffset { left = 7 });
    s.SetLabelColor(GuiLook.HoveredOn, new ColorRGBA { r = 0.25f, g = 0.5f, b = 0.75f, a = 0.5f });
    return s;
  }

  public void Fill() {
    curve = new KeyframeCurve();
    curve.AddKey(0f, 1f); curve.AddKey(2f, 3f); curve.AddKey(1f, -1f);
    curve.BeforeFirst = CurveWrap.Repeat; curve.AfterLast = CurveWrap.PingPong;
    gradient = new ColorGradient();
    gradient.SetColorKeys(new ColorRGBA[] { new ColorRGBA { r = 1f, a = 1f }, new ColorRGBA { g = 1f, a = 1f },
                                            new ColorRGBA { b = 1f, a = 1f } }, new float[] { 0f, 0.5f, 1f });
    gradient.SetAlphaKeys(new float[] { 1f, 0f }, new float[] { 0f, 1f });
    style = MakeStyle("button", 3);
    style.SetBackground(GuiLook.Pressed, Entity);
    style.Font = Entity;
    styles = new GuiStyle[] { MakeStyle("a", 1), null, MakeStyle("c", 2) };
    styleList = new List<GuiStyle>(4);
    styleList.Add(MakeStyle("listed", 4));
    curves = new KeyframeCurve[] { new KeyframeCurve() };
    curves[0].AddKey(5f, 5f);
    after = 99;
  }

  // One style and a none element.
  public void Sparse() { styles = new GuiStyle[] { MakeStyle("kept", 1), null }; }
  // Five none elements and no list: a read replaces them.
  public void Grow() { styles = new GuiStyle[5]; styleList = null; }
  // Changes the source after a clone was made.
  public void Change() { curve.AddKey(3f, 7f); style.Name = "changed"; styles[0].FontSize = -1; }
  // Whether the style's references point at this behaviour's own entity.
  public string Ownership() {
    return (style != null && style.GetBackground(GuiLook.Pressed) == Entity) + "," + (style != null && style.Font == Entity);
  }

  public static string Style(GuiStyle s) {
    if (s == null) return "<null>";
    var inset = s.GetInset(GuiInset.ContentInset);
    var overflow = s.GetInset(GuiInset.BackgroundOverflow);
    var color = s.GetLabelColor(GuiLook.HoveredOn);
    var idle = s.GetLabelColor(GuiLook.Idle);
    return "{" + Show.S(s.Name) + " align=" + s.Alignment + " font=" + s.FontSize + "/" + s.FontStyle + " wrap=" +
           s.WrapWords + " markup=" + s.MarkupEnabled + " clip=" + s.Clipping + " layout=" + s.ImageLayout +
           " shift=" + Show.F(s.ContentShift.x) + "," + Show.F(s.ContentShift.y) + " forced=" + Show.F(s.ForcedWidth) +
           "x" + Show.F(s.ForcedHeight) + " expand=" + s.ExpandWidth + "," + s.ExpandHeight + " inset=" + inset.left +
           "," + inset.right + "," + inset.top + "," + inset.bottom + " overflow=" + overflow.left + " hoveredOn=" +
           Show.F(color.r) + "," + Show.F(color.a) + " idle=" + Show.F(idle.a) + " pressed=" +
           Show.O(s.GetBackground(GuiLook.Pressed)) + " typeface=" + Show.O(s.Font) + "}";
  }

  public string Describe() {
    var t = new StringBuilder();
    if (curve == null) {
      t.Append("curve=<null>");
    } else {
      t.Append("curve=[");
      for (int i = 0; i < curve.KeyCount; ++i) t.Append((i > 0 ? ";" : "") + Show.F(curve.KeyTime(i)) + ":" + Show.F(curve.KeyValue(i)));
      t.Append("] wraps=" + curve.BeforeFirst + "," + curve.AfterLast);
    }
    if (gradient == null) {
      t.Append(" gradient=<null>");
    } else {
      var mid = gradient.Evaluate(0.5f);
      t.Append(" gradient=" + gradient.ColorKeyCount + "/" + gradient.AlphaKeyCount + " mid=" + mid.r + "," + mid.g + "," +
               mid.b + "," + mid.a);
    }
    t.Append(" style=" + Style(style));
    t.Append(" styles=" + Show.Join(styles, Style));
    t.Append(" styleList=" + Show.Join(styleList, Style));
    t.Append(" curves=" + (curves == null ? "<null>" : curves.Length.ToString()));
    t.Append(" after=" + after);
    return t.ToString();
  }
}

// FieldProbe's fields under new names: read by name from FieldProbe's
// stored fields, each finds its value under the former name it declares,
// in the class itself, in its base class and in a nested class.
public class RenamedBase : ScriptBehaviourComponent {
  [FormerFieldName("count")] public int total = -1;
}
public class RenamedProbe : RenamedBase {
  [FormerFieldName("velocity"), FormerFieldName("speed")] public float pace = -1f;
  [StoredField, FormerFieldName("title")] private string caption = "none";
  [FormerFieldName("small")] public int unrelated = -1;
  public Renamed.Inner inner;
  // Stored under both names: the current one wins.
  [FormerFieldName("count")] public int second = -1;
  public string Describe() {
    return "total=" + total + " pace=" + Show.F(pace) + " caption=" + Show.S(caption) + " unrelated=" + unrelated +
           " inner=" + (inner == null ? "<null>" : inner.amount + "," + Show.S(inner.name)) + " second=" + second;
  }
}

}  // namespace ScriptTests

namespace ScriptTests.Renamed {

// Named like the nested class FieldProbe stores, with its fields renamed.
[System.Serializable]
public class Inner {
  [Orrery.FormerFieldName("number")] public int amount = -1;
  [Orrery.FormerFieldName("label")] public string name = "unset";
}

}  // namespace ScriptTests.Renamed
