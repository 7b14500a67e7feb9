// The texts and labels of the navigation subsystem: the runtime, the
// components, the content tool's tile-data builder and the tests take their
// spellings from here.
#pragma once

#include "core/memory/AllocationLabel.h"

namespace orrery {

// Every block the navigation runtime allocates (and, later, the navigation
// components' own objects): the label routed to the navigation heap.
inline constexpr AllocationLabel kLabelNavigationRuntime = kLabelNavigation;

// The source-file text the runtime's default allocator hands to the core's
// tracked allocation, so memory statistics say who asked.
inline constexpr const char* kNavigationAllocSource = "navigation/runtime";

// The stored field names of the navigation data asset and its height
// sources.
inline constexpr const char* kNavSetImageField = "setImage";
inline constexpr const char* kNavHeightSourcesField = "heightSources";
inline constexpr const char* kNavHeightSourcePositionField = "position";
inline constexpr const char* kNavHeightSourceTerrainField = "terrain";
inline constexpr const char* kNavHeightSourceTypeName = "NavHeightSource";

// The level settings' one field: the level's navigation data asset.
inline constexpr const char* kNavLevelDataField = "navigationData";

// The area table: the element names (built-in entries by their index, the
// others by their index less the built-in count) and the element's fields.
inline constexpr const char* kNavAreaBuiltinElementFormat = "builtin%d";
inline constexpr const char* kNavAreaUserElementFormat = "area%d";
inline constexpr const char* kNavAreaNameField = "name";
inline constexpr const char* kNavAreaCostField = "cost";
inline constexpr const char* kNavAreaEditFlagsField = "editFlags";
inline constexpr const char* kNavAreaTypeName = "NavAreaEntry";
// The three built-in areas: open ground, ground no agent enters, and the
// area of jumps.
inline constexpr const char* kNavAreaGroundName = "Ground";
inline constexpr const char* kNavAreaBlockedName = "Blocked";
inline constexpr const char* kNavAreaLeapName = "Leap";

// The agent component's stored fields.
inline constexpr const char* kNavAgentRadiusField = "radius";
inline constexpr const char* kNavAgentSpeedField = "speed";
inline constexpr const char* kNavAgentAccelerationField = "acceleration";
inline constexpr const char* kNavAgentPriorityField = "priority";
inline constexpr const char* kNavAgentTurnSpeedField = "turnSpeed";
inline constexpr const char* kNavAgentBrakeDistanceField = "brakeDistance";
inline constexpr const char* kNavAgentCrossLinksField = "crossLinks";
inline constexpr const char* kNavAgentReplanField = "replan";
inline constexpr const char* kNavAgentHeightField = "height";
inline constexpr const char* kNavAgentFootOffsetField = "footOffset";
inline constexpr const char* kNavAgentAreaMaskField = "areaMask";
inline constexpr const char* kNavAgentAvoidanceField = "avoidance";

// The link component's stored fields (the obstacle component stores its
// radius and height under the agent's two names).
inline constexpr const char* kNavLinkAreaField = "areaValue";
inline constexpr const char* kNavLinkStartField = "startPoint";
inline constexpr const char* kNavLinkEndField = "endPoint";
inline constexpr const char* kNavLinkPolygonField = "linkPolygon";
inline constexpr const char* kNavLinkCostField = "costOverride";
inline constexpr const char* kNavLinkFlagField = "flag";
inline constexpr const char* kNavLinkActivatedField = "activated";

// Reports.
inline constexpr const char* kNavMeshCreateFailedText = "The navigation mesh of '%s' cannot be created: %s";
inline constexpr const char* kNavMeshSwapFailedText =
    "The navigation data of '%s' cannot be converted to this machine's byte order";
inline constexpr const char* kNavNoMeshForAgentText = "There is no navigation mesh for the agent to walk on";
inline constexpr const char* kNavAgentNotPlacedText =
    "The navigation agent (instance %d) cannot be placed on the navigation mesh";
inline constexpr const char* kNavAgentNotInCrowdText = "%s: the agent is not placed on a navigation mesh";
inline constexpr const char* kNavAreaIndexText = "%s: area index %d is out of range (0 to 31)";
inline constexpr const char* kNavAreaCostRefusedText =
    "%s: the cost %g of area %d is refused (costs are finite and at least 1)";
inline constexpr const char* kNavAgentFieldRepairedText =
    "The navigation agent (instance %d) stored an unusable %s: the default is used";
inline constexpr const char* kNavObstacleFieldRepairedText =
    "The navigation obstacle (instance %d) stored an unusable %s: the least size is used";
inline constexpr const char* kNavLinkCostRepairedText =
    "The off-mesh link component (instance %d) stored an unusable cost override: the link keeps its area's cost";
inline constexpr const char* kNavAgentAvoidanceRepairedText =
    "The navigation agent (instance %d) names avoidance preset %d, which does not exist: %d is used";

// Scripts' navigation: a path argument that is null.
inline constexpr const char* kNavRouteNullText = "%s: the path (%s) is null";

}  // namespace orrery
