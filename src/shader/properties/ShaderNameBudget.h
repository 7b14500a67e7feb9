// What one shader text may add to the process-wide name tables (keywords,
// property names, tags). Those tables never shrink and the keyword table
// holds 64 names for the whole run, so a single text must not fill them:
// while a budget scope is open on a thread, each table asks it before it
// stores a new name, and a name beyond the budget is not stored (the
// keyword gets no bit, the property name no id, the tag is dropped). The
// compiler of the text reports once that the budget ran out. Without an
// open scope (the engine's own names, scripts) nothing is limited.
#pragma once

#include <cstdint>

namespace orrery {

enum class ShaderNameKind : uint8_t { kKeyword, kPropertyName, kTag };

// New names one text may add, per table.
inline constexpr int32_t kNewKeywordsPerText = 16;
inline constexpr int32_t kNewPropertyNamesPerText = 1024;
inline constexpr int32_t kNewTagsPerText = 256;

class ShaderNameBudgetScope {
 public:
  ShaderNameBudgetScope();
  ~ShaderNameBudgetScope();
  ShaderNameBudgetScope(const ShaderNameBudgetScope&) = delete;
  ShaderNameBudgetScope& operator=(const ShaderNameBudgetScope&) = delete;

  // Whether a table refused a name of this text.
  bool Exceeded() const { return exceeded_; }

 private:
  friend bool TakeShaderNameBudget(ShaderNameKind kind);
  ShaderNameBudgetScope* previous_;
  int32_t left_[3] = {kNewKeywordsPerText, kNewPropertyNamesPerText, kNewTagsPerText};
  bool exceeded_ = false;
};

// Asked by a table before it stores a new name: true when it may (always
// outside a scope).
bool TakeShaderNameBudget(ShaderNameKind kind);

}  // namespace orrery
