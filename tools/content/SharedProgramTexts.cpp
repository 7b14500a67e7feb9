#include "SharedProgramTexts.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"

namespace orrery {

namespace {

// A renderer kind for which no variant is left out, so that the check
// below compares every variant of both forms.
constexpr int32_t kEveryVariantRendererKind = 4;

constexpr std::string_view kSharedTextNamePrefix = "shared_";

struct DefinitionLayout {
  size_t bodyStart = std::string::npos;  // just after the shader's opening brace
  std::vector<TextSpan> programTexts;    // the contents of every program text, in order
};

bool StartsWith(const std::string& text, size_t at, std::string_view word) {
  return text.compare(at, word.size(), word) == 0;
}

// Finds the program texts the way the definition scanner does (comments,
// quoted texts and program texts); false for a text whose shape this
// simple reading does not follow (directives, an unclosed comment).
bool LocateProgramTexts(const std::string& text, DefinitionLayout& layout) {
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    const char c = text[i];
    if (c == '\0') return false;
    if (c == '/' && i + 1 < size && text[i + 1] == '/') {
      while (i < size && text[i] != '\r' && text[i] != '\n' && text[i] != '\0') ++i;
      continue;
    }
    if (c == '/' && i + 1 < size && text[i + 1] == '*') {
      int depth = 1;
      i += 2;
      while (i < size && depth > 0) {
        if (text[i] == '/' && i + 1 < size && text[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (text[i] == '*' && i + 1 < size && text[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      if (depth > 0) return false;
      continue;
    }
    if (c == '%' && (StartsWith(text, i, "%line") || StartsWith(text, i, "%warning") ||
                     StartsWith(text, i, "%error"))) {
      return false;
    }
    if (c == '"') {
      const size_t end = text.find_first_of(std::string_view("\"\r\n\0", 4), i + 1);
      i = (end != std::string::npos && text[end] == '"') ? end + 1 : i + 1;
      continue;
    }
    if (c == '`') {
      const size_t end = text.find_first_of(std::string_view("`\0", 2), i + 1);
      if (end != std::string::npos && text[end] == '`') {
        layout.programTexts.push_back(TextSpan{i + 1, end});
        i = end + 1;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '{' && layout.bodyStart == std::string::npos) layout.bodyStart = i + 1;
    ++i;
  }
  return layout.bodyStart != std::string::npos &&
         (layout.programTexts.empty() || layout.programTexts.front().begin > layout.bodyStart);
}

// One stretch of a program text: a piece between option blocks, or an
// option block itself (never shared).
struct Piece {
  TextSpan span;
  bool optionBlock = false;
};

std::vector<Piece> SplitProgramText(const TextSpan& program, const std::vector<TextSpan>& blocks, size_t& nextBlock) {
  std::vector<Piece> pieces;
  while (nextBlock < blocks.size() && blocks[nextBlock].begin < program.begin) ++nextBlock;
  size_t at = program.begin;
  while (nextBlock < blocks.size() && blocks[nextBlock].end <= program.end) {
    const TextSpan& block = blocks[nextBlock++];
    if (block.begin < at) continue;  // overlaps what was taken: keep it inside a piece
    if (block.begin > at) pieces.push_back(Piece{TextSpan{at, block.begin}, false});
    if (block.end > block.begin) pieces.push_back(Piece{block, true});
    at = block.end;
  }
  if (program.end > at) pieces.push_back(Piece{TextSpan{at, program.end}, false});
  return pieces;
}

// Every variant's text, in the order of the tree; false when the text does
// not parse cleanly.
bool VariantTexts(const std::string& text, std::vector<std::string>& texts) {
  ShaderCompileErrorList errors;
  ShaderParseTree* tree =
      ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), kEveryVariantRendererKind, &errors);
  if (tree == nullptr) return false;
  const bool clean = !HasShaderCompileErrors(&errors);
  for (const SubShaderDecl* subShader : tree->subShaders) {
    for (const PassDecl* pass : subShader->passes) {
      if (pass->kind != kNormalPassDecl) continue;
      const auto* normal = static_cast<const NormalPassDecl*>(pass);
      for (const ProgramStageDecl* stage : normal->programStages) {
        if (stage == nullptr) continue;
        for (const ProgramVariantDecl* variant : stage->variants) texts.emplace_back(variant->text.View());
      }
    }
  }
  DestroyShaderParseTree(tree);
  return clean;
}

}  // namespace

bool ShareRepeatedProgramTexts(const std::string& text, const std::vector<TextSpan>& optionBlocks, std::string& out,
                               SharedProgramTextStats* stats) {
  out = text;
  if (stats != nullptr) *stats = SharedProgramTextStats{};
  DefinitionLayout layout;
  if (!LocateProgramTexts(text, layout)) return false;

  std::vector<std::vector<Piece>> programs;
  programs.reserve(layout.programTexts.size());
  size_t nextBlock = 0;
  std::unordered_map<std::string_view, size_t> seen;  // piece text -> times seen
  for (const TextSpan& program : layout.programTexts) {
    programs.push_back(SplitProgramText(program, optionBlocks, nextBlock));
    for (const Piece& piece : programs.back()) {
      if (piece.optionBlock || piece.span.end - piece.span.begin < kMinSharedProgramTextBytes) continue;
      ++seen[std::string_view(text).substr(piece.span.begin, piece.span.end - piece.span.begin)];
    }
  }

  // Names in order of first use.
  std::unordered_map<std::string_view, size_t> names;  // piece text -> number
  std::vector<std::string_view> declared;
  const auto sharedNumber = [&](const Piece& piece) -> size_t {
    if (piece.optionBlock) return 0;
    const std::string_view body = std::string_view(text).substr(piece.span.begin, piece.span.end - piece.span.begin);
    const auto count = seen.find(body);
    if (count == seen.end() || count->second < 2) return 0;
    auto [entry, added] = names.try_emplace(body, declared.size() + 1);
    if (added) declared.push_back(body);
    return entry->second;
  };

  std::string body;
  size_t references = 0;
  size_t copied = layout.bodyStart;
  for (size_t p = 0; p < programs.size(); ++p) {
    const TextSpan& program = layout.programTexts[p];
    std::string parts;
    std::string literal;
    bool anyShared = false;
    for (const Piece& piece : programs[p]) {
      const size_t number = sharedNumber(piece);
      if (number == 0) {
        literal.append(text, piece.span.begin, piece.span.end - piece.span.begin);
        continue;
      }
      if (!literal.empty()) parts.append("`").append(literal).append("` ");
      literal.clear();
      parts.append(kSharedTextNamePrefix).append(std::to_string(number)).append(" ");
      anyShared = true;
      ++references;
    }
    if (!anyShared) continue;
    if (!literal.empty()) parts.append("`").append(literal).append("`");
    while (!parts.empty() && parts.back() == ' ') parts.pop_back();
    // The program text with its two delimiters gives way to its parts.
    body.append(text, copied, program.begin - 1 - copied);
    body.append(parts);
    copied = program.end + 1;
  }
  if (declared.empty()) return false;
  body.append(text, copied, std::string::npos);

  std::string shared = text.substr(0, layout.bodyStart);
  shared.append("\n");
  for (size_t n = 0; n < declared.size(); ++n) {
    shared.append("text ").append(kSharedTextNamePrefix).append(std::to_string(n + 1)).append(" `");
    shared.append(declared[n]).append("`;\n");
  }
  shared.append(body);

  // Each variant must compile the text it held before.
  std::vector<std::string> wholeTexts;
  std::vector<std::string> sharedTexts;
  if (!VariantTexts(text, wholeTexts) || !VariantTexts(shared, sharedTexts) || wholeTexts != sharedTexts) {
    return false;
  }
  out = std::move(shared);
  if (stats != nullptr) {
    stats->sharedTexts = declared.size();
    stats->references = references;
  }
  return true;
}

}  // namespace orrery
