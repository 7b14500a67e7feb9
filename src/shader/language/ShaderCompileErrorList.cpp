#include "shader/language/ShaderCompileErrorList.h"

#include <utility>

namespace orrery {

bool ShaderCompileErrorList::Insert(ShaderCompileError entry) {
  return entries_.insert(std::move(entry)).second;
}

void AddShaderCompileError(ShaderCompileErrorList* list, std::string_view message, int32_t line, bool warning,
                           bool keep) {
  if (list == nullptr) return;
  ShaderCompileError entry;
  entry.message = message;
  entry.line = line;
  entry.warning = warning ? 1 : 0;
  entry.keep = keep ? 1 : 0;
  list->Insert(std::move(entry));
}

bool HasShaderCompileErrors(const ShaderCompileErrorList* list) {
  if (list == nullptr) return false;
  for (const ShaderCompileError& entry : *list) {
    if (entry.warning == 0) return true;
  }
  return false;
}

void ClearShaderCompileErrors(ShaderCompileErrorList* list) {
  if (list == nullptr) return;
  for (auto it = list->entries_.begin(); it != list->entries_.end();) {
    if (it->keep == 0) {
      it = list->entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orrery
