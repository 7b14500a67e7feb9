#include "TerrainTestSupport.h"

namespace orrery::terrain_test {

ORRERY_IMPLEMENT_TRANSFER(TerrainChangeListener)
void TerrainChangeListener::RegisterClass() { RegisterConcreteClass<TerrainChangeListener>(); }

bool AddListenerClassEntry() {
  static const bool added = [] {
    GetClassInitTable().Add(static_cast<uint32_t>(TerrainChangeListener::kClassId), &TerrainChangeListener::RegisterClass,
                            &TerrainChangeListener::InitClass, nullptr, nullptr);
    return true;
  }();
  return added;
}

}  // namespace orrery::terrain_test
