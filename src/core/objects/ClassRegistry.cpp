/*
 * Records registered classes in an ordered map and derives faster lookups from it: an index by id,
 * a map by name and a bit matrix for derivation tests. A class's parent link is looked up once, at
 * registration, so a parent has to be registered before its children. InitObjectModelTables fixes
 * the start-up order: instance-id map, registrations, then the matrix, which is computed from the
 * finished parent links. The free functions at the end forward to one process-wide registry and to
 * the class init table.
 */
#include "core/objects/ClassRegistry.h"

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "core/text/StringUtilities.h"

namespace orrery {

namespace {

// Allocated once and not deleted, so a reference handed out stays valid even while static objects
// are destroyed at exit.
const LabeledString& EmptyClassName() {
  static const LabeledString* empty = new LabeledString(kLabelString);
  return *empty;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  return true;
}

}  // namespace

void ClassRegistry::RegisterClassRecord(const ClassRecord& record) {
  if (classMap_.find(record.classId) != classMap_.end()) return;
  // Looked up before this class enters the tables, so a record that names itself as parent gets a
  // null link instead of a loop.
  const ClassInfo* parent = FindClassInfo(record.parentId);
  ClassInfo& info = classMap_[record.classId];
  info.parent = parent;
  info.factory = record.factory;
  info.classId = record.classId;
  info.name = LabeledString(std::string_view(record.name != nullptr ? record.name : ""), kLabelString);
  info.size = record.size;
  info.isAbstract = record.isAbstract ? 1 : 0;
  info.isPlaceholder = record.isPlaceholder ? 1 : 0;
  // The key views the characters of info.name, so the name must be set before this line and stay
  // unchanged afterwards. When two classes share a name, the one registered later is found by it.
  nameMap_[info.name.View()] = record.classId;
  if (record.classId >= 0 && record.classId < kIndexedClassIdLimit) {
    const size_t index = static_cast<size_t>(record.classId);
    // Skipped ids get null slots: id 220 registered into an empty index makes 221 slots.
    if (index >= infoById_.size()) infoById_.resize(index + 1, nullptr);
    infoById_[index] = &info;  // map nodes never move
  }
  // The new class may be a component with a higher id, so a kept answer is dropped.
  highestComponentClassId_ = -2;
}

const ClassInfo* ClassRegistry::FindClassInfo(int32_t classId) const {
  // Every object produced asks for its class: ordinary ids are one index.
  if (classId >= 0 && classId < kIndexedClassIdLimit) {
    const size_t index = static_cast<size_t>(classId);
    return index < infoById_.size() ? infoById_[index] : nullptr;
  }
  auto it = classMap_.find(classId);
  return it != classMap_.end() ? &it->second : nullptr;
}

const LabeledString& ClassRegistry::GetClassNameById(int32_t classId) const {
  const ClassInfo* info = FindClassInfo(classId);
  return info != nullptr ? info->name : EmptyClassName();
}

int32_t ClassRegistry::GetParentClassId(int32_t classId) const {
  const ClassInfo* info = FindClassInfo(classId);
  return info != nullptr && info->parent != nullptr ? info->parent->classId : 0;
}

int32_t ClassRegistry::FindClassIdByName(std::string_view name) const {
  auto it = nameMap_.find(name);
  return it != nameMap_.end() ? it->second : -1;
}

// The map is ordered by exact bytes, so a search without case has to walk it. Of "Foo" and "foo"
// the first is found, as capitals sort lower.
int32_t ClassRegistry::FindClassIdByNameIgnoringCase(std::string_view name) const {
  for (const auto& [key, id] : nameMap_)
    if (EqualIgnoringAsciiCase(key, name)) return id;
  return -1;
}

// The -1 for an empty registry makes the needed count in BuildDerivationTables 0.
int32_t ClassRegistry::GetHighestRegisteredClassId() const {
  return classMap_.empty() ? -1 : classMap_.rbegin()->first;
}

bool ClassRegistry::IsDerivedByParentLinks(int32_t derivedId, int32_t baseId) const {
  // The walk starts at the class itself, so a registered class counts as derived from itself.
  for (const ClassInfo* info = FindClassInfo(derivedId); info != nullptr; info = info->parent)
    if (info->classId == baseId) return true;
  return false;
}

void ClassRegistry::CollectDerivedClassIds(int32_t baseId, std::vector<int32_t>& ids, bool skipAbstract) const {
  const bool built = AreTablesBuilt();
  for (const auto& [id, info] : classMap_) {
    const bool derived = built ? IsClassDerivedFrom(id, baseId) : IsDerivedByParentLinks(id, baseId);
    if (!derived) continue;
    if (skipAbstract && info.isAbstract) continue;
    ids.push_back(id);
  }
}

int32_t ClassRegistry::GetHighestComponentClassId() const {
  if (highestComponentClassId_ != -2) return highestComponentClassId_;
  std::vector<int32_t> ids;
  CollectDerivedClassIds(kComponentClassId, ids, false);
  // The ids were appended in ascending order, so the last one is the highest.
  const int32_t highest = ids.empty() ? -1 : ids.back();
  // An answer from before the build is not kept, since more classes may still be registered.
  if (AreTablesBuilt()) highestComponentClassId_ = highest;
  return highest;
}

void ClassRegistry::BuildDerivationTables() {
  const int32_t needed = GetHighestRegisteredClassId() + 1;
  if (classCount_ == 0) {
    // Without a set count the highest id decides: 220 gives 221.
    classCount_ = needed;
  } else if (classCount_ < needed) {
    LabeledString text = FormatString("The class count %d is below the highest registered class id %d plus one",
                                      classCount_, needed - 1);
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportOutOfMemory);
  }
  const uint32_t count = classCount_ > 0 ? static_cast<uint32_t>(classCount_) : 0;
  // One row of bits per derived class: 221 classes take 48841 bits.
  derivationMatrix_.Resize(count * count);
  registeredBits_.Resize(count);
  for (const auto& [id, info] : classMap_) {
    // An id past the count would set a bit in a wrong row or beyond the array.
    if (id < 0 || static_cast<uint32_t>(id) >= count) continue;
    registeredBits_.Set(static_cast<uint32_t>(id));
    // Every class reached from id by parent links (id itself included) is a
    // base of id.
    for (const ClassInfo* base = &info; base != nullptr; base = base->parent) {
      if (base->classId < 0 || static_cast<uint32_t>(base->classId) >= count) continue;
      // With 221 classes, base 2 of class 4 is bit 2 + 4 * 221 = 886.
      derivationMatrix_.Set(static_cast<uint32_t>(base->classId) + static_cast<uint32_t>(id) * count);
    }
  }
  // A non-zero stride switches derivation tests from the parent links to the matrix, so it is set
  // once the bits are complete.
  matrixStride_ = count;
  highestComponentClassId_ = -2;
}

ClassRegistry& GetClassRegistry() {
  static ClassRegistry* registry = new ClassRegistry();
  return *registry;
}

void SetClassCount(int32_t count) { GetClassRegistry().SetClassCount(count); }
void RegisterClassRecord(const ClassRecord& record) { GetClassRegistry().RegisterClassRecord(record); }
const ClassInfo* FindClassInfo(int32_t classId) { return GetClassRegistry().FindClassInfo(classId); }
const LabeledString& GetClassNameById(int32_t classId) { return GetClassRegistry().GetClassNameById(classId); }
const LabeledString& GetObjectClassName(const ObjectBase& object) { return GetClassNameById(object.GetClassId()); }
int32_t GetParentClassId(int32_t classId) { return GetClassRegistry().GetParentClassId(classId); }
int32_t FindClassIdByName(const LabeledString& name) { return GetClassRegistry().FindClassIdByName(name.View()); }
int32_t FindClassIdByCString(const char* name) {
  return GetClassRegistry().FindClassIdByName(name != nullptr ? std::string_view(name) : std::string_view());
}
int32_t FindClassIdByNameIgnoringCase(const LabeledString& name) {
  return GetClassRegistry().FindClassIdByNameIgnoringCase(name.View());
}
void CollectDerivedClassIds(int32_t baseId, std::vector<int32_t>& ids, bool skipAbstract) {
  GetClassRegistry().CollectDerivedClassIds(baseId, ids, skipAbstract);
}
int32_t GetHighestComponentClassId() { return GetClassRegistry().GetHighestComponentClassId(); }

void InitObjectModelTables() {
  CreateInstanceIdMap();
  GetClassInitTable().RunRegistrations();
  GetClassRegistry().BuildDerivationTables();
}

void RunClassInitHooks() { GetClassInitTable().RunInitHooks(); }
void RunClassPostDeviceHooks() { GetClassInitTable().RunPostDeviceHooks(); }

void CleanupClassTables() {
  // The hooks run first, while the init table and the instance-id map still exist.
  GetClassInitTable().RunCleanupHooks();
  FreeClassInitTable();
  DestroyInstanceIdMap();
}

}  // namespace orrery
