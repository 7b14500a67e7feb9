// The messages of one shader compile: everything the scanner, the parser,
// the conversion into shader objects and the device's program compiler say
// about one definition text, each with the line it refers to. The caller of
// a compile owns the list (the shader asset keeps it) and reads it
// afterwards; a list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

struct ShaderCompileError {
  LabeledString message;
  LabeledString detail;  // empty for entries added through AddShaderCompileError
  int32_t line = 0;      // line of the definition text; 0 or -1 when tied to none
  uint8_t warning = 0;   // 1 warning, 0 error
  uint8_t keep = 0;      // 1 survives ClearShaderCompileErrors
};

// Entries in order of line (signed), then of message bytes (the shorter of
// two texts with a common start first). An entry with the line and message
// of one already held is the same entry; the detail takes no part.
class ShaderCompileErrorList {
 public:
  struct Order {
    bool operator()(const ShaderCompileError& a, const ShaderCompileError& b) const {
      if (a.line != b.line) return a.line < b.line;
      return a.message.View() < b.message.View();
    }
  };
  using Entries = std::set<ShaderCompileError, Order>;
  using const_iterator = Entries::const_iterator;

  // False when an equal entry was held already (it stays as it was).
  bool Insert(ShaderCompileError entry);
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

 private:
  friend void ClearShaderCompileErrors(ShaderCompileErrorList* list);
  Entries entries_;
};

// Adds an entry with an empty detail unless one with the same line and
// message is held. A null list is ignored.
void AddShaderCompileError(ShaderCompileErrorList* list, std::string_view message, int32_t line, bool warning,
                           bool keep);
// The line of the shader text that a message of the device's program
// compiler names: "source:line(column)" (as Mesa writes), else the number
// between the first pair of parentheses ("source(line)"), else 0.
int32_t DeviceCompilerMessageLine(std::string_view message);
// True when some entry is an error (not a warning).
bool HasShaderCompileErrors(const ShaderCompileErrorList* list);
// Removes every entry whose keep byte is 0.
void ClearShaderCompileErrors(ShaderCompileErrorList* list);

}  // namespace orrery
