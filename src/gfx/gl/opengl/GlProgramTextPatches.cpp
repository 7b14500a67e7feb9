// The text changes that make the fog variants of assembly programs. The
// program texts come from content, so every search is bounded by the text
// and a text without the expected markers is refused, never guessed at.
#include <string>
#include <string_view>

#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"

namespace orrery {

namespace {

// Without a line break the text size is returned, so the result is always a valid end for substr.
size_t LineEnd(std::string_view text, size_t position) {
  const size_t end = text.find_first_of("\r\n", position);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

// Inserts the fog option line right after the header line, since options must precede the
// instructions. On false, out is left untouched.
bool PatchArbFragmentProgramForFog(const LabeledString& text, int32_t fogMode, LabeledString& out) {
  const std::string_view source = text.View();
  // Modes 1 to 3 index kArbFogOptions. A text that already has a fog option is refused so that it
  // does not get a second one.
  if (fogMode < 1 || fogMode > 3 || source.find(gltext::kArbFogOptionPrefix) != std::string_view::npos) return false;
  const size_t header = source.find(gltext::kArbFragmentHeader);
  if (header == std::string_view::npos) return false;
  // The rest of the header line and all breaks after it are skipped, so a CR LF pair is not split
  // by the insertion.
  size_t position = LineEnd(source, header);
  if (position >= source.size()) return false;
  while (position < source.size() && (source[position] == '\r' || source[position] == '\n')) ++position;
  if (position >= source.size()) return false;
  std::string patched(source.substr(0, position));
  patched += gltext::kArbFogOptions[fogMode];
  patched += '\n';
  patched += source.substr(position);
  out = LabeledString(patched);
  return true;
}

// Repeats the first line that writes the position, with the fog output as its target. A z-only
// write is preferred; otherwise the whole-position line is used and its last operand narrowed to
// z.
bool PatchArbVertexProgramForFog(const LabeledString& text, LabeledString& out) {
  const std::string_view source = text.View();
  if (source.find(gltext::kArbFogOutput) != std::string_view::npos) return false;
  std::string_view found = gltext::kArbPositionZ;
  size_t at = source.find(found);
  const bool wholePosition = at == std::string_view::npos;
  if (wholePosition) {
    found = gltext::kArbPosition;
    at = source.find(found);
    if (at == std::string_view::npos) return false;
  }
  const size_t lineStart = source.rfind('\n', at) == std::string_view::npos ? 0 : source.rfind('\n', at) + 1;
  const size_t lineEnd = LineEnd(source, at);
  std::string copy(source.substr(lineStart, lineEnd - lineStart));
  copy.replace(at - lineStart, found.size(), gltext::kArbFogOutput);
  while (!copy.empty() && (copy.back() == ' ' || copy.back() == '\t')) copy.pop_back();
  if (wholePosition) {
    // With P and F for the position and fog names, "MOV P, R0;" becomes "MOV F, R0.z;". A line
    // that does not end in a semicolon, such as one with a trailing comment, is refused.
    if (copy.empty() || copy.back() != ';') return false;
    copy.pop_back();
    copy += ".z;";
  }
  // The original line stays, and the copy follows it ahead of the original line break.
  std::string patched(source.substr(0, lineEnd));
  patched += '\n';
  patched += copy;
  patched += source.substr(lineEnd);
  out = LabeledString(patched);
  return true;
}

}  // namespace orrery
