// Stored classes for the object-store tests, registered once per process
// after the object model has started the way the content tool starts it
// (a global test environment, so that it comes before every test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery::store_test {

inline constexpr int32_t kThingClassId = 230;
inline constexpr int32_t kVariableClassId = 231;
inline constexpr int32_t kRenamedClassId = 232;
inline constexpr int32_t kEmptyClassId = 233;
inline constexpr int32_t kResolvingClassId = 234;

struct Point {
  static constexpr const char* kStoredTypeName = "Vector3";
  float x = 0;
  float y = 0;
  float z = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
  }
  friend bool operator==(const Point&, const Point&) = default;
};

// Every kind of field the archive kinds know.
class StoreTestThing : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(StoreTestThing, ContentObjectBase, kThingClassId)
  ORRERY_DECLARE_TRANSFER(StoreTestThing)
 public:
  StoreTestThing(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  void Reset() override;
  void AfterLoad(int32_t mode) override { lastAfterLoadMode = mode; }

  int32_t lastAfterLoadMode = -1;  // not stored
  int32_t count = 0;
  float speed = 0;
  bool flag = false;
  uint8_t small = 0;
  int16_t shortNumber = 0;
  int64_t big = 0;
  double precise = 0;
  LabeledString label;
  std::vector<int32_t> values;
  std::vector<uint8_t> bytes;
  std::vector<LabeledString> names;
  Point position;
  std::vector<Point> path;
  ObjectRef target;
  ObjectRef other;
  CachedObjectRef cached;
};

// A class whose fields depend on the instance (like a script behaviour).
class StoreTestVariable : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(StoreTestVariable, ContentObjectBase, kVariableClassId)
  ORRERY_DECLARE_TRANSFER(StoreTestVariable)
 public:
  StoreTestVariable(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  bool HasVariableLayout() const override { return true; }

  // How many "extraN" fields the instance has (not stored itself).
  int32_t extraCount = 0;
  int32_t base = 0;
  int32_t extras[4] = {};
};

// The current form of a class whose older form stored `b` (now
// `renamedB`), `retyped` as Int16 (now Int64) and a string `removed`, and
// had no `added`.
class StoreTestRenamed : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(StoreTestRenamed, ContentObjectBase, kRenamedClassId)
  ORRERY_DECLARE_TRANSFER(StoreTestRenamed)
 public:
  StoreTestRenamed(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  void Reset() override;

  int32_t a = 0;
  float renamedB = 0;
  int64_t retyped = 0;
  int32_t added = 0;
};

// No stored fields at all.
class StoreTestEmpty : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(StoreTestEmpty, ContentObjectBase, kEmptyClassId)
  ORRERY_DECLARE_TRANSFER(StoreTestEmpty)
 public:
  StoreTestEmpty(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
};

// Resolves its reference while it is being read, as a component whose
// read repairs a setting and names its entity in the report does; counts
// how many of it are alive and how often each stored object was read.
class StoreTestResolving : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(StoreTestResolving, ContentObjectBase, kResolvingClassId)
  ORRERY_DECLARE_TRANSFER(StoreTestResolving)
 public:
  StoreTestResolving(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) { ++alive; }
  ~StoreTestResolving() override { --alive; }

  static inline int32_t alive = 0;
  static inline int32_t reads = 0;
  int32_t mark = 0;
  ObjectRef target;
  ObjectBase* resolvedWhileRead = nullptr;  // not stored
};

template <class TransferFunction>
void StoreTestResolving::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(mark, "mark");
  transfer.Transfer(target, "target");
  if constexpr (TransferFunction::kIsReading) {
    ++reads;
    resolvedWhileRead = ResolveHandle(target.instanceId);
  }
}

template <class TransferFunction>
void StoreTestThing::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(count, "count");
  transfer.Transfer(speed, "speed");
  transfer.Transfer(flag, "flag");
  transfer.Transfer(small, "small");
  transfer.Align();
  transfer.Transfer(shortNumber, "shortNumber");
  transfer.Align();
  transfer.Transfer(big, "big");
  transfer.Transfer(precise, "precise");
  transfer.Transfer(label, "label");
  transfer.Transfer(values, "values");
  transfer.Transfer(bytes, "bytes");
  transfer.Transfer(names, "names");
  transfer.Transfer(position, "position");
  transfer.Transfer(path, "path");
  transfer.Transfer(target, "target", kMetaDependency);
  transfer.Transfer(other, "other");
  transfer.Transfer(cached, "cached");
}

template <class TransferFunction>
void StoreTestVariable::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(base, "base");
  static const char* const kNames[] = {"extra0", "extra1", "extra2", "extra3"};
  for (int32_t i = 0; i < extraCount && i < 4; ++i) transfer.Transfer(extras[i], kNames[i]);
}

template <class TransferFunction>
void StoreTestRenamed::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(a, "a");
  transfer.Transfer(renamedB, "renamedB");
  transfer.Transfer(retyped, "retyped");
  transfer.Transfer(added, "added");
}

template <class TransferFunction>
void StoreTestEmpty::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

// Makes sure the object model and these classes are registered (the global
// environment does it; tests that run alone may call it too).
void EnsureStoreTestClasses();

// Reads a file's objects as a whole: the bytes as memory blocks of the
// size the object store uses.
std::vector<const uint8_t*> MemoryBlocksOf(const std::vector<uint8_t>& bytes);

}  // namespace orrery::store_test
