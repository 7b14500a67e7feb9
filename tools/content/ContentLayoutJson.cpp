/*
 * Converts field layout trees to JSON and back. Input comes in two forms: a node with "size" is
 * literal and its numbers are taken as given, while a node without it is declared, and its sizes,
 * array nodes and alignment are worked out through a FieldLayoutBuilder. A declared tree may
 * contain literal subtrees, but below a literal node everything is read as literal. The written
 * form always has "size", so it is read back as literal. Messages locate a node by a dotted path
 * such as root.0.element.
 */
#include "ContentLayoutJson.h"

#include <nlohmann/json.hpp>

#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/StoredNames.h"

namespace orrery {

namespace {

struct PrimitiveWidth {
  const char* name;
  int32_t width;
};

// Widths in bytes. Several names share a width because a type may be spelled in more than one way.
constexpr PrimitiveWidth kPrimitiveWidths[] = {
    {kFloat32TypeName, 4}, {kFloat64TypeName, 8}, {kInt32TypeName, 4},  {kSignedInt32TypeName, 4},
    {kUInt32TypeName, 4},  {kUnsignedInt32TypeName, 4}, {kInt64TypeName, 8}, {kUInt64TypeName, 8},
    {kUInt16TypeName, 2},  {kInt16TypeName, 2},   {kUInt8TypeName, 1},  {kInt8TypeName, 1},
    {kCharTypeName, 1},    {kBoolTypeName, 1},
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Returns null for a missing key and also for a value that is not an object, so callers can probe
// unchecked input. The pointer refers into `value`.
const ContentJson* Member(const ContentJson& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() ? &*it : nullptr;
}

bool ReadText(const ContentJson& node, const char* key, std::string& out, bool required, LabeledString& error,
              std::string_view where) {
  const ContentJson* member = Member(node, key);
  if (member == nullptr) {
    if (!required) return true;
    error = FormatString("the layout node at %.*s has no \"%s\"", static_cast<int>(where.size()), where.data(), key);
    return false;
  }
  if (!member->is_string()) {
    error = FormatString("\"%s\" of the layout node at %.*s is not a text", key, static_cast<int>(where.size()),
                         where.data());
    return false;
  }
  out = member->get<std::string>();
  return true;
}

// A missing key counts as success and leaves `out` alone, so the caller must set the default
// first. A present key must be an integer that fits T; 4.0 is refused.
template <class T>
bool ReadInteger(const ContentJson& node, const char* key, T& out, LabeledString& error, std::string_view where) {
  const ContentJson* member = Member(node, key);
  if (member == nullptr) return true;
  if (member->is_number_integer()) {
    // Unsigned values are compared as 64-bit unsigned so that huge ones cannot turn negative. For
    // a uint32_t target 4294967295 passes, while -1 takes the signed branch and fails against the
    // minimum of 0.
    if (member->is_number_unsigned()) {
      const uint64_t value = member->get<uint64_t>();
      if (value <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(value);
        return true;
      }
    } else {
      const int64_t value = member->get<int64_t>();
      if (value >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
          value <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(value);
        return true;
      }
    }
  }
  error = FormatString("\"%s\" of the layout node at %.*s is not a fitting integer", key,
                       static_cast<int>(where.size()), where.data());
  return false;
}

// Fills `node` and its subtree exactly as described, with no consistency check between a node's
// size and its children. On failure the nodes added so far remain.
bool ReadLiteral(const ContentJson& value, FieldLayoutNode& node, int32_t level, const std::string& where,
                 LabeledString& error) {
  // Bounds the recursion on nested input. The root is level 1, so a node at exactly
  // kFieldLayoutMaxDepth is still accepted.
  if (level > kFieldLayoutMaxDepth) {
    error = FormatString("the layout at %s nests deeper than %d levels", where.c_str(), kFieldLayoutMaxDepth);
    return false;
  }
  if (!value.is_object()) {
    error = FormatString("the layout node at %s is not an object", where.c_str());
    return false;
  }
  std::string text;
  if (!ReadText(value, "field", text, true, error, where)) return false;
  node.fieldName = text;
  if (!ReadText(value, "type", text, true, error, where)) return false;
  node.typeName = text;
  // Stays -1 when the description gives no "index".
  node.fieldIndex = -1;
  if (!ReadInteger(value, "size", node.byteSize, error, where) ||
      !ReadInteger(value, "index", node.fieldIndex, error, where) ||
      !ReadInteger(value, "array", node.isArray, error, where) ||
      !ReadInteger(value, "version", node.version, error, where) ||
      !ReadInteger(value, "flags", node.metaFlags, error, where)) {
    return false;
  }
  const ContentJson* children = Member(value, "children");
  if (children == nullptr) return true;
  if (!children->is_array() || children->size() > kFieldLayoutMaxChildren) {
    error = FormatString("\"children\" of the layout node at %s is not a list of at most %u nodes", where.c_str(),
                         kFieldLayoutMaxChildren);
    return false;
  }
  // Each child is read completely before the next is added, so no child pointer is held across a
  // later AddChild.
  for (size_t i = 0; i < children->size(); ++i) {
    FieldLayoutNode* child = node.AddChild();
    if (child == nullptr) {
      error = "no memory for a layout node";
      return false;
    }
    if (!ReadLiteral((*children)[i], *child, level + 1, where + "." + std::to_string(i), error)) return false;
  }
  return true;
}

// Declares a node the way a class's transfer walk would.
class DeclaredLayoutReader {
 public:
  DeclaredLayoutReader(FieldLayoutBuilder& builder, LabeledString& error) : builder_(builder), error_(error) {}

  // The cases are tried in order: "size", "element", "children", then the type name. A node of a
  // known type that lists children is thus built from them. `nameOverride` replaces "field", which
  // an array element therefore need not have. On false the builder may be left with open nodes,
  // and its tree must be discarded.
  bool Declare(const ContentJson& value, int32_t level, const std::string& where, const char* nameOverride) {
    if (level > kFieldLayoutMaxDepth) {
      error_ = FormatString("the layout at %s nests deeper than %d levels", where.c_str(), kFieldLayoutMaxDepth);
      return false;
    }
    if (!value.is_object()) {
      error_ = FormatString("the layout node at %s is not an object", where.c_str());
      return false;
    }
    std::string name = nameOverride != nullptr ? nameOverride : "";
    std::string type;
    if (nameOverride == nullptr && !ReadText(value, "field", name, true, error_, where)) return false;
    if (!ReadText(value, "type", type, true, error_, where)) return false;
    uint32_t flags = 0;
    int32_t version = 1;
    if (!ReadInteger(value, "flags", flags, error_, where) || !ReadInteger(value, "version", version, error_, where))
      return false;
    const ContentJson* children = Member(value, "children");
    const ContentJson* element = Member(value, "element");
    if (Member(value, "size") != nullptr) {
      // A literal subtree inside a declared one.
      FieldLayoutNode* parent = builder_.CurrentNode();
      // The literal node is hung directly under the open node, bypassing BeginField and EndField,
      // so the parent's size and alignment flag are updated by hand below.
      FieldLayoutNode* node = parent != nullptr ? parent->AddChild() : &builder_.Root();
      if (node == nullptr) {
        error_ = "no memory for a layout node";
        return false;
      }
      if (!ReadLiteral(value, *node, level, where, error_)) return false;
      if (parent != nullptr) {
        // -1 marks a size that is not fixed, and it spreads upwards. A parent at 8 that takes a
        // literal of 4 becomes 12; if either is -1 the parent becomes -1, where plain addition
        // would give a wrong number.
        if (node->byteSize == -1 || parent->byteSize == -1) {
          parent->byteSize = -1;
        } else {
          parent->byteSize += node->byteSize;
        }
        // An alignment on the literal node or deeper inside it must be visible on the parent, just
        // as for its size.
        if ((node->metaFlags & (kMetaAlignAfter | kMetaContainsAlign)) != 0) parent->metaFlags |= kMetaContainsAlign;
      }
      return FinishNode(value, where);
    }

    const int32_t width = PrimitiveTypeWidth(type);
    if (element != nullptr) {
      builder_.BeginField(name.c_str(), type.c_str(), nullptr, flags);
      builder_.SetVersion(version);
      builder_.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      // The array node opened above takes one level of its own, so the element lies two below: a
      // field at level 3 has its array at 4 and its element at 5.
      if (!Declare(*element, level + 2, where + ".element", kArrayElementFieldName)) return false;
      builder_.EndArray();
      const ContentJson* elementType = Member(*element, "type");
      // Arrays of one-byte primitives are aligned without being asked, like the string and raw
      // block cases below. An array of wider or structured elements is aligned only through
      // "alignAfter".
      if (elementType != nullptr && elementType->is_string() &&
          PrimitiveTypeWidth(elementType->get<std::string>()) == 1 && Member(*element, "children") == nullptr) {
        builder_.Align();
      }
      builder_.EndField();
    } else if (children != nullptr) {
      if (!children->is_array() || children->size() > kFieldLayoutMaxChildren) {
        error_ = FormatString("\"children\" of the layout node at %s is not a list of at most %u nodes",
                              where.c_str(), kFieldLayoutMaxChildren);
        return false;
      }
      builder_.BeginField(name.c_str(), type.c_str(), nullptr, flags);
      builder_.SetVersion(version);
      // The children are declared while the field is open, which is what places them beneath it.
      for (size_t i = 0; i < children->size(); ++i) {
        if (!Declare((*children)[i], level + 1, where + "." + std::to_string(i), nullptr)) return false;
      }
      builder_.EndField();
    } else if (width > 0) {
      builder_.BeginField(name.c_str(), type.c_str(), nullptr, flags);
      builder_.SetVersion(version);
      // The width must be set while the node is current, that is before EndField. No object is
      // being walked here, so the type name is the only source for it.
      builder_.CurrentNode()->byteSize = width;
      builder_.EndField();
    } else if (type == kStringTypeName) {
      // A string is described by its type name alone; the array of one-byte characters and the
      // alignment after it are supplied here.
      builder_.BeginField(name.c_str(), type.c_str(), nullptr, flags);
      builder_.SetVersion(version);
      builder_.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      builder_.BeginField(kArrayElementFieldName, kCharTypeName, nullptr, 0);
      builder_.CurrentNode()->byteSize = 1;
      builder_.EndField();
      builder_.EndArray();
      builder_.Align();
      builder_.EndField();
    } else if (StartsWith(type, kReferenceTypePrefix)) {
      // A reference expands to two 4-byte integers, the file index and then the local id, 8 bytes
      // together. The order matters because it is the order in which the bytes are laid out.
      builder_.BeginField(name.c_str(), type.c_str(), nullptr, flags);
      builder_.SetVersion(version);
      builder_.BeginField(kReferenceFileIndexFieldName, kInt32TypeName, nullptr, kMetaPlain);
      builder_.CurrentNode()->byteSize = 4;
      builder_.EndField();
      builder_.BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
      builder_.CurrentNode()->byteSize = 4;
      builder_.EndField();
      builder_.EndField();
    } else if (type == kRawBytesTypeName) {
      // Here the named node is itself the array, with no field around it as a string has, so the
      // alignment is applied after EndArray with nothing left to close.
      builder_.BeginArray(name.c_str(), kRawBytesTypeName, nullptr, flags);
      builder_.SetVersion(version);
      builder_.BeginField(kArrayElementFieldName, kUInt8TypeName, nullptr, 0);
      builder_.CurrentNode()->byteSize = 1;
      builder_.EndField();
      builder_.EndArray();
      builder_.Align();
    } else {
      error_ = FormatString("the layout node at %s has type '%s', which is neither a primitive, a string, a "
                            "reference nor a raw block, and has neither \"children\" nor \"element\"",
                            where.c_str(), type.c_str());
      return false;
    }
    return FinishNode(value, where);
  }

 private:
  // Runs once the node is closed. "alignAfter": false is the same as leaving the key out: it does
  // not undo the alignment that strings, raw blocks and byte arrays get by themselves.
  bool FinishNode(const ContentJson& value, const std::string& where) {
    const ContentJson* align = Member(value, "alignAfter");
    if (align == nullptr) return true;
    if (!align->is_boolean()) {
      error_ = FormatString("\"alignAfter\" of the layout node at %s is not true or false", where.c_str());
      return false;
    }
    if (align->get<bool>()) builder_.Align();
    return true;
  }

  FieldLayoutBuilder& builder_;
  LabeledString& error_;
};

}  // namespace

// Returns 0 for a name that is not a primitive, which Declare relies on to go on to the string,
// reference and raw block cases. Names must match in full.
int32_t PrimitiveTypeWidth(std::string_view typeName) {
  for (const PrimitiveWidth& entry : kPrimitiveWidths) {
    if (typeName == entry.name) return entry.width;
  }
  return 0;
}

// "array", "version" and "flags" are left out at 0, 1 and 0 to keep dumps short.
ContentJson FieldLayoutToJson(const FieldLayoutNode& node) {
  ContentJson value = ContentJson::object();
  value["field"] = std::string(node.fieldName.View());
  value["type"] = std::string(node.typeName.View());
  value["size"] = node.byteSize;
  value["index"] = node.fieldIndex;
  if (node.isArray != 0) value["array"] = node.isArray;
  if (node.version != 1) value["version"] = node.version;
  if (node.metaFlags != 0) value["flags"] = node.metaFlags;
  if (node.ChildCount() != 0) {
    ContentJson children = ContentJson::array();
    for (size_t i = 0; i < node.ChildCount(); ++i) children.push_back(FieldLayoutToJson(node.Child(i)));
    value["children"] = std::move(children);
  }
  return value;
}

// The root's "size" key alone decides which form is read. A value that is not an object has no
// such key and is refused by Declare.
bool FieldLayoutFromJson(const ContentJson& value, FieldLayoutNode& root, LabeledString& error) {
  root.Reset();
  if (Member(value, "size") != nullptr) return ReadLiteral(value, root, 1, "root", error);
  FieldLayoutBuilder builder(root, 0, nullptr, 0);
  DeclaredLayoutReader reader(builder, error);
  if (!reader.Declare(value, 1, "root", nullptr)) {
    // The builder writes straight into `root`, so a failed declaration would otherwise leave a
    // partial tree behind.
    root.Reset();
    return false;
  }
  return true;
}

}  // namespace orrery
