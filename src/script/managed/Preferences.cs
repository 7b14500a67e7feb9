// The content's per-user preferences, over the internal calls of the
// preference binding table (Preferences.bindings).
using System;

namespace Orrery {

// Integers, floats and texts kept for the user under keys of the script's
// choosing, in the settings store of the content's company and product.
// Every Store call writes the store's file before it returns (true once the
// value is there), so values survive the player's end without a save step;
// Flush is there for scripts that want to say where their changes end.
// A null key or text throws ArgumentNullException; a key or text longer
// than the store keeps, or a text holding a NUL character, throws
// ArgumentException, and nothing is written.
public static partial class SavedPreferences {
  static void CheckKey(string key) {
    if (key == null) throw new ArgumentNullException("key");
  }

  public static bool StoreInt(string key, int value) {
    CheckKey(key);
    return StoreIntValue(key, value);
  }

  public static bool StoreFloat(string key, float value) {
    CheckKey(key);
    return StoreFloatValue(key, value);
  }

  public static bool StoreText(string key, string value) {
    CheckKey(key);
    if (value == null) throw new ArgumentNullException("value");
    return StoreTextValue(key, value);
  }

  public static int ReadInt(string key, int defaultValue = 0) {
    CheckKey(key);
    return ReadIntValue(key, defaultValue);
  }

  public static float ReadFloat(string key, float defaultValue = 0f) {
    CheckKey(key);
    return ReadFloatValue(key, defaultValue);
  }

  public static string ReadText(string key, string defaultValue = "") {
    CheckKey(key);
    return ReadTextValue(key, defaultValue ?? "");
  }

  public static bool Contains(string key) {
    CheckKey(key);
    return HasValue(key);
  }

  public static void Remove(string key) {
    CheckKey(key);
    RemoveValue(key);
  }

  // The values are written by each Store call already.
  public static void Flush() {}
}

}  // namespace Orrery
