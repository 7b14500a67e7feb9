/*
 * Turns a JSON description of objects into the bytes of an object-store file, plus the bytes of a
 * resource file when streamed clips are placed there. The entry points at the end funnel into one
 * ContentBuild, whose Run reads settings, external files and given layouts first, because building
 * an object depends on all three. An object is then either encoded straight from JSON in a given
 * layout, or produced as a live instance, filled by name, altered by generators and written by its
 * own class. External files are handed to the writer last, since encoding references may add some.
 * With verification on, class-built objects are read back and compared.
 */
#include "ContentBuilder.h"
#include "content/ContentPackageDescription.h"
#include "content/ContentPackageInputs.h"
#include "procedural/GeneratorPackageAsset.h"
#include "content/VisibilityDataGenerator.h"
#include "visibility/LevelVisibilityManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "audio/SoundAsset.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "ContentPictures.h"
#include "ContentSoundSynthesis.h"
#include "ContentTextFiles.h"
#include "AuthoredSkeletonMap.h"
#include "GeneratedPictures.h"
#include "GeneratedStateGraph.h"
#include "GeneratedRigClip.h"
#include "GeneratedTerrain.h"
#include "WalkableGeometry.h"
#include "PrimitiveMeshes.h"
#include "FigureRig.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/StoredNames.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "ContentErrorCapture.h"
#include "ContentFiles.h"
#include "ContentLayoutJson.h"
#include "ContentReferenceIds.h"
#include "MeshGeometryDescription.h"
#include "ObjectStoreFileWriter.h"
#include "ContentSceneIds.h"
#include "SharedProgramTexts.h"
#include "StoredValueCodec.h"
#include "script/ScriptBehaviourComponent.h"
#include "shader/compute/ShaderProgramSet.h"
#include "script/ScriptFieldTransfer.h"

namespace orrery {

namespace {

// The archive flags of objects moving to and from object-store files.
constexpr uint32_t kFileArchiveFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

// Keys of the description that the builder reads, and keys that dumps add
// for the reader's information.
const std::set<std::string> kDescriptionKeys = {"format", "byteOrder", "layouts", "versionText",
                                                "targetPlatform", "wideLocalIds", "externalFiles",
                                                "fieldLayouts", "objects", "file", "header", "refused",
                                                "resourceFile"};
// BuildObject checks an object's keys against this set before it reads them, so a new key must be
// added here first or the whole object is refused.
const std::set<std::string> kObjectKeys = {"localId", "class", "classId", "typeId", "skip", "fields",
                                           "picture", "start", "size", "readBy", "error", "bytes",
                                           "geometry", "primitive", "generated", "generatedFile", "textFile", "fontFile", "audioFile", "audioSynth",
                                           "movieFile", "package", "packageFile", "inputsFromPackage",
                                           "scriptFields", "walkable"};

// The index is counted from zero, so the fourth object is reported as "objects[3]". Callers append
// member names to this text to lead an error message to its place.
std::string Where(const char* list, size_t index) { return std::string(list) + "[" + std::to_string(index) + "]"; }

// Message form shared by the checks below: the place, a colon, then what is wrong with it.
LabeledString Describe(const std::string& where, const char* what) {
  return FormatString("%s: %s", where.c_str(), what);
}

// An integer member in [minimum, maximum]; absent leaves `out` alone.
bool ReadInteger(const ContentJson& object, const char* key, int64_t minimum, int64_t maximum, int64_t& out,
                 bool& present, const std::string& where, LabeledString& error) {
  // `present` is settled before the value is judged, so a caller can tell an absent member from
  // one that holds the default. An absent member is no error here; the callers that need one test
  // `present` themselves.
  present = false;
  auto it = object.find(key);
  if (it == object.end()) return true;
  present = true;
  bool fits = false;
  // The JSON library keeps a parsed non-negative integer as unsigned and a negative one as signed,
  // so both branches are needed even for a range such as INT32_MIN to INT32_MAX.
  if (it->is_number_unsigned()) {
    // The comparison is made unsigned so that a value above INT64_MAX cannot wrap into the range.
    // `maximum` must therefore not be negative, and a minimum of zero or less is skipped because
    // casting it would give a huge number.
    fits = it->get<uint64_t>() <= static_cast<uint64_t>(maximum) &&
           (minimum <= 0 || it->get<uint64_t>() >= static_cast<uint64_t>(minimum));
    if (fits) out = static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    // Negative numbers of a parsed text arrive here: -5 passes for a minimum of INT32_MIN and
    // fails for a minimum of 0.
    const int64_t value = it->get<int64_t>();
    fits = value >= minimum && value <= maximum;
    if (fits) out = value;
  }
  // A fraction, a text or null matches neither branch and is refused here too, as is 3.0, which
  // JSON keeps as a floating-point number. `out` still holds what the caller put in it.
  if (!fits) {
    error = FormatString("%s: \"%s\" must be an integer from %lld to %lld", where.c_str(), key,
                         static_cast<long long>(minimum), static_cast<long long>(maximum));
    return false;
  }
  return true;
}

// An absent member leaves `out` as it was, so the caller's default stands. Numbers are not taken
// for truth values: 0 and 1 are refused.
bool ReadBool(const ContentJson& object, const char* key, bool& out, const std::string& where, LabeledString& error) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) {
    error = FormatString("%s: \"%s\" must be true or false", where.c_str(), key);
    return false;
  }
  out = it->get<bool>();
  return true;
}

// Refuses the first key that is not known, which turns a misspelt key into an error instead of a
// setting that silently does nothing. The caller must already know that `object` is a JSON object,
// because key() throws for the iterators of other values.
bool CheckKeys(const ContentJson& object, const std::set<std::string>& known, const std::string& where,
               LabeledString& error) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (known.count(it.key()) == 0) {
      error = FormatString("%s: unknown key \"%s\"", where.c_str(), it.key().c_str());
      return false;
    }
  }
  return true;
}

// A copy of a layout node without its children.
void CopyNodeValues(const FieldLayoutNode& from, FieldLayoutNode& to) {
  to.typeName = from.typeName;
  to.fieldName = from.fieldName;
  to.byteSize = from.byteSize;
  to.fieldIndex = from.fieldIndex;
  to.isArray = from.isArray;
  to.version = from.version;
  to.metaFlags = from.metaFlags;
}

// Tells whether a child may be described in part, so that PruneLayout can cut it down to the
// members the JSON names. Leaves, arrays, references and containers are not such records and keep
// their whole layout.
bool IsPlainRecord(const FieldLayoutNode& node) {
  if (node.isArray != 0 || node.ChildCount() == 0) return false;
  // References have children of their own, yet their JSON form is not a list of those children, so
  // they must not be pruned by key.
  if (node.typeName.View().substr(0, kReferenceTypePrefix.size()) == kReferenceTypePrefix) return false;
  // Containers (vectors, strings) are described as a whole.
  return !(node.ChildCount() == 1 && node.Child(0).isArray != 0);
}

// The layout of the described fields only: the children of `full` that the
// JSON names (records are cut down the same way), with byte sizes and
// align marks worked out again for what remains.
bool PruneLayout(const FieldLayoutNode& full, const ContentJson& fields, FieldLayoutNode& pruned,
                 const std::string& where, LabeledString& error) {
  // The size and the align mark copied here are those of the full record. They are replaced at the
  // end, once it is known which children remain.
  CopyNodeValues(full, pruned);
  // Null counts as "no fields" and gives a node without children, so that the object keeps its
  // defaults throughout.
  if (!fields.is_null() && !fields.is_object()) {
    error = Describe(where, "expected an object of fields");
    return false;
  }
  // Every key is matched to a child before anything is pruned. The loop below goes by the layout's
  // children and would pass over a misspelt key without a word.
  for (auto it = fields.begin(); fields.is_object() && it != fields.end(); ++it) {
    bool known = false;
    for (size_t i = 0; i < full.ChildCount() && !known; ++i) known = full.Child(i).fieldName == it.key();
    if (!known) {
      // The message lists the fields the record does have, so that the right spelling can be found
      // without looking up the class.
      std::string names;
      for (size_t i = 0; i < full.ChildCount(); ++i) {
        if (!names.empty()) names += ", ";
        names += full.Child(i).fieldName.View();
      }
      error = FormatString("%s: %s has no field '%s' (its fields: %s)", where.c_str(), full.typeName.CStr(),
                           it.key().c_str(), names.c_str());
      return false;
    }
  }
  int64_t size = 0;
  bool variable = false;
  bool aligns = false;
  // The walk follows the full layout and not the JSON, so the kept children stay in the class's
  // order whatever order the description uses.
  for (size_t i = 0; i < full.ChildCount(); ++i) {
    const FieldLayoutNode& child = full.Child(i);
    // For null `fields` the lookup is skipped and the next line passes over each child.
    auto it = fields.is_object() ? fields.find(std::string(child.fieldName.View())) : fields.end();
    if (!fields.is_object() || it == fields.end()) continue;
    FieldLayoutNode* kept = pruned.AddChild();
    if (kept == nullptr) {
      error = "no memory for a layout node";
      return false;
    }
    // A record whose JSON value is not an object is kept whole, which leaves the judgement of that
    // value to the encoder.
    if (IsPlainRecord(child) && it->is_object()) {
      if (!PruneLayout(child, *it, *kept, where + "." + it.key(), error)) return false;
    } else {
      *kept = child;
    }
    // A negative size stands for a variable one. A single child of that kind makes the whole
    // record variable, whatever the others add up to.
    if (kept->byteSize < 0) {
      variable = true;
    } else {
      size += kept->byteSize;
    }
    // A child can need alignment itself or hold something that does. Either way the parent has to
    // carry the "contains" mark.
    if ((kept->metaFlags & (kMetaAlignAfter | kMetaContainsAlign)) != 0) aligns = true;
  }
  // Kept children of 4 and 12 bytes give 16; with a third child of size -1 the record becomes -1.
  // The sum is held in 64 bits so that passing INT32_MAX is noticed and treated as variable too.
  pruned.byteSize = variable || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
  // Only the "contains" mark is worked out anew. The record's other flags, among them its own
  // align-after mark, stay as copied.
  pruned.metaFlags = (pruned.metaFlags & ~kMetaContainsAlign) | (aligns ? kMetaContainsAlign : 0);
  return true;
}

bool DescribeScriptFields(const ContentJson& described, FieldLayoutNode& root, ContentJson& values,
                          const std::string& where, LabeledString& error, int32_t depth = 0);

// An array (or list) of nested serialisable objects: {"type": "Class[]",
// "fields": {...}, "value": [{...}, ...]}. "fields" describes the element's
// fields once (as for a nested object; their "value"s are the defaults of
// elements that leave them out); "value" lists the elements, each an object
// of field values in the form of those "value"s. Laid out as the stored
// walk lays such an array out: a vector node, its array node and one
// element node of the class's name.
bool DescribeNestedArray(const std::string& fieldName, const std::string& className, const ContentJson& fields,
                         const ContentJson& field, FieldLayoutNode& root, ContentJson& values,
                         const std::string& where, LabeledString& error, int32_t depth) {
  // A type of just "[]" gets here with an empty name, and the element node would have no class to
  // be named after.
  if (className.empty()) {
    error = Describe(where, "an array of nested objects names their class before \"[]\"");
    return false;
  }
  // The element's fields are described once below a scratch root. The same call fills `defaults`
  // with one value per described field, and that object later serves as the template for each
  // element.
  FieldLayoutNode elementRoot;
  ContentJson defaults = ContentJson::object();
  if (!DescribeScriptFields(fields, elementRoot, defaults, where, error, depth + 1)) return false;
  FieldLayoutNode built;
  {
    // Each Begin call is matched by an End call below, in reverse order: element, array, vector,
    // root. The scope ends the builder's life before `built` is read.
    FieldLayoutBuilder builder(built, 0, nullptr, 0);
    builder.BeginField(kRootFieldName, kRecordTypeName, nullptr, 0);
    builder.BeginField(fieldName.c_str(), kVectorTypeName, nullptr, kMetaScriptField);
    builder.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
    builder.BeginField(kArrayElementFieldName, className.c_str(), nullptr, 0);
    // The current node is the element only while its field is open, so its children and size have
    // to be set before the EndField that follows.
    FieldLayoutNode* element = builder.CurrentNode();
    for (size_t i = 0; i < elementRoot.ChildCount(); ++i) {
      FieldLayoutNode* child = element->AddChild();
      if (child == nullptr) {
        error = "no memory for a layout node";
        return false;
      }
      *child = elementRoot.Child(i);
    }
    // The builder did not add these children itself, so the element's size and align mark are
    // carried over from the scratch root by hand.
    element->byteSize = elementRoot.byteSize;
    element->metaFlags |= elementRoot.metaFlags & kMetaContainsAlign;
    builder.EndField();
    builder.EndArray();
    builder.EndField();
    builder.EndField();
  }
  // `built` is a root with the vector node as its one child. Only that child is wanted, because
  // `root` is the real parent.
  FieldLayoutNode* node = root.AddChild();
  if (node == nullptr || built.ChildCount() != 1) {
    error = "no memory for a layout node";
    return false;
  }
  *node = built.Child(0);
  // A missing or null "value" leaves this list empty, which stores an array without elements.
  ContentJson elements = ContentJson::array();
  if (auto listed = field.find("value"); listed != field.end() && !listed->is_null()) {
    if (!listed->is_array()) {
      error = Describe(where, "the \"value\" of an array of nested objects is a list of objects");
      return false;
    }
    for (size_t i = 0; i < listed->size(); ++i) {
      const ContentJson& given = (*listed)[i];
      // Null is allowed as an element and stands for one that takes all its defaults.
      if (!given.is_object() && !given.is_null()) {
        error = Describe(where + "[" + std::to_string(i) + "]", "an element is an object of field values");
        return false;
      }
      // With defaults {"hp": 10, "tag": "a"}, an element given as {"hp": 5} becomes {"hp": 5,
      // "tag": "a"}. The encoder thus receives a value for each described field.
      ContentJson element = defaults;
      if (given.is_object()) {
        for (auto member = given.begin(); member != given.end(); ++member) {
          // `defaults` holds a key for every described field, even one without a "value", so it
          // doubles as the list of allowed member names.
          if (!defaults.contains(member.key())) {
            error = FormatString("%s[%zu]: '%s' is no field of %s", where.c_str(), i, member.key().c_str(),
                                 className.c_str());
            return false;
          }
          // The given value replaces the default as a whole. A nested object given here is not
          // merged with the default one member by member.
          element[member.key()] = member.value();
        }
      }
      elements.push_back(std::move(element));
    }
  }
  values[fieldName] = std::move(elements);
  return true;
}

// A behaviour's "scriptFields": {"name": {"type": T, "value": v}, ...} with
// T a stored type of script fields (Float32, String, Vector3, Link(Class),
// Int32[], ...: AppendStoredScriptFieldNode), or {"type": ClassName,
// "fields": {...}} for a nested serialisable object. The layout nodes go
// below `root`, the values into `values` (the encoder's form).
bool DescribeScriptFields(const ContentJson& described, FieldLayoutNode& root, ContentJson& values,
                          const std::string& where, LabeledString& error, int32_t depth) {
  // Set on entry for the top root. A nested object's node goes through here as well and gets its
  // class name afterwards from the caller.
  root.typeName = kRecordTypeName;
  if (!described.is_object()) {
    error = Describe(where, "expected an object of script fields");
    return false;
  }
  // Nested objects and arrays of them both pass depth + 1 down to here, so this one check bounds
  // the recursion over a deeply nested description.
  if (depth > kMaxStoredScriptFieldDepth) {
    error = Describe(where, "script fields nest deeper than they are stored");
    return false;
  }
  bool variable = false;
  bool aligns = false;
  int64_t size = 0;
  for (auto it = described.begin(); it != described.end(); ++it) {
    const std::string here = where + "." + it.key();
    const ContentJson& field = it.value();
    // For a value that is not an object, `type` is just the end iterator, and the test below stops
    // at its first part without using it.
    auto type = field.is_object() ? field.find("type") : field.end();
    if (!field.is_object() || type == field.end() || !type->is_string()) {
      error = Describe(here, "a script field is {\"type\": ..., \"value\": ...} or {\"type\": ..., \"fields\": ...}");
      return false;
    }
    // The reference points into the description, which is not changed while this function runs.
    const std::string& typeName = type->get_ref<const std::string&>();
    auto nested = field.find("fields");
    // With "fields" the brackets mean an array of nested objects, and "Stat[]" is passed on as
    // "Stat". Without "fields", a type such as "Int32[]" falls to the last branch, which takes
    // stored types only.
    if (nested != field.end() && typeName.ends_with("[]")) {
      if (!DescribeNestedArray(it.key(), typeName.substr(0, typeName.size() - 2), *nested, field, root, values, here,
                               error, depth)) {
        return false;
      }
    } else if (nested != field.end()) {
      FieldLayoutNode* node = root.AddChild();
      if (node == nullptr) {
        error = "no memory for a layout node";
        return false;
      }
      ContentJson nestedValues = ContentJson::object();
      // The recursion names the node as a plain record, so the field's name, its class name and
      // the script mark are set after it returns. Set earlier, the class name would be
      // overwritten.
      if (!DescribeScriptFields(*nested, *node, nestedValues, here, error, depth + 1)) return false;
      node->fieldName = it.key();
      node->typeName = typeName;
      node->metaFlags |= kMetaScriptField;
      values[it.key()] = std::move(nestedValues);
    } else {
      // This call decides which type names are accepted. It adds the field's node to `root`, and
      // the size count below relies on that node.
      if (!AppendStoredScriptFieldNode(root, it.key().c_str(), typeName)) {
        error = FormatString("%s: '%s' is no stored type of script fields", here.c_str(), typeName.c_str());
        return false;
      }
      // A field without a "value" is entered as null and not left out, so its key exists for the
      // encoder and for the member check of nested arrays.
      auto value = field.find("value");
      values[it.key()] = value != field.end() ? *value : ContentJson();
    }
    // Each branch above ends with the field's node as the last child of `root`, so one place can
    // add up size and alignment for all three forms.
    const FieldLayoutNode& added = *root.LastChild();
    if (added.byteSize < 0) variable = true; else size += added.byteSize;
    if ((added.metaFlags & (kMetaAlignAfter | kMetaContainsAlign)) != 0) aligns = true;
  }
  // Same rule as in PruneLayout: a variable child, or a sum that does not fit 32 bits, makes the
  // record variable.
  root.byteSize = variable || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
  root.metaFlags = (root.metaFlags & ~kMetaContainsAlign) | (aligns ? kMetaContainsAlign : 0);
  return true;
}

// The script fields' nodes after the behaviour's own.
void AppendScriptFieldLayout(const FieldLayoutNode& scriptRoot, FieldLayoutNode& layout) {
  // The order matters: the script fields' bytes are appended after the behaviour's own bytes, so
  // their nodes have to come last in the layout as well.
  for (size_t i = 0; i < scriptRoot.ChildCount(); ++i) {
    if (FieldLayoutNode* child = layout.AddChild()) *child = scriptRoot.Child(i);
  }
  // The size the class gave no longer covers what is stored, so the whole becomes variable even
  // when each script field has a fixed size.
  if (scriptRoot.ChildCount() != 0) layout.byteSize = -1;
  if ((scriptRoot.metaFlags & kMetaContainsAlign) != 0) layout.metaFlags |= kMetaContainsAlign;
}

// Replaces whatever the array held. With no bytes it is left empty and the copy is skipped, so no
// null pointer reaches memcpy.
void ToByteArray(const std::vector<uint8_t>& bytes, ArchiveByteArray& array) {
  array.Release();
  if (bytes.empty() || !array.Reserve(static_cast<uint32_t>(bytes.size()))) return;
  array.Resize(static_cast<uint32_t>(bytes.size()));
  std::memcpy(array.Data(), bytes.data(), bytes.size());
}

// `extraFlags` may carry kArchiveSwapped when the bytes will be turned into
// the other byte order by their layout afterwards: classes that store
// opaque multi-byte data (a mesh's indices and vertex block) then write it
// pre-turned, so that it ends in the file's byte order too.
bool WriteNative(ObjectBase& object, std::vector<uint8_t>& bytes, uint32_t extraFlags = 0) {
  // The sink writes into `array`, which has to outlive the writer. The caller's `bytes` are
  // replaced only after Close succeeds, so a failed write leaves them untouched.
  ArchiveByteArray array(kLabelTempScratch);
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(kFileArchiveFlags | extraFlags);
  if (!writer.Open(sink)) return false;
  object.TransferWrite(writer);
  if (!writer.Close()) return false;
  bytes.assign(array.Data(), array.Data() + array.Size());
  return true;
}

// Holds the state of one build: settings, file table, layouts, writer and the record of what was
// written. These add up from object to object, so an instance serves a single Run. It hands itself
// to the value encoders as their StoredReferenceFiles, which is how a reference given by path is
// turned into a file index of this file.
class ContentBuild final : public StoredReferenceFiles {
 public:
  // The folder is put before the relative names of files an object mentions. When it is empty,
  // names are used as they stand.
  explicit ContentBuild(std::string pictureFolder) : pictureFolder_(std::move(pictureFolder)) {}
  bool Run(const ContentJson& description, const ContentBuildOverrides& overrides, std::vector<uint8_t>& bytes);
  const LabeledString& Error() const { return error_; }
  // Given out as a mutable reference so that the caller can move the bytes away after a successful
  // Run.
  std::vector<uint8_t>& ResourceBytes() { return resource_; }

  // File indexes start at 1 because 0 stands for the file being built. With two files listed, a
  // path found in neither is added and gets index 3, which is why looking up a path can lengthen
  // the table.
  int32_t FileIndexOfPath(std::string_view path) override {
    for (size_t i = 0; i < externals_.size(); ++i) {
      if (externals_[i].path == path) return static_cast<int32_t>(i + 1);
    }
    // A path met only in a reference has no described guid or type, so those keep the entry's
    // defaults.
    ExternalFileEntry entry;
    entry.path = path;
    externals_.push_back(entry);
    return static_cast<int32_t>(externals_.size());
  }

  // The reverse of FileIndexOfPath. Index 0 names no external file and returns false, as does an
  // index beyond the table, and `path` is then left alone.
  bool PathOfFileIndex(int32_t fileIndex, std::string& path) const override {
    if (fileIndex < 1 || static_cast<size_t>(fileIndex) > externals_.size()) return false;
    path = externals_[static_cast<size_t>(fileIndex - 1)].path.View();
    return true;
  }

 private:
  // What Verify needs to know about a class-built object: its ids and the bytes its class should
  // write again after it has been read from the finished file.
  struct WrittenObject {
    int32_t localId = 0;
    int32_t classId = 0;
    // In the byte order of a native write even when the file is big-endian, and without script
    // fields, because these bytes are compared with another WriteNative.
    std::vector<uint8_t> nativeBytes;
    // A clip whose audio went to the resource file: where it lies there.
    bool inResourceFile = false;
    // Offset and size count bytes in `resource_`, and mean something only when `inResourceFile` is
    // set.
    uint32_t regionOffset = 0;
    uint32_t regionSize = 0;
  };
  bool PlaceInResourceFile(ObjectBase& object, std::vector<uint8_t>& native, WrittenObject& written,
                           const std::string& where);

  bool ReadSettings(const ContentJson& description, const ContentBuildOverrides& overrides);
  bool ReadExternalFiles(const ContentJson& list);
  bool ReadFieldLayouts(const ContentJson& list);
  bool BuildObject(const ContentJson& entry, size_t index);
  bool BuildThroughClass(ObjectStoreWriteEntry& entry, bool typeIdGiven, const ContentJson& fields,
                         const ContentJson* geometry, const ContentJson* picture, const ContentJson* generated,
                         const ContentJson* scriptFields, const ContentJson* walkable, const std::string& where);
  // Finds or stores the type id of the class's layout for the entry.
  bool StoreClassLayout(ObjectStoreWriteEntry& entry, bool typeIdGiven, const FieldLayoutNode& layout,
                        const std::string& where);
  // Writes an object a generator made beside the described one.
  bool WriteGeneratedObject(const GeneratedTerrainObject& made, const std::string& where);
  bool Verify(const std::vector<uint8_t>& bytes);
  bool CheckReferencesWithinTheFile(const ContentJson& objects, const ContentReferenceIds& references);
  // Returns false so that a check can store its message and leave its function in a single
  // statement.
  bool Fail(LabeledString text) {
    error_ = std::move(text);
    return false;
  }

  ObjectStoreWriteSettings settings_;
  // Whether repeated parts of a shader's text are shared. It comes from the overrides alone; the
  // description has no key for it.
  bool shareProgramTexts_ = true;
  // An entry's place gives its file index minus one. Encoded references already hold those
  // indexes, so entries may be appended but not moved or removed.
  std::vector<ExternalFileEntry> externals_;
  // Keyed by type id. An object whose type id is found here is encoded from its JSON and does not
  // go through its class.
  std::map<int32_t, FieldLayoutNode> givenLayouts_;
  // The class-built layouts stored so far, by type id, and the type ids of
  // each class's layouts (classes of variable layout may have several).
  std::map<int32_t, FieldLayoutNode> classLayouts_;
  // Lets StoreClassLayout look for an equal layout among those of one class, without comparing
  // against the layouts of other classes.
  std::map<int32_t, std::vector<int32_t>> classTypeIds_;
  ObjectStoreFileWriter writer_;
  // Filled by BuildThroughClass and WriteGeneratedObject. Skipped objects and those encoded from a
  // given layout are not entered, so Verify does not read them back.
  std::vector<WrittenObject> written_;
  // Local ids of the objects generators made (a terrain's weight maps).
  std::set<int64_t> generatedLocalIds_;
  // Comes from the caller: the folder of the description file, or an empty text when the
  // description was given as JSON text.
  std::string pictureFolder_;
  LabeledString error_;
  // "resourceFile": every streamed clip's audio goes to the file's resource
  // file (its streamed data image) and the clip stores where it lies there.
  bool resourceFile_ = false;
  // The audio of the placed clips back to back, in the order in which the clips were built.
  std::vector<uint8_t> resource_;
};

// Moves a streamed clip's audio out of its stored bytes. The audio is appended to `resource_`, and
// the array at the end of `native` is replaced by two words that say where it went. This works
// only while the audio array is the last thing the class stores.
bool ContentBuild::PlaceInResourceFile(ObjectBase& object, std::vector<uint8_t>& native, WrittenObject& written,
                                       const std::string& where) {
  // The cast is unchecked. BuildThroughClass calls this only for objects with the class id of
  // SoundAsset.
  auto* clip = static_cast<SoundAsset*>(&object);
  // The reader takes every streamed clip of a file with a resource file from
  // it, so each one goes there; only the reader of the file's own byte order
  // carries the resource file.
  if (settings_.bigEndian) return Fail(Describe(where, "a big-endian file has no resource file"));
  const uint64_t count = clip->data.size();
  // The stored array is a 4-byte count followed by the bytes, filled up to a multiple of 4. Ten
  // audio bytes take 4 + 12 = 16.
  const uint64_t tail = 4 + ((count + 3) & ~uint64_t{3});
  uint32_t stored = 0;
  // Tested before the subtraction below, which would wrap around for a buffer shorter than the
  // tail.
  if (native.size() < tail) return Fail(Describe(where, "the clip's bytes are not where its stored form has them"));
  std::memcpy(&stored, native.data() + (native.size() - tail), 4);
  // The word at the expected place has to equal the clip's own count. If the class ever stored
  // something after its audio, this would stop the build before the wrong bytes were cut off.
  if (stored != count) return Fail(Describe(where, "the clip's bytes are not where its stored form has them"));
  if (count == 0) return Fail(Describe(where, "a streamed clip in the resource file needs audio bytes"));
  // Offset and size are compared as signed 32-bit values when the clip is read back, so the
  // resource file must stay within that range.
  if (resource_.size() + count > static_cast<uint64_t>(INT32_MAX)) {
    return Fail(Describe(where, "the resource file would grow beyond 2 GiB"));
  }
  written.inResourceFile = true;
  // Taken before the audio is appended, so it is the offset of the clip's first byte. No padding
  // is put between clips: after one of 10 bytes, the next starts at 10.
  written.regionOffset = static_cast<uint32_t>(resource_.size());
  written.regionSize = static_cast<uint32_t>(count);
  resource_.insert(resource_.end(), clip->data.begin(), clip->data.end());
  native.resize(native.size() - tail);
  // The region in the data-image form (byte count, byte offset), little-endian.
  for (uint32_t word : {written.regionSize, written.regionOffset}) {
    // Shifting gives little-endian order on any machine. A size of 10 becomes the bytes 0A 00 00
    // 00.
    for (int b = 0; b < 4; ++b) native.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  return true;
}

bool ContentBuild::ReadSettings(const ContentJson& description, const ContentBuildOverrides& overrides) {
  const std::string where = "description";
  // `number` starts as the current setting, so the assignment after the read changes nothing when
  // the key is absent.
  int64_t number = settings_.format;
  bool present = false;
  if (!ReadInteger(description, "format", kFormatWithExternalGuids, kObjectStoreCurrentFormat, number, present, where,
                   error_)) {
    return false;
  }
  settings_.format = static_cast<int32_t>(number);
  if (auto it = description.find("byteOrder"); it != description.end()) {
    if (!it->is_string() || (*it != "little" && *it != "big")) {
      return Fail(Describe(where, "\"byteOrder\" must be \"little\" or \"big\""));
    }
    // Little-endian is the only other text that gets past the test above, so one comparison
    // settles the setting.
    settings_.bigEndian = *it == "big";
  }
  if (!ReadBool(description, "layouts", settings_.writeLayouts, where, error_)) return false;
  if (auto it = description.find("versionText"); it != description.end()) {
    if (!it->is_string()) return Fail(Describe(where, "\"versionText\" must be a text"));
    settings_.versionText = it->get<std::string>();
  }
  number = settings_.targetPlatform;
  if (!ReadInteger(description, "targetPlatform", INT32_MIN, INT32_MAX, number, present, where, error_)) return false;
  settings_.targetPlatform = static_cast<int32_t>(number);
  if (!ReadBool(description, "wideLocalIds", settings_.wideLocalIds, where, error_)) return false;
  if (!ReadBool(description, "resourceFile", resourceFile_, where, error_)) return false;

  // The overrides are applied after the description and therefore win over it. A format of 0 and a
  // negative byte order or layout switch mean "no override"; 0 and 1 force the switch off or on.
  if (overrides.format != 0) settings_.format = overrides.format;
  if (overrides.bigEndian >= 0) settings_.bigEndian = overrides.bigEndian != 0;
  if (overrides.writeLayouts >= 0) settings_.writeLayouts = overrides.writeLayouts != 0;
  shareProgramTexts_ = overrides.shareProgramTexts;
  return true;
}

bool ContentBuild::ReadExternalFiles(const ContentJson& list) {
  // The order of this list becomes the file's table, so the first path gets index 1. The list is
  // read before the objects are built, and files that turn up only in references come after the
  // listed ones.
  if (!list.is_array()) return Fail("description: \"externalFiles\" must be a list");
  for (size_t i = 0; i < list.size(); ++i) {
    const ContentJson& item = list[i];
    const std::string where = Where("externalFiles", i);
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) {
      return Fail(Describe(where, "an external file needs a \"path\""));
    }
    if (!CheckKeys(item, {"path", "guid", "type"}, where, error_)) return false;
    ExternalFileEntry entry;
    entry.path = item["path"].get<std::string>();
    int64_t type = 0;
    bool present = false;
    if (!ReadInteger(item, "type", INT32_MIN, INT32_MAX, type, present, where, error_)) return false;
    entry.type = static_cast<int32_t>(type);
    if (auto guid = item.find("guid"); guid != item.end()) {
      if (!guid->is_array() || guid->size() != 4) return Fail(Describe(where, "\"guid\" must be a list of 4 words"));
      for (size_t w = 0; w < 4; ++w) {
        const ContentJson& word = (*guid)[w];
        // The library marks a parsed negative number as signed, so the first test refuses it
        // before it could wrap into a valid word.
        if (!word.is_number_unsigned() || word.get<uint64_t>() > UINT32_MAX) {
          return Fail(Describe(where, "\"guid\" words must be unsigned 32-bit integers"));
        }
        entry.guid[w] = static_cast<uint32_t>(word.get<uint64_t>());
      }
    }
    // FileIndexOfPath returns the first match, so a second entry for the same path could never be
    // reached by a reference.
    for (const ExternalFileEntry& other : externals_) {
      if (other.path == entry.path) return Fail(Describe(where, "this path is listed twice"));
    }
    externals_.push_back(entry);
  }
  return true;
}

bool ContentBuild::ReadFieldLayouts(const ContentJson& list) {
  if (!list.is_array()) return Fail("description: \"fieldLayouts\" must be a list");
  for (size_t i = 0; i < list.size(); ++i) {
    const ContentJson& item = list[i];
    const std::string where = Where("fieldLayouts", i);
    if (!item.is_object() || !item.contains("typeId") || !item.contains("layout")) {
      return Fail(Describe(where, "a field layout needs \"typeId\" and \"layout\""));
    }
    int64_t typeId = 0;
    bool present = false;
    if (!ReadInteger(item, "typeId", INT32_MIN, INT32_MAX, typeId, present, where, error_)) return false;
    // The layout has an error text of its own because the message gets the list index in front of
    // it.
    FieldLayoutNode layout;
    LabeledString layoutError;
    if (!FieldLayoutFromJson(item["layout"], layout, layoutError)) {
      return Fail(FormatString("%s: %s", where.c_str(), layoutError.CStr()));
    }
    // Checked by hand because emplace would keep the first layout and drop the second without a
    // word.
    if (givenLayouts_.count(static_cast<int32_t>(typeId)) != 0) return Fail(Describe(where, "this type id is given twice"));
    givenLayouts_.emplace(static_cast<int32_t>(typeId), std::move(layout));
  }
  return true;
}

// Works out the object's ids, then takes one of three ways: a skipped object is entered without
// bytes, one with a given layout is encoded straight from its JSON, and the rest go through their
// class. For that last way, members that name files or generators are first turned into ordinary
// field values, so BuildThroughClass sees a single set of fields.
bool ContentBuild::BuildObject(const ContentJson& item, size_t index) {
  const std::string where = Where("objects", index);
  if (!item.is_object()) return Fail(Describe(where, "an object description must be a JSON object"));
  if (!CheckKeys(item, kObjectKeys, where, error_)) return false;

  ObjectStoreWriteEntry entry;
  int64_t number = 0;
  bool present = false;
  if (!ReadInteger(item, "localId", INT32_MIN, INT32_MAX, number, present, where, error_)) return false;
  // Zero is refused because a reference with local id 0 means "no object", so an object with that
  // id could not be referred to.
  if (!present || number == 0) return Fail(Describe(where, "an object needs a non-zero \"localId\""));
  entry.localId = static_cast<int32_t>(number);

  // -1 stands for "not given" until the class name has been looked up as well.
  int32_t classId = -1;
  if (!ReadInteger(item, "classId", 0, 0xFFFF, number, present, where, error_)) return false;
  if (present) classId = static_cast<int32_t>(number);
  if (auto name = item.find("class"); name != item.end() && !name->is_null()) {
    if (!name->is_string()) return Fail(Describe(where, "\"class\" must be a class name"));
    const int32_t named = FindClassIdByCString(name->get_ref<const std::string&>().c_str());
    // An unknown class name is accepted when a "classId" comes with it. This lets a class that the
    // program does not know be described through a given layout.
    if (named < 0 && classId < 0) {
      return Fail(FormatString("%s: no class is named '%s'", where.c_str(), name->get_ref<const std::string&>().c_str()));
    }
    // When both are given and the name is known, they have to agree. Otherwise it would be unclear
    // which of the two the object is.
    if (named >= 0 && classId >= 0 && named != classId) {
      return Fail(FormatString("%s: class '%s' has id %d, not %d", where.c_str(),
                               name->get_ref<const std::string&>().c_str(), named, classId));
    }
    if (classId < 0) classId = named;
  }
  if (classId < 0 || classId > 0xFFFF) return Fail(Describe(where, "an object needs a \"class\" or a \"classId\""));
  entry.classId = static_cast<uint16_t>(classId);

  // The type id defaults to the class id, and `typeIdGiven` remembers which it was. Only a default
  // may be changed later by StoreClassLayout; one that was given is kept as it is.
  number = classId;
  if (!ReadInteger(item, "typeId", INT32_MIN, INT32_MAX, number, present, where, error_)) return false;
  const bool typeIdGiven = present;
  entry.typeId = static_cast<int32_t>(number);
  if (!ReadBool(item, "skip", entry.skip, where, error_)) return false;

  // An object without "fields" needs something for the reference to bind to that outlives the
  // statement, hence the static empty object.
  static const ContentJson kNoFields = ContentJson::object();
  auto fieldsIt = item.find("fields");
  const ContentJson& fields = fieldsIt != item.end() ? *fieldsIt : kNoFields;

  if (entry.skip) {
    // Null or an empty object is tolerated, since neither asks for anything to be stored.
    if (fieldsIt != item.end() && !fields.is_null() && !fields.empty()) {
      return Fail(Describe(where, "a skipped object stores no fields"));
    }
    writer_.AddObject(std::move(entry));
    return true;
  }

  auto given = givenLayouts_.find(entry.typeId);
  if (given != givenLayouts_.end()) {
    // Written straight from the description in the given layout.
    StoredValueEncoder encoder(settings_.bigEndian, this);
    // The encoder already works in the file's byte order here, so no swap follows. On this way the
    // members for generators and files, such as "picture" or "textFile", are not looked at.
    if (!encoder.EncodeObject(given->second, fields, entry.bytes)) {
      return Fail(FormatString("%s: %s", where.c_str(), encoder.Error().CStr()));
    }
    writer_.SetLayout(entry.typeId, given->second);
    writer_.AddObject(std::move(entry));
    return true;
  }
  auto geometry = item.find("geometry");
  auto picture = item.find("picture");
  auto generated = item.find("generated");
  // A primitive is described geometry the tool makes itself.
  ContentJson primitiveGeometry;
  // Points either into the description or at `primitiveGeometry`, which is declared at this level
  // so that it lives until BuildThroughClass returns.
  const ContentJson* geometryGiven = geometry != item.end() ? &*geometry : nullptr;
  // Of a skeleton map, a primitive names the shape whose skeleton it maps.
  ContentJson primitiveFields;
  const bool skeletonMap = entry.classId == FindClassIdByCString("SkeletonMapAsset");
  // For a skeleton map "generated" yields field values here, and BuildThroughClass is still given
  // the member and works on the finished object with it.
  if (skeletonMap && generated != item.end()) {
    if (item.contains("primitive")) return Fail(Describe(where, "give either \"primitive\" or \"generated\""));
    LabeledString authoredError;
    if (!MakeAuthoredSkeletonMapFields(fields, primitiveFields, authoredError)) {
      return Fail(FormatString("%s: %s", where.c_str(), authoredError.CStr()));
    }
  } else if (auto primitive = item.find("primitive"); primitive != item.end() && skeletonMap) {
    LabeledString primitiveError;
    if (!MakePrimitiveSkeletonMapFields(*primitive, fields, primitiveFields, primitiveError)) {
      return Fail(FormatString("%s: %s", where.c_str(), primitiveError.CStr()));
    }
  } else if (auto primitive = item.find("primitive"); primitive != item.end()) {
    // A primitive produces the same kind of geometry description, so with both given one of them
    // would be lost.
    if (geometryGiven != nullptr) return Fail(Describe(where, "give either \"geometry\" or \"primitive\""));
    LabeledString primitiveError;
    if (!MakePrimitiveGeometry(*primitive, primitiveGeometry, primitiveError)) {
      return Fail(FormatString("%s: %s", where.c_str(), primitiveError.CStr()));
    }
    geometryGiven = &primitiveGeometry;
  }
  // A text field may come from a file beside the description.
  ContentJson fieldsWithText;
  // From here on `fieldsGiven` points to the field values that count so far. The steps below copy
  // them before adding a value, because the description itself must stay unchanged.
  const ContentJson* fieldsGiven = primitiveFields.is_null() ? &fields : &primitiveFields;
  if (auto textFile = item.find("textFile"); textFile != item.end()) {
    if (!textFile->is_string()) return Fail(Describe(where, "\"textFile\" must name a file"));
    std::string text;
    LabeledString textError;
    std::vector<TextSpan> optionBlocks;
    if (!ReadExpandedTextFile(textFile->get<std::string>(), pictureFolder_, text, textError, &optionBlocks)) {
      return Fail(FormatString("%s.textFile: %s", where.c_str(), textError.CStr()));
    }
    // `optionBlocks` comes from the expansion of this very text and fits only the unshared form,
    // so the text is replaced after the sharing has succeeded.
    if (shareProgramTexts_ && entry.classId == FindClassIdByCString("ShaderAsset")) {
      std::string shared;
      if (ShareRepeatedProgramTexts(text, optionBlocks, shared)) text = std::move(shared);
    }
    fieldsWithText = fields.is_object() ? fields : ContentJson::object();
    // Tested on the copy before the file's text goes in, since the assignment below would
    // overwrite a described "text".
    if (fieldsWithText.contains("text")) return Fail(Describe(where, "give either \"text\" or \"textFile\""));
    fieldsWithText["text"] = std::move(text);
    fieldsGiven = &fieldsWithText;
  }
  // A compute kernel's program may come from a text file beside the
  // description ("programFile"), stored as its bytes.
  ContentJson fieldsWithPrograms;
  if (entry.classId == ShaderProgramSet::kClassId && fieldsGiven->is_object()) {
    auto kernels = fieldsGiven->find(compute_names::kKernelsField);
    if (kernels != fieldsGiven->end() && kernels->is_array()) {
      // The whole set of fields is copied because the kernels are changed in place, while
      // `fieldsGiven` points to const values.
      fieldsWithPrograms = *fieldsGiven;
      ContentJson& list = fieldsWithPrograms[compute_names::kKernelsField];
      for (size_t k = 0; k < list.size(); ++k) {
        ContentJson& kernel = list[k];
        // An entry of the wrong kind is left as it is, and the encoder gets to judge it with the
        // rest of the list.
        if (!kernel.is_object()) continue;
        auto programFile = kernel.find("programFile");
        if (programFile == kernel.end()) continue;
        const std::string at = FormatString("%s.fields.kernels[%zu]", where.c_str(), k).CStr();
        if (!programFile->is_string()) return Fail(Describe(at, "\"programFile\" must name a file"));
        if (kernel.contains(compute_names::kProgramField)) {
          return Fail(Describe(at, "give either \"program\" or \"programFile\""));
        }
        std::string text;
        LabeledString textError;
        if (!ReadExpandedTextFile(programFile->get<std::string>(), pictureFolder_, text, textError)) {
          return Fail(FormatString("%s.programFile: %s", at.c_str(), textError.CStr()));
        }
        // "programFile" is a key of the description and not a stored member of a kernel, so it is
        // taken out when its contents go in.
        kernel.erase("programFile");
        // Raw bytes are handed to the encoder as hexadecimal text, so the program "ab" is entered
        // as "6162".
        kernel[compute_names::kProgramField] =
            BytesToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      }
      fieldsGiven = &fieldsWithPrograms;
    }
  }
  // A font's embedded font file may come from a file beside the
  // description (its bytes become the stored font data).
  if (auto fontFile = item.find("fontFile"); fontFile != item.end()) {
    if (!fontFile->is_string()) return Fail(Describe(where, "\"fontFile\" must name a file"));
    const std::string name = fontFile->get<std::string>();
    // With the folder "content", the name "a.ttf" becomes "content/a.ttf", while "/fonts/a.ttf" is
    // used unchanged. The same rule is applied to the other files named below.
    const std::string path = pictureFolder_.empty() || (!name.empty() && name[0] == '/') ? name : pictureFolder_ + "/" + name;
    std::vector<uint8_t> fontBytes;
    LabeledString fileError;
    if (!ReadContentFile(LabeledString(path), fontBytes, fileError)) {
      return Fail(FormatString("%s.fontFile: %s", where.c_str(), fileError.CStr()));
    }
    // The copy is made only once. If an earlier step has already moved to `fieldsWithText`,
    // copying again would assign the object to itself, and this way the values of several steps
    // add up.
    if (fieldsGiven != &fieldsWithText) {
      fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
      fieldsGiven = &fieldsWithText;
    }
    if (fieldsWithText.contains("fontData")) return Fail(Describe(where, "give either \"fontData\" or \"fontFile\""));
    fieldsWithText["fontData"] = BytesToHex(fontBytes.data(), fontBytes.size());
  }
  // A generator package asset's bytes may come from a package described for
  // the package builder ("package") or from a file beside the description
  // ("packageFile": a package image or a package archive).
  if (entry.classId == GeneratorPackageAsset::kClassId) {
    auto package = item.find("package");
    auto packageFile = item.find("packageFile");
    if (package != item.end() || packageFile != item.end()) {
      // Both would fill the same field, and neither has a natural precedence over the other.
      if (package != item.end() && packageFile != item.end()) {
        return Fail(Describe(where, "give either \"package\" or \"packageFile\""));
      }
      std::vector<uint8_t> packageBytes;
      LabeledString packageError;
      if (package != item.end()) {
        if (!content::BuildDescribedPackage(*package, packageBytes, packageError)) {
          return Fail(FormatString("%s.%s", where.c_str(), packageError.CStr()));
        }
      } else {
        if (!packageFile->is_string()) return Fail(Describe(where, "\"packageFile\" must name a file"));
        const std::string name = packageFile->get<std::string>();
        const std::string path =
            pictureFolder_.empty() || (!name.empty() && name[0] == '/') ? name : pictureFolder_ + "/" + name;
        if (!ReadContentFile(LabeledString(path), packageBytes, packageError)) {
          return Fail(FormatString("%s.packageFile: %s", where.c_str(), packageError.CStr()));
        }
      }
      if (fieldsGiven != &fieldsWithText) {
        fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
        fieldsGiven = &fieldsWithText;
      }
      // The field may also be described directly, which makes three possible sources. This test
      // catches the third one.
      if (fieldsWithText.contains("packageData")) {
        return Fail(Describe(where, "give the package bytes once: \"packageData\", \"package\" or \"packageFile\""));
      }
      fieldsWithText["packageData"] = BytesToHex(packageBytes.data(), packageBytes.size());
    }
  }
  // A level visibility manager's baked data may be generated from a
  // description of the level's cells, portals and objects, given in place
  // ("generated") or as a JSON file beside the description
  // ("generatedFile"), in the file's byte order.
  auto generatedFile = item.find("generatedFile");
  // Refused for other classes so that the key is not accepted and then left without effect.
  if (generatedFile != item.end() && entry.classId != LevelVisibilityManager::kClassId) {
    return Fail(Describe(where, "\"generatedFile\" is read only for a level visibility manager"));
  }
  if (entry.classId == LevelVisibilityManager::kClassId && (generated != item.end() || generatedFile != item.end())) {
    nlohmann::json cells;
    std::string member = "generated";
    if (generatedFile != item.end()) {
      if (generated != item.end()) return Fail(Describe(where, "give the generator's description once: \"generated\" or \"generatedFile\""));
      if (!generatedFile->is_string()) return Fail(Describe(where, "\"generatedFile\" must name a file"));
      const std::string name = generatedFile->get<std::string>();
      const std::string path = pictureFolder_.empty() || (!name.empty() && name[0] == '/') ? name : pictureFolder_ + "/" + name;
      std::vector<uint8_t> text;
      LabeledString fileError;
      if (!ReadContentFile(LabeledString(path), text, fileError)) {
        return Fail(FormatString("%s.generatedFile: %s", where.c_str(), fileError.CStr()));
      }
      // The last argument but one is the parser callback and the last turns exceptions off, so bad
      // JSON comes back as a discarded value that the next line reports with its path.
      cells = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
      if (cells.is_discarded()) return Fail(FormatString("%s.generatedFile: %s is not JSON", where.c_str(), path.c_str()));
      // Put into the generator's error messages, so that a mistake is traced to the file and not
      // to the object's own JSON.
      member = "generatedFile(" + name + ")";
    } else {
      // The generator takes nlohmann::json, so the description is handed over by way of its text.
      // That text was just produced by the library and parses again.
      cells = nlohmann::json::parse(generated->dump());
    }
    std::vector<uint8_t> baked;
    std::string bakedError;
    if (!content::GenerateVisibilityContainer(cells, settings_.bigEndian, &baked, &bakedError)) {
      return Fail(FormatString("%s.%s: %s", where.c_str(), member.c_str(), bakedError.c_str()));
    }
    if (fieldsGiven != &fieldsWithText) {
      fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
      fieldsGiven = &fieldsWithText;
    }
    // Checked after the bake and before the assignment, which would otherwise replace data given
    // under "fields".
    if (fieldsWithText.contains(kVisibilityManagerDataField)) {
      return Fail(Describe(where, "give the baked data once: in \"fields\" or \"generated\""));
    }
    fieldsWithText[kVisibilityManagerDataField] = BytesToHex(baked.data(), baked.size());
  }
  // A movie texture's movie may come from an Ogg file beside the
  // description (its bytes become the stored movie bytes).
  if (auto movieFile = item.find("movieFile"); movieFile != item.end()) {
    if (!movieFile->is_string()) return Fail(Describe(where, "\"movieFile\" must name a file"));
    const std::string name = movieFile->get<std::string>();
    const std::string path = pictureFolder_.empty() || (!name.empty() && name[0] == '/') ? name : pictureFolder_ + "/" + name;
    std::vector<uint8_t> movieBytes;
    LabeledString fileError;
    if (!ReadContentFile(LabeledString(path), movieBytes, fileError)) {
      return Fail(FormatString("%s.movieFile: %s", where.c_str(), fileError.CStr()));
    }
    if (fieldsGiven != &fieldsWithText) {
      fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
      fieldsGiven = &fieldsWithText;
    }
    // Tested on the copied fields, so movie bytes described by hand are found before the file's
    // bytes would replace them.
    if (fieldsWithText.contains("movieBytes")) return Fail(Describe(where, "give either \"movieBytes\" or \"movieFile\""));
    fieldsWithText["movieBytes"] = BytesToHex(movieBytes.data(), movieBytes.size());
  }
  // A sound clip's audio may come from a sound file beside the description
  // (WAV, AIFF, Ogg Vorbis, MP3): its bytes become the stored audio bytes and
  // its extension the sound type, unless the fields give one.
  if (auto audioFile = item.find("audioFile"); audioFile != item.end()) {
    if (!audioFile->is_string()) return Fail(Describe(where, "\"audioFile\" must name a file"));
    const std::string name = audioFile->get<std::string>();
    const std::string path = pictureFolder_.empty() || (!name.empty() && name[0] == '/') ? name : pictureFolder_ + "/" + name;
    std::vector<uint8_t> audioBytes;
    LabeledString fileError;
    if (!ReadContentFile(LabeledString(path), audioBytes, fileError)) {
      return Fail(FormatString("%s.audioFile: %s", where.c_str(), fileError.CStr()));
    }
    if (fieldsGiven != &fieldsWithText) {
      fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
      fieldsGiven = &fieldsWithText;
    }
    if (fieldsWithText.contains(kClipDataField)) return Fail(Describe(where, "give either \"audioBytes\" or \"audioFile\""));
    fieldsWithText[kClipDataField] = BytesToHex(audioBytes.data(), audioBytes.size());
    // A sound type given in the fields stands, and the extension is then not looked at, which
    // allows files with unusual names.
    if (!fieldsWithText.contains(kClipSoundTypeField)) {
      // "Theme.OGG" gives "OGG", which is then lowered to "ogg". A name without a dot gives an
      // empty extension.
      std::string extension = name.substr(name.find_last_of('.') == std::string::npos ? name.size() : name.find_last_of('.') + 1);
      // The cast to unsigned char is needed because tolower is undefined for negative values, and
      // a byte above 0x7F can be negative as a plain char.
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The two AIFF spellings are settled here and the others by AudioTypeFromName. A result of 0
      // is treated as unknown and refused.
      const int32_t type = extension == "aif" || extension == "aiff" ? 2 : AudioTypeFromName(extension);
      if (type == 0) return Fail(Describe(where, "the \"audioFile\" is not a sound file this tool knows"));
      fieldsWithText[kClipSoundTypeField] = type;
    }
  }
  // Or the tool makes it: {"kind": "bounce" or "ambience", "seconds", "rate"}.
  if (auto synth = item.find("audioSynth"); synth != item.end()) {
    if (!synth->is_object()) return Fail(Describe(where, "\"audioSynth\" needs a \"kind\""));
    const auto kind = synth->find("kind");
    const auto seconds = synth->find("seconds");
    const auto rate = synth->find("rate");
    if (kind == synth->end() || !kind->is_string()) return Fail(Describe(where, "\"audioSynth\" needs a \"kind\""));
    // "seconds" may be any number, but a rate of 44100.5 is refused because it is not stored as an
    // integer.
    if ((seconds != synth->end() && !seconds->is_number()) || (rate != synth->end() && !rate->is_number_integer()))
      return Fail(Describe(where, "\"audioSynth\" takes a number of seconds and a whole rate"));
    std::vector<uint8_t> audioBytes;
    std::string synthError;
    const double length = seconds != synth->end() ? seconds->get<double>() : 0.2;
    // The clamp keeps the 64-bit number within what int32_t holds before it is narrowed: a rate of
    // -5 becomes 0, and one of 5000000000 becomes 1073741824. Whether the rate makes sense is left
    // to SynthesizeSound.
    const int32_t frequency =
        rate != synth->end() ? static_cast<int32_t>(std::clamp<int64_t>(rate->get<int64_t>(), 0, 1 << 30)) : 48000;
    if (!SynthesizeSound(kind->get<std::string>(), length, frequency, audioBytes, synthError)) {
      return Fail(FormatString("%s.audioSynth: %s", where.c_str(), synthError.c_str()));
    }
    if (fieldsGiven != &fieldsWithText) {
      fieldsWithText = fieldsGiven->is_object() ? *fieldsGiven : ContentJson::object();
      fieldsGiven = &fieldsWithText;
    }
    // Audio read from "audioFile" is already in the fields at this point, so this one test also
    // catches a file and a synthesised sound given together.
    if (fieldsWithText.contains(kClipDataField))
      return Fail(Describe(where, "give one of \"audioBytes\", \"audioFile\" and \"audioSynth\""));
    fieldsWithText[kClipDataField] = BytesToHex(audioBytes.data(), audioBytes.size());
    if (!fieldsWithText.contains(kClipSoundTypeField)) fieldsWithText[kClipSoundTypeField] = kClipTypeWave;
  }
  auto scriptFields = item.find("scriptFields");
  // Script fields are appended to the bytes of a behaviour, and BuildThroughClass does that for
  // whichever class it is given, so other classes have to be kept out here.
  if (scriptFields != item.end() && entry.classId != ScriptBehaviourComponent::kClassId) {
    return Fail(Describe(where, "only a ScriptBehaviourComponent has \"scriptFields\""));
  }
  // A visibility manager's "generated" was used up above, so null is passed for it. Passed on, it
  // would reach the generators in BuildThroughClass, which expect other descriptions.
  if (!BuildThroughClass(entry, typeIdGiven, *fieldsGiven, geometryGiven, picture != item.end() ? &*picture : nullptr,
                         generated != item.end() && entry.classId != LevelVisibilityManager::kClassId ? &*generated : nullptr,
                         scriptFields != item.end() ? &*scriptFields : nullptr,
                         item.contains("walkable") ? &item.at("walkable") : nullptr, where)) {
    return false;
  }
  // Reached only once the bytes and the type id are complete, because the entry is moved into the
  // writer.
  writer_.AddObject(std::move(entry));
  return true;
}

// Produces an instance of the class, fills it with the described values, lets geometry, pictures
// and generators alter it, and stores what the class itself writes. The layout is taken before
// that, bytes are turned for a big-endian file, and script fields are added at the very end. A
// native copy of the class's bytes is kept for Verify.
bool ContentBuild::BuildThroughClass(ObjectStoreWriteEntry& entry, bool typeIdGiven, const ContentJson& fields,
                                     const ContentJson* geometry, const ContentJson* picture,
                                     const ContentJson* generated, const ContentJson* scriptFields,
                                     const ContentJson* walkable, const std::string& where) {
  ObjectBase* object = ProduceObject(ProduceObjectRequest{entry.classId, 0, kLabelStoredObjects});
  if (object == nullptr) {
    return Fail(FormatString("%s: class %d ('%s') cannot be produced here; give its layout in \"fieldLayouts\"",
                             where.c_str(), entry.classId, GetClassNameById(entry.classId).CStr()));
  }
  // Destroys the instance on each return from here on, including the many early ones. Code below
  // must not destroy it or hand it on to a new owner.
  struct ObjectGuard {
    ObjectBase* object;
    ~ObjectGuard() { DestroyObjectAndFree(object); }
  } guard{object};

  FieldLayoutNode layout;
  // Taken from the freshly produced instance, before any described value is read into it.
  BuildObjectFieldLayout(*object, layout, kFileArchiveFlags | kArchiveCompareLayout);
  // Kept apart because script fields are appended to `layout` later, while the byte swap needs the
  // class's own part alone.
  const FieldLayoutNode classLayout = layout;

  // The described values, read by name into the object's defaults.
  FieldLayoutNode described;
  // The pruned layout holds only the described fields. The object is then read as if from a file
  // that lacks the rest, which is how partial descriptions work.
  if (!PruneLayout(layout, fields, described, where + ".fields", error_)) return false;
  std::vector<uint8_t> describedBytes;
  // Little-endian whatever the file's order: these bytes are read straight back into the instance
  // below and do not go to the file.
  StoredValueEncoder encoder(false, this);
  if (!encoder.EncodeObject(described, fields, describedBytes)) {
    return Fail(FormatString("%s: %s", where.c_str(), encoder.Error().CStr()));
  }
  ArchiveByteArray describedArray(kLabelTempScratch);
  ToByteArray(describedBytes, describedArray);
  {
    ByteArrayPageSource source(describedArray);
    NamedFieldReader reader;
    // The reader finds values through `described`, so that layout and the byte array have to stay
    // alive until Close.
    reader.Init(&described, 0, describedArray.Size(), kFileArchiveFlags);
    reader.Open(source);
    // Resetting has to come before the read. It gives the fields that the description leaves out
    // their defaults, and afterwards it would wipe the values just read.
    object->Reset();
    ReadObjectByName(*object, reader);
    reader.Close();
  }
  // Values the stored form holds only in packed or raw bytes (a mesh's
  // vertices) may be given as plain lists instead.
  if (geometry != nullptr) {
    LabeledString geometryError;
    // Works on the filled instance, so what the geometry sets takes the place of the same values
    // read from the fields.
    if (!ApplyMeshGeometry(*object, *geometry, geometryError)) {
      return Fail(FormatString("%s: %s", where.c_str(), geometryError.CStr()));
    }
  }
  if (picture != nullptr && !ImportPicture(*object, *picture, pictureFolder_, where, error_)) return false;
  if (walkable != nullptr && !BuildWalkableGeometry(*object, *walkable, where, error_)) return false;
  if (generated != nullptr) {
    // Both would produce the content of the same object. The picture has been imported by now, but
    // the failure ends the build, so the half-made object is not stored.
    if (picture != nullptr) return Fail(Describe(where, "give either \"picture\" or \"generated\""));
    // The instance decides which generator reads the description. An object that none of the tests
    // claims goes to GeneratePicture.
    if (IsGeneratedStateGraphObject(*object)) {
      if (!GenerateStateGraph(*object, *generated, where, error_)) return false;
    } else if (IsGeneratedRigClipObject(*object)) {
      if (!GenerateRigClip(*object, *generated, where, error_)) return false;
    } else if (IsAuthoredSkeletonMapObject(*object)) {
      if (!AuthorSkeletonMap(*object, *generated, where, error_)) return false;
    } else if (IsGeneratedTerrainObject(*object)) {
      // A terrain can bring companion objects with it, which are stored in this file as objects in
      // their own right and owned by this block until they are destroyed.
      std::vector<GeneratedTerrainObject> made;
      const bool generatedWell = GenerateTerrain(*object, *generated, pictureFolder_, where, made, error_);
      bool writtenWell = generatedWell;
      // The loop runs through all companions even after a failure, because each one has to be
      // destroyed. Only the writing stops at the first one that fails.
      for (const GeneratedTerrainObject& companion : made) {
        if (writtenWell) writtenWell = WriteGeneratedObject(companion, where);
        DestroyObjectAndFree(companion.object);
      }
      if (!writtenWell) return false;
    } else if (!GeneratePicture(*object, *generated, where, error_)) {
      return false;
    }
  }

  std::vector<uint8_t> native;
  // This must come after all changes to the instance, since both the stored bytes and the copy for
  // Verify start from it.
  if (!WriteNative(*object, native)) return Fail(Describe(where, "the object could not be written"));

  // A behaviour's script fields follow its own, in the layout their
  // described types give.
  std::vector<uint8_t> scriptBytes;
  if (scriptFields != nullptr) {
    FieldLayoutNode scriptRoot;
    ContentJson values = ContentJson::object();
    if (!DescribeScriptFields(*scriptFields, scriptRoot, values, where + ".scriptFields", error_)) return false;
    // Uses the file's byte order directly, so these bytes are finished and must stay out of the
    // swap below.
    StoredValueEncoder scriptEncoder(settings_.bigEndian, this);
    if (!scriptEncoder.EncodeObject(scriptRoot, values, scriptBytes)) {
      return Fail(FormatString("%s.scriptFields: %s", where.c_str(), scriptEncoder.Error().CStr()));
    }
    AppendScriptFieldLayout(scriptRoot, layout);
  }
  // The behaviour's own bytes are turned by its own part of the layout.
  const FieldLayoutNode& nativeLayout = scriptFields != nullptr ? classLayout : layout;

  // Stores the layout with any script fields included, as readers of the file need to see them.
  // This may also change the entry's type id.
  if (!StoreClassLayout(entry, typeIdGiven, layout, where)) return false;

  WrittenObject written{entry.localId, entry.classId, {}};
  // Other sounds keep their bytes in the object, even when the description asks for a resource
  // file.
  if (resourceFile_ && entry.classId == SoundAsset::kClassId &&
      static_cast<SoundAsset*>(object)->loadType == kLoadStreamed) {
    // A copy is changed, because the stored form and the form Verify expects part ways here: one
    // ends in the region, the other in an empty array.
    std::vector<uint8_t> placed = native;
    if (!PlaceInResourceFile(*object, placed, written, where)) return false;
    entry.bytes = std::move(placed);
    // Read back, the clip has no bytes of its own: its class writes an
    // empty array.
    native.resize(entry.bytes.size() - 8);
    native.insert(native.end(), 4, 0);
  } else {
    entry.bytes = native;
  }
  // The object is written anew with kArchiveSwapped and then turned as a whole by its layout.
  // Turning the first bytes would leave opaque blocks in the wrong order.
  if (settings_.bigEndian) {
    if (!WriteNative(*object, entry.bytes, kArchiveSwapped)) {
      return Fail(Describe(where, "the object could not be written"));
    }
    LabeledString swapError;
    if (!SwapStoredBytes(nativeLayout, entry.bytes.data(), entry.bytes.size(), 0, true, swapError)) {
      return Fail(FormatString("%s: the bytes class %s writes do not follow its layout: %s", where.c_str(),
                               GetClassNameById(entry.classId).CStr(), swapError.CStr()));
    }
  }
  // Appended after the swap, because the script bytes are already in the file's order and a second
  // turn would undo that.
  entry.bytes.insert(entry.bytes.end(), scriptBytes.begin(), scriptBytes.end());
  // Stored without the script bytes, so that they match what WriteNative gives for the object when
  // it is read back.
  written.nativeBytes = std::move(native);
  written_.push_back(std::move(written));
  return true;
}

// Settles under which type id a class-built object's layout is stored. Objects of one class with
// equal layouts share an id, a different layout gets an id of its own, and an id given in the
// description is kept or refused but not replaced.
bool ContentBuild::StoreClassLayout(ObjectStoreWriteEntry& entry, bool typeIdGiven, const FieldLayoutNode& layout,
                                    const std::string& where) {
  // The type id of this layout.
  std::vector<int32_t>& typeIds = classTypeIds_[entry.classId];
  if (!typeIdGiven) {
    bool found = false;
    // An equal layout is reused even when it was stored under a negative id, so the number of ids
    // grows with the distinct layouts and not with the objects.
    for (int32_t typeId : typeIds) {
      if (classLayouts_[typeId] == layout) {
        entry.typeId = typeId;
        found = true;
        break;
      }
    }
    // The first layout of a class takes the class id itself. If a second one differs, it gets -1,
    // or -2 if -1 is already used by a class-built or a given layout.
    if (!found && (classLayouts_.count(entry.classId) != 0 || givenLayouts_.count(entry.classId) != 0)) {
      // Another layout of this class (a class of variable layout): the next
      // free negative type id.
      int32_t candidate = -1;
      while (classLayouts_.count(candidate) != 0 || givenLayouts_.count(candidate) != 0) --candidate;
      entry.typeId = candidate;
    }
  }
  // With an id from the description this may meet a layout stored earlier. That is fine when both
  // are equal, and an error otherwise, since an id can stand for one layout only.
  auto stored = classLayouts_.find(entry.typeId);
  if (stored == classLayouts_.end()) {
    classLayouts_.emplace(entry.typeId, layout);
    typeIds.push_back(entry.typeId);
  } else if (!(stored->second == layout)) {
    return Fail(FormatString("%s: type id %d already stands for another field layout", where.c_str(), entry.typeId));
  }
  // The writer is told on each call, also for a known id, where the layout is equal to the one it
  // already has.
  writer_.SetLayout(entry.typeId, layout);
  return true;
}

// A shorter form of BuildThroughClass for an instance that is already complete: no fields are
// read, and its layout, bytes and record for Verify are made directly. The caller keeps ownership
// of the instance and destroys it afterwards.
bool ContentBuild::WriteGeneratedObject(const GeneratedTerrainObject& made, const std::string& where) {
  ObjectStoreWriteEntry entry;
  entry.localId = made.localId;
  entry.classId = static_cast<uint16_t>(made.object->GetClassId());
  // Starts as the class id, as for a described object without a "typeId". StoreClassLayout may
  // choose another because false is passed for "given".
  entry.typeId = made.object->GetClassId();
  const std::string at = FormatString("%s (the object of local id %d it makes)", where.c_str(), made.localId).CStr();
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*made.object, layout, kFileArchiveFlags | kArchiveCompareLayout);
  if (!StoreClassLayout(entry, false, layout, at)) return false;
  std::vector<uint8_t> native;
  if (!WriteNative(*made.object, native)) return Fail(Describe(at, "the object could not be written"));
  entry.bytes = native;
  if (settings_.bigEndian) {
    LabeledString swapError;
    // The second write has to come first: the swap works on the bytes it has just put into
    // `entry.bytes`, and the short circuit skips it when that write fails.
    if (!WriteNative(*made.object, entry.bytes, kArchiveSwapped) ||
        !SwapStoredBytes(layout, entry.bytes.data(), entry.bytes.size(), 0, true, swapError)) {
      return Fail(Describe(at, "the object could not be written in the other byte order"));
    }
  }
  // These ids do not appear in the description's list, so without this the reference check would
  // call a reference to such an object dangling.
  generatedLocalIds_.insert(made.localId);
  written_.push_back(WrittenObject{made.localId, entry.classId, std::move(native)});
  writer_.AddObject(std::move(entry));
  return true;
}

// Reports the first reference whose file index is 0 and whose local id belongs to no described or
// generated object. It runs after all objects are built, so references to objects further down the
// list are accepted.
bool ContentBuild::CheckReferencesWithinTheFile(const ContentJson& objects, const ContentReferenceIds& references) {
  std::set<int64_t> localIds = generatedLocalIds_;
  for (const ContentJson& item : objects) {
    auto id = item.find("localId");
    if (id != item.end() && id->is_number_integer()) localIds.insert(id->get<int64_t>());
  }
  for (const ContentReferenceIds::Use& use : references.Uses()) {
    // Passes over references into other files, null references, and those that find their object.
    if (use.pair.fileIndex != 0 || use.pair.localId == 0 || localIds.count(use.pair.localId) != 0) continue;
    // The index is used on the list right below, so a use that was not recorded under one of its
    // objects is left out.
    if (use.referrer >= objects.size()) continue;
    const ContentJson& holder = objects[use.referrer];
    // Gathers a readable name for the message, for example "Material 'Rock'". Each member is
    // tested first because this must not throw over a description of unusual shape.
    std::string name;
    if (auto c = holder.find("class"); c != holder.end() && c->is_string()) name = c->get<std::string>();
    if (auto fields = holder.find("fields"); fields != holder.end() && fields->is_object()) {
      if (auto n = fields->find("name"); n != fields->end() && n->is_string()) name += " '" + n->get<std::string>() + "'";
    }
    int64_t holderId = 0;
    if (auto id = holder.find("localId"); id != holder.end() && id->is_number_integer()) holderId = id->get<int64_t>();
    return Fail(FormatString("%s (local id %lld, %s): a reference names local id %d, which no object of this file has",
                             Where("objects", use.referrer).c_str(), static_cast<long long>(holderId),
                             name.empty() ? "no class" : name.c_str(), use.pair.localId));
  }
  return true;
}

// Opens the finished bytes with the program's own reader, reads each recorded object, writes it
// again and compares the result with the bytes kept when it was built. A class whose reading and
// writing disagree is thus found during the build.
bool ContentBuild::Verify(const std::vector<uint8_t>& bytes) {
  ObjectStoreFile file;
  // A file without layouts is read whatever its version text says: a fixture
  // may carry another version on purpose.
  const uint32_t options = settings_.writeLayouts ? 0 : kArchiveBuiltinResources;
  if (!file.OpenFromMemory("the written file", ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0, options)) {
    return Fail("the written file cannot be opened by the program's reader");
  }
  // The resource file is streamed when used: the reader needs only its path.
  CompanionDataFile resourceImage;
  resourceImage.Build(LabeledString("the written resource file"), true);
  CompanionDataFile* companions[ObjectStoreFile::kCompanionCount] = {nullptr, nullptr, nullptr};
  // The companion is attached only when audio was placed. With it present, the reader takes every
  // streamed clip from the resource file.
  if (!resource_.empty()) companions[ArchiveReadStream::kStreamedImage] = &resourceImage;
  file.AttachCompanions(companions);
  for (const WrittenObject& expected : written_) {
    ObjectBase* object = nullptr;
    const FieldLayoutNode* storedLayout = nullptr;
    bool converted = false;
    if (!file.ReadObject(expected.localId, 0, false, false, storedLayout, converted, object) || object == nullptr) {
      return Fail(FormatString("object %d cannot be read back by the program's reader", expected.localId));
    }
    std::vector<uint8_t> again;
    // Written in native form, so one comparison serves both byte orders: a big-endian file has
    // been turned back by the reader by then.
    const bool written = WriteNative(*object, again);
    bool sameRegion = true;
    if (expected.inResourceFile) {
      // The audio itself is not in the compared bytes of a placed clip, so its offset and size are
      // checked separately.
      const auto* clip = dynamic_cast<const SoundAsset*>(object);
      sameRegion = clip != nullptr && clip->resourceOffset == static_cast<int32_t>(expected.regionOffset) &&
                   clip->resourceSize == static_cast<int32_t>(expected.regionSize);
    }
    // The instance is destroyed before the result is judged, so the failing return below does not
    // leak it. Whatever is needed from it has to be taken before this line.
    DestroyObjectAndFree(object);
    if (!written || !sameRegion || again != expected.nativeBytes) {
      return Fail(FormatString("object %d (class %s) reads back differently from what was written", expected.localId,
                               GetClassNameById(expected.classId).CStr()));
    }
  }
  return true;
}

// Carries out the whole build in a fixed order: settings, file table, given layouts, objects, file
// bytes, read-back. The first failure ends it with the message in `error_`, and `bytes` may then
// hold a file that failed its check, so the callers clear it.
bool ContentBuild::Run(const ContentJson& description, const ContentBuildOverrides& overrides,
                       std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!description.is_object()) return Fail("the description must be a JSON object");
  if (!CheckKeys(description, kDescriptionKeys, "description", error_)) return false;
  if (!ReadSettings(description, overrides)) return false;
  if (auto it = description.find("externalFiles"); it != description.end() && !ReadExternalFiles(*it)) return false;
  if (auto it = description.find("fieldLayouts"); it != description.end() && !ReadFieldLayouts(*it)) return false;
  auto objects = description.find("objects");
  if (objects != description.end() && !objects->is_array()) return Fail("description: \"objects\" must be a list");

  // Neither of these is passed to the code that builds objects. They collect errors and references
  // while the build runs, so they have to exist before the first object and stay in scope until
  // the last check.
  ContentErrorCapture errors;
  ContentReferenceIds references;
  if (objects != description.end()) {
    // The synchronised objects' scene ids are given here (the player gives
    // none while it runs).
    ContentJson described = *objects;
    // Materials that take their input records from their package's
    // description get them before anything is built.
    if (LabeledString inputsError; !content::FillInputsFromPackages(described, inputsError)) return Fail(inputsError);
    std::vector<std::string> notes;
    // Works on the copy of the list made above, as the caller's description is const. The notes go
    // to stderr and do not fail the build.
    AssignSceneIds(described, notes);
    for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
    for (size_t i = 0; i < described.size(); ++i) {
      // Sets the index under which the following references are recorded.
      // CheckReferencesWithinTheFile uses it to name the holder.
      references.SetReferrer(i);
      if (!BuildObject(described[i], i)) return false;
      // An error can be raised while BuildObject still returns true. Asking after each object ties
      // the message to the one that caused it.
      if (errors.Count() != 0) {
        return Fail(FormatString("%s: %s", Where("objects", i).c_str(), errors.First().CStr()));
      }
    }
    // A reference within the file that names no object of it would be read
    // by the player as missing, far from the mistake: say it here, naming
    // the object that holds it.
    if (overrides.verify && !CheckReferencesWithinTheFile(described, references)) return false;
  }
  // Must follow the objects, because encoding their references can append paths to the table.
  // Handing the table over earlier would leave those out.
  for (const ExternalFileEntry& entry : externals_) writer_.AddExternalFile(entry);
  if (!writer_.Write(settings_, bytes, error_)) return false;
  if (overrides.verify && !Verify(bytes)) return false;
  // Catches errors raised while the file was written or read back, after the check inside the loop
  // had passed.
  if (errors.Count() != 0) return Fail(errors.First());
  return true;
}

}  // namespace

// The other ways in end up here. On success `error` is left alone; on failure both byte lists are
// empty, so a caller cannot go on with half a file.
bool BuildObjectStoreBytesWithResourceFile(const ContentJson& description, const ContentBuildOverrides& overrides,
                                           const std::string& pictureFolder, std::vector<uint8_t>& bytes,
                                           std::vector<uint8_t>& resourceBytes, LabeledString& error) {
  ContentBuild build(pictureFolder);
  resourceBytes.clear();
  if (build.Run(description, overrides, bytes)) {
    // Moved out because `build` is about to end and the audio can be large.
    resourceBytes = std::move(build.ResourceBytes());
    return true;
  }
  error = build.Error();
  bytes.clear();
  return false;
}

// For callers that can take only one run of bytes.
bool BuildObjectStoreBytesWithPictures(const ContentJson& description, const ContentBuildOverrides& overrides,
                                       const std::string& pictureFolder, std::vector<uint8_t>& bytes,
                                       LabeledString& error) {
  std::vector<uint8_t> resourceBytes;
  if (!BuildObjectStoreBytesWithResourceFile(description, overrides, pictureFolder, bytes, resourceBytes, error)) {
    return false;
  }
  // The clips in `bytes` point into the resource file, which would be lost here, so the result is
  // refused instead of handed out incomplete.
  if (!resourceBytes.empty()) {
    bytes.clear();
    error = "the description places streamed clips in a resource file: build it into a file";
    return false;
  }
  return true;
}

bool BuildObjectStoreBytes(const ContentJson& description, const ContentBuildOverrides& overrides,
                           std::vector<uint8_t>& bytes, LabeledString& error) {
  // The empty folder means that files named in the description are looked up by their names as
  // they stand.
  return BuildObjectStoreBytesWithPictures(description, overrides, std::string(), bytes, error);
}

namespace {

// Takes every event of the parser and keeps only where the first syntax
// error is: its byte offset.
struct SyntaxErrorFinder {
  using number_integer_t = ContentJson::number_integer_t;
  using number_unsigned_t = ContentJson::number_unsigned_t;
  using number_float_t = ContentJson::number_float_t;
  using string_t = ContentJson::string_t;
  using binary_t = ContentJson::binary_t;
  // Returning true from an event tells the parser to go on, so these stay trivial until an error
  // turns up.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false stops the parse, so the recorded offset is that of the first error.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    found = true;
    offset = position;
    return false;
  }
  bool found = false;
  std::size_t offset = 0;
};

}  // namespace

LabeledString DescribeJsonSyntaxError(std::string_view text) {
  SyntaxErrorFinder finder;
  // The last argument asks for strict parsing, so text left over after a complete value counts as
  // an error as well.
  ContentJson::sax_parse(text, &finder, ContentJson::input_format_t::json, true);
  if (!finder.found) return LabeledString("the text is not valid JSON");
  // The parser counts the offset one past the character it stopped at.
  const size_t at = finder.offset > 0 ? std::min(finder.offset - 1, text.size()) : 0;
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // Nothing is left to show at this position, and `text[at]` must not be read.
  if (at >= text.size()) {
    return FormatString("line %zu, column %zu: the JSON text ends too early", line, column);
  }
  const unsigned char ch = static_cast<unsigned char>(text[at]);
  // Control bytes and those from 0x7F up are shown as numbers, since printing them raw could
  // garble the message or split a character in two.
  if (ch < 0x20 || ch >= 0x7f) return FormatString("line %zu, column %zu: JSON syntax error at byte 0x%02x", line, column, ch);
  return FormatString("line %zu, column %zu: JSON syntax error at '%c'", line, column, static_cast<char>(ch));
}

bool BuildObjectStoreBytesFromText(std::string_view descriptionText, const ContentBuildOverrides& overrides,
                                   std::vector<uint8_t>& bytes, LabeledString& error) {
  // Parsed without exceptions. The second pass that finds line and column is made only for a text
  // that has already failed.
  const ContentJson description = ContentJson::parse(descriptionText, nullptr, false);
  if (description.is_discarded()) {
    error = FormatString("the description is not valid JSON: %s", DescribeJsonSyntaxError(descriptionText).CStr());
    return false;
  }
  return BuildObjectStoreBytes(description, overrides, bytes, error);
}

// Both output files are written only after the build has succeeded, so a bad description leaves
// the results of an earlier build as they were.
bool BuildObjectStoreFile(const LabeledString& descriptionPath, const LabeledString& outputPath,
                          const ContentBuildOverrides& overrides, LabeledString& error) {
  std::vector<uint8_t> text;
  if (!ReadContentFile(descriptionPath, text, error)) return false;
  const std::string_view descriptionText(reinterpret_cast<const char*>(text.data()), text.size());
  const ContentJson description = ContentJson::parse(descriptionText, nullptr, false);
  if (description.is_discarded()) {
    error = FormatString("%s: the description is not valid JSON: %s", descriptionPath.CStr(),
                         DescribeJsonSyntaxError(descriptionText).CStr());
    return false;
  }
  // Pictures are named relative to the description.
  const std::string_view path = descriptionPath.View();
  // "content/main.json" gives the folder "content", and a bare "main.json" gives ".", the current
  // folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> resourceBytes;
  // A separate text, so that the description's path can be put in front of it in `error`.
  LabeledString buildError;
  if (!BuildObjectStoreBytesWithResourceFile(description, overrides, folder, bytes, resourceBytes, buildError)) {
    error = FormatString("%s: %s", descriptionPath.CStr(), buildError.CStr());
    return false;
  }
  // The resource file lies beside the file under the name the player looks
  // for; a stale one from an earlier build would change how streamed clips
  // are read, so it goes when this build has none.
  const LabeledString resourcePath = outputPath + kCompanionFileSuffixes[ArchiveReadStream::kStreamedImage];
  if (resourceBytes.empty()) {
    // The error code keeps remove from throwing and is not looked at: usually there is no such
    // file, which is the wanted state anyway.
    std::error_code removeError;
    std::filesystem::remove(std::filesystem::path(std::string(resourcePath.View())), removeError);
  } else if (!WriteContentFile(resourcePath, resourceBytes.data(), resourceBytes.size(), error)) {
    return false;
  }
  // Written last, so when the resource file cannot be written, no new main file appears that
  // refers to it.
  return WriteContentFile(outputPath, bytes.data(), bytes.size(), error);
}

}  // namespace orrery
