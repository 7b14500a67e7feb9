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
// New keywords all texts of the run may add together: the keyword table has
// 64 entries for good (19 taken by the engine's own), so several hostile
// texts, each within its own share, could otherwise fill it and leave
// nothing for the engine's and scripts' later names. The rest of the table
// stays for names added outside a budget scope.
inline constexpr int32_t kNewKeywordsForAllTexts = 32;
inline constexpr int32_t kNewPropertyNamesPerText = 1024;
inline constexpr int32_t kNewTagsPerText = 256;

class ShaderNameBudgetScope {
 public:
  ShaderNameBudgetScope();
  ~ShaderNameBudgetScope();
  ShaderNameBudgetScope(const ShaderNameBudgetScope&) = delete;
  ShaderNameBudgetScope& operator=(const ShaderNameBudgetScope&) = delete;

  // Whether a table refused a name of this text because the text used up
  // its own share.
  bool Exceeded() const { return exceeded_; }
  // Whether a table refused a name of this text because the texts of the
  // run together used up the table's share for texts.
  bool RunShareExceeded() const { return runShareExceeded_; }

 private:
  friend bool TakeShaderNameBudget(ShaderNameKind kind);
  friend void RefuseShaderNameForRun();
  ShaderNameBudgetScope* previous_;
  int32_t left_[3] = {kNewKeywordsPerText, kNewPropertyNamesPerText, kNewTagsPerText};
  bool exceeded_ = false;
  bool runShareExceeded_ = false;
};

// Whether a budget scope is open on this thread (a shader text is being
// compiled).
bool ShaderNameBudgetOpen();
// Called by a table that refuses a name because the run's share for texts
// is used up: the open scope remembers it so that the text is reported.
void RefuseShaderNameForRun();

// Asked by a table before it stores a new name: true when it may (always
// outside a scope).
bool TakeShaderNameBudget(ShaderNameKind kind);

}  // namespace orrery
