// Calls of the forms probe (tests/bindings/FormsProbe.bindings): one
// check per form of the binding tables. Each returns "ok" or its failures.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.CompilerServices;
using System.Threading;
using Orrery;

namespace Orrery {
// The probe's value type that holds references (native twin:
// forms_probe::LabeledEntityRecord).
public struct LabeledEntity {
  public string label;
  public EntityObject entity;
  public int order;
}
}  // namespace Orrery

namespace ScriptTests {

public static class FormsProbeChecks {
  sealed class Failures {
    readonly List<string> items = new List<string>();
    public void Expect(bool condition, string what) { if (!condition) items.Add(what); }
    public void Same(object actual, object expected, string what) {
      if (!Equals(actual, expected)) items.Add(what + ": " + Show(actual) + " instead of " + Show(expected));
    }
    public string Text { get { return items.Count == 0 ? "ok" : string.Join("; ", items.ToArray()); } }
  }

  static string Show(object value) {
    if (value == null) return "null";
    if (value is double) return ((double)value).ToString("R", CultureInfo.InvariantCulture);
    return value.ToString();
  }

  // The type name of the exception a call raises (with its message when
  // asked), "none" when it returns.
  static string Raised(Action call, bool withMessage = false) {
    try {
      call();
      return "none";
    } catch (Exception error) {
      return withMessage ? error.GetType().Name + ": " + error.Message : error.GetType().Name;
    }
  }

  public static string NumberArrays() {
    var f = new Failures();
    // The extremes of each width, weighted by position (1, 2).
    f.Same(FormsProbe.SumSBytes(new sbyte[] {sbyte.MinValue, sbyte.MaxValue}), 126.0, "sbyte");
    f.Same(FormsProbe.SumBytes(new byte[] {byte.MaxValue, 1}), 257.0, "byte");
    f.Same(FormsProbe.SumShorts(new short[] {short.MinValue, short.MaxValue}), 32766.0, "short");
    f.Same(FormsProbe.SumUShorts(new ushort[] {ushort.MaxValue, 1}), 65537.0, "ushort");
    f.Same(FormsProbe.SumInts(new int[] {int.MinValue, int.MaxValue}), 2147483646.0, "int");
    f.Same(FormsProbe.SumUInts(new uint[] {uint.MaxValue, 1}), 4294967297.0, "uint");
    f.Same(FormsProbe.SumLongs(new long[] {-(1L << 40), 1L << 40}), 1099511627776.0, "long");
    f.Same(FormsProbe.SumULongs(new ulong[] {1UL << 40, 3}), 1099511627782.0, "ulong");
    f.Same(FormsProbe.SumFloats(new float[] {0.5f, -1.25f}), -2.0, "float");
    f.Same(FormsProbe.SumDoubles(new double[] {0.1, 0.2}), 0.1 + 0.4, "double");
    f.Same(FormsProbe.SumInts(null), 0.0, "null int array");
    // Script booleans are bytes: any value but 0 is true.
    f.Same(FormsProbe.CountTrue(new bool[] {true, false, true, true}), 3, "bool");

    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.SBytes(4), v => v.ToString())), "0,-1,2,-3", "sbyte result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Bytes(3), v => v.ToString())), "0,1,2", "byte result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Shorts(4), v => v.ToString())), "0,-1,2,-3", "short result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.UShorts(3), v => v.ToString())), "0,1,2", "ushort result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Ints(4), v => v.ToString())), "0,-1,2,-3", "int result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.UInts(3), v => v.ToString())), "0,1,2", "uint result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Longs(4), v => v.ToString())), "0,-1,2,-3", "long result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.ULongs(3), v => v.ToString())), "0,1,2", "ulong result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Floats(4), v => v.ToString(CultureInfo.InvariantCulture))),
           "0,-1,2,-3", "float result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.Doubles(4), v => v.ToString(CultureInfo.InvariantCulture))),
           "0,-1,2,-3", "double result");
    f.Same(string.Join(",", Array.ConvertAll(FormsProbe.EverySecond(5), v => v ? "1" : "0")), "1,0,1,0,1",
           "bool result");
    f.Expect(FormsProbe.Ints(0) != null && FormsProbe.Ints(0).Length == 0, "an empty result is an empty array");
    return f.Text;
  }

  public static string Grids() {
    var f = new Failures();
    // Cells weighted by row * 100 + column + 1: the order shows.
    f.Same(FormsProbe.GridSum(new float[,] {{1, 2, 3}, {4, 5, 6}}), 1546.0, "grid argument");
    f.Same(FormsProbe.GridSum(new float[,] {{2}, {3}, {4}}), 2.0 + 3 * 101 + 4 * 201, "tall grid argument");
    f.Same(FormsProbe.GridSum(null), 0.0, "null grid");
    f.Same(FormsProbe.GridSum(new float[0, 4]), 0.0, "empty grid");
    int[,] table = FormsProbe.Table(2, 3);
    f.Expect(table != null && table.GetLength(0) == 2 && table.GetLength(1) == 3, "table shape");
    if (table != null && table.GetLength(0) == 2 && table.GetLength(1) == 3) {
      f.Same(table[0, 2], 2, "table[0,2]");
      f.Same(table[1, 0], 100, "table[1,0]");
      f.Same(table[1, 2], 102, "table[1,2]");
    }
    double[,] ragged = FormsProbe.Ragged();
    f.Expect(ragged != null && ragged.Length == 0, "a grid whose values do not fill it comes back empty");
    // Cells weighted by plane * 10000 + row * 100 + column + 1: the order of
    // all three lengths shows.
    f.Same(FormsProbe.CubeSum(new float[,,] {{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}}),
           1.0 * 1 + 2 * 2 + 3 * 101 + 4 * 102 + 5 * 201 + 6 * 202 + 7 * 10001 + 8 * 10002 + 9 * 10101 +
               10 * 10102 + 11 * 10201 + 12 * 10202,
           "cube argument");
    f.Same(FormsProbe.CubeSum(null), 0.0, "null cube");
    f.Same(FormsProbe.CubeSum(new float[3, 0, 2]), 0.0, "empty cube");
    int[,,] cube = FormsProbe.Cube(2, 3, 4);
    bool shaped = cube != null && cube.GetLength(0) == 2 && cube.GetLength(1) == 3 && cube.GetLength(2) == 4;
    f.Expect(shaped, "cube shape");
    if (shaped) {
      f.Same(cube[0, 0, 3], 3, "cube[0,0,3]");
      f.Same(cube[0, 2, 1], 201, "cube[0,2,1]");
      f.Same(cube[1, 1, 0], 10100, "cube[1,1,0]");
      f.Same(cube[1, 2, 3], 10203, "cube[1,2,3]");
    }
    double[,,] raggedCube = FormsProbe.RaggedCube();
    f.Expect(raggedCube != null && raggedCube.Length == 0 && raggedCube.Rank == 3,
             "a cube whose values do not fill it comes back empty");
    return f.Text;
  }

  public static string FilledArrays() {
    var f = new Failures();
    var squares = new int[5];
    f.Same(FormsProbe.FillSquares(squares), 5, "fill count");
    f.Same(string.Join(",", Array.ConvertAll(squares, v => v.ToString())), "0,1,4,9,16", "filled ints");
    f.Same(FormsProbe.FillSquares(null), 0, "null fill");
    var table = new int[2, 3];
    f.Same(FormsProbe.FillTable(table), 6, "grid fill count");
    f.Same(table[0, 2], 2, "filled [0,2]");
    f.Same(table[1, 0], 100, "filled [1,0]");
    f.Same(table[1, 2], 102, "filled [1,2]");
    f.Same(FormsProbe.FillTable(null), 0, "null grid fill");
    f.Same(FormsProbe.FillTable(new int[0, 3]), 0, "empty grid fill");
    var points = new Vector3[3];
    FormsProbe.FillPoints(points);
    f.Expect(points[2].x == 2 && points[2].y == 4 && points[2].z == -1 && points[0].z == -1, "filled values");
    var flags = new bool[4];
    FormsProbe.FillFlags(flags);
    f.Same(string.Join(",", Array.ConvertAll(flags, v => v ? "1" : "0")), "1,0,0,1", "filled bools");
    return f.Text;
  }

  public static string WrapperArrays() {
    var f = new Failures();
    var first = new EntityObject("First");
    var second = new EntityObject("Second");
    var gone = new EntityObject("Gone");
    ObjectBase.DestroyNow(gone);
    f.Same(FormsProbe.JoinNames(new EntityObject[] {first, second, first}), "First,Second,First", "resolved");
    f.Same(FormsProbe.JoinNames(null), "", "null array");
    f.Same(Raised(() => FormsProbe.JoinNames(new EntityObject[] {first, null}), true),
           "NullReferenceException: Element 1 of the array is null or destroyed.", "null element");
    f.Same(Raised(() => FormsProbe.JoinNames(new EntityObject[] {gone, first})), "NullReferenceException",
           "destroyed element");
    f.Same(FormsProbe.JoinGiven(new EntityObject[] {first, null, gone, second}), "First,(none),(none),Second",
           "elements that may be null");
    ObjectBase.DestroyNow(first);
    ObjectBase.DestroyNow(second);
    return f.Text;
  }

  sealed class Holder { public string head; public string tail; public EntityObject same; }

  public static string OutStringsAndObjects() {
    var f = new Failures();
    string head, tail;
    f.Same(FormsProbe.SplitAt("key:value", out head, out tail), true, "split");
    f.Same(head, "key", "head");
    f.Same(tail, "value", "tail");
    f.Same(FormsProbe.SplitAt("plain", out head, out tail), false, "no colon");
    f.Same(head, "plain", "whole head");
    f.Expect(tail == null, "a nullable out string left unset is null");
    // Out variables in the managed heap.
    var holder = new Holder();
    FormsProbe.SplitAt("a:", out holder.head, out holder.tail);
    f.Same(holder.head, "a", "heap head");
    f.Same(holder.tail, "", "an empty string is not null");
    var entity = new EntityObject("Named");
    bool named;
    f.Same(FormsProbe.Same(entity, out holder.same, out named), true, "same");
    f.Expect(ReferenceEquals(holder.same, entity), "the out object is the entity's own wrapper");
    f.Same(named, true, "out bool");
    ObjectBase.DestroyNow(entity);

    f.Same(FormsProbe.Maybe(true), "given", "string given");
    f.Expect(FormsProbe.Maybe(false) == null, "a nullable string result may be null");
    f.Same(FormsProbe.LengthOrMinus(null), -1, "null argument");
    f.Same(FormsProbe.LengthOrMinus(""), 0, "empty argument");
    f.Same(FormsProbe.LengthOrMinus("abc"), 3, "text argument");
    f.Same(FormsProbe.LengthOf(null), 0, "a plain string argument takes null as empty");
    var utf16 = new[] {
      new { text = (string)null, units = "", what = "a UTF-16 argument takes null as empty" },
      new { text = "", units = "", what = "an empty UTF-16 argument" },
      new { text = "Go 42", units = "47 6f 20 34 32", what = "ASCII units" },
      new { text = "\u00e9\u4e2d", units = "e9 4e2d", what = "units above ASCII" },
      new { text = "\ud83d\ude00!", units = "d83d de00 21", what = "a surrogate pair" },
      new { text = "a\ud800", units = "61 d800", what = "an unpaired surrogate arrives unchanged" },
      new { text = "x\0y", units = "78 0 79", what = "a zero unit inside" },
    };
    foreach (var c in utf16) f.Same(FormsProbe.Units(c.text), c.units, c.what);
    return f.Text;
  }

  sealed class ItemHolder { public LabeledEntity item; }

  public static string ValuesHoldingReferences() {
    var f = new Failures();
    var entity = new EntityObject("Holder");
    var item = new LabeledEntity {label = "first", entity = entity, order = 2};
    f.Same(FormsProbe.Describe(item), "first@Holder#2", "read in place");
    LabeledEntity made = FormsProbe.Label("made", entity, 3);
    f.Expect(made.label == "made" && ReferenceEquals(made.entity, entity) && made.order == 3, "value result");
    f.Same(FormsProbe.Describe(FormsProbe.Label("none", null, 0)), "none@(none)#0", "null reference inside");
    // Written through into a variable in the managed heap.
    var holder = new ItemHolder {item = item};
    FormsProbe.Relabel(ref holder.item, "second");
    GC.Collect();
    f.Same(FormsProbe.Describe(holder.item), "second@Holder#3", "ref value in the heap");
    f.Same(FormsProbe.Find(entity, out holder.item), true, "found");
    GC.Collect();
    f.Same(FormsProbe.Describe(holder.item), "found@Holder#7", "out value in the heap");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }

  public static string DeclaredChecks() {
    var f = new Failures();
    var values = new int[] {5, 6, 7};
    f.Same(FormsProbe.Pick(values, 2), 7, "in range");
    f.Same(Raised(() => FormsProbe.Pick(values, 3), true),
           "IndexOutOfRangeException: FormsProbe.Pick: index 3 is out of range (0 to 2).", "past the end");
    f.Same(Raised(() => FormsProbe.Pick(values, -1)), "IndexOutOfRangeException", "negative");
    f.Same(Raised(() => FormsProbe.Pick(null, 0)), "IndexOutOfRangeException", "empty");
    f.Same(FormsProbe.Root(9), 3f, "required holds");
    f.Same(Raised(() => FormsProbe.Root(-1), true),
           "ArgumentException: FormsProbe.Root: the value must not be negative", "required fails");
    f.Same(Raised(() => FormsProbe.Root(float.NaN)), "ArgumentException", "NaN fails the requirement");
    f.Same(FormsProbe.OnMainThread(), 1, "main thread");
    string other = null;
    var thread = new Thread(() => { other = Raised(() => FormsProbe.OnMainThread()); });
    thread.Start();
    thread.Join();
    f.Same(other, "EngineException", "another thread");
    return f.Text;
  }

  // The same checks in a module that reports misuse: neutral results, no
  // exception (the test counts the reports).
  public static string ReportedChecks() {
    var f = new Failures();
    var values = new int[] {5, 6, 7};
    f.Same(Raised(() => f.Same(ReportedFormsProbe.Pick(values, 3), 0, "neutral index result")), "none", "index");
    f.Same(Raised(() => f.Same(ReportedFormsProbe.Root(-1), 0f, "neutral requirement result")), "none", "requirement");
    f.Same(ReportedFormsProbe.Root(2), 2f, "required holds");
    string other = null;
    // A call from another thread is no misuse of values the script can go
    // on from: it raises here too (and is reported once).
    var thread = new Thread(() => { other = Raised(() => ReportedFormsProbe.OnMainThread()); });
    thread.Start();
    thread.Join();
    f.Same(other, "EngineException", "another thread");
    return f.Text;
  }

  // Storage that cannot be had for a script's request: the script's
  // out-of-memory exception, and the script goes on.
  public static string ContainerPastMemory() {
    var f = new Failures();
    f.Same(Raised(() => FormsProbe.GrowPastMemory()), "OutOfMemoryException", "a container that cannot grow");
    f.Same(Raised(() => FormsProbe.GrowPastMemory()), "OutOfMemoryException", "a second time");
    f.Same(FormsProbe.OnMainThread(), 1, "the next call runs normally");
    return f.Text;
  }

  public static string ExceptionBarrier() {
    var f = new Failures();
    f.Same(Raised(() => FormsProbe.FailAllocation()), "OutOfMemoryException", "allocation failure");
    f.Same(Raised(() => FormsProbe.Fail(), true), "EngineException: FormsProbe.Fail failed: the probe gave up",
           "native exception");
    f.Same(FormsProbe.OnMainThread(), 1, "the next call runs normally");
    return f.Text;
  }

  public static string ParameterListsAndComments() {
    var f = new Failures();
    f.Same(FormsProbe.Flags(), 8 + 4 + 4, "defaults with shifts, conditions and commas in strings");
    f.Same(FormsProbe.Flags(1), 1 + 4 + 4, "one given");
    f.Same(FormsProbe.Flags(1, 2, "x"), 4, "all given");
    f.Same(FormsProbe.Backslash, "a\\", "a literal ending in a backslash");
    return f.Text;
  }

  static int tickCalls;
  static int lastCount;
  static float lastWeight;
  static int lastThread;
  static int mainThread;

  [MethodImpl(MethodImplOptions.NoInlining)]
  static void KeepACallbackWithItsOwnState() {
    // The closure is reachable only through the native side's handle.
    var state = new int[] {0};
    FormsProbe.Keep((count, weight) => {
      state[0] += 1;
      tickCalls = state[0];
      lastCount = count;
      lastWeight = weight;
      lastThread = Thread.CurrentThread.ManagedThreadId;
    });
  }

  public static string KeptDelegates() {
    var f = new Failures();
    mainThread = Thread.CurrentThread.ManagedThreadId;
    tickCalls = 0;
    KeepACallbackWithItsOwnState();
    GC.Collect();
    GC.WaitForPendingFinalizers();
    FormsProbe.CallKept(3, 0.5f);
    f.Same(tickCalls, 1, "called at once on the main thread");
    f.Same(lastCount, 3, "count");
    f.Same(lastWeight, 0.5f, "weight");
    FormsProbe.CallKeptFromThread(4, 1.5f);
    f.Same(tickCalls, 1, "a call from another thread waits");
    f.Same(FormsProbe.QueuedCalls(), 1, "queued");
    FormsProbe.RunQueuedCalls();
    f.Same(tickCalls, 2, "run by the main thread");
    f.Same(lastCount, 4, "queued count");
    f.Same(lastWeight, 1.5f, "queued weight");
    f.Same(lastThread, mainThread, "on the main thread");
    f.Same(FormsProbe.QueuedCalls(), 0, "nothing left");
    FormsProbe.Forget();
    FormsProbe.CallKept(5, 2f);
    f.Same(tickCalls, 2, "a forgotten delegate is not called");
    return f.Text;
  }

  // A kept delegate that shows each call in the error report (its
  // exception is logged, never passed on).
  public static string KeepRecorder() {
    FormsProbe.Keep((count, weight) => { throw new InvalidOperationException("kept delegate ran with " + count); });
    return "ok";
  }

  // A kept delegate whose body calls engine entries itself, called at once
  // from inside another engine entry (and from the queue, and nested a
  // second level deep): each call runs and the runtime goes on.
  public static string KeptDelegatesCallingEntries() {
    var f = new Failures();
    int calls = 0;
    int nestedCalls = 0;
    int seenQueued = -1;
    FormsProbe.Keep((count, weight) => {
      calls += 1;
      seenQueued = FormsProbe.QueuedCalls();
      var list = new NumberListProbe(2);
      list.Add(weight);
      if (list.Count != 1) calls = -1000;
      list.Release();
      if (count > 0) {
        nestedCalls += 1;
        FormsProbe.CallKept(count - 1, weight);
      }
    });
    FormsProbe.CallKept(0, 1f);
    f.Same(calls, 1, "called at once");
    f.Same(seenQueued, 0, "the entry called inside answered");
    FormsProbe.CallKept(2, 1f);
    f.Same(calls, 4, "re-entered twice from inside itself");
    f.Same(nestedCalls, 2, "nested calls");
    FormsProbe.CallKeptFromThread(0, 2f);
    FormsProbe.RunQueuedCalls();
    f.Same(calls, 5, "queued call run by the main thread");
    GC.Collect();
    GC.WaitForPendingFinalizers();
    FormsProbe.CallKept(1, 3f);
    f.Same(calls, 7, "after a collection");
    FormsProbe.Forget();
    return f.Text;
  }

  // A kept delegate that calls an engine entry, for calls made by native
  // code outside any engine entry (as the frame makes them).
  static int entryCallerCalls;
  public static string KeepEntryCaller() {
    entryCallerCalls = 0;
    FormsProbe.Keep((count, weight) => {
      entryCallerCalls += 1 + FormsProbe.QueuedCalls();
      var list = new NumberListProbe(count);
      list.Add(weight);
      list.Release();
    });
    return "ok";
  }

  public static string EntryCallerCalls() { return entryCallerCalls.ToString(); }

  public static string CallKeptWith(int count) {
    FormsProbe.CallKept(count, 0);
    return "ok";
  }

  [MethodImpl(MethodImplOptions.NoInlining)]
  static void MakeAndDropLists(int count) {
    for (int index = 0; index < count; ++index) new NumberListProbe(2).Add(index);
  }

  public static string OwnedHandles() {
    var f = new Failures();
    var list = new NumberListProbe(4);
    list.Add(1);
    list.Add(2);
    f.Same(list.Count, 2, "count");
    f.Same(list.SumWith(null), 3f, "optional handle left out");
    var other = new NumberListProbe(1);
    other.Add(10);
    f.Same(list.SumWith(other), 13f, "optional handle given");
    f.Same(list.SumOfBoth(other), 13f, "handle given");
    f.Same(Raised(() => list.SumOfBoth(null)), "NullReferenceException", "handle missing");
    int before = NumberListProbe.Live;
    MakeAndDropLists(100);
    f.Same(NumberListProbe.Live, before + 100, "made");
    for (int round = 0; round < 2; ++round) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    // The finaliser releases each native object; a few may stay reachable
    // from stale stack slots, which the collector scans conservatively.
    f.Expect(NumberListProbe.Live <= before + 10,
             "released by the finaliser: " + (NumberListProbe.Live - before) + " of 100 still live");
    GC.KeepAlive(list);
    GC.KeepAlive(other);
    return f.Text;
  }

  // Handles returned by entries own their native object; scripts may
  // release one before the collector does.
  public static string ReturnedAndReleasedHandles() {
    var f = new Failures();
    var list = new NumberListProbe(2);
    list.Add(3);
    list.Add(4);
    int before = NumberListProbe.Live;
    NumberListProbe copy = list.Copy();
    f.Same(NumberListProbe.Live, before + 1, "a returned handle owns a new native object");
    f.Same(copy.SumWith(null), 7f, "the copy holds the values");
    copy.Add(1);
    f.Same(list.SumWith(null), 7f, "the original is apart from the copy");
    f.Expect(NumberListProbe.Nothing() == null, "no native object gives null");
    copy.Release();
    f.Same(NumberListProbe.Live, before, "released at once");
    f.Same(Raised(() => copy.Add(2)), "NullReferenceException", "a released handle");
    copy.Release();
    f.Same(NumberListProbe.Live, before, "a second release does nothing");
    GC.KeepAlive(list);
    return f.Text;
  }
}

}  // namespace ScriptTests
