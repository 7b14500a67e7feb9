// The scanner of shader-definition texts: splits a text into the tokens of
// docs/shader-language.md with their values and keeps the line number that
// every message of the parse carries. It works on its own copy of the text,
// holds all of its state in the object (one scanner per parse, any number
// of parses at once) and never ends the process: every failure becomes a
// message in the parse's error list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class ShaderCompileErrorList;

// A text inside the scanner's copy of the definition (not NUL-terminated);
// valid until the scanner finishes. A null data pointer means no text.
struct ShaderTextView {
  const char* data;
  uint32_t size;

  std::string_view View() const { return std::string_view(data != nullptr ? data : "", size); }
};

// The value of one token or grammar symbol.
union ShaderSemanticValue {
  float number;
  int32_t integer;
  uint32_t word;
  ShaderTextView text;
  ShaderValueFloat scalar;
  float four[4];
};

class ShaderScanner {
 public:
  ShaderScanner() = default;
  ShaderScanner(const ShaderScanner&) = delete;
  ShaderScanner& operator=(const ShaderScanner&) = delete;
  ~ShaderScanner() { Finish(); }

  // Copies `length` bytes of `text` (which need not end in a NUL), starts
  // at line 1 in the main mode. False when the copy could not be had (the
  // message is in `errors`); the scanner then reports the end at once.
  bool Start(const char* text, int32_t length, ShaderCompileErrorList* errors);
  // The next token's kind (0 at the end of the text) and its value.
  int NextShaderToken(ShaderSemanticValue* value);
  // Frees the copy of the text; token texts are invalid afterwards.
  void Finish();

  // The line that messages of the parse carry now.
  int32_t ShaderParseLine() const { return line_; }
  // Adds a message as an error at the current line.
  void ReportParseError(const char* message);
  ShaderCompileErrorList* Errors() const { return errors_; }

  // Scanner modes: after some keywords the next word (or, for blend,
  // blend_op and combine, every word up to the end of the setting) is
  // looked up among that keyword's value names first.
  enum Mode : int32_t {
    kModeMain,
    kModeCompare,
    kModeCull,
    kModeColorMask,
    kModeBindingTarget,
    kModeTextureDimension,
    kModeTexGen,
    kModeFogMode,
    kModeColorMaterial,
    kModeBlend,
    kModeBlendOperation,
    kModeCombine,
  };
  Mode CurrentMode() const { return mode_; }

 private:
  int Scan(ShaderSemanticValue* value);
  int ClassifyWord(const char* start, ShaderSemanticValue* value, bool valueWord);
  void AfterToken(int kind);
  // Raw reading for comments and directives: the next byte, or -1 at the end.
  int ReadRawCharacter();
  void CountLineBreak();
  bool SkipNestedComment();
  void ReadLineDirective();
  bool ReadMessageDirective(bool warning);
  int EndOfInput();

  char* buffer_ = nullptr;
  size_t length_ = 0;
  const char* cursor_ = nullptr;
  const char* limit_ = nullptr;
  int32_t line_ = 1;
  Mode mode_ = kModeMain;
  bool ended_ = true;
  ShaderCompileErrorList* errors_ = nullptr;
};

}  // namespace orrery
