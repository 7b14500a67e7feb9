/*
 * Holds the last fog mode set, unchecked, starting at 0.
 */
#include "render/GlobalFogMode.h"

namespace orrery {

namespace {
int32_t gGlobalFogMode = 0;
}  // namespace

int32_t GetGlobalFogMode() { return gGlobalFogMode; }
void SetGlobalFogMode(int32_t mode) { gGlobalFogMode = mode; }

}  // namespace orrery
