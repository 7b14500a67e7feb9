/*
 * Gathers compile messages in an ordered set and reads line numbers out of device compiler
 * messages. The flags take no part in the set's comparison, so the first entry's warning and keep
 * values win over a later duplicate's. Clearing spares kept entries, so HasShaderCompileErrors can
 * still return true afterwards.
 */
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits in [begin, end): at most nine, so it fits.
int32_t NumberOf(std::string_view text, size_t begin, size_t end) {
  // A run of ten or more digits yields 0, the same result as no line.
  if (begin >= end || end - begin > 9) return 0;
  int32_t value = 0;
  for (size_t i = begin; i < end; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

int32_t DeviceCompilerMessageLine(std::string_view message) {
  const size_t open = message.find('(');
  if (open == std::string_view::npos) return 0;
  // "0:12(7): error": the digits right before the parenthesis, after a
  // colon that follows digits, are the line; the parenthesis holds the
  // column.
  size_t lineStart = open;
  while (lineStart > 0 && IsDigit(message[lineStart - 1])) --lineStart;
  // For "0:12(7)" open is 4 and lineStart stops at 2, giving 12; requiring lineStart >= 2 keeps
  // the index two places back inside the text.
  if (lineStart < open && lineStart >= 2 && message[lineStart - 1] == ':' && IsDigit(message[lineStart - 2])) {
    return NumberOf(message, lineStart, open);
  }
  size_t close = open + 1;
  while (close < message.size() && IsDigit(message[close])) ++close;
  // An empty pair as in "main()" gives 0, and later parentheses are not tried.
  if (close == open + 1 || close >= message.size() || message[close] != ')') return 0;
  return NumberOf(message, open + 1, close);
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
      // Erasing invalidates the iterator, so the loop continues from the one erase returns.
      it = list->entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orrery
