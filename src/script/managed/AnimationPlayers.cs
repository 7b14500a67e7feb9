// The script side of clips and clip players: curve keys as values, timed
// events that scripts make and add to clips, the read-only view of an event
// a playing clip hands to a method, and the playback states of a player.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// One key of a keyframe curve: its time, value and the slopes that enter
// and leave it.
[StructLayout(LayoutKind.Sequential)]
public partial struct CurveKey {
  public float time;
  public float value;
  public float inSlope;
  public float outSlope;

  public CurveKey(float time, float value) {
    this.time = time;
    this.value = value;
    inSlope = 0f;
    outSlope = 0f;
  }

  public CurveKey(float time, float value, float inSlope, float outSlope) {
    this.time = time;
    this.value = value;
    this.inSlope = inSlope;
    this.outSlope = outSlope;
  }
}

public partial class KeyframeCurve {
  public KeyframeCurve(params CurveKey[] keys) {
    record = NewRecord();
    if (keys != null) SetKeysOf(record, keys);
  }

  // A key whose slopes follow its neighbours: its index, or -1 when a key
  // has that time already.
  public int AddSmoothedKey(float time, float value) { return AddSmoothedKeyTo(record, time, value); }
  public int AddKey(CurveKey key) { return AddWholeKeyTo(record, key); }
  // Replaces key `index`; its new index in time order.
  public int MoveKey(int index, CurveKey key) { return MoveKeyOf(record, index, key); }
  public void RemoveKey(int index) { RemoveKeyOf(record, index); }
  public CurveKey this[int index] { get { return KeyOf(record, index); } }
  // All keys; set sorts the given keys by time.
  public CurveKey[] Keys {
    get { return KeysOf(record); }
    set { SetKeysOf(record, value); }
  }
  public void SmoothSlopes(int index, float weight) { SmoothSlopesOf(record, index, weight); }
}

// An event made by a script, to add to a clip: at its time, the clip calls
// the method of that name on the behaviours of the animated entity.
[StructLayout(LayoutKind.Sequential)]
public sealed partial class TimedClipEvent {
  internal IntPtr record;

  public TimedClipEvent() { record = NewRecord(); }
  ~TimedClipEvent() {
    if (record != IntPtr.Zero) FreeRecord(record);
    record = IntPtr.Zero;
  }

  public float Time { get { return TimeOf(record); } set { SetTimeOf(record, value); } }
  public string MethodName { get { return FunctionOf(record); } set { SetFunctionOf(record, value); } }
  public string Text { get { return TextOf(record); } set { SetTextOf(record, value); } }
  public float Number { get { return FloatOf(record); } set { SetFloatOf(record, value); } }
  public int Integer { get { return IntOf(record); } set { SetIntOf(record, value); } }
  public int Options { get { return OptionsOf(record); } }
  // The engine object handed to the method (null when none, or once it is
  // destroyed).
  public ObjectBase ObjectArgument { get { return ObjectOf(record); } set { SetObjectOf(record, value); } }
}

public sealed partial class ClipEvent {
  // Read-only: changing an event a playing clip handed over raises.
  public string MethodName {
    get { return FiredFunctionOf(nativeEvent); }
    set { RefuseChangeOf(nativeEvent); }
  }
  public float Time { get { return FiredTimeOf(nativeEvent); } }
  // The playback state whose clip fired the event.
  public ClipPlayback State { get { return FiredStateOf(nativeEvent); } }
  public string Text { get { return FiredTextOf(nativeEvent); } }
  public float Number { get { return FiredFloatOf(nativeEvent); } }
  public int Integer { get { return FiredIntOf(nativeEvent); } }
  public int Options { get { return FiredOptionsOf(nativeEvent); } }
  public ObjectBase ObjectArgument { get { return FiredObjectOf(nativeEvent); } }
}

public partial class KeyframeClipAsset {
  // Adds, replaces or (with a null curve) removes the curve of a property
  // of a component of an engine type under the path.
  public void DriveProperty(string path, Type type, string property, KeyframeCurve curve) {
    SetCurveRecord(path, type, property, curve == null ? IntPtr.Zero : curve.record);
  }

  public void AddEvent(TimedClipEvent clipEvent) {
    AddEventRecord(clipEvent == null ? IntPtr.Zero : clipEvent.record);
  }
}

// The playback of one clip by a clip player. The player owns it: once the
// player drops it, every use raises.
[StructLayout(LayoutKind.Sequential)]
public sealed partial class ClipPlayback : NativeRecord {
  public bool Playing { get { return EnabledOf(this); } set { SetEnabledOf(this, value); } }
  public float Weight { get { return WeightOf(this); } set { SetWeightOf(this, value); } }
  public int Wrapping { get { return WrapModeOf(this); } set { SetWrapModeOf(this, value); } }
  public float Time { get { return TimeOf(this); } set { SetTimeOf(this, value); } }
  public float TimeFraction { get { return NormalizedTimeOf(this); } set { SetNormalizedTimeOf(this, value); } }
  public float Speed { get { return SpeedOf(this); } set { SetSpeedOf(this, value); } }
  public float SpeedFraction { get { return NormalizedSpeedOf(this); } set { SetNormalizedSpeedOf(this, value); } }
  public float Length { get { return LengthOf(this); } }
  public int Layer { get { return LayerOf(this); } set { SetLayerOf(this, value); } }
  public KeyframeClipAsset Clip { get { return ClipOf(this); } }
  public string Name { get { return NameOf(this); } set { SetNameOf(this, value); } }
  // 0 blended by weight and layer, 1 added on top.
  public int CombineMode { get { return BlendModeOf(this); } set { SetBlendModeOf(this, value); } }
  public void AddMaskTransform(TransformComponent transform, bool recursive = true) {
    AddMaskOf(this, transform, recursive);
  }
  public void RemoveMaskTransform(TransformComponent transform) { RemoveMaskOf(this, transform); }
}

}  // namespace Orrery
