// The program compiler's messages on a shader's error list (apart from the
// text patches so that the fuzz target of those needs no shader library).
#include <charconv>
#include <string>
#include <string_view>

#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "shader/language/ShaderCompileErrorList.h"

namespace orrery {

namespace {

int32_t ParseLineNumber(std::string_view digits) {
  int32_t line = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || line < 0) return 0;
  return line;
}

}  // namespace

int32_t ShaderCompilerMessageLine(const char* text) {
  const std::string_view view = text != nullptr ? text : "";
  const size_t open = view.find('(');
  const size_t close = view.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return 0;
  // Mesa writes "source:line(column)": the number before the parenthesis,
  // after a colon, is the line.
  size_t digits = open;
  while (digits > 0 && view[digits - 1] >= '0' && view[digits - 1] <= '9') --digits;
  if (digits < open && digits > 0 && view[digits - 1] == ':') return ParseLineNumber(view.substr(digits, open - digits));
  return ParseLineNumber(view.substr(open + 1, close - open - 1));
}

void AddShaderCompilerMessage(const char* message, int32_t kind, ShaderCompileErrorList* errors) {
  if (kind < 0 || kind > 2) kind = 2;
  std::string text(glsltext::kCompilerMessagePrefixes[kind]);
  text += message != nullptr ? message : "";
  const int32_t line = kind == 2 ? 0 : ShaderCompilerMessageLine(text.c_str());
  AddShaderCompileError(errors, text, line, false, false);
}

}  // namespace orrery
