// The system-settings bindings from a script: each method answers with one
// text that the native test (SystemSettingsBindingRuntimeTests.cpp) checks
// against the platform layer's own answers, the device record it filled
// and the objects it made. Misuse is caught here and answered with the
// exception's type name.
using System;
using System.Text;
using Orrery;

namespace ScriptTests {

// A script class deriving from a native one: a built-in mesh is found by
// its native class but is no object of this class.
public class ScriptMadeMesh : MeshAsset {}

public static class SystemSettingsBindingTests {
  static string Failure(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  public static string Machine() {
    return HostSystem.ProcessorCount + "|" + HostSystem.MemoryMegabytes + "|" + HostSystem.ProcessorDescription + "|" +
           HostSystem.ProcessorName + "|" + HostSystem.OperatingSystemText + "|" + HostSystem.ComputerName + "|" +
           HostSystem.MachineIdentifier;
  }

  public static string Device() {
    return GraphicsHardware.DeviceName + "|" + GraphicsHardware.VendorName + "|" + GraphicsHardware.VersionText + "|" +
           GraphicsHardware.VendorId + "|" + GraphicsHardware.DeviceId + "|" + GraphicsHardware.MemoryMegabytes + "|" +
           GraphicsHardware.ShaderLevel + "|" + GraphicsHardware.FillRateMegapixels + "|" +
           GraphicsHardware.HasProgrammableRenderPaths + "|" + GraphicsHardware.HasShadowMaps + "|" +
           GraphicsHardware.HasVolumeTextures + "|" + GraphicsHardware.HasComputePrograms + "|" +
           GraphicsHardware.HasInstancedDraws + "|" + GraphicsHardware.MostRenderTargets + "|" +
           GraphicsHardware.HasRenderTargets;
  }

  public static string FillRate() { return GraphicsHardware.FillRateMegapixels.ToString(); }

  // The support of every format from -2 to 21 (the table has 20), as 0/1.
  public static string TargetFormats() {
    var text = new StringBuilder();
    for (int format = -2; format <= 21; ++format) text.Append(GraphicsHardware.HasRenderTargetFormat(format) ? '1' : '0');
    text.Append("|" + GraphicsHardware.HasRenderTargetFormat(int.MinValue) + GraphicsHardware.HasRenderTargetFormat(int.MaxValue));
    return text.ToString();
  }

  public static string LayerName(int layer) { return "[" + LayerNames.NameOf(layer) + "]"; }

  // The entities named "Hidden marker" and "Shown marker" among those
  // each search finds.
  public static string FindHidden() {
    return Markers(ObjectBase.FindAll(typeof(EntityObject))) + "|" +
           Markers(ObjectBase.FindAllIncludingHidden(typeof(EntityObject))) + "|" +
           ObjectBase.FindAllIncludingHidden(typeof(EntityObject)).GetType().Name + "|" +
           ObjectBase.FindAllIncludingHidden(typeof(string)).Length;
  }

  static string Markers(ObjectBase[] found) {
    string text = "";
    foreach (ObjectBase o in found)
      if (o.ObjectName.EndsWith(" marker")) text += (text.Length > 0 ? "," : "") + o.ObjectName;
    return text;
  }

  public static string Builtin(string name) {
    object found = ObjectBase.FindBuiltin(typeof(MeshAsset), name);
    return found == null ? "null" : found.GetType().Name + ":" + ((ObjectBase)found).ObjectName;
  }

  public static string BuiltinMisuse() {
    return Failure(() => ObjectBase.FindBuiltin(null, "Cube Mesh")) + "|" +
           Failure(() => ObjectBase.FindBuiltin(typeof(MeshAsset), "")) + "|" +
           Failure(() => ObjectBase.FindBuiltin(typeof(MeshAsset), null)) + "|" +
           (ObjectBase.FindBuiltin(typeof(MaterialAsset), "Cube Mesh") == null) + "|" +
           (ObjectBase.FindBuiltin(typeof(string), "Cube Mesh") == null) + "|" +
           (ObjectBase.FindBuiltin(typeof(ScriptMadeMesh), "Cube Mesh") == null) + "|" +
           (ObjectBase.FindBuiltin(typeof(NamedAssetBase), "Cube Mesh") == null);
  }

  static string Made(StandaloneScript made) {
    DataObject data = made as DataObject;
    return data == null ? "null" : "DataObject:" + data.value + ":" + (made.InstanceId != 0);
  }

  // By type, by a script's own construction, refused types, and a script's
  // own thread (refused before anything is made).
  public static string CreateStandalone() {
    string offThread = "";
    var thread = new System.Threading.Thread(() => {
      offThread = Failure(() => StandaloneScript.Create(typeof(DataObject))) + "," +
                  Failure(() => new DataObject());
    });
    thread.Start();
    thread.Join();
    return Made(StandaloneScript.Create(typeof(DataObject))) + "|" + Made(new DataObject()) + "|" +
           Made(StandaloneScript.Create((Type)null)) + "|" + Made(StandaloneScript.Create(typeof(NotABehaviour))) + "|" +
           Made(StandaloneScript.Create(typeof(LifecycleProbe))) + "|" + offThread;
  }

  public static string DspBlocks() {
    int length = -1, count = -1;
    SoundOutput.GetDspBufferSize(out length, out count);
    return length + "," + count + "|" + SoundOutput.DriverSpeakerMode;
  }

  public static string WithoutSoundOutput() {
    int length = 7, count = 8;
    string raised = Failure(() => SoundOutput.GetDspBufferSize(out length, out count));
    return raised + "|" + length + "," + count + "|" + Failure(() => { int m = SoundOutput.DriverSpeakerMode; });
  }
}

}  // namespace ScriptTests
