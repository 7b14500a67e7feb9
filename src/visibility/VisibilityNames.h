// The texts of the visibility subsystem: report messages. Readers, the
// content tool and the tests take them from here.
#pragma once

namespace orrery {

inline constexpr const char* kDetailGroupRepairedText =
    "Detail-level group '%s': stored values out of range were repaired (%s)";
inline constexpr const char* kRendererInTwoGroupsText =
    "Renderer '%s' is listed by the detail-level groups '%s' and '%s'; it stays with the first";
inline constexpr const char* kForceLevelRefusedText =
    "Detail-level group '%s': level %d cannot be forced (no such level, or the group is not active)";

}  // namespace orrery
