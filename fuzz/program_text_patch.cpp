// The section split and both fog patches of the OpenGL devices' GLSL
// helpers, on program texts as content gives them: the first byte picks the
// fog kind and the precision flag, the rest is the text. A section lies
// inside its text, the text left over loses exactly the section and its two
// markers, and a patch only ever adds text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text/LabeledString.h"
#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orrery;
  if (size == 0 || size > 1 << 20) return 0;
  const int32_t kind = data[0] % 5;
  const bool precise = (data[0] & 0x80) != 0;
  const LabeledString text(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  LabeledString common = text;
  const LabeledString vertex = ExtractGlslSection(glsltext::kVertexWord, common, &common);
  const size_t afterVertex = common.Size();
  if (!vertex.Empty()) {
    Check(afterVertex + vertex.Size() + std::strlen(glsltext::kVertexSectionMarker) +
              std::strlen(glsltext::kSectionEnd) == text.Size());
  }
  const LabeledString fragment = ExtractGlslSection(glsltext::kFragmentWord, common, &common);
  if (!fragment.Empty()) {
    Check(common.Size() + fragment.Size() + std::strlen(glsltext::kFragmentSectionMarker) +
              std::strlen(glsltext::kSectionEnd) == afterVertex);
  }

  LabeledString desktop = text;
  if (PatchDesktopFogCode(desktop, kind) && kind >= 1 && kind <= 3) {
    // Both stages' sections still close, and hold the new entry function.
    const std::string_view entry = glsltext::kWrapperOpening;
    Check(ExtractGlslSection(glsltext::kVertexWord, desktop, nullptr).View().find(entry) != std::string_view::npos);
    Check(ExtractGlslSection(glsltext::kFragmentWord, desktop, nullptr).View().find(entry) != std::string_view::npos);
  }
  Check(desktop.Size() >= text.Size());

  LabeledString vertexText(std::string(common.View()) + std::string(vertex.View()));
  LabeledString fragmentText(std::string(common.View()) + std::string(fragment.View()));
  const size_t vertexSize = vertexText.Size();
  const size_t fragmentSize = fragmentText.Size();
  if (PatchProgramFogCode(vertexText, fragmentText, kind, precise)) {
    Check(vertexText.Size() >= vertexSize && fragmentText.Size() > fragmentSize);
    // The fragment stage ends with the new entry function that fogs.
    const std::string_view closing = glsltext::kWrapperClosing;
    Check(fragmentText.View().substr(fragmentText.Size() - closing.size()) == closing);
  }

  size_t position = data[0];
  FindStatementStart(position, text);
  Check(position <= text.Size());
  FindLineAfterMarker(glsltext::kPositionMarker, text);
  return 0;
}
