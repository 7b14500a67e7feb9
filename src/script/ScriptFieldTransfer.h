// The stored fields of script objects. A script behaviour stores, after its
// own native fields, the fields that its script class declares; the native
// side knows them only through the runtime's reflection, so one walk over the
// class (ancestors first, then the class's own fields in the runtime's
// order) is run in every archive kind and hands each field to the archive as
// a native value of its kind:
//
//   bool, byte          one byte, then alignment to 4
//   int, float, double  4, 4 and 8 bytes
//   string              length, UTF-8 bytes, alignment (none stores as "")
//   enum                as its byte or 32-bit base (other bases: reported)
//   engine value types  Vector2/3/4, Quaternion, Rect, RectOffset, Matrix4x4
//                       (row by row), CenterExtentBox, ColorRGBA,
//                       ColorRGBA32 (bytes, never swapped), LayerMask
//   engine objects      a reference (file index, local id); a reader checks
//                       the referenced object against the field's class
//   serialisable class  its fields, one level deeper (levels 0 to 8)
//   curve, gradient,    the native record the object wraps, in the
//   GUI style           record's own stored form (ScriptRecordValues.h);
//                       a field holding none gets a constructed object
//   T[] and List<T>     count, then the elements in their stored form
//                       (not for doubles, boxes, curves and gradients)
//
// Fields that take part: instance fields that are not init-only and not
// marked not-serialised, and that are public (or family-and-assembly), or
// carry StoredFieldAttribute, or whose class carries StoreAllFieldsAttribute.
// Other kinds (short and long integers, chars, script-defined structs,
// delegates, multi-dimension arrays, other generic types) are not stored.
//
// Everything read comes from content: counts and lengths are checked against
// the bytes that remain before they size anything, nesting stops at level 8,
// a field stored with another type is skipped with one report naming the
// behaviour, the field and the file, and a reference to an object of the
// wrong class reads as none with a report.
//
// The walk is ScriptFieldWalker.h (the value types' records
// ScriptValueRecords.h); the archive kinds' entry points are in
// ScriptFieldWriting.cpp, ScriptFieldReading.cpp (with the pending fields),
// ScriptFieldLayouts.cpp and ScriptFieldRemapping.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/CoreTypes.h"
#include "core/archive/PageProviders.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class BinaryObjectWriter;
class BinaryObjectReader;
class SwappedBinaryObjectReader;
class NamedFieldReader;
class FieldLayoutBuilder;
class ReferenceRemapper;
class FieldLayoutNode;

// Objects nested in script fields are stored down to this level (the
// behaviour's own object is level 0).
inline constexpr int32_t kMaxStoredScriptFieldDepth = 8;
// The meta flags of every stored script field, and the mark of booleans.
inline constexpr uint32_t kMetaScriptField = 0x800;
inline constexpr uint32_t kMetaBooleanField = 0x100;

// Who owns the fields, for reports.
struct ScriptFieldOwner {
  InstanceId instanceId = 0;
  const char* className = "";
};

// One walk per archive kind over `object` of class `scriptClass` (the bound
// script object of a behaviour; none transfers nothing).
void TransferScriptFields(BinaryObjectWriter& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);
void TransferScriptFields(BinaryObjectReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);
void TransferScriptFields(SwappedBinaryObjectReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);
void TransferScriptFields(NamedFieldReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);
void TransferScriptFields(FieldLayoutBuilder& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);
void TransferScriptFields(ReferenceRemapper& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner);

// Stored script fields read before the behaviour had a script object to
// take them (a behaviour read on the loader thread binds its script on the
// main thread afterwards): the bytes that follow the behaviour's native
// fields, or with a stored layout the object's whole stored data and that
// layout, with the file they came from, so that their references resolve as
// that file's when the fields are applied.
struct PendingScriptFields {
  ArchiveByteArray bytes{kLabelStoredObjects};
  // Set for fields read by name (the stored root layout of the object).
  std::unique_ptr<FieldLayoutNode> layout;
  uint32_t flags = 0;
  int32_t readFile = -1;
  bool swapped = false;
  LabeledString path;

  PendingScriptFields();
  ~PendingScriptFields();
};

// The rest of a stream after a behaviour's native fields, or the named
// reader's whole object; null when there is nothing to keep.
std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(BinaryObjectReader& archive);
std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(SwappedBinaryObjectReader& archive);
std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(NamedFieldReader& archive);
// Reads kept fields into a script object now bound.
void ApplyPendingScriptFields(const PendingScriptFields& pending, ScriptObject* object, ScriptClass* scriptClass,
                              const ScriptFieldOwner& owner);

// The stored layout node of one script field of a stored type, appended to
// `parent` (for tools that write script fields without a runtime): Bool,
// UInt8, Int32, Float32, Float64, String, the engine value types by their
// stored names (Vector2, Vector3, Vector4, Quaternion, Rect, RectOffset,
// Matrix4x4, CenterExtentBox, ColorRGBA, ColorRGBA32, LayerMask), an engine
// object reference "Link(Class)", the stored types of the record-wrapping
// classes whose operations are installed (FloatCurve, ColorGradient,
// GuiStyle: ScriptRecordValues.h), and an array of any of these but
// Float64, CenterExtentBox, Bool, FloatCurve and ColorGradient as the type
// followed by "[]". False for any other name.
bool AppendStoredScriptFieldNode(FieldLayoutNode& parent, const char* fieldName, std::string_view typeName);

// Copies the stored fields of one script object into another of the same
// class: values are copied (strings, arrays, lists and nested objects
// anew), references to engine objects are shared.
bool CopyScriptFields(ScriptObject* source, ScriptObject* target, ScriptClass* scriptClass,
                      const ScriptFieldOwner& owner);

}  // namespace orrery
