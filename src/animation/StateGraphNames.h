// Stored field names and report texts of the state-graph asset.
#pragma once

namespace orrery {

inline constexpr const char* kStateGraphConstantSizeField = "constantSize";
inline constexpr const char* kStateGraphConstantField = "graph";
inline constexpr const char* kStateGraphNamesField = "names";
inline constexpr const char* kStateGraphClipsField = "clips";
inline constexpr const char* kStateGraphChangedMessageName = "AnimationGraphChanged";
inline constexpr const char* kStateGraphRefusedText = "State graph '%s' is refused: %s";

}  // namespace orrery
