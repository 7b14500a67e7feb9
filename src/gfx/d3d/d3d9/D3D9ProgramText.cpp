/*
 * Scans shader assembly as plain text, without parsing instructions, to tell its version and
 * highest registers and to build fog variants. The vertex variant sends the position out a second
 * time through o9; the pixel variant takes its w from v9 as the distance, makes a fog factor of it
 * and blends the final colour. The two meet at texcoord9, so they belong together. The eight
 * floats of D3D9FogConstants have to be in the two constants given to the pixel patcher, whose
 * added lines read them by component.
 */
#include "gfx/d3d/d3d9/D3D9ProgramText.h"

#include <cmath>

namespace orrery::d3d9 {

namespace {

constexpr std::string_view kDeclarationKeyword = "dcl_";
constexpr std::string_view kConstantDefinition = "def c";
// Register numbers above this count as this (no register comes close).
constexpr int32_t kHugeRegister = 1 << 20;
// The position output's line: a whole write of o0 from a register, else
// any write of o0.
constexpr std::string_view kPositionPattern = "o0, r";
constexpr std::string_view kShortPositionPattern = "o0,";
// The 9 in both declarations is kFogRegister spelled out; the three have to change together.
constexpr std::string_view kVertexFogDeclaration = "dcl_texcoord9 o9\n";
constexpr std::string_view kPixelFogDeclaration = "dcl_texcoord9 v9\n";
constexpr std::string_view kColourOutput = "oC0";
// The fog lines in PatchPixelFogVariant spell r30 out, so a change here must be made there too.
constexpr std::string_view kMovedColour = "r30";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// The number at `at` (saturating); -1 when there is no digit.
int32_t ReadNumber(std::string_view text, size_t at) {
  if (at >= text.size() || !IsDigit(text[at])) return -1;
  int32_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    // Growth stops once the value reaches the limit, so it stays below about 10.5 million and
    // cannot overflow, while the loop still passes over the remaining digits.
    if (value < kHugeRegister) value = value * 10 + (text[at] - '0');
  }
  return value > kHugeRegister ? kHugeRegister : value;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Number(int32_t value) { return std::to_string(value); }

}  // namespace

int32_t D3D9VertexProgramKind(std::string_view text, int32_t shaderLevel) {
  if (StartsWith(text, kVertexModel3Prefix)) return shaderLevel >= 30 ? 3 : 0;
  if (StartsWith(text, kVertexModel1Prefix)) return 1;
  // Any text with neither prefix lands here, an empty one included.
  return 2;
}

int32_t HighestDeclaredRegister(std::string_view text, char letter) {
  int32_t highest = -1;
  size_t at = 0;
  while ((at = text.find(kDeclarationKeyword, at)) != std::string_view::npos) {
    at += kDeclarationKeyword.size();
    // The rest of the keyword's word (the usage and its modifiers).
    while (at < text.size() && (IsWordCharacter(text[at]) || text[at] == '.')) ++at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    // In "dcl_texcoord9 v3" the usage's own 9 has been skipped with its word, so the number read
    // is 3.
    if (at < text.size() && text[at] == letter) {
      const int32_t number = ReadNumber(text, at + 1);
      if (number > highest) highest = number;
    }
  }
  return highest;
}

int32_t HighestDefinedConstant(std::string_view text) {
  int32_t highest = -1;
  size_t at = 0;
  // The pattern ends in the register letter, so "defi" and "defb" lines do not match.
  while ((at = text.find(kConstantDefinition, at)) != std::string_view::npos) {
    at += kConstantDefinition.size();
    const int32_t number = ReadNumber(text, at);
    if (number > highest) highest = number;
  }
  return highest;
}

void D3D9FogConstants(int32_t mode, const float colour[4], float start, float end, float density, float out[8]) {
  for (int32_t i = 0; i < 4; ++i) out[i] = colour[i];
  out[4] = density * kFogExponentialFactor;
  out[5] = density * kFogSquaredExponentialFactor;
  out[6] = 0.0f;
  out[7] = 0.0f;
  // For start 20 and end 100, t is 0.0125 and the pair is -0.0125 and 1.25: distance 60 gives a
  // factor of 0.5. A range too narrow to divide by leaves both at 0, which the linear blend turns
  // into plain fog colour.
  if (mode == 1 && std::fabs(end - start) > kFogRangeEpsilon) {
    const float t = 1.0f / (end - start);
    out[6] = -t;
    out[7] = t * end;
  }
}

bool PatchVertexFogVariant(std::string_view text, std::string& out) {
  if (!StartsWith(text, kVertexModel3Prefix)) return false;
  if (HighestDeclaredRegister(text, 'o') > kFogHighestFreeRegister) return false;
  const size_t firstBreak = text.find('\n');
  if (firstBreak == std::string_view::npos) return false;
  // The comma keeps a declaration such as "dcl_position o0" from matching. The search starts after
  // the version line, so a line break always precedes the match.
  size_t found = text.find(kPositionPattern, firstBreak);
  size_t patternLength = 2;  // the register name within the pattern
  if (found == std::string_view::npos) found = text.find(kShortPositionPattern, firstBreak);
  if (found == std::string_view::npos) return false;
  const size_t lineStart = text.rfind('\n', found) + 1;
  size_t lineEnd = text.find('\n', found);
  const bool lastLine = lineEnd == std::string_view::npos;
  if (lastLine) lineEnd = text.size();
  std::string copy(text.substr(lineStart, lineEnd - lineStart));
  // "mov o0, r1" gives the copy "mov o9, r1". Only the destination changes, and the copy follows
  // directly, before a later line can alter its source registers.
  copy.replace(found - lineStart, patternLength, "o" + Number(kFogRegister));
  std::string patched;
  patched.reserve(text.size() + copy.size() + kVertexFogDeclaration.size() + 2);
  patched.append(text.substr(0, firstBreak + 1));
  patched.append(kVertexFogDeclaration);
  patched.append(text.substr(firstBreak + 1, lineEnd - firstBreak - 1));
  patched.push_back('\n');
  patched.append(copy);
  if (!lastLine) patched.append(text.substr(lineEnd));
  // The result is built apart and swapped in last, so failures leave out as it was and text may
  // even view out's own characters.
  out.swap(patched);
  return true;
}

bool PatchPixelFogVariant(std::string_view text, int32_t mode, int32_t firstFreeConstant, std::string& out) {
  if (mode < 1 || mode > 3 || !StartsWith(text, kPixelModel3Prefix)) return false;
  // Two constants are needed, so 222 is the highest start accepted (c222 and c223).
  if (firstFreeConstant < 0 || firstFreeConstant + 1 >= kPixelModel3Constants) return false;
  if (HighestDeclaredRegister(text, 'v') > kFogHighestFreeRegister) return false;
  const size_t firstBreak = text.find('\n');
  if (firstBreak == std::string_view::npos) return false;
  std::string patched;
  patched.reserve(text.size() + text.size() / 8 + 256);
  patched.append(text.substr(0, firstBreak + 1));
  patched.append(kPixelFogDeclaration);
  // Every use of the colour output now writes the temporary the fog lines
  // blend.
  for (size_t at = firstBreak + 1; at < text.size();) {
    const size_t found = text.find(kColourOutput, at);
    if (found == std::string_view::npos) {
      patched.append(text.substr(at));
      break;
    }
    patched.append(text.substr(at, found - at));
    patched.append(kMovedColour);
    at = found + kColourOutput.size();
  }
  // A last line without a break would otherwise run into the first fog instruction.
  if (patched.back() != '\n') patched.push_back('\n');
  const std::string colour = "c" + Number(firstFreeConstant);
  const std::string factors = "c" + Number(firstFreeConstant + 1);
  if (mode == 1) {
    // (end - distance) / (end - start), clamped.
    patched += "mad_sat r31.x, v9.w, " + factors + ".z, " + factors + ".w\n";
  } else if (mode == 2) {
    // The x factor holds density times log2(e), so the base-2 exp yields e^-(density x distance).
    patched += "mul r31.x, v9.w, " + factors + ".x\n";
    patched += "exp_sat r31.x, -r31.x\n";
  } else {
    // Squaring after the y factor turns sqrt(log2(e)) into log2(e), giving e^-((density x
    // distance)^2).
    patched += "mul r31.x, v9.w, " + factors + ".y\n";
    patched += "mul r31.x, r31.x, r31.x\n";
    patched += "exp_sat r31.x, -r31.x\n";
  }
  // A factor of 1 keeps the program's colour and 0 gives the fog colour. Only xyz is written, so
  // the program's alpha reaches oC0 unchanged.
  patched += "lrp r30.xyz, r31.x, r30, " + colour + "\n";
  patched += "mov oC0, r30\n";
  out.swap(patched);
  return true;
}

}  // namespace orrery::d3d9
