// The object of the stored-fields benchmark: 20 fields of mixed kinds, an
// array of 100 floats and a list of 10 strings among them; Build makes
// objects with the values the native side stores, in C#.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptBench {

public class FieldTarget {
  public int count;
  public int level;
  public int score;
  public float speed;
  public float weight;
  public float range;
  public bool active;
  public string title;
  public string note;
  public Vector3 place;
  public Vector3 heading;
  public ColorRGBA tint;
  public Quaternion turn;
  public double precise;
  public byte small;
  public int seed;
  public float scale;
  public string tag;
  public float[] samples;
  public List<string> words;

  public void Fill() {
    count = 7; level = 3; score = -100; speed = 2.5f; weight = 0.25f; range = 40f; active = true;
    title = "a stored title"; note = "note"; place = new Vector3(1f, 2f, 3f); heading = new Vector3(0f, 0f, 1f);
    tint = new ColorRGBA { r = 1f, g = 0.5f, b = 0.25f, a = 1f }; turn = new Quaternion(0f, 0f, 0f, 1f);
    precise = 0.125; small = 9; seed = 12345; scale = 1.5f; tag = "player";
    samples = new float[100];
    for (int i = 0; i < 100; ++i) samples[i] = i * 0.5f;
    words = new List<string>(10);
    for (int i = 0; i < 10; ++i) words.Add("word" + i);
  }

  // What C# code does to make the same objects: construct and assign.
  public static int Build(int objects) {
    var made = new FieldTarget[objects];
    for (int n = 0; n < objects; ++n) {
      var t = new FieldTarget();
      t.count = 7; t.level = 3; t.score = -100; t.speed = 2.5f; t.weight = 0.25f; t.range = 40f; t.active = true;
      t.title = "a stored title"; t.note = "note"; t.place = new Vector3(1f, 2f, 3f); t.heading = new Vector3(0f, 0f, 1f);
      t.tint = new ColorRGBA { r = 1f, g = 0.5f, b = 0.25f, a = 1f }; t.turn = new Quaternion(0f, 0f, 0f, 1f);
      t.precise = 0.125; t.small = 9; t.seed = 12345; t.scale = 1.5f; t.tag = "player";
      t.samples = new float[100];
      for (int i = 0; i < 100; ++i) t.samples[i] = i * 0.5f;
      t.words = new List<string>(10);
      for (int i = 0; i < 10; ++i) t.words.Add("word" + i);
      made[n] = t;
    }
    return made.Length;
  }
}

}  // namespace ScriptBench
