/*
 * Runs an object's own transfer methods against three kinds of walker: one records its field
 * layout, one reads its fields by name, one gathers the ids it depends on. The first two wrap the
 * walk in a root field that carries the class name. The third feeds its own queue through Remap
 * until nothing new turns up.
 */
#include "core/archive/ObjectArchiveOperations.h"

#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/archive/ArchiveKinds.h"

namespace orrery {

void BuildObjectFieldLayout(ObjectBase& object, FieldLayoutNode& root, uint32_t archiveFlags) {
  root.Reset();
  const int32_t classId = object.GetClassId();
  const ClassInfo* info = FindClassInfo(classId);
  // An unregistered class, or a size of zero or less, gives the builder a size of 0.
  const uint32_t size = info != nullptr && info->size > 0 ? static_cast<uint32_t>(info->size) : 0;
  FieldLayoutBuilder builder(root, archiveFlags, &object, size);
  builder.BeginField(kRootFieldName, GetClassNameById(classId).CStr(), &object, 0);
  object.TransferFieldLayout(builder);
  builder.EndField();
}

void ReadObjectByName(ObjectBase& object, NamedFieldReader& reader) {
  const int32_t result = reader.BeginField(kRootFieldName, GetClassNameById(object.GetClassId()).CStr(), nullptr);
  // An absent root returns without EndField; any other result reaches it, even when no fields are
  // read.
  if (result == NamedFieldReader::kFieldAbsent) return;
  if (result > 0) object.TransferNamedRead(reader);
  reader.EndField();
}

namespace {

// Newly reached objects are queued and visited one after another rather
// than by recursion, so a long chain of dependencies cannot exhaust the
// stack; the set of ids reached is the same.
class DependencyCollector final : public ReferenceRemapFunctor {
 public:
  explicit DependencyCollector(std::set<InstanceId>& ids) : ids_(ids) {}

  InstanceId Remap(InstanceId id, uint32_t flags) override {
    if ((flags & kMetaDependency) == 0) return id;
    ObjectBase* object = ResolveHandle(id);
    if (object == nullptr) return id;
    // The set doubles as the visited mark: for A -> B -> A the second A is not queued, and an id
    // present beforehand is not followed.
    if (!ids_.insert(id).second) return id;
    pending_.push_back(object);
    return id;
  }

  void VisitPending() {
    while (!pending_.empty()) {
      ObjectBase* object = pending_.back();
      // Popped before the walk, since Remap pushes onto this same vector meanwhile.
      pending_.pop_back();
      ReferenceRemapper remapper(0, false);
      remapper.SetFunctor(this);
      object->TransferRemap(remapper);
    }
  }

 private:
  std::set<InstanceId>& ids_;
  std::vector<ObjectBase*> pending_;
};

}  // namespace

void CollectReferencedObjects(ObjectBase& object, std::set<InstanceId>& ids) {
  DependencyCollector collector(ids);
  collector.Remap(object.GetInstanceId(), kMetaDependency);
  collector.VisitPending();
}

}  // namespace orrery
