// The check a skeleton and a human description built from content pass
// before a rig evaluates them: every index the evaluation and the human
// solvers follow is compared with the skeleton it names, parents must lie
// above their joints (which also rules out cycles), and the bones the
// solvers need must be present.
#pragma once

#include <string>

#include "animation/rig/RigRuntimeRecords.h"

namespace orrery {

// The text a refused description is reported with: the asset's name, then
// what is wrong.
inline constexpr const char* kHumanDescriptionRefusedText = "Human description '%s' is refused: %s";

// Empty when sound, else what is wrong.
std::string ValidateRigSkeleton(const RigSkeleton& skeleton);
std::string ValidateHumanDescription(const HumanDescription& description);
// The whole rig definition: skeleton, default pose, root joint, and for
// human rigs the description and the list tying human joints to skeleton
// joints. Empty when sound, else the one error to report for `assetName`.
std::string ValidateRigDefinition(const RigDefinition& definition, const char* assetName);

// The human slots a description must have: hips, spine, head, and both
// legs and arms down to feet and hands.
inline constexpr int kRequiredHumanSlots[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 15, 16, 17, 18};
const char* HumanSlotName(int slot);

}  // namespace orrery
