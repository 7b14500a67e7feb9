// The hand-written members of generated materials, over the internal calls
// of GeneratedMaterials.bindings: the descriptions of a material's inputs.
using System;

namespace Orrery {

// One input of a generated material as scripts see it.
public struct GeneratedInputDescription {
  public string name;
  public string label;
  // 0 to 3 floats of one to four components, 4 and 8 to 10 integers, 5 an
  // image.
  public int kind;
  // The value is kept between minimum and maximum.
  public bool hasRange;
  public float minimum;
  public float maximum;
  public float step;
  // The labels of an enumeration's choices, in order (empty otherwise).
  public string[] optionLabels;
}

public partial class GeneratedMaterial {
  // One description per input, in input order; a new array each call.
  public GeneratedInputDescription[] GetInputDescriptions() {
    string[] names = InputNames(this);
    string[] labels = InputLabels(this);
    int[] kinds = InputKinds(this);
    bool[] clamps = InputClamps(this);
    float[] ranges = InputRanges(this);
    int count = Math.Min(Math.Min(names.Length, labels.Length), Math.Min(kinds.Length, clamps.Length));
    count = Math.Min(count, ranges.Length / 3);
    var descriptions = new GeneratedInputDescription[count];
    for (int i = 0; i < count; ++i) {
      descriptions[i].name = names[i];
      descriptions[i].label = labels[i];
      descriptions[i].kind = kinds[i];
      descriptions[i].hasRange = clamps[i];
      descriptions[i].minimum = ranges[i * 3];
      descriptions[i].maximum = ranges[i * 3 + 1];
      descriptions[i].step = ranges[i * 3 + 2];
      descriptions[i].optionLabels = InputChoiceLabels(this, i);
    }
    return descriptions;
  }
}

}  // namespace Orrery
