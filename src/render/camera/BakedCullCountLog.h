// A test aid, not a player feature: with the environment switch below set,
// each camera that culls through the level's baked visibility writes to the
// log how many of the level's baked renderers the query kept and culled and
// how many moving renderers passed, at most once a second per camera and
// only when the counts changed since its last line. The scene tests of the
// player executable set the switch; users see no option and no line.
#pragma once

#include <string>

#include "render/RendererScene.h"

namespace orrery {

class CameraComponent;

inline constexpr const char* kBakedCullCountSwitchName = "ORRERY_LOG_BAKED_CULL_COUNTS";
inline constexpr const char* kBakedCullCountLineText = "Baked cull of camera '%s': %d kept, %d culled, %d moving passed";
inline constexpr double kBakedCullCountInterval = 1.0;

bool IsBakedCullCountLogOn();

// Writes the camera's line when the switch is on and the counts are due;
// returns the line written, empty when none was.
std::string NoteBakedCullCounts(const CameraComponent& camera, const BakedCullCounts& counts);

// Forgets every camera's last line (the next counts of each are written).
void ResetBakedCullCountLog();

}  // namespace orrery
