// Writes the seed corpus of the script_objects_read fuzz target with the
// content tool's builder: a text asset, a script asset, a behaviour
// component on an entity and a script manager in formats 9 and 8, both byte
// orders, with and without layouts; the older forms of the script asset
// (the former assembly field) and of the manager (the former name set); a
// behaviour stored with fields of its script after its own.
//
// Usage: script_objects_read_seeds <output folder>
#include <cstdio>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kObjects = R"J({"objects": [
  {"localId": 1, "class": "ScriptAsset", "fields": {"name": "Mover", "text": "class Mover {}",
    "executionOrder": -20, "secondValue": 7, "className": "Mover", "namespaceName": "Game",
    "assemblyName": "Game.dll", "storedFlag": 1}},
  {"localId": 2, "class": "EntityObject", "fields": {"name": "Ship", "activeSelf": 1,
    "components": [{"classId": 114, "component": {"localId": 3}}]}},
  {"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"owner": {"localId": 2}, "enabled": 1,
    "script": {"localId": 1}, "ownName": "unused"}},
  {"localId": 4, "class": "TextDataAssetBase", "fields": {"name": "Notes", "text": "some text",
    "secondaryText": "more"}},
  {"localId": 5, "class": "ScriptManager", "fields": {"scriptAssets": [{"localId": 1}, {"localId": 1}],
    "assemblyNames": ["OrreryEngine.dll", "", "Game.dll"]}}]})J";

// The script manager's stored version 1: the former name set beside the list.
const char* const kOlderManager = R"J({"fieldLayouts": [{"typeId": 116, "layout": {"field": "object",
    "type": "ScriptManager", "version": 1, "children": [
      {"field": "scriptAssets", "type": "Vector", "element": {"type": "Link(ObjectBase)"}},
      {"field": "assemblyNames", "type": "Vector", "element": {"type": "String"}},
      {"field": "assemblyNameSet", "type": "Vector", "element": {"type": "String"}}]}}],
  "objects": [{"localId": 1, "class": "ScriptManager", "fields": {
    "scriptAssets": [], "assemblyNames": ["a", "b", "c"], "assemblyNameSet": ["d", "c"]}}]})J";

const char* const kOlderAsset = R"J({"fieldLayouts": [{"typeId": 115, "layout": {"field": "object",
    "type": "ScriptAsset", "version": 1, "children": [
      {"field": "name", "type": "String"}, {"field": "text", "type": "String"},
      {"field": "secondaryText", "type": "String"}, {"field": "className", "type": "String"},
      {"field": "namespaceName", "type": "String"}, {"field": "assemblyIdentifier", "type": "String"}]}}],
  "objects": [{"localId": 1, "class": "ScriptAsset", "fields": {"className": "Old", "namespaceName": "Kept",
    "assemblyIdentifier": "Game"}}]})J";

const char* const kScriptFields = R"J({"fieldLayouts": [{"typeId": 114, "layout": {"field": "object",
    "type": "ScriptBehaviourComponent", "children": [
      {"field": "owner", "type": "Link(ObjectBase)"}, {"field": "enabled", "type": "UInt8", "alignAfter": true},
      {"field": "script", "type": "Link(ObjectBase)"}, {"field": "ownName", "type": "String"},
      {"field": "speed", "type": "Float32"}, {"field": "label", "type": "String"},
      {"field": "targets", "type": "Vector", "element": {"type": "Link(ObjectBase)"}}]}}],
  "objects": [{"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"enabled": 1, "script": {"localId": 1},
    "ownName": "x", "speed": 2.5, "label": "a script field", "targets": [{"localId": 1}]}}]})J";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (int format : {9, 8}) ok &= fuzz::WriteSeedInEveryForm(folder, "format" + std::to_string(format), kObjects, format);
  for (int big = 0; big <= 1; ++big) {
    const std::string order = big ? "_big" : "_little";
    ok &= fuzz::WriteDescribedSeed(folder + "/older_asset" + order, kOlderAsset, ContentBuildOverrides{9, big, 1, true});
    ok &= fuzz::WriteDescribedSeed(folder + "/older_manager" + order, kOlderManager, ContentBuildOverrides{9, big, 1, true});
    ok &= fuzz::WriteDescribedSeed(folder + "/script_fields" + order, kScriptFields, ContentBuildOverrides{9, big, 1, true});
  }
  return ok ? 0 : 1;
}
