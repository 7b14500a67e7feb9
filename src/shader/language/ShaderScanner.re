// The shader-definition scanner. re2c turns the rules below into a
// deterministic automaton at build time; the words it finds are then
// classified with the tables of ShaderLanguageTexts.h, so every spelling is
// written once.
#include "shader/language/ShaderScanner.h"

#include <climits>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "core/text/NumberText.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "ShaderGrammar.h"

namespace orrery {

namespace texts = language_texts;

namespace {

/*!types:re2c */

// Keyword tokens follow ShaderKeyword's order from TOK_KW_SHADER on.
static_assert(TOK_KW_OFF - TOK_KW_SHADER == texts::kKeywordOff, "keyword tokens follow the keyword table");

// Keywords that open a scanner mode, and whether the mode lasts to the end
// of the setting.
struct KeywordMode {
  int32_t keyword;
  ShaderScanner::Mode mode;
};
constexpr KeywordMode kKeywordModes[] = {
    {texts::kKeywordDepthTest, ShaderScanner::kModeCompare},
    {texts::kKeywordAlphaTest, ShaderScanner::kModeCompare},
    {texts::kKeywordCull, ShaderScanner::kModeCull},
    {texts::kKeywordColorMask, ShaderScanner::kModeColorMask},
    {texts::kKeywordTexture, ShaderScanner::kModeTextureDimension},
    {texts::kKeywordTexGen, ShaderScanner::kModeTexGen},
    {texts::kKeywordMode, ShaderScanner::kModeFogMode},
    {texts::kKeywordColorMaterial, ShaderScanner::kModeColorMaterial},
    {texts::kKeywordBlend, ShaderScanner::kModeBlend},
    {texts::kKeywordBlendOp, ShaderScanner::kModeBlendOperation},
    {texts::kKeywordCombine, ShaderScanner::kModeCombine},
};

bool LastsToEndOfSetting(ShaderScanner::Mode mode) {
  return mode == ShaderScanner::kModeBlend || mode == ShaderScanner::kModeBlendOperation ||
         mode == ShaderScanner::kModeCombine;
}

// One class of value names and the token it gives.
struct ValueClass {
  const texts::ValueName* names;
  size_t count;
  int token;
};

template <size_t N>
constexpr ValueClass Class(const texts::ValueName (&names)[N], int token) {
  return ValueClass{names, N, token};
}

constexpr texts::ValueName kAlphaName[] = {{texts::kCombinerAlphaName, kCombinerAlphaBit}};
constexpr texts::ValueName kOneMinusName[] = {{texts::kCombinerOneMinusName, kCombinerOneMinusBit}};

constexpr ValueClass kCompareClasses[] = {Class(texts::kCompareNames, TOK_COMPARE)};
constexpr ValueClass kCullClasses[] = {Class(texts::kCullNames, TOK_CULL_FACE)};
constexpr ValueClass kTargetClasses[] = {Class(texts::kBindingTargetNames, TOK_BINDING_TARGET)};
constexpr ValueClass kDimensionClasses[] = {Class(texts::kTextureDimensionNames, TOK_DIMENSION)};
constexpr ValueClass kTexGenClasses[] = {Class(texts::kTexGenNames, TOK_TEXGEN)};
constexpr ValueClass kFogModeClasses[] = {Class(texts::kFogModeNames, TOK_FOG_MODE)};
constexpr ValueClass kColorMaterialClasses[] = {Class(texts::kColorMaterialNames, TOK_COLOR_MATERIAL)};
constexpr ValueClass kBlendClasses[] = {Class(texts::kBlendFactorNames, TOK_BLEND_FACTOR)};
constexpr ValueClass kBlendOperationClasses[] = {Class(texts::kBlendOperationNames, TOK_BLEND_OPERATION)};
constexpr ValueClass kCombineClasses[] = {
    Class(texts::kCombinerSourceNames, TOK_COMBINE_SOURCE),
    Class(kAlphaName, TOK_COMBINE_ALPHA),
    Class(kOneMinusName, TOK_COMBINE_ONE_MINUS),
    Class(texts::kCombinerScaleNames, TOK_COMBINE_SCALE),
    Class(texts::kCombinerOperationNames, TOK_COMBINE_OPERATION),
    Class(texts::kCombinerFunctionNames, TOK_COMBINE_FUNCTION),
};

struct ModeClasses {
  const ValueClass* classes;
  size_t count;
};

template <size_t N>
constexpr ModeClasses Classes(const ValueClass (&classes)[N]) {
  return ModeClasses{classes, N};
}

ModeClasses ClassesOf(ShaderScanner::Mode mode) {
  switch (mode) {
    case ShaderScanner::kModeCompare: return Classes(kCompareClasses);
    case ShaderScanner::kModeCull: return Classes(kCullClasses);
    case ShaderScanner::kModeBindingTarget: return Classes(kTargetClasses);
    case ShaderScanner::kModeTextureDimension: return Classes(kDimensionClasses);
    case ShaderScanner::kModeTexGen: return Classes(kTexGenClasses);
    case ShaderScanner::kModeFogMode: return Classes(kFogModeClasses);
    case ShaderScanner::kModeColorMaterial: return Classes(kColorMaterialClasses);
    case ShaderScanner::kModeBlend: return Classes(kBlendClasses);
    case ShaderScanner::kModeBlendOperation: return Classes(kBlendOperationClasses);
    case ShaderScanner::kModeCombine: return Classes(kCombineClasses);
    default: return ModeClasses{nullptr, 0};
  }
}

// The keywords in a small open-addressed hash table, made once.
class KeywordTable {
 public:
  KeywordTable() {
    for (int32_t keyword = 0; keyword < texts::kKeywordCount; ++keyword) {
      const char* text = texts::kKeywordSpellings[keyword];
      lengths_[keyword] = std::strlen(text);
      uint32_t slot = Hash(text, lengths_[keyword]) & kMask;
      while (slots_[slot] >= 0) slot = (slot + 1) & kMask;
      slots_[slot] = keyword;
    }
  }

  // The keyword index of a word, or -1.
  int32_t Find(const char* text, size_t size) const {
    for (uint32_t slot = Hash(text, size) & kMask;; slot = (slot + 1) & kMask) {
      const int32_t keyword = slots_[slot];
      if (keyword < 0) return -1;
      if (lengths_[keyword] == size && std::memcmp(texts::kKeywordSpellings[keyword], text, size) == 0) {
        return keyword;
      }
    }
  }

 private:
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kMask = kSlots - 1;
  static_assert(texts::kKeywordCount * 2 < kSlots, "the keyword table keeps half of its slots free");

  static uint32_t Hash(const char* text, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<uint8_t>(text[i])) * 16777619u;
    return hash ^ (hash >> 15);
  }

  size_t lengths_[texts::kKeywordCount] = {};
  int32_t slots_[kSlots] = {
#define ORRERY_EMPTY8 -1, -1, -1, -1, -1, -1, -1, -1
#define ORRERY_EMPTY64 ORRERY_EMPTY8, ORRERY_EMPTY8, ORRERY_EMPTY8, ORRERY_EMPTY8, ORRERY_EMPTY8, ORRERY_EMPTY8, \
                       ORRERY_EMPTY8, ORRERY_EMPTY8
      ORRERY_EMPTY64, ORRERY_EMPTY64, ORRERY_EMPTY64, ORRERY_EMPTY64,
#undef ORRERY_EMPTY64
#undef ORRERY_EMPTY8
  };
};

const KeywordTable& Keywords() {
  static const KeywordTable table;
  return table;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(int c) { return c == ' ' || c == '\t'; }

int32_t ColorMaskOf(const char* text, size_t size) {
  int32_t mask = 0;
  for (size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case 'R': case 'r': mask |= kColorWriteRed; break;
      case 'G': case 'g': mask |= kColorWriteGreen; break;
      case 'B': case 'b': mask |= kColorWriteBlue; break;
      case 'A': case 'a': mask |= kColorWriteAlpha; break;
      default: break;
    }
  }
  return mask;
}

}  // namespace

bool ShaderScanner::Start(const char* text, int32_t length, ShaderCompileErrorList* errors) {
  Finish();
  errors_ = errors;
  line_ = 1;
  mode_ = kModeMain;
  ended_ = false;
  length_ = (text != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
  // The copy ends in two NUL bytes, so the automaton always finds a
  // sentinel after the last character.
  buffer_ = static_cast<char*>(LabeledAllocAligned(length_ + 2, 4, kLabelDefault, 1, __FILE__, __LINE__));
  if (buffer_ == nullptr) {
    length_ = 0;
    ReportParseError(texts::kUnreadableTextMessage);
    ended_ = true;
    return false;
  }
  if (length_ != 0) std::memcpy(buffer_, text, length_);
  buffer_[length_] = '\0';
  buffer_[length_ + 1] = '\0';
  cursor_ = buffer_;
  limit_ = buffer_ + length_;
  return true;
}

void ShaderScanner::Finish() {
  if (buffer_ != nullptr) LabeledFree(buffer_, kLabelDefault);
  buffer_ = nullptr;
  cursor_ = limit_ = nullptr;
  length_ = 0;
  ended_ = true;
}

void ShaderScanner::ReportParseError(const char* message) {
  AddShaderCompileError(errors_, FormatString(texts::kParseMessageFormat, message).View(), line_, false, false);
}

void ShaderScanner::CountLineBreak() {
  if (line_ < INT32_MAX) ++line_;
}

int ShaderScanner::ReadRawCharacter() {
  if (cursor_ >= limit_) return -1;
  return static_cast<uint8_t>(*cursor_++);
}

int ShaderScanner::EndOfInput() {
  ended_ = true;
  cursor_ = limit_;
  return 0;
}

int ShaderScanner::NextShaderToken(ShaderSemanticValue* value) {
  if (ended_) return 0;
  const int kind = Scan(value);
  AfterToken(kind);
  return kind;
}

void ShaderScanner::AfterToken(int kind) {
  if (kind == '}' || (LastsToEndOfSetting(mode_) && (kind == ';' || kind == '{'))) {
    mode_ = kModeMain;
    return;
  }
  if (mode_ != kModeMain && !LastsToEndOfSetting(mode_)) mode_ = kModeMain;
  if (mode_ != kModeMain) return;
  if (kind == TOK_ARROW) {
    mode_ = kModeBindingTarget;
    return;
  }
  if (kind >= TOK_KW_SHADER && kind <= TOK_KW_OFF) {
    const int32_t keyword = kind - TOK_KW_SHADER;
    for (const KeywordMode& entry : kKeywordModes) {
      if (entry.keyword == keyword) mode_ = entry.mode;
    }
  }
}

int ShaderScanner::ClassifyWord(const char* start, ShaderSemanticValue* value, bool valueWord) {
  const size_t size = static_cast<size_t>(cursor_ - start);
  value->text = ShaderTextView{start, static_cast<uint32_t>(size)};
  if (valueWord) {
    if (mode_ == kModeColorMask) {
      value->integer = ColorMaskOf(start, size);
      return TOK_COLOR_MASK_WORD;
    }
    const ModeClasses classes = ClassesOf(mode_);
    for (size_t c = 0; c < classes.count; ++c) {
      const ValueClass& valueClass = classes.classes[c];
      for (size_t n = 0; n < valueClass.count; ++n) {
        const char* name = valueClass.names[n].text;
        if (name[0] == *start && std::strncmp(name, start, size) == 0 && name[size] == '\0') {
          value->integer = valueClass.names[n].value;
          return valueClass.token;
        }
      }
    }
    // Not a value of this mode: an ordinary word, or a number written in a
    // place that takes value names.
    if (IsDigit(*start)) {
      bool digitsOnly = true;
      for (size_t i = 0; i < size; ++i) digitsOnly = digitsOnly && IsDigit(start[i]);
      if (!digitsOnly) return TOK_INVALID_CHARACTER;
      value->number = ParseFloatText(std::string_view(start, size));
      return TOK_NUMBER;
    }
  }
  const int32_t keyword = Keywords().Find(start, size);
  return keyword >= 0 ? TOK_KW_SHADER + keyword : TOK_IDENTIFIER;
}

bool ShaderScanner::SkipNestedComment() {
  int depth = 1;
  int previous = 0;
  for (;;) {
    const int c = ReadRawCharacter();
    if (c < 0) return false;
    if (c == '\n') {
      if (previous != '\r') CountLineBreak();
    } else if (c == '\r') {
      CountLineBreak();
    } else if (previous == '/' && c == '*') {
      ++depth;
      previous = 0;
      continue;
    } else if (previous == '*' && c == '/') {
      if (--depth == 0) return true;
      previous = 0;
      continue;
    }
    previous = c;
  }
}

void ShaderScanner::ReadLineDirective() {
  int64_t number = 0;
  int digits = 0;
  for (;;) {
    const int c = ReadRawCharacter();
    if (c < 0) break;
    if (IsBlank(c)) continue;
    if (c >= '0' && c <= '9') {
      if (digits < 255) {
        ++digits;
        if (number <= INT32_MAX) number = number * 10 + (c - '0');
      }
      continue;
    }
    if (c == '\r' && cursor_ < limit_ && *cursor_ == '\n') ++cursor_;
    break;
  }
  line_ = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

bool ShaderScanner::ReadMessageDirective(bool warning) {
  while (cursor_ < limit_ && IsBlank(static_cast<uint8_t>(*cursor_))) ++cursor_;
  const char* start = cursor_;
  while (cursor_ < limit_ && *cursor_ != '\r' && *cursor_ != '\n' && *cursor_ != '\0') ++cursor_;
  const bool lineEnds = cursor_ < limit_;
  if (cursor_ == start || !lineEnds) {
    ReportParseError(warning ? texts::kEmptyWarningDirectiveMessage : texts::kEmptyErrorDirectiveMessage);
    return false;
  }
  AddShaderCompileError(errors_, std::string_view(start, static_cast<size_t>(cursor_ - start)), line_, warning,
                        false);
  return true;
}

int ShaderScanner::Scan(ShaderSemanticValue* value) {
  const char* YYMARKER = nullptr;
  for (;;) {
    const char* start = cursor_;
    const char*& YYCURSOR = cursor_;
    const char* const YYLIMIT = limit_;
    /*!re2c
      re2c:api:style = free-form;
      re2c:define:YYCTYPE = char;
      re2c:yyfill:enable = 0;
      re2c:eof = 0;
      re2c:define:YYGETCONDITION = "(mode_ == kModeMain ? yycmain : yycvalue)";
      re2c:define:YYGETCONDITION:naked = 1;

      word       = [A-Za-z_][A-Za-z0-9_]*;
      value_word = [A-Za-z0-9_]+;
      number     = [+-]? ([0-9]+ ("." [0-9]*)? | "." [0-9]+);

      <main> word       { return ClassifyWord(start, value, false); }
      <value> value_word { return ClassifyWord(start, value, true); }

      <*> $ { return EndOfInput(); }
      <*> [ \t\v\f]+ { continue; }
      <*> "\r\n" | "\r" | "\n" { CountLineBreak(); continue; }
      <*> "//" [^\r\n\x00]* { continue; }
      <*> "/*" {
        if (!SkipNestedComment()) {
          ReportParseError(texts::kUnterminatedCommentMessage);
          return EndOfInput();
        }
        continue;
      }
      <*> "%line" { ReadLineDirective(); continue; }
      <*> "%warning" {
        if (!ReadMessageDirective(true)) return EndOfInput();
        continue;
      }
      <*> "%error" {
        if (!ReadMessageDirective(false)) return EndOfInput();
        continue;
      }
      <*> number {
        value->number = ParseFloatText(std::string_view(start, static_cast<size_t>(cursor_ - start)));
        return TOK_NUMBER;
      }
      <*> ["] [^"\r\n\x00]* ["] {
        value->text = ShaderTextView{start + 1, static_cast<uint32_t>(cursor_ - start - 2)};
        return TOK_QUOTED_TEXT;
      }
      <*> [`] [^`\x00]* [`] {
        value->text = ShaderTextView{start + 1, static_cast<uint32_t>(cursor_ - start - 2)};
        for (const char* c = start + 1; c < cursor_ - 1; ++c) {
          if (*c == '\n') CountLineBreak();
        }
        return TOK_PROGRAM_TEXT;
      }
      <*> "->" { return TOK_ARROW; }
      <*> [{}()[\],;:=.@*] { return static_cast<uint8_t>(*start); }
      <*> [^] { return TOK_INVALID_CHARACTER; }
    */
  }
}

}  // namespace orrery
