// The preference and resource bindings from a script: each method answers
// with one text the native test (PreferencesBindingRuntimeTests.cpp) checks
// against the settings store in the test's own folder and the resource
// table it filled. Misuse is caught here and answered with the exception's
// type name.
using System;
using System.Text;
using Orrery;

namespace ScriptTests {

public static class PreferencesBindingTests {
  static string Failure(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  static string F(float value) { return value.ToString("R", System.Globalization.CultureInfo.InvariantCulture); }

  // One value of each kind stored, then read back with the defaults of
  // keys that are absent or hold another kind.
  public static string StoreAndRead() {
    bool stored = SavedPreferences.StoreInt("lives", -7) & SavedPreferences.StoreFloat("volume", 0.3f) &
                  SavedPreferences.StoreText("player", "\u00d6d\u00f6n Quarry");
    return "stored=" + stored + " lives=" + SavedPreferences.ReadInt("lives", 99) +
           " volume=" + F(SavedPreferences.ReadFloat("volume", 9f)) + " player=" + SavedPreferences.ReadText("player", "x") +
           " has=" + SavedPreferences.Contains("lives") + SavedPreferences.Contains("volume") +
           SavedPreferences.Contains("player") + SavedPreferences.Contains("absent") +
           " absent=" + SavedPreferences.ReadInt("absent", 42) + "," + F(SavedPreferences.ReadFloat("absent", 1.5f)) + "," +
           SavedPreferences.ReadText("absent", "none") + "," + SavedPreferences.ReadText("absent", null).Length +
           " otherKind=" + SavedPreferences.ReadInt("player", 5) + "," + F(SavedPreferences.ReadFloat("lives", 2.5f)) + "," +
           SavedPreferences.ReadText("lives", "t");
  }

  public static string ReadBack() {
    SavedPreferences.Flush();
    return "lives=" + SavedPreferences.ReadInt("lives", 99) + " volume=" + F(SavedPreferences.ReadFloat("volume", 9f)) +
           " player=" + SavedPreferences.ReadText("player", "x");
  }

  // One key removed, then everything.
  public static string Remove() {
    SavedPreferences.Remove("lives");
    SavedPreferences.Remove("never-stored");
    string afterOne = "afterOne=" + SavedPreferences.Contains("lives") + SavedPreferences.Contains("volume") + "," +
                      SavedPreferences.ReadInt("lives", 11);
    SavedPreferences.RemoveAll();
    return afterOne + " afterAll=" + SavedPreferences.Contains("volume") + SavedPreferences.Contains("player") + "," +
           SavedPreferences.ReadText("player", "gone");
  }

  public static string NullInput() {
    return Failure(() => SavedPreferences.StoreInt(null, 1)) + "," + Failure(() => SavedPreferences.StoreFloat(null, 1f)) +
           "," + Failure(() => SavedPreferences.StoreText(null, "v")) + "," +
           Failure(() => SavedPreferences.StoreText("k", null)) + "," + Failure(() => SavedPreferences.ReadInt(null)) + "," +
           Failure(() => SavedPreferences.ReadFloat(null)) + "," + Failure(() => SavedPreferences.ReadText(null)) + "," +
           Failure(() => SavedPreferences.Contains(null)) + "," + Failure(() => SavedPreferences.Remove(null)) +
           " stored=" + SavedPreferences.Contains("k");
  }

  // Keys are limited in bytes (UTF-8), texts in bytes and may not hold NUL.
  public static string Limits() {
    string longest = new string('k', 16372);
    string tooLong = new string('k', 16373);
    string wideTooLong = new string('é', 8187);  // 16374 bytes
    string longestText = new string('t', 16 * 1024 * 1024 - 1);
    string tooLongText = longestText + "t";
    string text = "longest=" + SavedPreferences.StoreInt(longest, 3) + "," + SavedPreferences.ReadInt(longest, 0) +
                  " tooLong=" + Failure(() => SavedPreferences.StoreInt(tooLong, 1)) + "," +
                  Failure(() => SavedPreferences.StoreFloat(tooLong, 1f)) + "," +
                  Failure(() => SavedPreferences.ReadInt(tooLong, 1)) + "," +
                  Failure(() => SavedPreferences.Contains(tooLong)) + "," +
                  Failure(() => SavedPreferences.Remove(tooLong)) +
                  " wide=" + Failure(() => SavedPreferences.StoreText(wideTooLong, "v")) +
                  " longestText=" + SavedPreferences.StoreText("big", longestText) + "," +
                  SavedPreferences.ReadText("big", "").Length +
                  " tooLongText=" + Failure(() => SavedPreferences.StoreText("bigger", tooLongText)) +
                  " nul=" + Failure(() => SavedPreferences.StoreText("nul", "before\0after")) +
                  " stored=" + SavedPreferences.Contains("bigger") + SavedPreferences.Contains("nul");
    return text;
  }

  // Without a store: false from the setters, the defaults from the getters.
  public static string WithoutStore() {
    return SavedPreferences.StoreInt("lives", 1) + "," + SavedPreferences.StoreText("player", "p") + "," +
           SavedPreferences.ReadInt("lives", 4) + "," + SavedPreferences.ReadText("player", "d") + "," +
           SavedPreferences.Contains("lives");
  }

  static string Describe(ObjectBase found) {
    if (found == null) return "null";
    var component = found as ComponentBase;
    if (component != null) return found.GetType().Name + ":" + component.Entity.ObjectName;
    return found.GetType().Name + ":" + found.ObjectName;
  }

  static string Describe(ObjectBase[] found) {
    var text = new StringBuilder(found.GetType().GetElementType().Name + "[");
    for (int i = 0; i < found.Length; ++i) text.Append(i == 0 ? "" : ",").Append(Describe(found[i]));
    return text.Append("]").ToString();
  }

  // By path (any letter case), by path and type with the class check, an
  // entity's component, a missing path.
  public static string LoadByPath() {
    EntityObject typed = ContentResources.Load<EntityObject>("props/lamp");
    return Describe(ContentResources.Load("props/lamp")) + "|" +
           Describe(ContentResources.Load("PROPS/Lamp", typeof(EntityObject))) + "|" +
           Describe(ContentResources.Load("props/lamp", typeof(TransformComponent))) + "|" +
           Describe(ContentResources.Load("props/lamp", typeof(BundleAsset))) + "|" +
           Describe(ContentResources.Load("tools/kit", typeof(BundleAsset))) + "|" +
           Describe(ContentResources.Load("tools/kit", typeof(EntityObject))) + "|" +
           Describe(ContentResources.Load("props/missing")) + "|" + Describe(ContentResources.Load("")) + "|" +
           Describe(typed) + "|" + (ContentResources.Load<BundleAsset>("props/lamp") == null);
  }

  // Folders hold the paths below them, not those that merely begin alike.
  public static string LoadAllInFolder() {
    return Describe(ContentResources.LoadAll("props", typeof(EntityObject))) + "|" +
           Describe(ContentResources.LoadAll("Props", typeof(ObjectBase))) + "|" +
           Describe(ContentResources.LoadAll("props", typeof(TransformComponent))) + "|" +
           Describe(ContentResources.LoadAll("", typeof(EntityObject))) + "|" +
           Describe(ContentResources.LoadAll("props/lamp", typeof(EntityObject))) + "|" +
           Describe(ContentResources.LoadAll("prop", typeof(ObjectBase)));
  }

  public static string ResourceNullInput() {
    return Failure(() => ContentResources.Load(null)) + "," + Failure(() => ContentResources.Load(null, typeof(ObjectBase))) +
           "," + Failure(() => ContentResources.Load("props/lamp", null)) + "," +
           Failure(() => ContentResources.LoadAll(null, typeof(ObjectBase))) + "," +
           Failure(() => ContentResources.LoadAll("props", null));
  }

  // Standalone objects by class name; a behaviour class, an unknown name
  // and misuse give null or throw.
  public static string CreateByName() {
    StandaloneScript made = StandaloneScript.Create("DataObject");
    return (made == null ? "null" : made.GetType().Name + ":" + ((DataObject)made).value) + "|" +
           (StandaloneScript.Create("LifecycleProbe") == null) + "|" + (StandaloneScript.Create("NoSuchClass") == null) +
           "|" + Failure(() => StandaloneScript.Create((string)null)) + "|" +
           Failure(() => StandaloneScript.Create("DataObject\0"));
  }

  public static string Layers() {
    return LayerNames.IndexOf("Default") + "," + LayerNames.IndexOf("Water") + "," + LayerNames.IndexOf("Lanterns") + "," +
           LayerNames.IndexOf("water") + "," + LayerNames.IndexOf("No Such Layer") + "," + LayerNames.IndexOf(null);
  }

  public static string WithoutTable() {
    return Describe(ContentResources.Load("props/lamp")) + "|" + Describe(ContentResources.LoadAll("", typeof(ObjectBase)));
  }
}

}  // namespace ScriptTests
