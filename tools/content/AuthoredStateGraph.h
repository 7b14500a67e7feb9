// A state graph written by hand in a content description: parameters,
// layers, each with its states, their transitions and the blends they play.
//
//   {"localId": 7302, "class": "StateGraphAsset",
//    "fields": {"name": "Runner", "clips": [{"localId": 7110}, {"localId": 7111}, {"localId": 7112}]},
//    "generated": {"kind": "states",
//      "durations": [3, 1.2, 0.8],                        one length in seconds per described clip
//      "parameters": [{"name": "speed", "type": "float", "default": 0},
//                     {"name": "wave", "type": "bool"}],   types: float, int, bool
//      "layers": [{"name": "Base", "blend": "override", "goalPass": true,
//        "defaultState": "Idle",
//        "states": [
//          {"name": "Idle", "motion": {"clip": 0},
//           "transitions": [{"to": "Walk", "when": [{"parameter": "speed", "test": "above", "value": 0.1}],
//                            "duration": 0.25}]},
//          {"name": "Walk", "motion": {"blend": "Gait"}, "speed": 1, "limbPass": true, "tag": "moving",
//           "transitions": [{"to": "Idle", "when": [{"parameter": "speed", "test": "below", "value": 0.1}],
//                            "exitTime": 0.5, "interruptible": true}]}],
//        "anyState": [],                                   transitions tried from every state first
//        "blends": [{"name": "Gait", "kind": "linear", "parameter": "speed",
//                    "children": [{"clip": 1, "threshold": 0.5}, {"clip": 2, "threshold": 1}]}],
//        "mask": [{"joint": "LeftUpperArm", "weight": 1}],
//        "bodyParts": ["root", "body", "goals", "hands"]}]}}
//
// A motion (of a state or a blend's child) is {"clip": i}, i indexing the
// described "clips", or {"blend": "<name>"}, a blend of the same layer.
// Blends are "linear" (one "threshold" per child, not falling, by a float
// "parameter"), "planar" ("position": [x, y] per child, by "parameter" and
// "secondParameter") or "direct" (each child weighted by its own float
// "parameter"); a child may carry "reverse": true (the clip plays
// backwards). Blends name one another by name; one that leads back to
// itself is refused, and a state's tree may hold at most 1024 nodes once
// shared blends are copied into it (65536 for all states together).
//
// Condition tests: "true" and "false" (bool parameters), "above" and
// "below" (float or int), "equals" and "notEquals" (int). A transition
// fires when all its conditions hold and, when it gives an "exitTime" (the
// source state's normalised time), as that time passes; it needs at least
// one of the two. "duration" (default 0.25) is in units of the source
// state's length, "offset" the destination's normalised start time; a
// transition is not "interruptible" unless it says so, and then only
// transitions listed before it (and any-state transitions) interrupt it.
//
// The stored graph has one state machine per layer and one motion set. Its
// clip list becomes the clips of the layer slots in order (a clip used by
// two states is listed twice), which is what a pose driver binds. Every
// name (parameters, layers, states, tags, transitions) is kept in the
// graph's name table, so a dump reads back by name.
#pragma once

#include <string>

#include "ContentJson.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

// True when `generated` asks for a hand-written graph ("kind": "states").
bool IsAuthoredStateGraph(const ContentJson& generated);

// Builds the graph into `object` (a StateGraphAsset whose described fields
// are already read); false with `error` naming the place that is wrong.
bool AuthorStateGraph(ObjectBase& object, const ContentJson& generated, const std::string& where,
                      LabeledString& error);

}  // namespace orrery
