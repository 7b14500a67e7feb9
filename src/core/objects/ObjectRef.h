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
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery {

class ObjectBase;

InstanceId GetObjectInstanceId(const ObjectBase* object);

struct ObjectRef {
  InstanceId instanceId = 0;

  ObjectRef() = default;
  explicit ObjectRef(InstanceId id) : instanceId(id) {}

  ObjectBase* Resolve() const { return ResolveHandle(&instanceId); }
  template <class T>
  T* ResolveAs() const {
    return static_cast<T*>(Resolve());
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
  template <class T>
  T* ResolveAs() {
    return static_cast<T*>(Resolve());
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
