/*
 * Keeps three caches keyed by script class, all guarded by one mutex and tied to one reload count.
 * Every find and keep takes the mutex and first drops everything if the count has moved on, so no
 * entry outlives a reload to be found under a reused class address. A caller that finds nothing
 * builds the value itself and hands it in.
 */
#include "script/ScriptStoredFieldLists.h"

#include <unordered_map>
#include <utility>

#include "core/archive/FieldLayoutNode.h"
#include "core/threads/PlatformMutex.h"
#include "script/ScriptManager.h"

namespace orrery::fieldwalk {

namespace {

struct KeptLists {
  PlatformMutex mutex;
  // The reload the lists belong to.
  uint32_t reload = 0;
  std::unordered_map<ScriptClass*, std::shared_ptr<const StoredScriptFieldList>> byClass;
  std::unordered_map<ScriptClass*, std::shared_ptr<const FieldLayoutNode>> layoutByClass;
  std::unordered_map<ScriptClass*, std::shared_ptr<const StoredScriptClassLevels>> levelsByClass;

  // Forgets every list when the assemblies were reloaded since they were
  // kept. Called with the mutex held.
  void ForgetStale() {
    // With lists kept at count 2 and a current count of 3, all three maps are emptied together and
    // 3 is remembered; an equal count costs one comparison.
    const uint32_t now = GetScriptReloadCount();
    if (now == reload) return;
    byClass.clear();
    layoutByClass.clear();
    levelsByClass.clear();
    reload = now;
  }
};

// Created on first use and never deleted, so a thread still reading during process exit finds the
// mutex and maps intact.
KeptLists& Kept() {
  static KeptLists* kept = new KeptLists;
  return *kept;
}

}  // namespace

// The shared pointer keeps the list itself alive for the caller even if another thread clears the
// map right after the unlock.
std::shared_ptr<const StoredScriptFieldList> FindStoredScriptFields(ScriptClass* levelClass) {
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  const auto found = kept.byClass.find(levelClass);
  return found != kept.byClass.end() ? found->second : nullptr;
}

void KeepStoredScriptFields(ScriptClass* levelClass, std::shared_ptr<const StoredScriptFieldList> fields) {
  if (levelClass == nullptr || fields == nullptr) return;
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  // emplace leaves an existing entry alone, so when two threads both miss and build the same list,
  // the second one's is dropped.
  kept.byClass.emplace(levelClass, std::move(fields));
}

std::shared_ptr<const StoredScriptClassLevels> FindStoredScriptClassLevels(ScriptClass* scriptClass) {
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  const auto found = kept.levelsByClass.find(scriptClass);
  return found != kept.levelsByClass.end() ? found->second : nullptr;
}

// The levels hold shared pointers to their field lists, so these stay alive with them.
void KeepStoredScriptClassLevels(ScriptClass* scriptClass, std::shared_ptr<const StoredScriptClassLevels> levels) {
  if (scriptClass == nullptr || levels == nullptr) return;
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  kept.levelsByClass.emplace(scriptClass, std::move(levels));
}

// A null class finds nothing, because the keeping side refuses null keys.
std::shared_ptr<const FieldLayoutNode> FindStoredScriptLayout(ScriptClass* scriptClass) {
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  const auto found = kept.layoutByClass.find(scriptClass);
  return found != kept.layoutByClass.end() ? found->second : nullptr;
}

void KeepStoredScriptLayout(ScriptClass* scriptClass, std::shared_ptr<const FieldLayoutNode> layout) {
  if (scriptClass == nullptr || layout == nullptr) return;
  KeptLists& kept = Kept();
  PlatformMutexLock lock(kept.mutex);
  kept.ForgetStale();
  kept.layoutByClass.emplace(scriptClass, std::move(layout));
}

}  // namespace orrery::fieldwalk
