// Writes the seed corpus of the objectstore_read fuzz target with the
// content tool's builder (the code behind `orrery-content build`): the same
// objects in formats 9 and 8, both byte orders, with and without layouts,
// an older layout of the fuzz class (read by name), an object of variable
// layout and skipped entries.
//
// Usage: objectstore_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "ObjectStoreFuzzClasses.h"
#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

// The objects refer to one another as well as out of the file. Object 1 targets object 2, entity 2
// lists component 3, and component 3 names 2 as its owner, so changing a localId means changing
// its references too. The owner of object 1 is localId 5 in shared.assets, and this table has no
// object 5. Several values sit past a type boundary: 1099511627776 is 2^40 and needs more than 32
// bits, and 40000 is above the signed 16-bit maximum of 32767.
const char* const kObjects = R"J({
  "externalFiles": [{"path": "shared.assets", "guid": [1, 2, 3, 4], "type": 2}],
  "objects": [
    {"localId": 1, "class": "FuzzStoredObject", "fields": {
      "number": 1234, "small": 7, "flag": true, "shortNumber": -12, "mode": 1, "wide": 1099511627776,
      "single": 1.5, "precise": -0.25, "name": "a stored name", "values": [1, 2, 3, -4], "bytes": "090807",
      "names": ["one", "", "three is longer than fifteen"],
      "parts": [{"weight": 2, "label": "part", "samples": [5, 6]}, {"weight": 3, "label": "", "samples": []}],
      "target": 2, "owner": {"file": "shared.assets", "localId": 5}, "triple": [0, 99, 0],
      "shorts": [40000, 7], "rawBytes": "0102030405"}},
    {"localId": 2, "class": "EntityObject", "fields": {"name": "Door", "layer": 3,
      "components": [{"classId": 2, "component": 3}]}},
    {"localId": 3, "class": "ComponentBase", "fields": {"owner": 2}},
    {"localId": 4, "class": "NameListManager", "fields": {"tags": ["Enemy", ""]}},
    {"localId": 6, "class": "FuzzStoredObject", "skip": true}
  ]})J";

// Both the field order and the stored types are spelled out here, so the objects below must supply
// values for exactly these fields, including "gone", which kObjects never fills. Object 2 repeats
// typeId -1 to select the second layout, while object 1 gives only its class name. Its target is
// 1, a link to itself.
const char* const kOlderLayout = R"J({
  "fieldLayouts": [{"typeId": 235, "layout": {"field": "object", "type": "FuzzStoredObject", "children": [
    {"field": "name", "type": "String"},
    {"field": "number", "type": "Int16"},
    {"field": "parts", "type": "Vector", "element": {"type": "FuzzPart", "version": 1, "children": [
      {"field": "label", "type": "String"}, {"field": "weight", "type": "Float64"}]}},
    {"field": "precise", "type": "Float32"},
    {"field": "gone", "type": "Vector", "element": {"type": "String"}},
    {"field": "target", "type": "Link(FuzzStoredObject)"}]}},
    {"typeId": -1, "layout": {"field": "object", "type": "FuzzVariableObject", "children": [
      {"field": "wide", "type": "Bool", "alignAfter": true}, {"field": "number", "type": "Float64"},
      {"field": "names", "type": "Vector", "element": {"type": "String"}}]}}],
  "objects": [
    {"localId": 1, "class": "FuzzStoredObject", "fields": {"name": "older", "number": 12,
      "parts": [{"label": "p", "weight": 0.5}], "precise": 2, "gone": ["x"], "target": 1}},
    {"localId": 2, "class": "FuzzVariableObject", "typeId": -1, "fields": {"wide": true, "number": 3.5,
      "names": ["n"]}}
  ]})J";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  fuzz::RegisterObjectStoreFuzzClasses();
  bool ok = true;
  // The &= operator evaluates its right side even when ok is already false, so one failing seed
  // does not keep the later ones from being written; && would stop there. The exit code still
  // reports the failure.
  for (int format : {9, 8}) ok &= fuzz::WriteSeedInEveryForm(folder, "format" + std::to_string(format), kObjects, format);
  // The two seeds from this description vary format and byte order together: 9 with 0 here, 8 with
  // 1 in the next.
  ok &= fuzz::WriteDescribedSeed(folder + "/older_layout_little", kOlderLayout, ContentBuildOverrides{9, 0, 1, true});
  ok &= fuzz::WriteDescribedSeed(folder + "/older_layout_big", kOlderLayout, ContentBuildOverrides{8, 1, 1, true});
  ok &= fuzz::WriteDescribedSeed(folder + "/empty_big_wide_ids", R"({"objects": [], "wideLocalIds": true})",
              ContentBuildOverrides{9, 1, 1, true});
  return ok ? 0 : 1;
}
