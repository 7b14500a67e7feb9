/*
 * Holds the process-wide copy of the service table and wraps some entries with a fallback for
 * null. There is no lock, so installing must not overlap with use.
 */
#include "script/ScriptPlatformServices.h"

namespace orrery {

namespace {
ScriptPlatformServices gServices;
}  // namespace

// The whole table is replaced: an entry left null in the new one drops the function installed
// before.
void SetScriptPlatformServices(const ScriptPlatformServices& services) { gServices = services; }
const ScriptPlatformServices& GetScriptPlatformServices() { return gServices; }

LabeledString ScriptDataFolder() { return gServices.getBaseFolder != nullptr ? gServices.getBaseFolder() : LabeledString(); }

LabeledString ScriptAbsolutePath(std::string_view path) {
  return gServices.toAbsolutePath != nullptr ? gServices.toAbsolutePath(path) : LabeledString(path);
}

bool ScriptFileExists(std::string_view path) {
  return gServices.isExistingFile != nullptr && gServices.isExistingFile(path);
}

bool ReadScriptFile(LabeledString& out, std::string_view path) {
  // Cleared first, so that with no reader installed the caller gets false and no stale text.
  out.Clear();
  return gServices.readWholeFile != nullptr && gServices.readWholeFile(out, path);
}

LabeledString ScriptFullPath(std::string_view path) {
  return gServices.getFullPath != nullptr ? gServices.getFullPath(path) : LabeledString(path);
}

void KeepObjectAcrossLevelLoads(ObjectBase* object) {
  if (object != nullptr && gServices.keepAcrossLevelLoads != nullptr) gServices.keepAcrossLevelLoads(object);
}

}  // namespace orrery
