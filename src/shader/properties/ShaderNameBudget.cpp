#include "shader/properties/ShaderNameBudget.h"

namespace orrery {

namespace {

// Texts compile on the main thread and on the loader thread at once; nested
// compiles (fallbacks, pass references) open scopes of their own.
thread_local ShaderNameBudgetScope* tCurrentScope = nullptr;

}  // namespace

ShaderNameBudgetScope::ShaderNameBudgetScope() : previous_(tCurrentScope) { tCurrentScope = this; }

ShaderNameBudgetScope::~ShaderNameBudgetScope() { tCurrentScope = previous_; }

bool ShaderNameBudgetOpen() { return tCurrentScope != nullptr; }

void RefuseShaderNameForRun() {
  if (tCurrentScope != nullptr) tCurrentScope->runShareExceeded_ = true;
}

bool TakeShaderNameBudget(ShaderNameKind kind) {
  ShaderNameBudgetScope* scope = tCurrentScope;
  if (scope == nullptr) return true;
  int32_t& left = scope->left_[static_cast<int>(kind)];
  if (left > 0) {
    --left;
    return true;
  }
  scope->exceeded_ = true;
  return false;
}

}  // namespace orrery
