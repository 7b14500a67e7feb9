// Engine script classes whose objects wrap a native record instead of
// holding their data in script fields: keyframe curves, colour gradients
// and GUI styles. The script object keeps the record's address in its first
// field (`record`), set by the class's constructor and freed by its
// finaliser. The records belong to subsystems above the script bridge, so
// the field transfer reaches them through one table of operations per
// class, installed at start-up by the binding layer (which makes the
// records for the constructors); without a table such fields are not
// stored.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/archive/ArchiveKinds.h"

namespace orrery {

enum class ScriptRecordKind : int32_t { kCurve = 0, kGradient = 1, kGuiStyle = 2 };
inline constexpr int32_t kScriptRecordKindCount = 3;

// The name of the first field of a record-wrapping script class.
inline constexpr const char* kScriptRecordField = "record";

template <class A>
using ScriptRecordTransfer = void (*)(A& archive, void* value, const char* name, uint32_t meta);

struct ScriptRecordOps {
  const char* storedTypeName = nullptr;
  // Whether arrays and lists of the class are stored (styles are; curves
  // and gradients are not).
  bool storedInArrays = false;
  // Copies one record into another (every member, the name text too).
  void (*copyRecord)(void* target, const void* source) = nullptr;
  // Mirror vectors of records for arrays: made with `count` default
  // records, freed, sized and indexed.
  void* (*newVector)(uint32_t count) = nullptr;
  void (*freeVector)(void* vector) = nullptr;
  uint32_t (*vectorSize)(const void* vector) = nullptr;
  void* (*vectorAt)(void* vector, uint32_t index) = nullptr;

  // One record, as a field of that name.
  ScriptRecordTransfer<BinaryObjectWriter> write = nullptr;
  ScriptRecordTransfer<BinaryObjectReader> read = nullptr;
  ScriptRecordTransfer<SwappedBinaryObjectReader> readSwapped = nullptr;
  ScriptRecordTransfer<NamedFieldReader> readNamed = nullptr;
  ScriptRecordTransfer<FieldLayoutBuilder> layout = nullptr;
  ScriptRecordTransfer<ReferenceRemapper> remap = nullptr;
  // A mirror vector, as an array field of that name.
  ScriptRecordTransfer<BinaryObjectWriter> writeVector = nullptr;
  ScriptRecordTransfer<BinaryObjectReader> readVector = nullptr;
  ScriptRecordTransfer<SwappedBinaryObjectReader> readSwappedVector = nullptr;
  ScriptRecordTransfer<NamedFieldReader> readNamedVector = nullptr;
  ScriptRecordTransfer<FieldLayoutBuilder> layoutVector = nullptr;
  ScriptRecordTransfer<ReferenceRemapper> remapVector = nullptr;

  template <class A>
  ScriptRecordTransfer<A> One() const {
    if constexpr (std::is_same_v<A, BinaryObjectWriter>) return write;
    else if constexpr (std::is_same_v<A, BinaryObjectReader>) return read;
    else if constexpr (std::is_same_v<A, SwappedBinaryObjectReader>) return readSwapped;
    else if constexpr (std::is_same_v<A, NamedFieldReader>) return readNamed;
    else if constexpr (std::is_same_v<A, FieldLayoutBuilder>) return layout;
    else return remap;
  }
  template <class A>
  ScriptRecordTransfer<A> Vector() const {
    if constexpr (std::is_same_v<A, BinaryObjectWriter>) return writeVector;
    else if constexpr (std::is_same_v<A, BinaryObjectReader>) return readVector;
    else if constexpr (std::is_same_v<A, SwappedBinaryObjectReader>) return readSwappedVector;
    else if constexpr (std::is_same_v<A, NamedFieldReader>) return readNamedVector;
    else if constexpr (std::is_same_v<A, FieldLayoutBuilder>) return layoutVector;
    else return remapVector;
  }
};

// Installs (or with null removes) the operations of one class.
void SetScriptRecordOps(ScriptRecordKind kind, const ScriptRecordOps* ops);
const ScriptRecordOps* GetScriptRecordOps(ScriptRecordKind kind);

// The operations of a record type R that transfers itself
// (`template <class A> void Transfer(A&)`) and is copyable.
template <class R, bool kArrays>
struct ScriptRecordOpsOf {
  template <class A>
  static void One(A& archive, void* value, const char* name, uint32_t meta) {
    archive.Transfer(*static_cast<R*>(value), name, meta);
  }
  template <class A>
  static void Many(A& archive, void* value, const char* name, uint32_t meta) {
    archive.Transfer(*static_cast<std::vector<R>*>(value), name, meta);
  }
  static ScriptRecordOps Make(const char* storedTypeName) {
    ScriptRecordOps ops;
    ops.storedTypeName = storedTypeName;
    ops.storedInArrays = kArrays;
    ops.copyRecord = [](void* target, const void* source) { *static_cast<R*>(target) = *static_cast<const R*>(source); };
    ops.newVector = [](uint32_t count) -> void* { return new std::vector<R>(count); };
    ops.freeVector = [](void* vector) { delete static_cast<std::vector<R>*>(vector); };
    ops.vectorSize = [](const void* vector) {
      return static_cast<uint32_t>(static_cast<const std::vector<R>*>(vector)->size());
    };
    ops.vectorAt = [](void* vector, uint32_t index) -> void* {
      return &(*static_cast<std::vector<R>*>(vector))[index];
    };
    ops.write = &One<BinaryObjectWriter>;
    ops.read = &One<BinaryObjectReader>;
    ops.readSwapped = &One<SwappedBinaryObjectReader>;
    ops.readNamed = &One<NamedFieldReader>;
    ops.layout = &One<FieldLayoutBuilder>;
    ops.remap = &One<ReferenceRemapper>;
    if constexpr (kArrays) {
      ops.writeVector = &Many<BinaryObjectWriter>;
      ops.readVector = &Many<BinaryObjectReader>;
      ops.readSwappedVector = &Many<SwappedBinaryObjectReader>;
      ops.readNamedVector = &Many<NamedFieldReader>;
      ops.layoutVector = &Many<FieldLayoutBuilder>;
      ops.remapVector = &Many<ReferenceRemapper>;
    }
    return ops;
  }
};

}  // namespace orrery
