// A state graph the content tool makes itself: one layer whose one state
// blends the graph's clips in a line by one float parameter.
//
//   {"localId": 7301, "class": "StateGraphAsset",
//    "fields": {"name": "Walker gait", "clips": [{"localId": 7110}, {"localId": 7111}]},
//    "generated": {"kind": "blend", "parameter": "speed", "thresholds": [0, 1], "durations": [3, 1.2]}}
//
// Clip i of the described "clips" list plays at full weight when the
// parameter stands at threshold i, and is mixed with its neighbour in
// between (thresholds rise strictly, one per clip; at most 64). The
// optional durations give each clip's length in seconds (1 when left out),
// by which the blend times its cycle. The parameter's default is the first
// threshold.
#pragma once

#include <string>

#include "ContentJson.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

// True when `object` is a state graph (which "generated" then describes).
bool IsGeneratedStateGraphObject(const ObjectBase& object);

// Builds the graph into `object` (a StateGraphAsset whose described fields
// are already read); false with `error` naming what is wrong.
bool GenerateStateGraph(ObjectBase& object, const ContentJson& generated, const std::string& where,
                        LabeledString& error);

}  // namespace orrery
