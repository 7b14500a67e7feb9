// What the walk over a script class's stored fields compares with and
// reads through: the runtime's type kinds and field attribute bits, the
// engine classes a walk looks up once (WalkClasses), and the small field,
// object and array accessors of the runtime.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "script/EngineScriptContract.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRecordValues.h"
#include "script/ScriptRuntimeApi.h"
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

}  // namespace orrery::fieldwalk
