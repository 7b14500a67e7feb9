// The bases of the managers kept in the manager table: ManagerBase (class
// 9), GlobalManagerBase (class 6, managers loaded once at start-up) and
// LevelManagerBase (class 3, managers loaded with each level). All three are
// abstract and store no fields.
#pragma once

#include "core/objects/ObjectBase.h"

namespace orrery {

class ManagerBase : public ObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(ManagerBase, ObjectBase, 9)
 public:
  ManagerBase(AllocationLabel label, ObjectCreationMode mode) : ObjectBase(label, mode) {}
  // Takes the manager out of every manager-table slot that holds it.
  ~ManagerBase() override;
};

class GlobalManagerBase : public ManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(GlobalManagerBase, ManagerBase, 6)
 public:
  GlobalManagerBase(AllocationLabel label, ObjectCreationMode mode) : ManagerBase(label, mode) {}
};

class LevelManagerBase : public ManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(LevelManagerBase, ManagerBase, 3)
 public:
  LevelManagerBase(AllocationLabel label, ObjectCreationMode mode) : ManagerBase(label, mode) {}
};

}  // namespace orrery
