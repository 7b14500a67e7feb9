// Writes the seed corpus of the script_fields_read fuzz target with the
// content tool's builder: script behaviours whose fields of every stored
// kind follow their own (numbers, strings, value types, references, a
// nested object, arrays and lists, curves, gradients, GUI styles and arrays
// of styles, arrays of nested objects), in formats 9 and 8, both byte
// orders, with and without layouts.
//
// Usage: script_fields_read_seeds <output folder>
#include <cstdio>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

// Turns one JSON description of four linked objects into seeds: main gets the output folder, then
// passes the same text to the seed writer once per format. Objects refer to each other by localId:
// object 2 lists 3 and 4 as components, and both name 2 as owner and 1 as script, so renumbering
// one means changing each link to it. Object 3 carries the wide range of field kinds, object 4 a
// single number. The raw string needs its J delimiter because type names such as
// Link(EntityObject) put a closing parenthesis right before a quote, which would end a plain raw
// string.
const char* const kBehaviours = R"J({"objects": [
  {"localId": 1, "class": "ScriptAsset", "fields": {"name": "Mover", "className": "Mover",
    "namespaceName": "Game", "assemblyName": "Game.dll"}},
  {"localId": 2, "class": "EntityObject", "fields": {"name": "Ship", "activeSelf": 1,
    "components": [{"classId": 114, "component": {"localId": 3}}, {"classId": 114, "component": {"localId": 4}}]}},
  {"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"owner": {"localId": 2}, "enabled": 1,
    "script": {"localId": 1}}, "scriptFields": {
    "flag": {"type": "Bool", "value": true}, "small": {"type": "UInt8", "value": 7},
    "count": {"type": "Int32", "value": -3}, "speed": {"type": "Float32", "value": 2.5},
    "precise": {"type": "Float64", "value": 0.25}, "title": {"type": "String", "value": "stored"},
    "place": {"type": "Vector3", "value": {"x": 1, "y": 2, "z": 3}},
    "turn": {"type": "Quaternion", "value": {"x": 0, "y": 0, "z": 0, "w": 1}},
    "area": {"type": "Rect", "value": {"x": 1, "y": 2, "width": 3, "height": 4}},
    "margins": {"type": "RectOffset", "value": {"left": 1, "right": 2, "top": 3, "bottom": 4}},
    "matrix": {"type": "Matrix4x4", "value": {"e00": 1, "e11": 1, "e22": 1, "e33": 1}},
    "box": {"type": "CenterExtentBox", "value": {"center": {"x": 0, "y": 0, "z": 0}, "extent": {"x": 1, "y": 1, "z": 1}}},
    "tint": {"type": "ColorRGBA", "value": {"r": 1, "g": 0.5, "b": 0, "a": 1}},
    "tint32": {"type": "ColorRGBA32", "value": {"r": 1, "g": 2, "b": 3, "a": 4}},
    "mask": {"type": "LayerMask", "value": {"bits": 5}},
    "target": {"type": "Link(EntityObject)", "value": {"localId": 2}},
    "settings": {"type": "Settings", "fields": {"level": {"type": "Int32", "value": 9},
      "label": {"type": "String", "value": "nested"}}},
    "ints": {"type": "Int32[]", "value": [1, 2, 3]}, "names": {"type": "String[]", "value": ["a", "", "c"]},
    "points": {"type": "Vector3[]", "value": [{"x": 1, "y": 0, "z": 0}]},
    "targets": {"type": "Link(EntityObject)[]", "value": [{"localId": 2}, null]},
    "bytes": {"type": "UInt8[]", "value": "0102030405"},
    "curve": {"type": "FloatCurve", "value": {"keys": [{"time": 0, "value": 1, "inSlope": 0, "outSlope": 0},
      {"time": 2, "value": 5, "inSlope": 1, "outSlope": -1}], "preWrap": 1, "postWrap": 0}},
    "fade": {"type": "ColorGradient", "value": {"key0": {"rgba": 4278190335}, "key1": {"rgba": 4278255360},
      "colorTime1": 65535, "alphaTime1": 65535, "colorKeyCount": 2, "alphaKeyCount": 2}},
    "look": {"type": "GuiStyle", "value": {"name": "panel", "idle": {"backgroundImage": {"localId": 2},
      "labelColor": {"r": 1, "g": 0.5, "b": 0.25, "a": 1}}, "contentInset": {"left": 4, "top": 2},
      "font": {"localId": 2}, "fontSize": 14, "alignment": 4, "markupEnabled": 1, "expandWidth": 1}},
    "looks": {"type": "GuiStyle[]", "value": [{"name": "first", "fontSize": 9}, {"name": "second"}]},
    "stages": {"type": "Stage[]", "fields": {"level": {"type": "Int32", "value": 1},
      "label": {"type": "String", "value": "way"}, "target": {"type": "Link(EntityObject)"},
      "inner": {"type": "Settings", "fields": {"ints": {"type": "Int32[]", "value": [4]}}}},
      "value": [{"level": 5}, {"label": "end", "target": {"localId": 2}}, {}]}}},
  {"localId": 4, "class": "ScriptBehaviourComponent", "fields": {"owner": {"localId": 2}, "enabled": 0,
    "script": {"localId": 1}}, "scriptFields": {"speed": {"type": "Float32", "value": 1.0}}}]})J";

}  // namespace

// Exits with 2 when there is no folder to write to, 1 when the seeds of at least one format could
// not be written, and 0 otherwise.
int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  // Stops before any seed is written: an empty string is the only sign of failure that main gets
  // from StartSeedTool.
  if (folder.empty()) return 2;
  // Starts true and can only be cleared, so a success with format 8 cannot hide a failure with
  // format 9.
  bool ok = true;
  // The &= evaluates its right side even when ok is already false, so format 8 is still attempted
  // after format 9 fails, where && would skip it. The label keeps the two runs apart: "format9",
  // then "format8".
  for (int format : {9, 8}) ok &= fuzz::WriteSeedInEveryForm(folder, "format" + std::to_string(format), kBehaviours, format);
  return ok ? 0 : 1;
}
