// The walk over the stored fields of a script class, one template for every
// archive kind: each archive kind's entry points (ScriptFieldWriting.cpp,
// ScriptFieldReading.cpp, ScriptFieldLayouts.cpp, ScriptFieldRemapping.cpp)
// run it through Run.
//
// The class holds the walk's steps; their bodies live by concern in
// ScriptFieldWalkerReports.h, ScriptFieldWalkerFields.h and
// ScriptFieldWalkerArrays.h, included at the end of this header.
#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/BinaryObjectReader.h"
#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/archive/StoredNames.h"
#include "core/archive/SwappedBinaryObjectReader.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptFieldWalkClasses.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRecordValues.h"
#include "script/ScriptStoredFieldLists.h"
#include "script/ScriptStrings.h"
#include "script/ScriptValueRecords.h"

namespace orrery::fieldwalk {

// --- The walk ------------------------------------------------------------

template <class A>
class ScriptFieldWalker {
 public:
  ScriptFieldWalker(A& archive, const ScriptFieldOwner& owner) : a_(archive), owner_(owner) { classes_.Load(); }

  void Walk(ScriptObject* object, ScriptClass* scriptClass) {
    if (object == nullptr || scriptClass == nullptr || classes_.manager == nullptr) return;
    const std::shared_ptr<const StoredScriptClassLevels> levels = ClassLevels(scriptClass);
    if constexpr (A::kIsNamedReading) {
      // Former names of fields are registered under the class's name.
      a_.SetCurrentExpectedType(levels->name != nullptr ? levels->name : "");
    }
    WalkLevels(object, *levels, 0);
  }

 private:
  static constexpr bool kReads = A::kIsReading;
  static constexpr bool kNamed = A::kIsNamedReading;
  static constexpr bool kLayout = A::kIsBuildingLayout;
  static constexpr bool kRemap = A::kIsRemapping;

  void WalkObject(ScriptObject* object, ScriptClass* scriptClass, int32_t depth);

  void WalkLevels(ScriptObject* object, const StoredScriptClassLevels& levels, int32_t depth);

  // A class's name and the levels the walk takes: asked of the runtime
  // once, then kept (ScriptStoredFieldLists.h).
  std::shared_ptr<const StoredScriptClassLevels> ClassLevels(ScriptClass* scriptClass);

  void WalkLevel(ScriptObject* object, ScriptClass* levelClass, const StoredScriptFieldList& fields, int32_t depth);

  // The stored fields of a class level: asked of the runtime once, then
  // kept (ScriptStoredFieldLists.h).
  std::shared_ptr<const StoredScriptFieldList> LevelFields(ScriptClass* levelClass);

  // False ends the level (a nested class met below the deepest level).
  bool Field(ScriptObject* object, ScriptClass* levelClass, const StoredScriptField& stored, int32_t depth);

  // --- Reports ---

  LabeledString SourcePath();

  void ReportField(const char* name, const char* what);

  // Named reading: true when the field is stored under a type that reads
  // into `typeName` (directly or through a converter). A field stored with
  // a type that does not is skipped and reported once.
  bool NamedPresent(const char* name, const char* typeName);

  // Named reading: the element type of the array stored under `name`
  // (empty when the field is absent or holds no array).
  LabeledString StoredElementType(const char* name);

  // Named reading of an array whose elements are read as `expected`: true
  // when the stored elements read into them (the same type, an equivalent
  // one or one with a converter); otherwise the field keeps its value and
  // is reported once.
  bool NamedElementsRead(const char* name, const char* expected);

  // A stored integer of another type widens to 64 bits (true), so that a
  // value the field cannot hold is clamped to its range rather than cut to
  // its low bits; floats and other types do not (false).
  static bool WidensToInt64(std::string_view storedType);

  template <class T>
  static T ClampToRange(int64_t wide, bool& clamped);

  // Named reading of a byte or 32-bit integer field: stored as its own type,
  // read directly; stored as an integer of another type, the value clamped
  // to the field's range, reported when it did not fit (both true). False
  // when the field is stored otherwise (read as usual) or not at all
  // (`absent`: it keeps its value).
  template <class T>
  bool NamedClampedInteger(ScriptObject* object, ScriptField* field, const char* name, uint32_t offset,
                           bool& absent);

  // --- Single fields ---

  template <class T>
  void Primitive(ScriptObject* object, ScriptField* field, const char* name, uint32_t meta, uint32_t offset);

  void String(ScriptObject* object, ScriptField* field, const char* name);

  template <class R>
  void Record(ScriptObject* object, ScriptField* field, const char* name, uint32_t offset);

  static bool ValueSizeIs(ScriptClass* k, size_t size);

  template <class R>
  void CheckedRecord(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, uint32_t offset);

  void ValueTypeField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, uint32_t offset);

  // The script object of a referenced engine object, checked against the
  // field's class: none (reported) when it is of another class.
  ScriptObject* ResolveReference(InstanceId id, ScriptClass* k, const char* name);

  void LayoutReference(ObjectRef& ref, const char* name, ScriptClass* k, uint32_t meta);

  void Reference(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k);

  // The object in a nested field (made and constructed when none; without
  // an owner object, only made).
  ScriptObject* NestedObject(ScriptObject* object, ScriptField* field, ScriptClass* k);

  // A curve, gradient or style field: the record its object wraps (the
  // object made and constructed when the field holds none, in every
  // archive kind) in the record's own stored form.
  void RecordField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, int32_t kind);

  bool ClassField(ScriptObject* object, ScriptClass* levelClass, ScriptField* field, const char* name,
                  ScriptClass* k, int32_t depth);

  // --- Arrays and lists ---

  struct ArrayTarget {
    ScriptObject* owner = nullptr;   // the object holding the array field
    ScriptField* field = nullptr;    // the array field (a list's items)
    ScriptClass* elementClass = nullptr;
    int32_t* sizeWord = nullptr;     // a list's count, or none
    ScriptObject* list = nullptr;    // the list object, or none
  };

  ScriptArray* CurrentArray(const ArrayTarget& t) { return GetFieldValue<ScriptArray*>(t.owner, t.field); }

  uint32_t CurrentCount(const ArrayTarget& t, ScriptArray* array);

  // The array to fill with `count` elements: the current one when it has
  // that length and may be kept, else a new one stored in the field.
  ScriptArray* ArrayForCount(const ArrayTarget& t, ScriptArray* current, uint32_t count, bool keep);

  // What an array or list field holds, from its type alone: the element
  // class of a one-dimensional array, or of the core library's generic list
  // with its items array and count; none for anything else (not stored).
  void FindArrayShape(StoredScriptField& stored);

  bool ResolveArray(ScriptObject* object, const StoredScriptField& stored, ArrayTarget& t);

  void ArrayField(ScriptObject* object, const StoredScriptField& stored, int32_t depth);

  // False when the element type is not stored.
  bool ArrayBody(ArrayTarget& t, const char* name, int32_t depth);

  template <class R>
  static void CopyElementOut(const char* address, R& value);

  template <class R>
  static void CopyElementIn(char* address, const R& value);

  // `booleans`: bytes that hold bools (a stored integer of another type
  // reads as non-zero or zero, never clamped nor cut to its low bits).
  template <class R>
  bool ValueArray(ArrayTarget& t, const char* name, bool booleans = false);

  // An array or list of styles: a mirror vector of records (none elements
  // stand as default records), transferred as one array; reading (and a
  // remap that writes back) puts every record back into a constructed
  // element of an array of the mirror's length. Arrays of curves and
  // gradients are not stored.
  bool RecordArray(ArrayTarget& t, const char* name, int32_t kind);

  bool StringArray(ArrayTarget& t, const char* name);

  bool ReferenceArray(ArrayTarget& t, const char* name);

  ScriptObject* NestedElement(ScriptArray* array, int32_t elementSize, uint32_t index, ScriptClass* k);

  bool NestedArray(ArrayTarget& t, const char* name, int32_t depth);

  A& a_;
  const ScriptFieldOwner& owner_;
  WalkClasses classes_;

 public:
  // The file named in reports of a deferred read.
  LabeledString pathOverride_;
  // Set for a walk whose reports another walk over the same class gives
  // (the layout a read compares the stored one with).
  bool quiet_ = false;
  // A read in two parts (ScriptFieldReading.cpp): only the top-level fields
  // before the split field, or (fromSplit_) only it and those after it. The
  // split field is the splitOccurrence_-th top-level field named
  // splitName_ in the walk's order (a class and its ancestors may each have
  // a field of one name).
  const char* splitName_ = nullptr;
  int32_t splitOccurrence_ = 0;
  bool fromSplit_ = false;

 private:
  int32_t splitSeen_ = 0;
  bool splitReached_ = false;
};

template <class A>
std::shared_ptr<const StoredScriptClassLevels> ScriptFieldWalker<A>::ClassLevels(ScriptClass* scriptClass) {
  if (std::shared_ptr<const StoredScriptClassLevels> kept = FindStoredScriptClassLevels(scriptClass)) return kept;
  auto made = std::make_shared<StoredScriptClassLevels>();
  made->name = Api().ScriptApiClassGetName(scriptClass);
  // Ancestors first, from the most distant one that stores fields; the
  // engine's behaviour bases and what lies above them store none here.
  ScriptClass* chain[64];
  int32_t count = 0;
  for (ScriptClass* k = scriptClass; k != nullptr && count < 64; k = Api().ScriptApiClassGetParent(k)) {
    if (k == classes_.behaviourBase || k == classes_.standaloneBase) break;
    if (k == Api().ScriptApiGetRootObjectClass()) break;
    chain[count++] = k;
  }
  made->levels.assign(std::make_reverse_iterator(chain + count), std::make_reverse_iterator(chain));
  for (ScriptClass* level : made->levels) made->fields.push_back(LevelFields(level));
  KeepStoredScriptClassLevels(scriptClass, made);
  return made;
}

template <class A>
void ScriptFieldWalker<A>::WalkObject(ScriptObject* object, ScriptClass* scriptClass, int32_t depth) {
  WalkLevels(object, *ClassLevels(scriptClass), depth);
}

template <class A>
void ScriptFieldWalker<A>::WalkLevels(ScriptObject* object, const StoredScriptClassLevels& levels, int32_t depth) {
  for (size_t i = 0; i < levels.levels.size() && i < levels.fields.size(); ++i)
    WalkLevel(object, levels.levels[i], *levels.fields[i], depth);
}

template <class A>
void ScriptFieldWalker<A>::WalkLevel(ScriptObject* object, ScriptClass* levelClass, const StoredScriptFieldList& fields,
                                     int32_t depth) {
  for (const StoredScriptField& stored : fields) {
    if (depth == 0 && splitName_ != nullptr) {
      if (!splitReached_ && std::strcmp(stored.name, splitName_) == 0 && ++splitSeen_ == splitOccurrence_)
        splitReached_ = true;
      // Before the split field when reading from it; from it on (in this
      // level and the ones after) when reading up to it.
      if (splitReached_ != fromSplit_) {
        if (splitReached_) return;
        continue;
      }
    }
    if (!Field(object, levelClass, stored, depth)) return;
  }
}

template <class A>
std::shared_ptr<const StoredScriptFieldList> ScriptFieldWalker<A>::LevelFields(ScriptClass* levelClass) {
  if (std::shared_ptr<const StoredScriptFieldList> kept = FindStoredScriptFields(levelClass)) return kept;
  auto fields = std::make_shared<StoredScriptFieldList>();
  const bool storeAll = classes_.HasClassAttribute(levelClass, classes_.storeAllAttribute);
  void* iterator = nullptr;
  while (ScriptField* field = Api().ScriptApiClassNextField(levelClass, &iterator)) {
    const uint32_t flags = Api().ScriptApiFieldGetFlags(field);
    if ((flags & kFieldNotStored) != 0) continue;
    const uint32_t access = flags & kFieldAccessMask;
    const bool open = access == kFieldAccessPublic || access == kFieldAccessFamilyAndAssembly ||
                      access == kFieldAccessCompilerControlled;
    if (!open && !storeAll && !classes_.HasFieldAttribute(levelClass, field, classes_.storedFieldAttribute))
      continue;
    ScriptType* type = Api().ScriptApiFieldGetType(field);
    StoredScriptField stored{field, type, Api().ScriptApiTypeGetKind(type), Api().ScriptApiFieldGetName(field),
                             Api().ScriptApiFieldGetOffset(field)};
    if (stored.kind == kKindArray || stored.kind == kKindGenericInstance) FindArrayShape(stored);
    fields->push_back(stored);
  }
  KeepStoredScriptFields(levelClass, fields);
  return fields;
}

template <class A>
bool ScriptFieldWalker<A>::Field(ScriptObject* object, ScriptClass* levelClass, const StoredScriptField& stored,
                                 int32_t depth) {
  ScriptField* field = stored.field;
  ScriptType* type = stored.type;
  const int kind = stored.kind;
  const char* name = stored.name;
  switch (kind) {
    case kKindBoolean:
      Primitive<bool>(object, field, name, kMetaScriptField | kMetaBooleanField, stored.offset);
      a_.Align();
      return true;
    case kKindByte:
      Primitive<uint8_t>(object, field, name, kMetaScriptField, stored.offset);
      a_.Align();
      return true;
    case kKindInt32:
      Primitive<int32_t>(object, field, name, kMetaScriptField, stored.offset);
      return true;
    case kKindFloat:
      Primitive<float>(object, field, name, kMetaScriptField, stored.offset);
      return true;
    case kKindDouble:
      Primitive<double>(object, field, name, kMetaScriptField, stored.offset);
      return true;
    case kKindString:
      String(object, field, name);
      return true;
    case kKindValueType:
      ValueTypeField(object, field, name, Api().ScriptApiTypeGetClass(type), stored.offset);
      return true;
    case kKindClass:
      return ClassField(object, levelClass, field, name, Api().ScriptApiTypeGetClass(type), depth);
    case kKindGenericInstance:
    case kKindArray:
      ArrayField(object, stored, depth);
      return true;
    default:
      return true;
  }
}

// The top-level field at which a read in two parts changes reader.
struct FieldSplit {
  const char* name = nullptr;
  int32_t occurrence = 0;
  bool fromSplit = false;
};

template <class A>
void Run(A& archive, ScriptObject* object, ScriptClass* scriptClass, const ScriptFieldOwner& owner,
         const LabeledString* path = nullptr, const FieldSplit* split = nullptr) {
  if (object == nullptr || scriptClass == nullptr || Api().ScriptApiClassNextField == nullptr) return;
  ScriptFieldWalker<A> walker(archive, owner);
  if (path != nullptr) walker.pathOverride_ = *path;
  if (split != nullptr) {
    walker.splitName_ = split->name;
    walker.splitOccurrence_ = split->occurrence;
    walker.fromSplit_ = split->fromSplit;
  }
  walker.Walk(object, scriptClass);
}

}  // namespace orrery::fieldwalk

#include "script/ScriptFieldWalkerArrays.h"
#include "script/ScriptFieldWalkerFields.h"
#include "script/ScriptFieldWalkerReports.h"
