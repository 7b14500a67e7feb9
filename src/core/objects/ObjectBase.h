// The root of the object model (class 0) and the concrete base of
// everything that lives in content (class 18).
//
// Every registered object is created through its class factory
// (ProduceObject), reached by instance id, and destroyed only through
// DestroyObjectAndFree and its locked and unlocked forms (InstanceIdTable.h),
// which run the destructor chain and free the block with the object's own
// allocation label.
//
// The read-from-file state bit (IsPersistent): the object store sets it with
// SetPersistent(true) for objects it reads from a stored file. While it is
// set an entity never counts as active in the hierarchy. The object store
// clears it when it integrates loaded scene objects and makes them objects
// of the running level: ObjectStoreManager::ForgetObject (reached through the
// object model's forgetInstanceId hook) drops the id's file mapping and calls
// SetPersistent(false); after that the loaded entities can activate. Objects
// that stay tied to their file (assets) keep the bit.
//
// The prefab state bit (IsPrefab): the object store sets it on an entity
// that a scene file stores but that an object read before the file's batch
// names (an entity of the peer manager's asset map placed among a level's
// or the global-managers file's objects): it is there to be instantiated, so
// it never activates (EntityObject answers the activation veto with it).
// Clones start without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/CoreTypes.h"
#include "core/memory/AllocationLabel.h"
#include "core/objects/ObjectCreationMode.h"
#include "core/objects/ScriptBindingHooks.h"

namespace orrery {

// The six archive kinds (core/archive/).
class NamedFieldReader;
class SwappedBinaryObjectReader;
class FieldLayoutBuilder;
class ReferenceRemapper;
class BinaryObjectReader;
class BinaryObjectWriter;

// Modes of AfterLoad used by the object model.
inline constexpr int32_t kAfterLoadDefault = 0;
inline constexpr int32_t kAfterLoadReadOnDemand = 1;
inline constexpr int32_t kAfterLoadIntegrated = 3;  // after a background read
inline constexpr int32_t kAfterLoadCreatedAtRuntime = 4;
inline constexpr int32_t kAfterLoadActivated = 8;

// The class identity of a registered class: its id, the parent class, the
// class name and the type name at the root of its field layout. Used inside
// the class body.
#define ORRERY_DECLARE_OBJECT_CLASS(ClassName, ParentClassName, classIdValue) \
 public:                                                                      \
  using Super = ParentClassName;                                              \
  static constexpr int32_t kClassId = classIdValue;                           \
  static const char* GetClassNameStatic() { return #ClassName; }              \
  static const char* GetTypeNameStatic() { return #ClassName; }               \
  static void RegisterClass();                                                \
  int32_t GetClassId() const override { return kClassId; }

class ObjectBase {
 public:
  static constexpr int32_t kClassId = 0;
  static const char* GetClassNameStatic() { return "ObjectBase"; }
  static const char* GetTypeNameStatic() { return "ObjectBase"; }
  // Class 0: the root, abstract, without factory.
  static void RegisterClass();

  // Object-flag word: bits 0-3 are the object flags, bits 4-11 the marks of
  // other subsystems (0x10 and 0x20: the scan that unloads unreferenced
  // objects); the constructor clears bits 0-11.
  static constexpr uint32_t kObjectFlagBits = 0xF;
  static constexpr uint32_t kObjectMarkBits = 0xFF0;
  static constexpr uint32_t kStatePersistentBit = 0x1;
  static constexpr uint32_t kStatePrefabBit = 0x2;

  ObjectBase(AllocationLabel label, ObjectCreationMode mode);
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

  // Slot 0, the destructor chain. It ends here: the id leaves the
  // instance-id map (under the instance-id lock), the destroyed-object hook
  // hears of it, a bound script object is released and the id becomes 0.
  virtual ~ObjectBase();
  // Slot 1: after the object was read, created (mode 4) or attached to an
  // active entity (mode 8).
  virtual void AfterLoad(int32_t mode) { (void)mode; }
  // Slot 2: the part of the after-load work that may run on the loader
  // thread (nothing by default).
  virtual void AfterLoadOnLoaderThread() {}
  // Slot 3: checks the object's own invariants; true when sound.
  virtual bool CheckConsistency() const { return true; }
  // Slot 4 and 5.
  virtual void Reset() {}
  virtual void AfterReset() {}
  // Slot 6 and 7. SetName answers whether the name was taken.
  virtual const char* GetName() const { return ""; }
  virtual bool SetName(std::string_view name) {
    (void)name;
    return false;
  }
  // Slot 8: true for objects that reference nothing (the reference scans
  // stop at them).
  virtual bool IsReferenceLeaf() const { return false; }
  // Slot 9.
  virtual int32_t GetClassId() const { return kClassId; }
  // Slot 10: stores the low 4 bits of flags as the object flags.
  virtual void SetObjectFlags(uint32_t flags) { StoreObjectFlags(flags); }
  // Slot 11: validates and repairs what the object references after a load
  // (entities repair their component list).
  virtual void ValidateComponents() {}
  // Slot 12.
  virtual bool HasVariableLayout() const { return false; }
  // Slot 13: bytes the object holds outside its own block.
  virtual size_t GetExtraMemoryBytes() const { return 0; }
  // Slots 14-19: the transfer operations, one per archive kind. ObjectBase
  // stores no fields.
  virtual void TransferNamedRead(NamedFieldReader& archive);
  virtual void TransferReadSwapped(SwappedBinaryObjectReader& archive);
  virtual void TransferFieldLayout(FieldLayoutBuilder& archive);
  virtual void TransferRemap(ReferenceRemapper& archive);
  virtual void TransferRead(BinaryObjectReader& archive);
  virtual void TransferWrite(BinaryObjectWriter& archive);
  // Slot 20: entities that answer true never count as active.
  virtual bool IsActivationBlocked() const { return false; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    (void)transfer;
  }

  InstanceId GetInstanceId() const { return instanceId_; }
  // Used by id assignment and registration (InstanceIdTable.h).
  void SetInstanceId(InstanceId id) { instanceId_ = id; }
  AllocationLabel GetLabel() const { return label_; }

  // The read-from-file bit (see the note at the top of this file).
  bool IsPersistent() const { return (stateBits_ & kStatePersistentBit) != 0; }
  void SetPersistent(bool persistent) {
    stateBits_ = persistent ? (stateBits_ | kStatePersistentBit) : (stateBits_ & ~kStatePersistentBit);
  }
  // The prefab bit (see the note at the top of this file).
  bool IsPrefab() const { return (stateBits_ & kStatePrefabBit) != 0; }
  void SetPrefab(bool prefab) {
    stateBits_ = prefab ? (stateBits_ | kStatePrefabBit) : (stateBits_ & ~kStatePrefabBit);
  }

  uint32_t GetObjectFlags() const { return objectFlags_ & kObjectFlagBits; }
  bool HasAllObjectFlags(uint32_t mask) const { return (objectFlags_ & mask & kObjectFlagBits) == (mask & kObjectFlagBits); }
  bool HasAnyObjectFlags(uint32_t mask) const { return (objectFlags_ & mask & kObjectFlagBits) != 0; }
  void StoreObjectFlags(uint32_t flags) {
    objectFlags_ = (objectFlags_ & ~kObjectFlagBits) | (flags & kObjectFlagBits);
  }
  uint8_t GetObjectMarks() const { return static_cast<uint8_t>((objectFlags_ & kObjectMarkBits) >> 4); }
  void SetObjectMarks(uint8_t marks) {
    objectFlags_ = (objectFlags_ & ~kObjectMarkBits) | (static_cast<uint32_t>(marks) << 4);
  }

  // Script binding. Binding a script object holds a pinned strong handle to
  // it; null releases the binding and clears the script object's cached
  // native pointer. Binding and unbinding run under the instance-id table
  // lock; the bound script object is read from any thread without it, so
  // it is published last, after the handle and whatever the binder wrote
  // into the script object.
  void SetScriptObject(void* scriptObject);
  // Trades the strong handle for a weak one (the script object may then be
  // collected); nothing without a handle.
  void MakeScriptReferenceWeak();
  // Binds the weak handle's target strongly again; false (and no handle
  // left) when there was no handle or the target was collected.
  bool MakeScriptReferenceStrong();
  void* GetScriptObject() const { return scriptObject_.load(std::memory_order_acquire); }
  ScriptHandle GetScriptHandle() const { return scriptHandle_; }

 private:
  void ReleaseScriptBinding();

  InstanceId instanceId_ = 0;
  uint32_t stateBits_ = 0;
  AllocationLabel label_;
  uint32_t objectFlags_ = 0;
  ScriptHandle scriptHandle_ = 0;
  std::atomic<void*> scriptObject_{nullptr};
};

// Class 18: the concrete base of entities, components and assets.
class ContentObjectBase : public ObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(ContentObjectBase, ObjectBase, 18)
 public:
  ContentObjectBase(AllocationLabel label, ObjectCreationMode mode) : ObjectBase(label, mode) {}
};

// Optional process-wide hooks. The renamed hook is called with an entity
// after its name changes and after it is loaded; the query hook is asked
// about an object by the object store before it destroys an entity tree.
// Both answer an int32 (0 when no hook is set).
using ObjectHook = int32_t (*)(ObjectBase* object);
void SetEntityRenamedHook(ObjectHook hook);
void SetObjectQueryHook(ObjectHook hook);
int32_t CallEntityRenamedHook(ObjectBase* object);
int32_t CallObjectQueryHook(ObjectBase* object);

}  // namespace orrery
