// References between registered objects.
//
// ObjectRef: a persistent reference, one instance id in memory, resolved
// through the instance-id map at every use. In stored files it is the pair
// (file index, local id), translated by the archive kinds.
//
// CachedObjectRef: one pointer-sized word holding either an object pointer
// (bit 0 clear; 0 = null) or an instance id with bit 0 set (not resolved
// yet). Instance ids are even, so bit 0 is free to mark the id. The first
// resolution writes the pointer back, so later uses cost nothing. The word
// is a uintptr_t so that it holds a full 64-bit pointer.
//
// Stored references come from content files and may name an object of any
// class. ResolveAs<T> is the one way to use a reference as a given class: an
// object of another class counts as missing (null), is reported once (with
// the file, the holding object and the field, when the caller names them)
// and the reference is dropped. ObjectCast<T> is the same check for an
// object already in hand.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery {

class ObjectBase;

InstanceId GetObjectInstanceId(const ObjectBase* object);

// True when the object's class is the class or derives from it (any object
// for class 0); false for null.
bool IsObjectOfClass(const ObjectBase* object, int32_t classId);

template <class T>
T* ObjectCast(ObjectBase* object) {
  return IsObjectOfClass(object, T::kClassId) ? static_cast<T*>(object) : nullptr;
}
template <class T>
const T* ObjectCast(const ObjectBase* object) {
  return IsObjectOfClass(object, T::kClassId) ? static_cast<const T*>(object) : nullptr;
}

// Where a stored reference sits: the object holding it and the field's
// name. Either may be null when unknown.
struct ReferenceSite {
  const ObjectBase* holder = nullptr;
  const char* field = nullptr;
  // What a reader knows the holder by (its entity's name); null: none.
  const char* holderName = nullptr;
};

// One error: the field of the holder (and the holder's file) names an object
// that is not there (the file and local id it was looked for as), which is
// treated as missing.
void ReportMissingReference(const ReferenceSite& site, InstanceId missing);

// One error: the field of the holder (and the holder's file) names an object
// of the wrong class, which is treated as missing.
void ReportWrongClassReference(const ReferenceSite& site, const ObjectBase* target, int32_t expectedClassId);

// The object as T; an object of another class is reported and gives null.
template <class T>
T* AsClassOrReport(ObjectBase* object, const ReferenceSite& site) {
  if (object == nullptr || IsObjectOfClass(object, T::kClassId)) return static_cast<T*>(object);
  ReportWrongClassReference(site, object, T::kClassId);
  return nullptr;
}

struct ObjectRef {
  InstanceId instanceId = 0;

  ObjectRef() = default;
  explicit ObjectRef(InstanceId id) : instanceId(id) {}

  ObjectBase* Resolve() const { return ResolveHandle(&instanceId); }
  // The object when it is of class T; an object of another class is
  // reported, the reference cleared and null returned.
  template <class T>
  T* ResolveAs(const ReferenceSite& site = {}) {
    ObjectBase* object = Resolve();
    T* typed = AsClassOrReport<T>(object, site);
    if (typed == nullptr && object != nullptr) instanceId = 0;
    return typed;
  }
  bool IsNull() const { return instanceId == 0; }
  friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.instanceId == b.instanceId; }
};

class CachedObjectRef {
 public:
  CachedObjectRef() = default;
  explicit CachedObjectRef(ObjectBase* object) : word_(reinterpret_cast<uintptr_t>(object)) {}

  // An unresolved reference to `id` (id 0 gives a reference that resolves
  // to null).
  static CachedObjectRef FromInstanceId(InstanceId id) {
    CachedObjectRef reference;
    reference.SetInstanceId(id);
    return reference;
  }

  void SetObject(ObjectBase* object) { word_ = reinterpret_cast<uintptr_t>(object); }
  void SetInstanceId(InstanceId id) { word_ = static_cast<uintptr_t>(static_cast<intptr_t>(id)) | 1u; }
  void Clear() { word_ = 0; }

  bool IsResolved() const { return (word_ & 1u) == 0; }
  // True for a null pointer; a tagged id (even id 0) is not null until it is
  // resolved.
  bool IsNullWord() const { return word_ == 0; }
  uintptr_t GetWord() const { return word_; }

  // The referenced id: the object's id for a pointer, the tagged id, or 0.
  InstanceId GetInstanceId() const {
    if ((word_ & 1u) != 0) return static_cast<InstanceId>(static_cast<intptr_t>(word_ & ~uintptr_t{1}));
    return GetObjectInstanceId(reinterpret_cast<const ObjectBase*>(word_));
  }

  // The object, resolving a tagged id through the instance-id map (loading
  // it from its file when needed) and keeping the pointer. A tagged id that
  // resolves to nothing stays as it is, so a later load can still find it.
  ObjectBase* Resolve() {
    if ((word_ & 1u) == 0) return reinterpret_cast<ObjectBase*>(word_);
    const InstanceId id = static_cast<InstanceId>(static_cast<intptr_t>(word_ & ~uintptr_t{1}));
    ObjectBase* object = ResolveHandle(&id);
    if (object != nullptr) word_ = reinterpret_cast<uintptr_t>(object);
    return object;
  }
  // The object when it is of class T; an object of another class is
  // reported, the reference cleared (it reads as null from then on) and null
  // returned.
  template <class T>
  T* ResolveAs(const ReferenceSite& site = {}) {
    ObjectBase* object = Resolve();
    T* typed = AsClassOrReport<T>(object, site);
    if (typed == nullptr && object != nullptr) word_ = 0;
    return typed;
  }
  // The pointer when resolved, else null; never resolves.
  ObjectBase* Peek() const { return (word_ & 1u) == 0 ? reinterpret_cast<ObjectBase*>(word_) : nullptr; }

 private:
  uintptr_t word_ = 0;
};
static_assert(sizeof(CachedObjectRef) == sizeof(void*), "a cached reference is one pointer-sized word");

// Used by the archive kinds (core/archive/ReferenceAccess.h).
InstanceId CachedObjectRefId(const CachedObjectRef& reference);
void StoreCachedObjectRefId(CachedObjectRef& reference, InstanceId id);

}  // namespace orrery
