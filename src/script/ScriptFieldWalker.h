// The walk over the stored fields of a script class, one template for every
// archive kind: each archive kind's entry points (ScriptFieldWriting.cpp,
// ScriptFieldReading.cpp, ScriptFieldLayouts.cpp, ScriptFieldRemapping.cpp)
// run it through Run.
#pragma once

#include <algorithm>
#include <cstring>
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
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRecordValues.h"
#include "script/ScriptStoredFieldLists.h"
#include "script/ScriptStrings.h"
#include "script/ScriptValueRecords.h"

namespace orrery::fieldwalk {

// Runtime type kinds (the metadata's element-type codes).
inline constexpr int kKindBoolean = 2;
inline constexpr int kKindByte = 5;
inline constexpr int kKindInt32 = 8;
inline constexpr int kKindFloat = 12;
inline constexpr int kKindDouble = 13;
inline constexpr int kKindString = 14;
inline constexpr int kKindValueType = 17;
inline constexpr int kKindClass = 18;
inline constexpr int kKindGenericInstance = 21;
inline constexpr int kKindArray = 29;

// Field attribute bits.
inline constexpr uint32_t kFieldAccessMask = 0x7;
inline constexpr uint32_t kFieldAccessFamilyAndAssembly = 2;
inline constexpr uint32_t kFieldAccessPublic = 6;
inline constexpr uint32_t kFieldAccessCompilerControlled = 0;
inline constexpr uint32_t kFieldNotStored = 0x10 | 0x20 | 0x80;  // static, init-only, not-serialised
inline constexpr uint32_t kClassSerializable = 0x2000;

// An array of nested objects may hold elements that store no byte at all;
// up to this many such elements are accepted beyond the bytes that remain.
inline constexpr uint32_t kMaxCountBeyondBytes = 4096;

inline const ScriptRuntimeApi& Api() { return GetScriptRuntimeApi(); }

// --- The classes the walk compares with ---------------------------------

struct WalkClasses {
  ScriptManager* manager = nullptr;
  ScriptClass* behaviourBase = nullptr;
  ScriptClass* standaloneBase = nullptr;
  ScriptClass* excludedBase = nullptr;
  ScriptClass* storedFieldAttribute = nullptr;
  ScriptClass* storeAllAttribute = nullptr;
  ScriptClass* values[12] = {};
  ScriptImage* coreImage = nullptr;
  // The record-wrapping classes, their operations (none when not
  // installed) and the offset of their record field.
  ScriptClass* recordClasses[kScriptRecordKindCount] = {};
  const ScriptRecordOps* recordOps[kScriptRecordKindCount] = {};
  // Looked up when the walk first meets such a field (-1: not yet).
  mutable int64_t recordOffsets[kScriptRecordKindCount] = {-1, -1, -1};

  void Load() {
    manager = GetScriptManager();
    if (manager == nullptr) return;
    behaviourBase = manager->GetEngineClass(kEngineBehaviourBaseClass);
    standaloneBase = manager->GetEngineClass(kEngineStandaloneBaseClass);
    excludedBase = manager->GetEngineClass(kEngineExcludedFieldBaseClass);
    storedFieldAttribute = manager->GetEngineClass(kEngineStoredFieldAttribute);
    storeAllAttribute = manager->GetEngineClass(kEngineStoreAllFieldsAttribute);
    values[static_cast<int>(ValueKind::kVector2)] = manager->GetEngineClass(kEngineVector2Class);
    values[static_cast<int>(ValueKind::kVector3)] = manager->GetEngineClass(kEngineVector3Class);
    values[static_cast<int>(ValueKind::kVector4)] = manager->GetEngineClass(kEngineVector4Class);
    values[static_cast<int>(ValueKind::kQuaternion)] = manager->GetEngineClass(kEngineQuaternionClass);
    values[static_cast<int>(ValueKind::kRect)] = manager->GetEngineClass(kEngineRectClass);
    values[static_cast<int>(ValueKind::kRectOffset)] = manager->GetEngineClass(kEngineRectOffsetClass);
    values[static_cast<int>(ValueKind::kMatrix)] = manager->GetEngineClass(kEngineMatrix4x4Class);
    values[static_cast<int>(ValueKind::kBox)] = manager->GetEngineClass(kEngineBoxClass);
    values[static_cast<int>(ValueKind::kColor)] = manager->GetEngineClass(kEngineColorClass);
    values[static_cast<int>(ValueKind::kColor32)] = manager->GetEngineClass(kEngineColor32Class);
    values[static_cast<int>(ValueKind::kLayerMask)] = manager->GetEngineClass(kEngineLayerMaskClass);
    coreImage = Api().ScriptApiGetCoreImage != nullptr ? Api().ScriptApiGetCoreImage() : nullptr;
    static constexpr EngineScriptIndex kRecordEntries[kScriptRecordKindCount] = {
        kEngineCurveClass, kEngineGradientClass, kEngineGuiStyleClass};
    for (int32_t i = 0; i < kScriptRecordKindCount; ++i) {
      recordClasses[i] = manager->GetEngineClass(kRecordEntries[i]);
      recordOps[i] = GetScriptRecordOps(static_cast<ScriptRecordKind>(i));
    }
  }

  // The record kind of a class (-1 for none).
  int32_t RecordKindOf(ScriptClass* k) const {
    for (int32_t i = 0; i < kScriptRecordKindCount; ++i)
      if (k != nullptr && recordClasses[i] == k) return i;
    return -1;
  }

  // The native record an object of a record class wraps (none when its
  // constructor has not run).
  void* RecordOf(ScriptObject* holder, int32_t kind) const {
    if (recordOffsets[kind] < 0) recordOffsets[kind] = FindScriptFieldOffset(recordClasses[kind], kScriptRecordField);
    if (holder == nullptr || recordOffsets[kind] == 0) return nullptr;
    void* record = nullptr;
    std::memcpy(&record, reinterpret_cast<const char*>(holder) + recordOffsets[kind], sizeof(record));
    return record;
  }

  ValueKind ValueKindOf(ScriptClass* k) const {
    if (k == nullptr) return ValueKind::kNone;
    for (int i = 1; i < 12; ++i)
      if (values[i] == k) return static_cast<ValueKind>(i);
    return ValueKind::kNone;
  }

  bool HasClassAttribute(ScriptClass* k, ScriptClass* attribute) const {
    if (k == nullptr || attribute == nullptr) return false;
    ScriptAttributeInfo* info = Api().ScriptApiAttributesOfClass(k);
    if (info == nullptr) return false;
    const bool has = Api().ScriptApiAttributesHas(info, attribute) != 0;
    Api().ScriptApiAttributesFree(info);
    return has;
  }

  bool HasFieldAttribute(ScriptClass* k, ScriptField* field, ScriptClass* attribute) const {
    if (k == nullptr || attribute == nullptr) return false;
    ScriptAttributeInfo* info = Api().ScriptApiAttributesOfField(k, field);
    if (info == nullptr) return false;
    const bool has = Api().ScriptApiAttributesHas(info, attribute) != 0;
    Api().ScriptApiAttributesFree(info);
    return has;
  }

  // A class of content's own assemblies marked serialisable.
  bool IsNestedClass(ScriptClass* k) const {
    if (k == nullptr || manager == nullptr) return false;
    if ((Api().ScriptApiClassGetFlags(k) & kClassSerializable) == 0) return false;
    ScriptImage* image = Api().ScriptApiClassGetImage(k);
    if (image == nullptr || image == coreImage) return false;
    return manager->FindImageIndex(image) >= 0;
  }
};

template <class T>
T GetFieldValue(ScriptObject* object, ScriptField* field) {
  T value{};
  if (object != nullptr) Api().ScriptApiFieldGetValue(object, field, &value);
  return value;
}

// Reference-typed values are handed over as the object itself.
inline void SetFieldObject(ScriptObject* object, ScriptField* field, void* value) {
  if (object != nullptr) Api().ScriptApiFieldSetValue(object, field, value);
}

template <class T>
void SetFieldValue(ScriptObject* object, ScriptField* field, T& value) {
  if (object != nullptr) Api().ScriptApiFieldSetValue(object, field, &value);
}

// A value that holds no reference (a number, a bool, a record of numbers)
// read from or stored into the field at `offset` (the runtime's offset of
// an instance field, never 0: the object's header comes first) straight,
// as the runtime's own field accessors copy it but without entering and
// leaving its unsafe state; at offset 0 (not known) through the accessors.
template <class T>
T GetPlainFieldValue(ScriptObject* object, ScriptField* field, uint32_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  if (object == nullptr) return value;
  if (offset == 0) {
    Api().ScriptApiFieldGetValue(object, field, &value);
  } else {
    std::memcpy(&value, reinterpret_cast<const char*>(object) + offset, sizeof(T));
  }
  return value;
}

template <class T>
void SetPlainFieldValue(ScriptObject* object, ScriptField* field, uint32_t offset, T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (object == nullptr) return;
  if (offset == 0) {
    Api().ScriptApiFieldSetValue(object, field, &value);
    return;
  }
  std::memcpy(reinterpret_cast<char*>(object) + offset, &value, sizeof(T));
}

inline ScriptObject* NewObject(ScriptClass* k, bool construct) {
  ScriptObject* created = NewScriptObject(k);
  if (created != nullptr && construct) ConstructScriptObject(created);
  return created;
}

// The byte size of one element of an array of that class (the runtime
// answers it for the array class).
inline int32_t ElementSizeOf(ScriptClass* elementClass) {
  ScriptClass* arrayClass = Api().ScriptApiArrayClassOf(elementClass, 1);
  return arrayClass != nullptr ? Api().ScriptApiArrayElementSize(arrayClass) : 0;
}

inline char* ElementAddress(ScriptArray* array, int32_t elementSize, uint32_t index) {
  return Api().ScriptApiArrayElementAddress(array, elementSize, index);
}

// The elements of a one-dimensional array lie one after another from the
// first: the runtime is asked for the first one's address only.
inline char* ElementAddressAfter(char* first, int32_t elementSize, uint32_t index) {
  return first + static_cast<size_t>(elementSize) * index;
}

// --- The walk ------------------------------------------------------------

template <class A>
class ScriptFieldWalker {
 public:
  ScriptFieldWalker(A& archive, const ScriptFieldOwner& owner) : a_(archive), owner_(owner) { classes_.Load(); }

  void Walk(ScriptObject* object, ScriptClass* scriptClass) {
    if (object == nullptr || scriptClass == nullptr || classes_.manager == nullptr) return;
    if constexpr (A::kIsNamedReading) {
      // Former names of fields are registered under the class's name.
      a_.SetCurrentExpectedType(Api().ScriptApiClassGetName(scriptClass));
    }
    WalkObject(object, scriptClass, 0);
  }

 private:
  static constexpr bool kReads = A::kIsReading;
  static constexpr bool kNamed = A::kIsNamedReading;
  static constexpr bool kLayout = A::kIsBuildingLayout;
  static constexpr bool kRemap = A::kIsRemapping;

  void WalkObject(ScriptObject* object, ScriptClass* scriptClass, int32_t depth) {
    // Ancestors first, from the most distant one that stores fields; the
    // engine's behaviour bases and what lies above them store none here.
    ScriptClass* chain[64];
    int32_t levels = 0;
    for (ScriptClass* k = scriptClass; k != nullptr && levels < 64; k = Api().ScriptApiClassGetParent(k)) {
      if (k == classes_.behaviourBase || k == classes_.standaloneBase) break;
      if (k == Api().ScriptApiGetRootObjectClass()) break;
      chain[levels++] = k;
    }
    for (int32_t i = levels - 1; i >= 0; --i) WalkLevel(object, chain[i], depth);
  }

  void WalkLevel(ScriptObject* object, ScriptClass* levelClass, int32_t depth) {
    const std::shared_ptr<const StoredScriptFieldList> fields = LevelFields(levelClass);
    for (const StoredScriptField& stored : *fields) {
      if (!Field(object, levelClass, stored, depth)) return;
    }
  }

  // The stored fields of a class level: asked of the runtime once, then
  // kept (ScriptStoredFieldLists.h).
  std::shared_ptr<const StoredScriptFieldList> LevelFields(ScriptClass* levelClass) {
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

  // False ends the level (a nested class met below the deepest level).
  bool Field(ScriptObject* object, ScriptClass* levelClass, const StoredScriptField& stored, int32_t depth) {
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

  // --- Reports ---

  LabeledString SourcePath() {
    LabeledString path;
    if constexpr (kReads) {
      if (!pathOverride_.Empty()) return pathOverride_;
      if (ArchivePageSource* source = a_.Stream().Source()) source->GetPathText(path);
    }
    return path;
  }

  void ReportField(const char* name, const char* what) {
    ReportErrorString(FormatString("Script behaviour %s (%d): field '%s' %s; in '%s'", owner_.className,
                                   owner_.instanceId, name, what, SourcePath().CStr()),
                      0, __FILE__, __LINE__, kReportError, owner_.instanceId);
  }

  // Named reading: true when the field is stored under a type that reads
  // into `typeName` (directly or through a converter). A field stored with
  // a type that does not is skipped and reported once.
  bool NamedPresent(const char* name, const char* typeName) {
    if constexpr (kNamed) {
      StoredValueConverter converter = nullptr;
      const int32_t result = a_.BeginField(name, typeName, &converter);
      if (result == NamedFieldReader::kFieldAbsent) return false;
      const LabeledString stored = a_.CurrentNode() != nullptr ? a_.CurrentNode()->typeName : LabeledString();
      a_.EndField();
      if (result < 0 && converter == nullptr) {
        ReportField(name, FormatString("is stored as %s, which does not read as %s; it keeps its value", stored.CStr(),
                                       typeName).CStr());
        return false;
      }
    }
    (void)name;
    (void)typeName;
    return true;
  }

  // Named reading: the element type of the array stored under `name`
  // (empty when the field is absent or holds no array).
  LabeledString StoredElementType(const char* name) {
    LabeledString type;
    if constexpr (kNamed) {
      if (a_.BeginField(name, kVectorTypeName, nullptr) == NamedFieldReader::kFieldAbsent) return type;
      const FieldLayoutNode* node = a_.CurrentNode();
      if (node != nullptr && node->ChildCount() == 1 && node->Child(0).isArray != 0 &&
          node->Child(0).ChildCount() == 2)
        type = node->Child(0).LastChild()->typeName;
      a_.EndField();
    }
    (void)name;
    return type;
  }

  // Named reading of an array whose elements are read as `expected`: true
  // when the stored elements read into them (the same type, an equivalent
  // one or one with a converter); otherwise the field keeps its value and
  // is reported once.
  bool NamedElementsRead(const char* name, const char* expected) {
    const LabeledString stored = StoredElementType(name);
    if (stored.Empty() || stored.View() == expected || NamedFieldReader::AreTypeNamesEquivalent(stored.View(), expected) ||
        NamedFieldReader::FindConverter(stored.View(), expected) != nullptr)
      return true;
    ReportField(name, FormatString("is stored as an array of %s, which does not read as an array of %s; it keeps its "
                                   "value",
                                   stored.CStr(), expected).CStr());
    return false;
  }

  // A stored integer of another type widens to 64 bits (true), so that a
  // value the field cannot hold is clamped to its range rather than cut to
  // its low bits; floats and other types do not (false).
  static bool WidensToInt64(std::string_view storedType) {
    return storedType == kInt64TypeName || NamedFieldReader::FindConverter(storedType, kInt64TypeName) != nullptr;
  }

  template <class T>
  static T ClampToRange(int64_t wide, bool& clamped) {
    const int64_t low = static_cast<int64_t>(std::numeric_limits<T>::min());
    const int64_t high = static_cast<int64_t>(std::numeric_limits<T>::max());
    clamped = wide < low || wide > high;
    return static_cast<T>(std::clamp(wide, low, high));
  }

  // Named reading of a byte or 32-bit integer field stored as an integer of
  // another type: the value clamped to the field's range, reported when it
  // did not fit. False when the field is not stored so (read as usual).
  template <class T>
  bool NamedClampedInteger(ScriptObject* object, ScriptField* field, const char* name, uint32_t offset) {
    if constexpr (kNamed) {
      StoredValueConverter converter = nullptr;
      const int32_t result = a_.BeginField(name, PrimitiveTypeName<T>(), &converter);
      if (result == NamedFieldReader::kFieldAbsent) return false;
      const LabeledString stored = a_.CurrentNode() != nullptr ? a_.CurrentNode()->typeName : LabeledString();
      const StoredValueConverter widen =
          result < 0 && WidensToInt64(stored.View()) ? NamedFieldReader::FindConverter(stored.View(), kInt64TypeName)
                                                     : nullptr;
      int64_t wide = 0;
      if (widen != nullptr) {
        widen(&wide, a_);
      } else if (result < 0 && stored.View() == kInt64TypeName) {
        wide = a_.ReadInt64At();
      } else {
        a_.EndField();
        return false;
      }
      a_.EndField();
      bool clamped = false;
      T value = ClampToRange<T>(wide, clamped);
      if (clamped) {
        ReportField(name, FormatString("holds %lld as %s, beyond what the field holds; it reads as %lld",
                                       static_cast<long long>(wide), stored.CStr(),
                                       static_cast<long long>(value)).CStr());
      }
      SetPlainFieldValue(object, field, offset, value);
      return true;
    }
    (void)object;
    (void)field;
    (void)name;
    (void)offset;
    return false;
  }

  // --- Single fields ---

  template <class T>
  void Primitive(ScriptObject* object, ScriptField* field, const char* name, uint32_t meta, uint32_t offset) {
    if constexpr (kRemap) return;
    T value{};
    if constexpr (!kReads || kNamed) value = GetPlainFieldValue<T>(object, field, offset);
    if constexpr (kNamed) {
      if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>) {
        if (NamedClampedInteger<T>(object, field, name, offset)) return;
      }
      if (!NamedPresent(name, PrimitiveTypeName<T>())) return;
    }
    a_.Transfer(value, name, meta);
    if constexpr (kReads) SetPlainFieldValue(object, field, offset, value);
    (void)offset;
  }

  void String(ScriptObject* object, ScriptField* field, const char* name) {
    if constexpr (kRemap) return;
    LabeledString text(kLabelString);
    if constexpr (!kReads || kNamed) ConvertScriptString(text, GetFieldValue<ScriptString*>(object, field));
    if constexpr (kNamed) {
      if (!NamedPresent(name, kStringTypeName)) return;
    }
    a_.Transfer(text, name, kMetaScriptField);
    if constexpr (kReads) SetFieldObject(object, field, NewScriptStringFromLabeledString(text));
  }

  template <class R>
  void Record(ScriptObject* object, ScriptField* field, const char* name, uint32_t offset) {
    if constexpr (kRemap) return;
    R record{};
    if constexpr (!kReads || kNamed) {
      if constexpr (std::is_same_v<R, MatrixRecord>) {
        float columns[16] = {};
        if (object != nullptr) Api().ScriptApiFieldGetValue(object, field, columns);
        record.FromColumns(columns);
      } else {
        record = GetPlainFieldValue<R>(object, field, offset);
      }
    }
    if constexpr (kNamed) {
      if (!NamedPresent(name, R::kStoredTypeName)) return;
    }
    a_.Transfer(record, name, kMetaScriptField);
    if constexpr (kReads) {
      if constexpr (std::is_same_v<R, MatrixRecord>) {
        float columns[16];
        record.ToColumns(columns);
        if (object != nullptr) Api().ScriptApiFieldSetValue(object, field, columns);
      } else {
        SetPlainFieldValue(object, field, offset, record);
      }
    }
  }

  static bool ValueSizeIs(ScriptClass* k, size_t size) {
    uint32_t alignment = 0;
    return Api().ScriptApiClassValueSize(k, &alignment) == static_cast<int32_t>(size);
  }

  template <class R>
  void CheckedRecord(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, uint32_t offset) {
    if (!ValueSizeIs(k, sizeof(R))) return;
    Record<R>(object, field, name, offset);
  }

  void ValueTypeField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, uint32_t offset) {
    switch (classes_.ValueKindOf(k)) {
      case ValueKind::kVector2: return CheckedRecord<Vector2Record>(object, field, name, k, offset);
      case ValueKind::kVector3: return CheckedRecord<Vector3Record>(object, field, name, k, offset);
      case ValueKind::kVector4: return CheckedRecord<Vector4Record>(object, field, name, k, offset);
      case ValueKind::kQuaternion: return CheckedRecord<QuaternionRecord>(object, field, name, k, offset);
      case ValueKind::kRect: return CheckedRecord<RectRecord>(object, field, name, k, offset);
      case ValueKind::kRectOffset: return CheckedRecord<RectOffsetRecord>(object, field, name, k, offset);
      case ValueKind::kMatrix: return CheckedRecord<MatrixRecord>(object, field, name, k, offset);
      case ValueKind::kBox: return CheckedRecord<BoxRecord>(object, field, name, k, offset);
      case ValueKind::kColor: return CheckedRecord<ColorRecord>(object, field, name, k, offset);
      case ValueKind::kColor32: return CheckedRecord<Color32Record>(object, field, name, k, offset);
      case ValueKind::kLayerMask: return CheckedRecord<LayerMaskRecord>(object, field, name, k, offset);
      case ValueKind::kNone: break;
    }
    if (k != nullptr && Api().ScriptApiClassIsEnum(k)) {
      const int base = Api().ScriptApiTypeGetKind(Api().ScriptApiEnumBaseType(k));
      if (base == kKindByte) {
        Primitive<uint8_t>(object, field, name, kMetaScriptField, offset);
        a_.Align();
      } else if (base == kKindInt32) {
        Primitive<int32_t>(object, field, name, kMetaScriptField, offset);
      } else {
        ReportField(name, "is an enumeration whose base type is neither a byte nor a 32-bit integer; it is not stored");
      }
    }
    // Structs of the script's own are not stored.
  }

  // The script object of a referenced engine object, checked against the
  // field's class: none (reported) when it is of another class.
  ScriptObject* ResolveReference(InstanceId id, ScriptClass* k, const char* name) {
    if (id == 0) return nullptr;
    const bool loaderThread = (a_.GetFlags() & kArchiveLoaderThread) != 0 || !IsMainThread();
    ObjectBase* target = loaderThread ? ResolveHandleAnyThread(id) : ResolveHandle(id);
    if (target == nullptr) return nullptr;  // missing or destroyed: none
    ScriptObject* wrapper = nullptr;
    if (target->GetClassId() == ScriptBehaviourComponent::kClassId) {
      // A behaviour read in the same load binds its script on first need;
      // its own stored fields still wait for its after-load step.
      auto* behaviour = static_cast<ScriptBehaviourComponent*>(target);
      if (!loaderThread) behaviour->BindForReference();
      wrapper = behaviour->GetBoundScriptObject();
    } else {
      wrapper = GetOrCreateScriptObject(target);
    }
    if (wrapper == nullptr) return nullptr;
    if (Api().ScriptApiObjectIsInstance(wrapper, k) == nullptr) {
      ReportField(name, FormatString("refers to object %d of class %s, which is no %s; it reads as none", id,
                                     Api().ScriptApiClassGetName(GetScriptObjectClass(wrapper)),
                                     Api().ScriptApiClassGetName(k)).CStr());
      return nullptr;
    }
    return wrapper;
  }

  void LayoutReference(ObjectRef& ref, const char* name, ScriptClass* k, uint32_t meta) {
    if constexpr (kLayout) {
      LabeledString typeName(kLabelString);
      typeName.Append(kReferenceTypePrefix);
      typeName += Api().ScriptApiClassGetName(k);
      typeName.Append(kReferenceTypeSuffix);
      a_.BeginField(name, typeName.CStr(), &ref, meta);
      a_.BeginField(kReferenceFileIndexFieldName, kInt32TypeName, nullptr, kMetaPlain);
      a_.CurrentNode()->byteSize = 4;
      a_.EndField();
      a_.BeginField(kReferenceLocalIdFieldName, kInt32TypeName, nullptr, kMetaPlain);
      a_.CurrentNode()->byteSize = 4;
      a_.EndField();
      a_.EndField();
    }
    (void)ref;
    (void)name;
    (void)k;
    (void)meta;
  }

  void Reference(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k) {
    ObjectRef ref;
    if constexpr (!kReads || kNamed) ref.instanceId = GetScriptObjectInstanceId(GetFieldValue<ScriptObject*>(object, field));
    if constexpr (kLayout) {
      LayoutReference(ref, name, k, kMetaScriptField);
      return;
    } else {
      if constexpr (kNamed) {
        if (!NamedPresent(name, kObjectRefTypeName)) return;
      }
      const InstanceId before = ref.instanceId;
      a_.Transfer(ref, name, kMetaScriptField);
      if constexpr (kReads) {
        SetFieldObject(object, field, ResolveReference(ref.instanceId, k, name));
      } else if constexpr (kRemap) {
        if (a_.IsWritingBack() && ref.instanceId != before)
          SetFieldObject(object, field, GetOrCreateScriptObjectForId(ref.instanceId));
      }
    }
  }

  // The object in a nested field (made and constructed when none; without
  // an owner object, only made).
  ScriptObject* NestedObject(ScriptObject* object, ScriptField* field, ScriptClass* k) {
    if (object == nullptr) return NewObject(k, false);
    ScriptObject* nested = GetFieldValue<ScriptObject*>(object, field);
    if (nested == nullptr) {
      nested = NewObject(k, true);
      if (nested != nullptr) SetFieldObject(object, field, nested);
    }
    return nested;
  }

  // A curve, gradient or style field: the record its object wraps (the
  // object made and constructed when the field holds none, in every
  // archive kind) in the record's own stored form.
  void RecordField(ScriptObject* object, ScriptField* field, const char* name, ScriptClass* k, int32_t kind) {
    const ScriptRecordOps* ops = classes_.recordOps[kind];
    if (ops == nullptr || object == nullptr) return;
    const ScriptRecordTransfer<A> transfer = ops->template One<A>();
    if (transfer == nullptr) return;
    ScriptObject* holder = GetFieldValue<ScriptObject*>(object, field);
    if (holder == nullptr) {
      holder = NewObject(k, true);
      if (holder == nullptr) return;
      SetFieldObject(object, field, holder);
    }
    void* record = classes_.RecordOf(holder, kind);
    if (record == nullptr) return;
    if constexpr (kNamed) {
      if (!NamedPresent(name, ops->storedTypeName)) return;
    }
    transfer(a_, record, name, kMetaScriptField);
  }

  bool ClassField(ScriptObject* object, ScriptClass* levelClass, ScriptField* field, const char* name,
                  ScriptClass* k, int32_t depth) {
    if (k == nullptr) return true;
    if (classes_.excludedBase != nullptr && Api().ScriptApiClassIsSubclassOf(k, classes_.excludedBase, 0)) return true;
    if (GetNativeClassIdForScriptClass(k) != -1) {
      Reference(object, field, name, k);
      return true;
    }
    if (const int32_t recordKind = classes_.RecordKindOf(k); recordKind >= 0) {
      RecordField(object, field, name, k, recordKind);
      return true;
    }
    if (k == levelClass) return true;  // a field of the class's own type is never followed
    if (!classes_.IsNestedClass(k)) return true;
    if (depth + 1 > kMaxStoredScriptFieldDepth) return false;
    const char* className = Api().ScriptApiClassGetName(k);
    if constexpr (kNamed) {
      StoredValueConverter converter = nullptr;
      const int32_t result = a_.BeginField(name, className, &converter);
      if (result == NamedFieldReader::kFieldAbsent) return true;
      if (result < 0) {
        const LabeledString stored = a_.CurrentNode() != nullptr ? a_.CurrentNode()->typeName : LabeledString();
        a_.EndField();
        ReportField(name, FormatString("is stored as %s, which does not read as %s; it keeps its value",
                                       stored.CStr(), className).CStr());
        return true;
      }
      ScriptObject* nested = NestedObject(object, field, k);
      if (nested != nullptr) WalkObject(nested, k, depth + 1);
      a_.EndField();
    } else if constexpr (kLayout) {
      ScriptObject* nested = NestedObject(object, field, k);
      a_.BeginField(name, className, nullptr, kMetaScriptField);
      if (nested != nullptr) WalkObject(nested, k, depth + 1);
      a_.EndField();
    } else {
      ScriptObject* nested = NestedObject(object, field, k);
      if (nested != nullptr) WalkObject(nested, k, depth + 1);
    }
    return true;
  }

  // --- Arrays and lists ---

  struct ArrayTarget {
    ScriptObject* owner = nullptr;   // the object holding the array field
    ScriptField* field = nullptr;    // the array field (a list's items)
    ScriptClass* elementClass = nullptr;
    int32_t* sizeWord = nullptr;     // a list's count, or none
    ScriptObject* list = nullptr;    // the list object, or none
  };

  ScriptArray* CurrentArray(const ArrayTarget& t) { return GetFieldValue<ScriptArray*>(t.owner, t.field); }

  uint32_t CurrentCount(const ArrayTarget& t, ScriptArray* array) {
    const int32_t length = GetScriptArrayLength(array);
    if (t.sizeWord == nullptr) return static_cast<uint32_t>(length);
    return static_cast<uint32_t>(std::clamp(*t.sizeWord, 0, length));
  }

  // The array to fill with `count` elements: the current one when it has
  // that length and may be kept, else a new one stored in the field.
  ScriptArray* ArrayForCount(const ArrayTarget& t, ScriptArray* current, uint32_t count, bool keep) {
    ScriptArray* array = current;
    if (array == nullptr || !keep || static_cast<uint32_t>(GetScriptArrayLength(array)) != count) {
      array = Api().ScriptApiArrayNew(Api().ScriptApiDomainGet(), t.elementClass, count);
      if (array == nullptr) return nullptr;
      SetFieldObject(t.owner, t.field, array);
    }
    if (t.sizeWord != nullptr) *t.sizeWord = static_cast<int32_t>(count);
    return array;
  }

  // What an array or list field holds, from its type alone: the element
  // class of a one-dimensional array, or of the core library's generic list
  // with its items array and count; none for anything else (not stored).
  void FindArrayShape(StoredScriptField& stored) {
    if (stored.kind == kKindArray) {
      ScriptClass* arrayClass = Api().ScriptApiClassFromType(stored.type);
      if (arrayClass == nullptr || Api().ScriptApiClassGetRank(arrayClass) != 1) return;
      stored.elementClass = Api().ScriptApiClassGetElementClass(arrayClass);
      return;
    }
    ScriptClass* listClass = Api().ScriptApiClassFromType(stored.type);
    if (listClass == nullptr || Api().ScriptApiClassGetImage(listClass) != classes_.coreImage) return;
    if (std::string_view(Api().ScriptApiClassGetName(listClass)) != kScriptListClassName) return;
    if (std::string_view(Api().ScriptApiClassGetNamespace(listClass)) != kScriptListNamespace) return;
    ScriptField* items = Api().ScriptApiClassGetFieldByName(listClass, kScriptListItemsFieldName);
    ScriptField* size = Api().ScriptApiClassGetFieldByName(listClass, kScriptListSizeFieldName);
    if (items == nullptr || size == nullptr) return;
    ScriptClass* itemsClass = Api().ScriptApiClassFromType(Api().ScriptApiFieldGetType(items));
    if (itemsClass == nullptr) return;
    stored.elementClass = Api().ScriptApiClassGetElementClass(itemsClass);
    stored.listClass = listClass;
    stored.listItems = items;
    stored.listSizeOffset = Api().ScriptApiFieldGetOffset(size);
  }

  bool ResolveArray(ScriptObject* object, const StoredScriptField& stored, ArrayTarget& t) {
    t.owner = object;
    t.field = stored.field;
    t.elementClass = stored.elementClass;
    if (t.elementClass == nullptr) return false;
    if (stored.kind == kKindArray) return true;
    ScriptObject* list = GetFieldValue<ScriptObject*>(object, stored.field);
    if (list == nullptr) list = NewObject(stored.listClass, object != nullptr);
    if (list == nullptr) return false;
    t.list = list;
    t.owner = list;
    t.field = stored.listItems;
    t.sizeWord = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + stored.listSizeOffset);
    return true;
  }

  void ArrayField(ScriptObject* object, const StoredScriptField& stored, int32_t depth) {
    ScriptField* field = stored.field;
    const char* name = stored.name;
    ArrayTarget t;
    if (!ResolveArray(object, stored, t)) return;
    if (!ArrayBody(t, name, depth)) return;
    // A list (made here when there was none) is stored into its field.
    if (t.list != nullptr && object != nullptr && !kLayout) SetFieldObject(object, field, t.list);
  }

  // False when the element type is not stored.
  bool ArrayBody(ArrayTarget& t, const char* name, int32_t depth) {
    ScriptClass* e = t.elementClass;
    const int elementKind = Api().ScriptApiTypeGetKind(Api().ScriptApiClassGetType(e));
    switch (elementKind) {
      case kKindInt32: return ValueArray<int32_t>(t, name);
      case kKindFloat: return ValueArray<float>(t, name);
      case kKindByte: return ValueArray<uint8_t>(t, name);
      case kKindBoolean: return ValueArray<uint8_t>(t, name, true);
      case kKindString: return StringArray(t, name);
      default: break;
    }
    switch (classes_.ValueKindOf(e)) {
      case ValueKind::kVector2: return ValueArray<Vector2Record>(t, name);
      case ValueKind::kVector3: return ValueArray<Vector3Record>(t, name);
      case ValueKind::kVector4: return ValueArray<Vector4Record>(t, name);
      case ValueKind::kQuaternion: return ValueArray<QuaternionRecord>(t, name);
      case ValueKind::kMatrix: return ValueArray<MatrixRecord>(t, name);
      case ValueKind::kColor: return ValueArray<ColorRecord>(t, name);
      case ValueKind::kColor32: return ValueArray<Color32Record>(t, name);
      case ValueKind::kRect: return ValueArray<RectRecord>(t, name);
      case ValueKind::kLayerMask: return ValueArray<LayerMaskRecord>(t, name);
      case ValueKind::kRectOffset: return ValueArray<RectOffsetRecord>(t, name);
      case ValueKind::kBox: return false;  // arrays of boxes are not stored
      case ValueKind::kNone: break;
    }
    if (elementKind == kKindValueType && Api().ScriptApiClassIsEnum(e)) {
      const int base = Api().ScriptApiTypeGetKind(Api().ScriptApiEnumBaseType(e));
      if (base == kKindByte) return ValueArray<uint8_t>(t, name);
      if (base == kKindInt32) return ValueArray<int32_t>(t, name);
      ReportField(name, "is an array of an enumeration whose base type is neither a byte nor a 32-bit integer; it is "
                        "not stored");
      return false;
    }
    if (elementKind != kKindClass) return false;
    if (const int32_t recordKind = classes_.RecordKindOf(e); recordKind >= 0) return RecordArray(t, name, recordKind);
    if (classes_.excludedBase != nullptr && Api().ScriptApiClassIsSubclassOf(e, classes_.excludedBase, 0)) return false;
    if (GetNativeClassIdForScriptClass(e) != -1) return ReferenceArray(t, name);
    if (depth + 1 <= kMaxStoredScriptFieldDepth && classes_.IsNestedClass(e)) return NestedArray(t, name, depth);
    return false;
  }

  template <class R>
  static void CopyElementOut(const char* address, R& value) {
    if constexpr (std::is_same_v<R, MatrixRecord>) {
      float columns[16];
      std::memcpy(columns, address, sizeof(columns));
      value.FromColumns(columns);
    } else {
      std::memcpy(&value, address, sizeof(R));
    }
  }

  template <class R>
  static void CopyElementIn(char* address, const R& value) {
    if constexpr (std::is_same_v<R, MatrixRecord>) {
      float columns[16];
      value.ToColumns(columns);
      std::memcpy(address, columns, sizeof(columns));
    } else {
      std::memcpy(address, &value, sizeof(R));
    }
  }

  // `booleans`: bytes that hold bools (a stored integer of another type
  // reads as non-zero or zero, never clamped nor cut to its low bits).
  template <class R>
  bool ValueArray(ArrayTarget& t, const char* name, bool booleans = false) {
    if constexpr (kRemap) return true;
    const int32_t elementSize = ElementSizeOf(t.elementClass);
    if (elementSize != static_cast<int32_t>(sizeof(R))) return false;
    ScriptArray* current = CurrentArray(t);
    std::vector<R> mirror;
    if constexpr (!kReads || kNamed) {
      const uint32_t count = CurrentCount(t, current);
      mirror.resize(count);
      char* first = count > 0 ? ElementAddress(current, elementSize, 0) : nullptr;
      for (uint32_t i = 0; i < count; ++i) CopyElementOut(ElementAddressAfter(first, elementSize, i), mirror[i]);
    }
    bool read = false;
    if constexpr (kNamed) {
      if (!NamedPresent(name, kVectorTypeName)) return true;
      const char* expected = StoredTypeNameOf<R, NamedFieldReader>();
      if (!NamedElementsRead(name, expected)) return false;
      if constexpr (std::is_same_v<R, uint8_t> || std::is_same_v<R, int32_t>) {
        const LabeledString stored = StoredElementType(name);
        if (!stored.Empty() && stored.View() != expected && WidensToInt64(stored.View())) {
          // Integers of another type: clamped into the elements' range, or
          // for bools non-zero or zero.
          std::vector<int64_t> wide(mirror.begin(), mirror.end());
          a_.Transfer(wide, name, kMetaScriptField);
          mirror.resize(wide.size());
          size_t clampedCount = 0;
          for (size_t i = 0; i < wide.size(); ++i) {
            bool clamped = false;
            mirror[i] = booleans ? static_cast<R>(wide[i] != 0 ? 1 : 0) : ClampToRange<R>(wide[i], clamped);
            if (clamped) ++clampedCount;
          }
          if (clampedCount != 0) {
            ReportField(name, FormatString("holds %zu elements of %s beyond what its elements hold; they are clamped",
                                           clampedCount, stored.CStr()).CStr());
          }
          read = true;
        }
      }
    }
    if (!read) a_.Transfer(mirror, name, kMetaScriptField);
    if constexpr (kReads) {
      ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed);
      if (array == nullptr) return true;
      char* first = mirror.empty() ? nullptr : ElementAddress(array, elementSize, 0);
      for (uint32_t i = 0; i < mirror.size(); ++i) CopyElementIn(ElementAddressAfter(first, elementSize, i), mirror[i]);
    }
    return true;
  }

  // An array or list of styles: a mirror vector of records (none elements
  // stand as default records), transferred as one array; reading (and a
  // remap that writes back) puts every record back into a constructed
  // element of an array of the mirror's length. Arrays of curves and
  // gradients are not stored.
  bool RecordArray(ArrayTarget& t, const char* name, int32_t kind) {
    const ScriptRecordOps* ops = classes_.recordOps[kind];
    if (ops == nullptr || !ops->storedInArrays) return false;
    const ScriptRecordTransfer<A> transfer = ops->template Vector<A>();
    if (transfer == nullptr) return false;
    const int32_t elementSize = ElementSizeOf(t.elementClass);
    if (elementSize != static_cast<int32_t>(sizeof(ScriptObject*))) return false;
    ScriptArray* current = CurrentArray(t);
    const uint32_t currentCount = (!kReads || kNamed) ? CurrentCount(t, current) : 0;
    struct Mirror {
      const ScriptRecordOps* ops;
      void* vector;
      ~Mirror() {
        if (vector != nullptr) ops->freeVector(vector);
      }
    } mirror{ops, ops->newVector(currentCount)};
    if (mirror.vector == nullptr) return true;
    for (uint32_t i = 0; i < currentCount; ++i) {
      ScriptObject* element = nullptr;
      std::memcpy(&element, ElementAddress(current, elementSize, i), sizeof(element));
      if (const void* record = classes_.RecordOf(element, kind)) ops->copyRecord(ops->vectorAt(mirror.vector, i), record);
    }
    bool present = true;
    if constexpr (kNamed) present = NamedPresent(name, kVectorTypeName);
    if (present) transfer(a_, mirror.vector, name, kMetaScriptField);
    bool store = kReads;
    if constexpr (kRemap) store = a_.IsWritingBack();
    if (!store) return true;
    const uint32_t count = ops->vectorSize(mirror.vector);
    ScriptArray* array = ArrayForCount(t, current, count, kNamed || kRemap);
    for (uint32_t i = 0; array != nullptr && i < count; ++i) {
      ScriptObject* element = NestedElement(array, elementSize, i, t.elementClass);
      if (void* record = classes_.RecordOf(element, kind)) ops->copyRecord(record, ops->vectorAt(mirror.vector, i));
    }
    return true;
  }

  bool StringArray(ArrayTarget& t, const char* name) {
    if constexpr (kRemap) return true;
    const int32_t elementSize = ElementSizeOf(t.elementClass);
    ScriptArray* current = CurrentArray(t);
    std::vector<LabeledString> mirror;
    if constexpr (!kReads || kNamed) {
      const uint32_t count = CurrentCount(t, current);
      mirror.resize(count, LabeledString(kLabelString));
      for (uint32_t i = 0; i < count; ++i) {
        ScriptString* text = nullptr;
        std::memcpy(&text, ElementAddress(current, elementSize, i), sizeof(text));
        ConvertScriptString(mirror[i], text);
      }
    }
    if constexpr (kNamed) {
      if (!NamedPresent(name, kVectorTypeName)) return true;
      if (!NamedElementsRead(name, kStringTypeName)) return false;
    }
    a_.Transfer(mirror, name, kMetaScriptField);
    if constexpr (kReads) {
      ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed);
      if (array == nullptr) return true;
      for (uint32_t i = 0; i < mirror.size(); ++i) {
        ScriptString* text = NewScriptStringFromLabeledString(mirror[i]);
        Api().ScriptApiGcStoreArrayElement(array, ElementAddress(array, elementSize, i),
                                           reinterpret_cast<ScriptObject*>(text));
      }
    }
    return true;
  }

  bool ReferenceArray(ArrayTarget& t, const char* name) {
    const int32_t elementSize = ElementSizeOf(t.elementClass);
    ScriptArray* current = CurrentArray(t);
    std::vector<ObjectRef> mirror;
    if constexpr (!kReads || kNamed) {
      const uint32_t count = CurrentCount(t, current);
      mirror.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        ScriptObject* element = nullptr;
        std::memcpy(&element, ElementAddress(current, elementSize, i), sizeof(element));
        mirror[i].instanceId = GetScriptObjectInstanceId(element);
      }
    }
    if constexpr (kNamed) {
      if (!NamedPresent(name, kVectorTypeName)) return true;
      if (!NamedElementsRead(name, kObjectRefTypeName)) return false;
    }
    const std::vector<ObjectRef> before = kRemap ? mirror : std::vector<ObjectRef>();
    a_.Transfer(mirror, name, kMetaScriptField);
    bool store = kReads;
    if constexpr (kRemap) {
      store = a_.IsWritingBack();
      if (store) {
        bool changed = false;
        for (size_t i = 0; i < mirror.size(); ++i) changed = changed || mirror[i].instanceId != before[i].instanceId;
        store = changed;
      }
    }
    if (store) {
      ScriptArray* array = ArrayForCount(t, current, static_cast<uint32_t>(mirror.size()), kNamed || kRemap);
      if (array == nullptr) return true;
      for (uint32_t i = 0; i < mirror.size(); ++i) {
        ScriptObject* element = kReads ? ResolveReference(mirror[i].instanceId, t.elementClass, name)
                                       : GetOrCreateScriptObjectForId(mirror[i].instanceId);
        Api().ScriptApiGcStoreArrayElement(array, ElementAddress(array, elementSize, i), element);
      }
    }
    return true;
  }

  ScriptObject* NestedElement(ScriptArray* array, int32_t elementSize, uint32_t index, ScriptClass* k) {
    char* address = ElementAddress(array, elementSize, index);
    ScriptObject* element = nullptr;
    std::memcpy(&element, address, sizeof(element));
    if (element == nullptr) {
      element = NewObject(k, true);
      if (element != nullptr) Api().ScriptApiGcStoreArrayElement(array, address, element);
    }
    return element;
  }

  bool NestedArray(ArrayTarget& t, const char* name, int32_t depth) {
    ScriptClass* k = t.elementClass;
    const int32_t elementSize = ElementSizeOf(k);
    ScriptArray* current = CurrentArray(t);
    if constexpr (kLayout) {
      a_.BeginField(name, kVectorTypeName, nullptr, kMetaScriptField);
      a_.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      a_.BeginField(kArrayElementFieldName, Api().ScriptApiClassGetName(k), nullptr, 0);
      if (ScriptObject* prototype = NewObject(k, false)) WalkObject(prototype, k, depth + 1);
      a_.EndField();
      a_.EndArray();
      a_.EndField();
    } else if constexpr (kNamed) {
      const int32_t result = a_.BeginField(name, kVectorTypeName, nullptr);
      if (result == NamedFieldReader::kFieldAbsent) return true;
      if (result < 0) {
        a_.EndField();
        ReportField(name, "is stored as something other than an array; it keeps its value");
        return true;
      }
      uint32_t count = 0;
      if (a_.BeginArray(kArrayFieldName, kArrayTypeName, count)) {
        ScriptArray* array = ArrayForCount(t, current, count, true);
        const char* className = Api().ScriptApiClassGetName(k);
        for (uint32_t i = 0; array != nullptr && i < count && !a_.IsBudgetExhausted(); ++i) {
          ScriptObject* element = NestedElement(array, elementSize, i, k);
          const int32_t elementResult = a_.BeginField(kArrayElementFieldName, className, nullptr);
          if (elementResult > 0 && element != nullptr) WalkObject(element, k, depth + 1);
          if (elementResult != NamedFieldReader::kFieldAbsent) a_.EndField();
        }
        a_.EndArray();
      }
      a_.EndField();
    } else if constexpr (kReads) {
      uint32_t count = 0;
      a_.Transfer(count, name, kMetaScriptField);
      ArchiveReadStream& stream = a_.Stream();
      if (count > stream.RemainingBytes() && count > kMaxCountBeyondBytes) {
        stream.ReportDamage("an array of script objects longer than its stored bytes:", count, stream.RemainingBytes());
        count = 0;
      }
      ScriptArray* array = ArrayForCount(t, current, count, false);
      for (uint32_t i = 0; array != nullptr && i < count && !stream.IsOutOfRange(); ++i) {
        if (ScriptObject* element = NestedElement(array, elementSize, i, k)) WalkObject(element, k, depth + 1);
      }
    } else {
      // Writer and remapper: every counted element (none made anew).
      uint32_t count = CurrentCount(t, current);
      if constexpr (A::kIsWriting) a_.Transfer(count, name, kMetaScriptField);
      for (uint32_t i = 0; i < count; ++i) {
        if (ScriptObject* element = NestedElement(current, elementSize, i, k)) WalkObject(element, k, depth + 1);
      }
    }
    return true;
  }

  A& a_;
  const ScriptFieldOwner& owner_;
  WalkClasses classes_;

 public:
  // The file named in reports of a deferred read.
  LabeledString pathOverride_;
};

template <class A>
void Run(A& archive, ScriptObject* object, ScriptClass* scriptClass, const ScriptFieldOwner& owner,
         const LabeledString* path = nullptr) {
  if (object == nullptr || scriptClass == nullptr || Api().ScriptApiClassNextField == nullptr) return;
  ScriptFieldWalker<A> walker(archive, owner);
  if (path != nullptr) walker.pathOverride_ = *path;
  walker.Walk(object, scriptClass);
}

}  // namespace orrery::fieldwalk
