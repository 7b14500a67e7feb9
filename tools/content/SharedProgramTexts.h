// Shared program texts: a shader definition read from a file whose program
// texts include one template with different option words (the lit
// surfaces: a few dozen variants of one 20 KB program) would store the
// template once per variant. The builder instead declares each repeated
// piece once at the top of the shader and lets the variants name it:
//
//   shader "Surface/Lit" {
//     text shared_1 `!!GLSL\n// The lit surface ...\n`;
//     text shared_2 `uniform mat4 orr_MatrixMVP; ...`;
//     ...
//       variant "opengl" { text shared_1 `#define BASE_PASS\n` shared_2; ... }
//
// The pieces are the stretches of a program text between the option blocks
// that the include expansion wrote (ContentTextFiles.h): the "#define" lines
// differ between variants, the stretches around them do not. A stretch is
// shared when it appears at least twice in the shader and is at least
// kMinSharedProgramTextBytes long; the rest stays where it was written.
// The player assembles every variant's text from its parts, so each
// variant compiles exactly the text the whole form held (the builder parses
// both forms and keeps the whole one if any variant's text differs).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orrery {

inline constexpr size_t kMinSharedProgramTextBytes = 256;

// A range [begin, end) of an expanded text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

struct SharedProgramTextStats {
  size_t sharedTexts = 0;    // texts declared once
  size_t references = 0;     // places that name one instead of holding it
};

// Rewrites `text` (an expanded shader definition whose option blocks are
// `optionBlocks`, in increasing order) into `out` with the repeated pieces
// declared once. False, with `out` a copy of `text`, when nothing is
// repeated or the shared form would not give every variant the same text.
bool ShareRepeatedProgramTexts(const std::string& text, const std::vector<TextSpan>& optionBlocks,
                               std::string& out, SharedProgramTextStats* stats = nullptr);

}  // namespace orrery
