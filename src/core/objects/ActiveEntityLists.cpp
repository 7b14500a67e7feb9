/*
 * Hands out two process-wide lists, built on first call and never destroyed, so late unlinks stay
 * valid.
 */
#include "core/objects/ActiveEntityLists.h"

namespace orrery {

ActiveEntityList& GetTaggedActiveEntities() {
  static auto* list = new ActiveEntityList();
  return *list;
}

ActiveEntityList& GetUntaggedActiveEntities() {
  static auto* list = new ActiveEntityList();
  return *list;
}

}  // namespace orrery
