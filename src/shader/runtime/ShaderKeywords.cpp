#include "shader/runtime/ShaderKeywords.h"

#include <map>
#include <string>
#include <string_view>

#include "core/threads/PlatformMutex.h"
#include "shader/properties/ShaderNameBudget.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery {

namespace {

// Ordered by plain byte comparison (std::string's order). Lookups take the
// lock: shader texts may be parsed on the loader thread too.
struct KeywordTable {
  // Looked up by view: a lookup of a known name (every frame's shadow and
  // pass keywords) builds no string.
  std::map<std::string, int32_t, std::less<>> indices;
  const char* namesByIndex[kMaxShaderKeywords] = {};
  // New keywords that shader texts added (inside a budget scope).
  int32_t addedByTexts = 0;
};

PlatformMutex& TableLock() {
  static PlatformMutex* lock = new PlatformMutex;  // lives for the whole run
  return *lock;
}

KeywordTable* gTable = nullptr;

int32_t LookUpOrAdd(KeywordTable& table, const char* name, bool builtin = false) {
  const std::string_view key(name != nullptr ? name : "");
  auto found = table.indices.find(key);
  if (found != table.indices.end()) return found->second;
  const int32_t candidate = static_cast<int32_t>(table.indices.size());
  if (candidate >= kMaxShaderKeywords) return candidate;
  // A name the text may not add names no bit, as if the table were full.
  const bool byText = !builtin && ShaderNameBudgetOpen();
  if (byText && table.addedByTexts >= kNewKeywordsForAllTexts) {
    RefuseShaderNameForRun();
    return kMaxShaderKeywords;
  }
  if (!builtin && !TakeShaderNameBudget(ShaderNameKind::kKeyword)) return kMaxShaderKeywords;
  if (byText) ++table.addedByTexts;
  auto inserted = table.indices.emplace(std::string(key), candidate).first;
  table.namesByIndex[candidate] = inserted->first.c_str();
  return candidate;
}

// With the lock held.
KeywordTable& EnsureTable() {
  if (gTable == nullptr) {
    gTable = new KeywordTable;
    for (const char* name : shader_names::kBuiltinKeywords) LookUpOrAdd(*gTable, name, true);
  }
  return *gTable;
}

}  // namespace

void BuiltinKeywordTable() {
  TableLock().Lock();
  EnsureTable();
  TableLock().Unlock();
}

int32_t ShaderKeywordIndex(const char* name) {
  TableLock().Lock();
  const int32_t index = LookUpOrAdd(EnsureTable(), name);
  TableLock().Unlock();
  return index;
}

const char* ShaderKeywordName(int32_t index) {
  if (index < 0 || index >= kMaxShaderKeywords) return nullptr;
  TableLock().Lock();
  const char* name = gTable != nullptr ? gTable->namesByIndex[index] : nullptr;
  TableLock().Unlock();
  return name;
}

int32_t ShaderKeywordCount() {
  TableLock().Lock();
  const int32_t count = gTable != nullptr ? static_cast<int32_t>(gTable->indices.size()) : 0;
  TableLock().Unlock();
  return count;
}

void ReleaseShaderKeywordTable() {
  TableLock().Lock();
  delete gTable;
  gTable = nullptr;
  TableLock().Unlock();
}

ShaderKeywordMask KeywordMaskFromNames(const char* const* names, int32_t count) {
  ShaderKeywordMask mask = 0;
  for (int32_t i = 0; i < count; ++i) mask |= KeywordBit(ShaderKeywordIndex(names[i]));
  return mask;
}


}  // namespace orrery
