// Writes the seed corpus of the state_graph_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): a graph
// of two layers over a state machine of two states (a linear and a planar
// blend tree, state and any-state transitions with conditions and an exit
// time, defaults of every type, a joint mask and names) and an empty graph,
// in both byte orders; each seed is one asset's stored bytes after the two
// bytes that pick the reader.
//
// Usage: state_graph_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"

using namespace orrery;

namespace {

const char* const kGraphs = R"J({"objects": [
 {"localId": 1, "class": "StateGraphAsset", "fields": {
  "name": "Locomotion",
  "graph": {
   "layers": [{"stateMachine": 0, "motionSet": 0, "humanMask0": 1, "humanMask1": 0, "name": 1234, "blendMode": 0, "ikPass": 1},
              {"stateMachine": 0, "motionSet": 0, "humanMask0": 0, "humanMask1": 0, "name": 99, "blendMode": 1, "ikPass": 0,
               "jointMask": {"entries": [{"joint": 5, "weight": 1.0}, {"joint": 6, "weight": 0.5}]}}],
   "stateMachines": [{"defaultState": 0, "motionSetCount": 1,
     "states": [
      {"blendTreeIndices": [0], "clipTables": [{"clips": [10, 11, 12], "baseSlot": 0}], "speed": 1.0, "limbPass": 1,
       "transitions": [{"destination": 1, "duration": 0.25, "offset": 0, "atomic": 0,
                        "conditions": [{"mode": 1, "parameter": 2, "threshold": 0, "exitTime": 0}]}],
       "blendTrees": [{"parameters": {"descriptors": [{"id": 1, "second": 0, "valueType": 1, "index": 0}]},
                       "nodes": [{"kind": 0, "parameter": 1, "children": [1, 2, 3], "thresholds": [0, 1, 3], "clip": -1},
                                 {"clip": 10, "duration": 1.0}, {"clip": 11, "duration": 0.8}, {"clip": 12, "duration": -0.6}]}]},
      {"blendTreeIndices": [0], "clipTables": [{"clips": [20, 21, 22], "baseSlot": 3}], "speed": -1.5,
       "transitions": [{"destination": 0, "duration": 0.1, "atomic": 1,
                        "conditions": [{"mode": 5, "exitTime": 0.9}]}],
       "blendTrees": [{"parameters": {"descriptors": [{"id": 1, "second": 0, "valueType": 1, "index": 0},
                                                       {"id": 3, "second": 0, "valueType": 1, "index": 1}]},
                       "nodes": [{"kind": 1, "parameter": 1, "secondParameter": 3, "children": [1, 2, 3],
                                  "thresholds": [0, 0, 1, 0, 0, 1], "clip": -1},
                                 {"clip": 20, "duration": 1}, {"clip": 21, "duration": 1}, {"clip": 22, "duration": 1}]}]}],
     "anyStateTransitions": [{"destination": 1, "duration": 0.3, "conditions": [{"mode": 6, "parameter": 4, "threshold": 3}]}]}],
   "parameters": {"descriptors": [{"id": 1, "second": 0, "valueType": 1, "index": 0}, {"id": 2, "second": 0, "valueType": 4, "index": 0},
                                  {"id": 3, "second": 0, "valueType": 1, "index": 1}, {"id": 4, "second": 0, "valueType": 3, "index": 0}]},
   "defaultValues": {"bools": [1], "ints": [3], "floats": [0.5, -2.0], "vectors": [{"x": 1, "y": 2, "z": 3, "w": 4}]}
  },
  "names": [{"id": 1234, "name": "Base"}, {"id": 99, "name": "Upper"}]
 }},
 {"localId": 2, "class": "StateGraphAsset", "fields": {"name": "Empty"}}
]})J";

}  // namespace

int main(int argc, char** argv) {
  return fuzz::WriteCurrentFormSeeds(argc, argv, kGraphs,
                                     [](int32_t localId) -> std::string { return localId == 1 ? "locomotion" : "empty"; });
}
