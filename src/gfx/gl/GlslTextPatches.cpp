#include "gfx/gl/GlslTextPatches.h"

#include <cstring>
#include <string>
#include <string_view>

#include "gfx/gl/GlslTextNames.h"

namespace orrery {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

void InsertText(LabeledString& text, size_t position, std::string_view inserted) {
  std::string joined(text.View());
  joined.insert(position, inserted);
  text = std::string_view(joined);
}

size_t Find(const LabeledString& text, const char* what, size_t from) {
  const size_t found = text.View().find(what, from);
  return found == std::string_view::npos ? LabeledString::npos : found;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies text into out with every use of the entry function's name as a
// function name (the whole word, then blanks, then '(') renamed to the
// wrapped name, in one pass; false when there is none. A mention inside a
// comment is renamed too, which changes nothing the compiler reads.
bool RenameEntryFunction(std::string_view text, std::string& out) {
  const std::string_view name = glsltext::kEntryName;
  const std::string_view renamed = glsltext::kWrappedEntryName;
  out.clear();
  out.reserve(text.size() + 512);
  size_t copied = 0;
  size_t count = 0;
  for (size_t found = text.find(name); found != std::string_view::npos; found = text.find(name, found + 1)) {
    const size_t after = found + name.size();
    if (found > 0 && IsNameCharacter(text[found - 1])) continue;
    if (after < text.size() && IsNameCharacter(text[after])) continue;
    size_t next = after;
    while (next < text.size() && IsBlank(text[next])) ++next;
    if (next >= text.size() || text[next] != '(') continue;
    out.append(text.substr(copied, found - copied));
    out.append(renamed);
    copied = after;
    ++count;
  }
  out.append(text.substr(copied));
  return count > 0;
}

}  // namespace

bool FindStatementEnd(size_t& position, const LabeledString& text) {
  const std::string_view view = text.View();
  if (position >= view.size()) return false;
  const size_t semicolon = view.find(';', position);
  if (semicolon == std::string_view::npos) {
    position = view.size();
    return false;
  }
  size_t next = semicolon + 1;
  while (next < view.size() && IsLineBreak(view[next])) ++next;
  position = next;
  return position < view.size();
}

void FindStatementStart(size_t& position, const LabeledString& text) {
  const std::string_view view = text.View();
  size_t at = position < view.size() ? position : view.size();
  size_t start = 0;
  while (at > 0) {
    --at;
    if (view[at] == ';' || view[at] == '{') {
      start = at + 1;
      break;
    }
  }
  while (start < view.size() && IsBlank(view[start])) ++start;
  position = start;
}

int64_t FindLineAfterMarker(const char* marker, const LabeledString& text) {
  const std::string_view view = text.View();
  const size_t found = view.find(marker);
  if (found == std::string_view::npos) return -1;
  size_t at = found + std::strlen(marker);
  while (at < view.size() && !IsLineBreak(view[at])) ++at;
  if (at >= view.size()) return -1;
  while (at < view.size() && IsLineBreak(view[at])) ++at;
  return static_cast<int64_t>(at);
}

namespace {

// Where the section of a stage word lies: the marker's start, the body's
// start and the start of the matching end text; false when the marker is
// missing or never closed.
bool FindGlslSection(const char* word, std::string_view view, size_t& start, size_t& bodyStart, size_t& matchedEnd) {
  const std::string marker = std::string(glsltext::kSectionStart) + word;
  start = view.find(marker);
  if (start == std::string_view::npos) return false;
  bodyStart = start + marker.size();
  const std::string_view end = glsltext::kSectionEnd;
  const std::string_view opening = glsltext::kNestedOpening;
  // Each search result is kept until the scan passes it, so the whole scan
  // reads the text a bounded number of times however deep the nesting.
  size_t at = bodyStart;
  size_t nextEnd = view.find(end, at);
  size_t nextOpening = view.find(opening, at);
  int64_t depth = 1;
  while (true) {
    if (nextEnd == std::string_view::npos) return false;
    if (nextOpening != std::string_view::npos && nextOpening < nextEnd) {
      ++depth;
      at = nextOpening + opening.size();
      nextOpening = view.find(opening, at);
      continue;
    }
    --depth;
    at = nextEnd + end.size();
    if (depth == 0) {
      matchedEnd = nextEnd;
      return true;
    }
    nextEnd = view.find(end, at);
    if (nextOpening != std::string_view::npos && nextOpening < at) nextOpening = view.find(opening, at);
  }
}

}  // namespace

LabeledString ExtractGlslSection(const char* word, const LabeledString& text, LabeledString* remaining) {
  const std::string_view view = text.View();
  size_t start = 0;
  size_t bodyStart = 0;
  size_t matchedEnd = 0;
  if (!FindGlslSection(word, view, start, bodyStart, matchedEnd)) return LabeledString();
  // The section is taken before remaining is written: the caller may pass
  // the text itself as remaining.
  LabeledString section(view.substr(bodyStart, matchedEnd - bodyStart));
  if (remaining != nullptr) {
    std::string rest(view.substr(0, start));
    rest.append(view.substr(matchedEnd + std::strlen(glsltext::kSectionEnd)));
    *remaining = std::string_view(rest);
  }
  return section;
}

bool PatchDesktopFogCode(LabeledString& source, int32_t kind) {
  InsertText(source, 0, glsltext::kDesktopFogDeclarations);
  const int64_t vertexLine = FindLineAfterMarker(glsltext::kVertexSectionMarker, source);
  if (vertexLine < 0) return false;
  if (Find(source, glsltext::kPositionMarker, static_cast<size_t>(vertexLine)) == LabeledString::npos) return false;
  const int64_t fragmentLine = FindLineAfterMarker(glsltext::kFragmentSectionMarker, source);
  if (fragmentLine < 0) return false;
  const char* marker = glsltext::kFragDataMarker;
  if (Find(source, marker, static_cast<size_t>(fragmentLine)) == LabeledString::npos) {
    marker = glsltext::kFragColorMarker;
    if (Find(source, marker, static_cast<size_t>(fragmentLine)) == LabeledString::npos) return false;
  }
  if (kind < 1 || kind > 3) return true;
  // Each stage's entry function is wrapped, as for OpenGL ES programs: the
  // new one, put at the end of the stage's section, calls the program's
  // own and then writes the fog coordinate or fogs the colour it left.
  std::string wrapped;
  if (!RenameEntryFunction(source.View(), wrapped)) return false;
  size_t vertexStart = 0;
  size_t vertexBody = 0;
  size_t vertexEnd = 0;
  size_t fragmentStart = 0;
  size_t fragmentBody = 0;
  size_t fragmentEnd = 0;
  if (!FindGlslSection(glsltext::kVertexWord, wrapped, vertexStart, vertexBody, vertexEnd) ||
      !FindGlslSection(glsltext::kFragmentWord, wrapped, fragmentStart, fragmentBody, fragmentEnd)) {
    return false;
  }
  std::string vertexWrapper(glsltext::kWrapperOpening);
  vertexWrapper += glsltext::kDesktopFogCoordStatement;
  vertexWrapper += glsltext::kWrapperClosing;
  std::string fragmentWrapper(glsltext::kWrapperOpening);
  fragmentWrapper += glsltext::kDesktopFogOpenings[kind - 1];
  fragmentWrapper += marker;
  fragmentWrapper += glsltext::kDesktopFogMiddle;
  fragmentWrapper += marker;
  fragmentWrapper += glsltext::kDesktopFogClosing;
  fragmentWrapper += glsltext::kWrapperClosing;
  // The later position first, so the earlier one stays where it was.
  if (fragmentEnd > vertexEnd) {
    wrapped.insert(fragmentEnd, fragmentWrapper);
    wrapped.insert(vertexEnd, vertexWrapper);
  } else {
    wrapped.insert(vertexEnd, vertexWrapper);
    wrapped.insert(fragmentEnd, fragmentWrapper);
  }
  source = std::string_view(wrapped);
  return true;
}

bool PatchProgramFogCode(LabeledString& vertexSource, LabeledString& fragmentSource, int32_t kind, bool precise) {
  return PatchVertexFogCode(vertexSource, precise, kind) && PatchFragmentFogCode(fragmentSource, precise);
}

bool PatchVertexFogCode(LabeledString& vertexSource, bool precise, int32_t kind) {
  if (Find(vertexSource, glsltext::kPositionMarker, 0) == LabeledString::npos) return false;
  if (kind < 1 || kind > 3) return true;
  std::string wrapped;
  if (!RenameEntryFunction(vertexSource.View(), wrapped)) return false;
  wrapped += '\n';
  wrapped += glsltext::kVertexFogDeclarations[precise ? 1 : 0];
  wrapped += glsltext::kWrapperOpening;
  wrapped += glsltext::kVertexFogStatements[kind - 1][precise ? 1 : 0];
  wrapped += glsltext::kWrapperClosing;
  vertexSource = std::string_view(wrapped);
  return true;
}

bool PatchFragmentFogCode(LabeledString& fragmentSource, bool precise) {
  // A program writes one of the two outputs (GLSL refuses both); the
  // first-target form is looked for first.
  std::string_view marker = glsltext::kFragDataMarker;
  if (Find(fragmentSource, glsltext::kFragDataMarker, 0) == LabeledString::npos) {
    marker = glsltext::kFragColorMarker;
    if (Find(fragmentSource, glsltext::kFragColorMarker, 0) == LabeledString::npos) return false;
  }
  std::string wrapped;
  if (!RenameEntryFunction(fragmentSource.View(), wrapped)) return false;
  wrapped += '\n';
  wrapped += glsltext::kFragmentFogDeclarations[precise ? 1 : 0];
  wrapped += glsltext::kWrapperOpening;
  wrapped += marker;
  wrapped += glsltext::kFragmentFogMiddle;
  wrapped += marker;
  wrapped += glsltext::kFragmentFogClosing;
  wrapped += glsltext::kWrapperClosing;
  fragmentSource = std::string_view(wrapped);
  return true;
}

bool IsArrayUniformName(const char* name, int32_t length, int32_t reportedSize, bool* hasSuffix) {
  const size_t suffixLength = std::strlen(glsltext::kArraySuffix);
  const bool suffix = name != nullptr && length >= 4 &&
                      std::strncmp(name + length - suffixLength, glsltext::kArraySuffix, suffixLength) == 0;
  if (hasSuffix != nullptr) *hasSuffix = suffix;
  return reportedSize > 1 || suffix;
}

}  // namespace orrery
