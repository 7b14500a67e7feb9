/*
 * Holds one process-wide copy of the installed services; installing null puts back a
 * default-constructed set.
 */
#include "app/QualityLevelServices.h"

namespace orrery {

namespace {
QualityLevelServices gServices;
}  // namespace

void SetQualityLevelServices(const QualityLevelServices* services) {
  gServices = services != nullptr ? *services : QualityLevelServices{};
}

const QualityLevelServices& GetQualityLevelServices() { return gServices; }

}  // namespace orrery
