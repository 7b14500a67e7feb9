/*
 * Lends tests a window service whose size and closing flag live in file globals, and enters the
 * listener class in the class init table, which EnsureTerrainObjectModel does before it starts the
 * content object model.
 */
#include "TerrainTestSupport.h"

namespace orrery::terrain_test {

namespace {

int gPretendWindow = 0;
uint8_t gClosingFlag = 0;
int32_t gWindowWidth = 0;
int32_t gWindowHeight = 0;
// The second callback returns false and leaves its out-parameters unwritten.
const GlesWindowService kOffscreenWindow = {
    [] { return static_cast<void*>(&gPretendWindow); },
    [](void*, void**, void**, int32_t*) { return false; },
    [](void*, int32_t* width, int32_t* height) {
      *width = gWindowWidth;
      *height = gWindowHeight;
    },
    [] { return gClosingFlag; },
    [](uint8_t value) { gClosingFlag = value; },
};

}  // namespace

const GlesWindowService* InstallOffscreenGlesWindow(int32_t width, int32_t height) {
  const GlesWindowService* saved = GetGlesWindowService();
  // Both sizes are set before the service is installed, so queries through it never see the
  // initial 0 by 0.
  gWindowWidth = width;
  gWindowHeight = height;
  SetGlesWindowService(&kOffscreenWindow);
  return saved;
}

ORRERY_IMPLEMENT_TRANSFER(TerrainChangeListener)
void TerrainChangeListener::RegisterClass() { RegisterConcreteClass<TerrainChangeListener>(); }

bool AddListenerClassEntry() {
  // The static's initializer runs once, so repeated calls add no second entry.
  static const bool added = [] {
    GetClassInitTable().Add(static_cast<uint32_t>(TerrainChangeListener::kClassId), &TerrainChangeListener::RegisterClass,
                            &TerrainChangeListener::InitClass, nullptr, nullptr);
    return true;
  }();
  return added;
}

}  // namespace orrery::terrain_test
