// Field layouts as JSON, in two forms.
//
// Literal form (what dumps print): every node with its stored values,
//   {"field": "speed", "type": "Float32", "size": 4, "index": 3,
//    "array": 1, "version": 2, "flags": 16384, "children": [...]}
// ("array", "version", "flags" and "children" may be left out).
//
// Declared form (for writing older layouts by hand): a node without "size"
// is declared the way a class's transfer walk declares its fields, so the
// tree has exactly the shape and flags the program's own layouts have:
//   primitive types        {"field": "count", "type": "Int16"}
//   strings                {"field": "name", "type": "String"}
//   references             {"field": "target", "type": "Link(ObjectBase)"}
//   containers             {"field": "values", "type": "Vector", "element": {"type": "Int32"}}
//   raw byte blocks        {"field": "rawBytes", "type": "RawBytes"}
//   records                {"field": "position", "type": "Vector3", "children": [...]}
// with optional "version", "flags" and "alignAfter": true (the walk aligns
// after this field). A node with "size" switches its subtree to the literal
// form.
#pragma once

#include "core/text/LabeledString.h"
#include "core/archive/FieldLayoutNode.h"
#include "ContentJson.h"

namespace orrery {

// The literal form of a layout tree.
ContentJson FieldLayoutToJson(const FieldLayoutNode& node);
// Builds `root` from either form; false with an error naming the node.
bool FieldLayoutFromJson(const ContentJson& value, FieldLayoutNode& root, LabeledString& error);

// The stored width of a primitive type name; 0 for other names.
int32_t PrimitiveTypeWidth(std::string_view typeName);

}  // namespace orrery
