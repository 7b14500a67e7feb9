// What scripts read of the user's input through the input module, called by
// the native runner (tests/script/runtime/InputBindingRuntimeTests.cpp)
// between injected window events and frames. Every method answers with a
// text; a query that raises answers with the exception's class name (and its
// message where the runner checks it).
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class InputBindingTests {
  static string Bit(bool value) { return value ? "1" : "0"; }
  static string Number(float value) { return value.ToString("0.###", CultureInfo.InvariantCulture); }
  static string Number(double value) { return value.ToString("0.###", CultureInfo.InvariantCulture); }
  static string Vector(Vector3 v) { return Number(v.x) + "," + Number(v.y) + "," + Number(v.z); }
  static string Failure(Exception e) { return e.GetType().Name + ": " + e.Message; }

  static string Bits(bool held, bool wentDown, bool wentUp) { return Bit(held) + Bit(wentDown) + Bit(wentUp); }

  // Held, went down and went up of one key ("code", "name"), mouse button
  // ("mouse") or axis button ("axis"), as "110"; "any": any key held, any
  // key went down.
  public static string KeyBits(string query, string argument) {
    try {
      switch (query) {
        case "code": {
          int code = int.Parse(argument, CultureInfo.InvariantCulture);
          return Bits(UserInput.IsKeyHeld(code), UserInput.KeyWentDown(code), UserInput.KeyWentUp(code));
        }
        case "name":
          return Bits(UserInput.IsKeyHeld(argument), UserInput.KeyWentDown(argument), UserInput.KeyWentUp(argument));
        case "mouse": {
          int button = int.Parse(argument, CultureInfo.InvariantCulture);
          return Bits(UserInput.IsMouseButtonHeld(button), UserInput.MouseButtonWentDown(button),
                      UserInput.MouseButtonWentUp(button));
        }
        case "axis":
          return Bits(UserInput.IsAxisButtonHeld(argument), UserInput.AxisButtonWentDown(argument),
                      UserInput.AxisButtonWentUp(argument));
        case "any":
          return Bit(UserInput.AnyKeyHeld) + Bit(UserInput.AnyKeyWentDown);
      }
      return "no query " + query;
    } catch (Exception e) {
      return Failure(e);
    }
  }

  // Each of the three forms raises on its own: the first exception's text,
  // or the three bits.
  public static string EachKeyQuery(string query, string argument) {
    string[] answers = new string[3];
    for (int i = 0; i < 3; ++i) {
      try {
        bool result;
        if (query == "code") {
          int code = int.Parse(argument, CultureInfo.InvariantCulture);
          result = i == 0 ? UserInput.IsKeyHeld(code) : i == 1 ? UserInput.KeyWentDown(code) : UserInput.KeyWentUp(code);
        } else if (query == "name") {
          result = i == 0 ? UserInput.IsKeyHeld(argument)
                 : i == 1 ? UserInput.KeyWentDown(argument) : UserInput.KeyWentUp(argument);
        } else {
          int button = int.Parse(argument, CultureInfo.InvariantCulture);
          result = i == 0 ? UserInput.IsMouseButtonHeld(button)
                 : i == 1 ? UserInput.MouseButtonWentDown(button) : UserInput.MouseButtonWentUp(button);
        }
        answers[i] = Bit(result);
      } catch (Exception e) {
        answers[i] = Failure(e);
      }
    }
    return string.Join("|", answers);
  }

  // "value/raw value".
  public static string Axis(string name) {
    try {
      return Number(UserInput.AxisValue(name)) + "/" + Number(UserInput.RawAxisValue(name));
    } catch (Exception e) {
      return Failure(e);
    }
  }

  public static string Pointer() { return Vector(UserInput.PointerPosition); }

  public static string Typed() { return UserInput.TypedText; }

  // "text|composing|cursor x,y|mode|hold keys".
  public static string Composition() {
    Vector2 cursor = UserInput.CompositionCursor;
    return UserInput.CompositionText + "|" + Bit(UserInput.IsComposing) + "|" + Number(cursor.x) + "," +
           Number(cursor.y) + "|" + (int)UserInput.CompositionMode + "|" + Bit(UserInput.HoldKeysWhileTyping);
  }

  public static void SetComposition(float x, float y, int mode, bool holdKeys) {
    UserInput.CompositionCursor = new Vector2(x, y);
    UserInput.CompositionMode = (TextCompositionMode)mode;
    UserInput.HoldKeysWhileTyping = holdKeys;
  }

  // "count:name|name".
  public static string Controllers() {
    string[] names = UserInput.ConnectedControllers();
    return names == null ? "null" : names.Length + ":" + string.Join("|", names);
  }

  public static void ClearState() { UserInput.ClearState(); }

  // The fixed answers of the sensors, after every no-effect setter ran.
  public static string Sensors() {
    DeviceSensors.RunSensor(0, true);
    DeviceSensors.SetSensorInterval(1, 0.5f);
    DeviceSensors.AllowMultipleTouches(true);
    DeviceSensors.RunHeadingSensor(true);
    DeviceSensors.StartPositionTracking(10f, 1f, true);
    List<string> parts = new List<string>();
    parts.Add(Vector(DeviceSensors.LinearAcceleration));
    parts.Add(DeviceSensors.LinearAccelerationSampleCount.ToString(CultureInfo.InvariantCulture));
    parts.Add(Vector(DeviceSensors.AngularVelocity));
    foreach (int sensor in new int[] {0, -7, int.MaxValue}) {
      Quaternion q = DeviceSensors.SensorOrientation(sensor);
      parts.Add(Number(q.x) + "," + Number(q.y) + "," + Number(q.z) + "," + Number(q.w));
    }
    parts.Add(Bit(DeviceSensors.IsSensorRunning(0)) + Bit(DeviceSensors.HasTouchScreen) +
              Bit(DeviceSensors.TouchesMovePointer));
    parts.Add(Number(DeviceSensors.HeadingDegrees) + "," + Number(DeviceSensors.NorthHeadingDegrees) + "," +
              Vector(DeviceSensors.MagneticField) + "," + Number(DeviceSensors.HeadingSeconds));
    parts.Add(DeviceSensors.PositionTrackingStatus.ToString());
    PositionFix fix = DeviceSensors.LastPositionFix;
    parts.Add(Number(fix.latitudeDegrees) + "," + Number(fix.longitudeDegrees) + "," + Number(fix.altitudeMetres) +
              "," + Number(fix.horizontalErrorMetres) + "," + Number(fix.verticalErrorMetres) + "," +
              Number(fix.fixSeconds));
    parts.Add(DeviceSensors.DeviceHolding.ToString(CultureInfo.InvariantCulture));
    return string.Join(" ", parts.ToArray());
  }

  public static string SensorSample(int index) {
    try {
      return Vector(DeviceSensors.LinearAccelerationSample(index));
    } catch (Exception e) {
      return Failure(e);
    }
  }
}

}  // namespace ScriptTests
