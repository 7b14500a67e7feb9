// The class registry: one record per registered class (id, parent, name,
// instance size, factory, abstract flag), lookups by id and by name, and a
// class-count by class-count bit matrix, built once after all registrations,
// that answers derivation tests with one bit test.
//
// Registration is driven by the ClassInitTable (ClassInitTable.h). After the
// tables are built the registry does not change and is read from any thread
// without locks.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/memory/AllocationLabel.h"
#include "core/objects/DynamicBitset.h"
#include "core/objects/ObjectCreationMode.h"
#include "core/text/LabeledString.h"

namespace orrery {

class ObjectBase;

// Allocates an instance with the given label and runs its constructor; null
// when the allocation fails.
using ObjectFactory = ObjectBase* (*)(AllocationLabel label, ObjectCreationMode mode);

// Class ids of the object model's own classes.
inline constexpr int32_t kObjectBaseClassId = 0;
inline constexpr int32_t kEntityClassId = 1;
inline constexpr int32_t kComponentClassId = 2;
inline constexpr int32_t kLevelManagerBaseClassId = 3;
inline constexpr int32_t kTransformClassId = 4;
inline constexpr int32_t kGlobalManagerBaseClassId = 6;
inline constexpr int32_t kBehaviourClassId = 8;
inline constexpr int32_t kManagerBaseClassId = 9;
inline constexpr int32_t kContentObjectClassId = 18;
inline constexpr int32_t kNamedAssetClassId = 130;

struct ClassInfo {
  const ClassInfo* parent = nullptr;  // null for the root and for a parent not registered in time
  ObjectFactory factory = nullptr;
  int32_t classId = 0;
  LabeledString name{kLabelString};
  int32_t size = 0;
  uint8_t isAbstract = 0;
  // Registered by a placeholder row: its objects are bare base objects that
  // only answer the class's id.
  uint8_t isPlaceholder = 0;
};

struct ClassRecord {
  int32_t classId;
  int32_t parentId;
  const char* name;
  int32_t size;
  ObjectFactory factory;
  bool isAbstract;
  bool isPlaceholder = false;
};

class ClassRegistry {
 public:
  ClassRegistry() = default;
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  void SetClassCount(int32_t count) { classCount_ = count; }
  int32_t GetClassCount() const { return classCount_; }

  // A class id that is already registered keeps its first record.
  void RegisterClassRecord(const ClassRecord& record);

  // Null when the id is not registered.
  const ClassInfo* FindClassInfo(int32_t classId) const;
  // The empty name (label 43) when the id is not registered.
  const LabeledString& GetClassNameById(int32_t classId) const;
  // 0 for a class without parent (and for an unregistered id).
  int32_t GetParentClassId(int32_t classId) const;
  // Names are compared byte by byte as unsigned characters; -1 when absent.
  int32_t FindClassIdByName(std::string_view name) const;
  // ASCII letters compared without case, in name order; -1 when absent.
  int32_t FindClassIdByNameIgnoringCase(std::string_view name) const;
  int32_t GetHighestRegisteredClassId() const;
  size_t GetRegisteredClassCount() const { return classMap_.size(); }

  // One bit of the derivation matrix. Ids outside the built matrix (and any
  // test before it is built) answer false.
  bool IsClassDerivedFrom(int32_t derivedId, int32_t baseId) const {
    const uint32_t stride = matrixStride_;
    if (static_cast<uint32_t>(derivedId) >= stride || static_cast<uint32_t>(baseId) >= stride) return false;
    return derivationMatrix_.Test(static_cast<uint32_t>(baseId) + static_cast<uint32_t>(derivedId) * stride);
  }
  // The same test before the matrix is built too (through the parent links).
  bool DerivesFrom(int32_t derivedId, int32_t baseId) const {
    return AreTablesBuilt() ? IsClassDerivedFrom(derivedId, baseId) : IsDerivedByParentLinks(derivedId, baseId);
  }
  bool IsClassRegistered(int32_t classId) const {
    if (static_cast<uint32_t>(classId) >= matrixStride_) return FindClassInfo(classId) != nullptr;
    return registeredBits_.Test(static_cast<uint32_t>(classId));
  }

  // Appends, in ascending id, every registered class deriving from baseId
  // (baseId included), leaving out abstract classes when asked.
  void CollectDerivedClassIds(int32_t baseId, std::vector<int32_t>& ids, bool skipAbstract) const;
  // The highest id among the classes derived from ComponentBase; computed on
  // the first call after the tables are built and kept. -1 when none.
  int32_t GetHighestComponentClassId() const;

  // Builds classCount, the derivation matrix and the registered bits from
  // the records (see InitObjectModelTables).
  void BuildDerivationTables();
  bool AreTablesBuilt() const { return matrixStride_ != 0; }

  // Every record in ascending class id.
  const std::map<int32_t, ClassInfo>& Classes() const { return classMap_; }

 private:
  bool IsDerivedByParentLinks(int32_t derivedId, int32_t baseId) const;

  // Ids from 0 below this limit are also found by index in infoById_ (null
  // where no class is registered); others only through the map.
  static constexpr int32_t kIndexedClassIdLimit = 4096;

  std::map<int32_t, ClassInfo> classMap_;
  std::vector<const ClassInfo*> infoById_;
  std::map<std::string_view, int32_t> nameMap_;  // keys are the records' own names
  int32_t classCount_ = 0;
  uint32_t matrixStride_ = 0;  // classCount once the matrix is built
  DynamicBitset derivationMatrix_;
  DynamicBitset registeredBits_;
  mutable int32_t highestComponentClassId_ = -2;  // -2 = not computed yet
};

// The process-wide registry.
ClassRegistry& GetClassRegistry();

// The operations on the process-wide registry.
void SetClassCount(int32_t count);
void RegisterClassRecord(const ClassRecord& record);
const ClassInfo* FindClassInfo(int32_t classId);
const LabeledString& GetClassNameById(int32_t classId);
const LabeledString& GetObjectClassName(const ObjectBase& object);
int32_t GetParentClassId(int32_t classId);
int32_t FindClassIdByName(const LabeledString& name);
int32_t FindClassIdByCString(const char* name);
int32_t FindClassIdByNameIgnoringCase(const LabeledString& name);
inline bool IsClassDerivedFrom(int32_t derivedId, int32_t baseId) {
  return GetClassRegistry().IsClassDerivedFrom(derivedId, baseId);
}
void CollectDerivedClassIds(int32_t baseId, std::vector<int32_t>& ids, bool skipAbstract);
int32_t GetHighestComponentClassId();

// Creates the instance-id map when it does not exist, runs every
// registration function of the ClassInitTable, then builds the derivation
// tables.
void InitObjectModelTables();
// Every non-null init hook of the ClassInitTable in ascending class id.
void RunClassInitHooks();
// Every non-null post-device hook in ascending class id.
void RunClassPostDeviceHooks();
// Every non-null clean-up hook in ascending class id, then frees the
// ClassInitTable and the instance-id map.
void CleanupClassTables();

}  // namespace orrery
