#include "shader/runtime/ShaderKeywords.h"

#include <cstring>
#include <map>
#include <string>

#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery {

namespace {

// Ordered by plain byte comparison (std::string's order). Main thread only,
// like every keyword lookup.
using KeywordTable = std::map<std::string, int32_t>;
KeywordTable* gTable = nullptr;
const char* gNamesByIndex[kMaxShaderKeywords] = {};

ShaderKeywordMask gGlobalMask = 0;

int32_t LookUpOrAdd(const char* name) {
  const std::string key(name != nullptr ? name : "");
  auto found = gTable->find(key);
  if (found != gTable->end()) return found->second;
  const int32_t candidate = static_cast<int32_t>(gTable->size());
  if (candidate >= kMaxShaderKeywords) return candidate;
  auto inserted = gTable->emplace(key, candidate).first;
  gNamesByIndex[candidate] = inserted->first.c_str();
  return candidate;
}

}  // namespace

void BuiltinKeywordTable() {
  if (gTable != nullptr) return;
  gTable = new KeywordTable;
  for (const char* name : shader_names::kBuiltinKeywords) LookUpOrAdd(name);
}

int32_t ShaderKeywordIndex(const char* name) {
  if (gTable == nullptr) BuiltinKeywordTable();
  return LookUpOrAdd(name);
}

const char* ShaderKeywordName(int32_t index) {
  if (gTable == nullptr || index < 0 || index >= kMaxShaderKeywords) return nullptr;
  return gNamesByIndex[index];
}

int32_t ShaderKeywordCount() { return gTable != nullptr ? static_cast<int32_t>(gTable->size()) : 0; }

void ReleaseShaderKeywordTable() {
  delete gTable;
  gTable = nullptr;
  for (const char*& name : gNamesByIndex) name = nullptr;
}

ShaderKeywordMask KeywordMaskFromNames(const char* const* names, int32_t count) {
  ShaderKeywordMask mask = 0;
  for (int32_t i = 0; i < count; ++i) mask |= KeywordBit(ShaderKeywordIndex(names[i]));
  return mask;
}

ShaderKeywordMask GetGlobalKeywordMask() { return gGlobalMask; }
void SetGlobalKeywordMask(ShaderKeywordMask mask) { gGlobalMask = mask; }
void EnableGlobalKeyword(int32_t index) { gGlobalMask |= KeywordBit(index); }
void DisableGlobalKeyword(int32_t index) { gGlobalMask &= ~KeywordBit(index); }

}  // namespace orrery
