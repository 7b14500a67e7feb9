// The stored layout of script fields: the layout builder's walk, and the
// layout node of one field of a stored type for tools that write script
// fields without a runtime.
#include "script/ScriptFieldTransfer.h"

#include <string_view>
#include <vector>

#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "script/ScriptFieldWalker.h"

namespace orrery {

using namespace fieldwalk;

namespace {

// The value-initialised T carries only the type: the builder reads the field's shape from it, and
// the contents are thrown away on return.
template <class T>
void LayoutOf(FieldLayoutBuilder& builder, const char* fieldName, uint32_t meta) {
  T value{};
  builder.Transfer(value, fieldName, meta);
}

// An empty vector is enough here, since the stored form of the elements follows from R and not
// from any element.
template <class R>
void LayoutOfArray(FieldLayoutBuilder& builder, const char* fieldName) {
  std::vector<R> values;
  builder.Transfer(values, fieldName, kMetaScriptField);
}

// A record-wrapping class's stored type (curves, gradients, styles), from
// a default record of the installed operations; arrays only for the
// classes stored in arrays.
bool LayoutOfRecordType(FieldLayoutBuilder& b, const char* name, std::string_view type, bool array) {
  // Kinds with no installed operations or no stored name are passed over, which also keeps a null
  // name out of the string comparison. The first kind whose name matches decides the result; later
  // kinds are not tried.
  for (int32_t i = 0; i < kScriptRecordKindCount; ++i) {
    const ScriptRecordOps* ops = GetScriptRecordOps(static_cast<ScriptRecordKind>(i));
    if (ops == nullptr || ops->storedTypeName == nullptr || type != ops->storedTypeName) continue;
    if (array && !ops->storedInArrays) return false;
    // A single field needs one default record, because vectorAt(vector, 0) is what gets laid out.
    // An array is laid out from the vector itself and needs none.
    void* vector = ops->newVector(array ? 0 : 1);
    if (vector == nullptr) return false;
    if (array) ops->layoutVector(b, vector, name, kMetaScriptField);
    else ops->layout(b, ops->vectorAt(vector, 0), name, kMetaScriptField);
    // The vector belongs to this function, and both layout branches come through here to give it
    // back.
    ops->freeVector(vector);
    return true;
  }
  return false;
}

// Chooses the native type by stored name and lets the builder lay it out. For "Vector3[]" the last
// two of nine characters are cut, "Vector3" remains, and LayoutOfArray<Vector3Record> runs. Names
// outside both chains go to the record-wrapping types, whose answer becomes the result.
bool LayoutOfType(FieldLayoutBuilder& b, const char* name, std::string_view type) {
  const uint32_t m = kMetaScriptField;
  // The size test keeps a bare "[]" from becoming an array with an empty element name.
  if (type.size() > 2 && type.substr(type.size() - 2) == "[]") {
    const std::string_view element = type.substr(0, type.size() - 2);
    // Bool, Float64 and CenterExtentBox are left out of this chain because arrays of them are not
    // stored; such names fall through to the record types.
    if (element == kInt32TypeName) LayoutOfArray<int32_t>(b, name);
    else if (element == kFloat32TypeName) LayoutOfArray<float>(b, name);
    else if (element == kUInt8TypeName) LayoutOfArray<uint8_t>(b, name);
    else if (element == kStringTypeName) LayoutOfArray<LabeledString>(b, name);
    else if (element == kVector2TypeName) LayoutOfArray<Vector2Record>(b, name);
    else if (element == kVector3TypeName) LayoutOfArray<Vector3Record>(b, name);
    else if (element == kVector4TypeName) LayoutOfArray<Vector4Record>(b, name);
    else if (element == kQuaternionTypeName) LayoutOfArray<QuaternionRecord>(b, name);
    else if (element == kRectTypeName) LayoutOfArray<RectRecord>(b, name);
    else if (element == kScriptRectOffsetTypeName) LayoutOfArray<RectOffsetRecord>(b, name);
    else if (element == kMatrix4x4TypeName) LayoutOfArray<MatrixRecord>(b, name);
    else if (element == kColorRGBATypeName) LayoutOfArray<ColorRecord>(b, name);
    else if (element == kColorRGBA32TypeName) LayoutOfArray<Color32Record>(b, name);
    else if (element == kScriptLayerMaskTypeName) LayoutOfArray<LayerMaskRecord>(b, name);
    else if (element.substr(0, kReferenceTypePrefix.size()) == kReferenceTypePrefix) LayoutOfArray<ObjectRef>(b, name);
    else return LayoutOfRecordType(b, name, element, true);
    return true;
  }
  if (type == kBoolTypeName) {
    // The flags combine to 0x800 | 0x100 = 0x900, which tells a boolean from a plain byte of the
    // same size.
    LayoutOf<bool>(b, name, m | kMetaBooleanField);
    // A lone byte is followed by padding to 4, so the layout must say so or the fields after it
    // would be expected too early.
    b.Align();
  } else if (type == kUInt8TypeName) {
    LayoutOf<uint8_t>(b, name, m);
    b.Align();
  } else if (type == kInt32TypeName) LayoutOf<int32_t>(b, name, m);
  else if (type == kFloat32TypeName) LayoutOf<float>(b, name, m);
  else if (type == kFloat64TypeName) LayoutOf<double>(b, name, m);
  else if (type == kStringTypeName) LayoutOf<LabeledString>(b, name, m);
  else if (type == kVector2TypeName) LayoutOf<Vector2Record>(b, name, m);
  else if (type == kVector3TypeName) LayoutOf<Vector3Record>(b, name, m);
  else if (type == kVector4TypeName) LayoutOf<Vector4Record>(b, name, m);
  else if (type == kQuaternionTypeName) LayoutOf<QuaternionRecord>(b, name, m);
  else if (type == kRectTypeName) LayoutOf<RectRecord>(b, name, m);
  else if (type == kScriptRectOffsetTypeName) LayoutOf<RectOffsetRecord>(b, name, m);
  else if (type == kMatrix4x4TypeName) LayoutOf<MatrixRecord>(b, name, m);
  else if (type == kCenterExtentBoxTypeName) LayoutOf<BoxRecord>(b, name, m);
  else if (type == kColorRGBATypeName) LayoutOf<ColorRecord>(b, name, m);
  else if (type == kColorRGBA32TypeName) LayoutOf<Color32Record>(b, name, m);
  else if (type == kScriptLayerMaskTypeName) LayoutOf<LayerMaskRecord>(b, name, m);
  else if (type.size() > kReferenceTypePrefix.size() + kReferenceTypeSuffix.size() &&
           type.substr(0, kReferenceTypePrefix.size()) == kReferenceTypePrefix &&
           type.substr(type.size() - kReferenceTypeSuffix.size()) == kReferenceTypeSuffix) {
    // The node's type name must keep the class, as in "Link(Class)", so it comes from the text and
    // not from a C++ type. The copy supplies the terminator that a string_view does not promise.
    const LabeledString typeName(type, kLabelString);
    b.BeginField(name, typeName.CStr(), nullptr, m);
    b.BeginField(kReferenceFileIndexFieldName, kInt32TypeName, nullptr, kMetaPlain);
    // No value is transferred for these two parts, so their sizes are set by hand while each node
    // is the current one: 4 + 4 = 8 bytes per reference.
    b.CurrentNode()->byteSize = 4;
    b.EndField();
    b.BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
    b.CurrentNode()->byteSize = 4;
    b.EndField();
    b.EndField();
  } else {
    return LayoutOfRecordType(b, name, type, false);
  }
  return true;
}

}  // namespace

void TransferScriptFields(FieldLayoutBuilder& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  Run(archive, object, scriptClass, owner);
}

// Builds the node in a scratch tree first, so an unknown type name returns false with `parent`
// unchanged.
bool AppendStoredScriptFieldNode(FieldLayoutNode& parent, const char* fieldName, std::string_view typeName) {
  FieldLayoutNode root;
  {
    FieldLayoutBuilder builder(root, 0, nullptr, 0);
    // The enclosing root record makes the requested field its child, which is where the code below
    // picks it up.
    builder.BeginField(kRootFieldName, kRecordTypeName, nullptr, 0);
    if (!LayoutOfType(builder, fieldName, typeName)) return false;
    builder.EndField();
  }
  // One request must yield exactly one field; anything else is refused before `parent` is touched.
  if (root.ChildCount() != 1) return false;
  FieldLayoutNode* child = parent.AddChild();
  if (child == nullptr) return false;
  *child = root.Child(0);
  return true;
}

}  // namespace orrery
