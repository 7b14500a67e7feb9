// Shader keywords: names mapped to bit indices 0-63 (the 19 built-in names
// first), the 64-bit ShaderKeywordMask that names a set of them, and the one
// global mask of the keywords enabled at the moment. The render pipeline and
// the materials change the global mask between draws; program variant sets
// pick the variant that best matches it (ProgramVariant.h).
#pragma once

#include <cstdint>

namespace orrery {

using ShaderKeywordMask = uint64_t;

// Indices from 64 on name no bit: a mask built from them stays unchanged.
inline constexpr int32_t kMaxShaderKeywords = 64;

// The index of a keyword name (case-sensitive). The table is made on first
// use with the built-in names; a new name takes the next index while fewer
// than 64 names are held, else it gets the would-be index (64 or more) and is
// not stored. A new name that the open shader-name budget refuses
// (ShaderNameBudget.h) gets 64 and is not stored either.
int32_t ShaderKeywordIndex(const char* name);
// Creates the table with the built-in names (first ShaderKeywordIndex does).
void BuiltinKeywordTable();
// The name held at an index, or null.
const char* ShaderKeywordName(int32_t index);
// Number of names the table holds (0 before it exists).
int32_t ShaderKeywordCount();
// Frees the table (engine clean-up); the next lookup makes it again.
void ReleaseShaderKeywordTable();

// The bit of an index; 0 for indices outside 0-63.
constexpr ShaderKeywordMask KeywordBit(int32_t index) {
  return index >= 0 && index < kMaxShaderKeywords ? ShaderKeywordMask{1} << index : 0;
}
// OR of the bits of the names.
ShaderKeywordMask KeywordMaskFromNames(const char* const* names, int32_t count);

// The keywords enabled at the moment (main thread). Read before every pass
// applied, so the accessors are inline.
namespace keyword_state {
inline ShaderKeywordMask globalMask = 0;
}  // namespace keyword_state
inline ShaderKeywordMask GetGlobalKeywordMask() { return keyword_state::globalMask; }
inline void SetGlobalKeywordMask(ShaderKeywordMask mask) { keyword_state::globalMask = mask; }
inline void EnableGlobalKeyword(int32_t index) { keyword_state::globalMask |= KeywordBit(index); }
inline void DisableGlobalKeyword(int32_t index) { keyword_state::globalMask &= ~KeywordBit(index); }

}  // namespace orrery
