// Stand-in for the keyword table until the compiled-shader runtime lands
// with its built-in keyword names: the parser needs ShaderKeywordIndex for
// the keyword lists of program variants. Shaders are parsed on the loader
// thread as well as on the main thread, so the table takes a lock.
#include "shader/runtime/ShaderKeywords.h"

#include <map>
#include <mutex>
#include <string>

#include "core/threads/PlatformMutex.h"

namespace orrery {

namespace {

struct KeywordTable {
  PlatformMutex lock;
  std::map<std::string, int32_t> indices;
  const char* namesByIndex[kMaxShaderKeywords] = {};
};

KeywordTable& Table() {
  static KeywordTable* table = new KeywordTable;  // lives for the whole run
  return *table;
}

}  // namespace

void BuiltinKeywordTable() { Table(); }

int32_t ShaderKeywordIndex(const char* name) {
  KeywordTable& table = Table();
  std::lock_guard<PlatformMutex> guard(table.lock);
  const std::string key(name != nullptr ? name : "");
  const auto found = table.indices.find(key);
  if (found != table.indices.end()) return found->second;
  const int32_t candidate = static_cast<int32_t>(table.indices.size());
  if (candidate >= kMaxShaderKeywords) return candidate;
  const auto inserted = table.indices.emplace(key, candidate).first;
  table.namesByIndex[candidate] = inserted->first.c_str();
  return candidate;
}

ShaderKeywordMask KeywordMaskFromNames(const char* const* names, int32_t count) {
  ShaderKeywordMask mask = 0;
  for (int32_t i = 0; i < count; ++i) mask |= KeywordBit(ShaderKeywordIndex(names[i]));
  return mask;
}

}  // namespace orrery
