// The baked-visibility level both seed tools write (render_objects_read as
// stored objects, world_load as a first content file): a door entity with a
// renderer, a visibility area box and a visibility volume box, and a level
// visibility manager whose baked data is generated from two rooms joined
// by a doorway with a gate (renderer references of the right class, of
// another class and missing; the gate naming the area box).
#pragma once

namespace orrery::fuzz {

inline constexpr const char* kBakedRoomsDescription = R"J({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Door", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 2}}, {"classId": 23, "component": {"localId": 3}},
                   {"classId": 41, "component": {"localId": 4}}, {"classId": 192, "component": {"localId": 6}}]}},
  {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1},
    "position": {"x": 0, "y": 0, "z": 10}}},
  {"localId": 3, "class": "MeshRendererComponent", "fields": {"owner": {"localId": 1}, "enabled": 1}},
  {"localId": 4, "class": "VisibilityAreaBox", "fields": {"owner": {"localId": 1}, "open": 0,
    "center": {"x": 0, "y": 0, "z": 0}, "size": {"x": 4, "y": 4, "z": 0.5}}},
  {"localId": 5, "class": "LevelVisibilityManager", "generated": {
    "tiles": [{"min": [-10, -5, -2], "max": [10, 5, 30], "fineCellBounds": true,
               "cells": [{"min": [-10, -5, -2], "max": [10, 5, 10]}, {"min": [-10, -5, 10], "max": [10, 5, 30]}],
               "portals": [{"from": 0, "to": 1, "axis": 2, "plane": 10, "min": [-2, -2], "max": [2, 2], "gate": 0}]}],
    "objects": [{"min": [-1, -1, 9.5], "max": [1, 1, 10.5], "userIndex": 0},
                {"min": [-0.5, -0.5, 19.5], "max": [0.5, 0.5, 20.5], "userIndex": 1},
                {"min": [1.5, -0.5, 24.5], "max": [2.5, 0.5, 25.5], "userIndex": 2}],
    "gates": [{"userIndex": 3}]},
   "fields": {"queryFlags": 3, "renderers": [{"localId": 3}, {"localId": 4}, null], "gates": [{"localId": 4}]}},
  {"localId": 6, "class": "VisibilityVolumeBox", "fields": {"owner": {"localId": 1},
    "size": {"x": 4, "y": 2.5, "z": 8}, "center": {"x": -1, "y": 0.5, "z": 3}, "firstFlag": 0, "secondFlag": 1,
    "setting": 7}}
]})J";

}  // namespace orrery::fuzz
