// The lightmap-setting entries through the generated bindings, called by
// tests/script/runtime/LightmapSettingsBindingRuntimeTests.cpp, which puts
// a lightmap-set manager (and a probe set of two probes) in the level's
// slot first: the sets replaced and read back as pairs of pictures, the
// lightmaps mode, the stored setting, the level's probes and the probe
// set's own values. Misuse is reported once (the native test counts the
// reports); probe arrays of the wrong length raise.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class LightmapSettingsBindingTests {
  // Left alive for the native side, which checks the device ids the
  // manager cached for them.
  static ImageTexture far;
  static ImageTexture near;

  public static string SetsReplacedAndReadBack() {
    var f = new Failures();
    f.Same(LevelLightmaps.SetCount, 0, "no sets at first");
    f.Same(LevelLightmaps.Sets.Length, 0, "an empty list at first");
    far = new ImageTexture(8, 4, 4, false);
    near = new ImageTexture(4, 2, 4, false);
    LevelLightmaps.Sets = new[] {new LightmapSet {far = far, near = near}, new LightmapSet {far = near},
                                 new LightmapSet()};
    f.Same(LevelLightmaps.SetCount, 3, "three sets");
    LightmapSet[] read = LevelLightmaps.Sets;
    f.Same(read.Length, 3, "three sets read");
    f.Same(read[0].far, far, "set 0 far");
    f.Same(read[0].near, near, "set 0 near");
    f.Same(read[1].far, near, "set 1 far");
    f.Same(read[1].near, null, "set 1 near");
    f.Same(read[2].far, null, "set 2 far");
    return f.Text;
  }

  public static string SetsCleared() {
    var f = new Failures();
    LevelLightmaps.Sets = null;
    f.Same(LevelLightmaps.SetCount, 0, "null clears the sets");
    ObjectBase.DestroyNow(far);
    ObjectBase.DestroyNow(near);
    return f.Text;
  }

  // Mode 5 and -1 are refused (two reports); the mode stays.
  public static string ModeAndStoredSetting() {
    var f = new Failures();
    f.Same(LevelLightmaps.Mode, 1, "dual lightmaps by default");
    LevelLightmaps.Mode = 2;
    f.Same(LevelLightmaps.Mode, 2, "directional");
    LevelLightmaps.Mode = 5;
    LevelLightmaps.Mode = -1;
    f.Same(LevelLightmaps.Mode, 2, "kept after refused modes");
    LevelLightmaps.Mode = 0;
    f.Same(LevelLightmaps.Mode, 0, "single");
    f.Same(LevelLightmaps.StoredSetting, 0, "the stored setting of a new manager");
    return f.Text;
  }

  // The native side named a probe set of two probes as the level's.
  public static string LevelProbes() {
    var f = new Failures();
    ProbeSet probes = LevelLightmaps.LightProbes;
    if (probes == null) return "the level's probes were not found";
    f.Same(probes.Count, 2, "two probes");
    f.Same(probes.CellCount, 0, "no cells");
    Vector3[] positions = probes.Positions;
    f.Same(positions.Length, 2, "two positions");
    if (positions.Length == 2) {
      f.Same(positions[1].x, 4.0f, "second probe x");
      f.Same(positions[1].z, -2.0f, "second probe z");
    }
    float[] values = probes.Coefficients;
    f.Same(values.Length, 54, "27 coefficients per probe");
    if (values.Length == 54) f.Same(values[27], 0.5f, "the second probe's first coefficient");
    var changed = new float[54];
    for (int i = 0; i < changed.Length; ++i) changed[i] = i * 0.25f;
    probes.Coefficients = changed;
    f.Same(probes.Coefficients[53], 53 * 0.25f, "replaced coefficients");
    f.Raises<ArgumentException>(() => probes.Coefficients = new float[27], "27 coefficients for two probes");
    f.Same(probes.Coefficients[53], 53 * 0.25f, "kept after a refused length");
    var blended = new float[27];
    for (int i = 0; i < blended.Length; ++i) blended[i] = 9.0f;
    probes.Interpolate(new Vector3(1, 2, 3), null, blended);
    f.Same(blended[0], 0.0f, "no cell holds the point: zero");
    f.Same(blended[26], 0.0f, "no cell holds the point: zero (last)");
    f.Raises<ArgumentException>(() => probes.Interpolate(new Vector3(0, 0, 0), null, new float[26]), "26 floats");
    LevelLightmaps.LightProbes = null;
    f.Same(LevelLightmaps.LightProbes, null, "null clears the level's probes");
    LevelLightmaps.LightProbes = probes;
    f.Same(LevelLightmaps.LightProbes, probes, "set again");
    return f.Text;
  }

  // Without a level: reads give nothing, changes are reported (two).
  public static string WithoutALevel() {
    var f = new Failures();
    f.Same(LevelLightmaps.SetCount, 0, "no sets");
    f.Same(LevelLightmaps.Sets.Length, 0, "an empty list");
    f.Same(LevelLightmaps.LightProbes, null, "no probes");
    LevelLightmaps.Mode = 2;
    LevelLightmaps.Sets = new LightmapSet[1];
    return f.Text;
  }
}

}  // namespace ScriptTests
