/*
 * Runs the object model's table setup in one fixed sequence: class tables first, then the three
 * steps that follow them.
 */
#include "core/objects/ObjectModelStartup.h"

#include "core/objects/ClassRegistry.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/NameLists.h"

namespace orrery {

void BuildObjectModelTables() {
  InitObjectModelTables();
  AssignMessageIds();
  InitManagerTable();
  ResetNameLists();
}

}  // namespace orrery
