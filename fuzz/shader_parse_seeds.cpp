// Writes the seed corpus of the shader_parse fuzz target and its
// dictionary: every example definition of docs/shader-language.md under
// the renderer kinds of the desktop OpenGL device, OpenGL ES 2 and the null
// device, and the language's keywords, value names and directives as
// dictionary entries.
//
// Usage: shader_parse_seeds <source folder> <corpus folder> <dictionary file>
#include <cstdio>
#include <string>
#include <vector>

#include "shader/language/ShaderDocumentExamples.h"
#include "shader/language/ShaderLanguageTexts.h"

using namespace orrery;
namespace texts = language_texts;

namespace {

// Saves one seed per pair of documentation example and renderer kind, then a dictionary of the
// language's words. main stops early if it finds no examples, and it gathers the dictionary in one
// string that is written last, so a seed that fails to write ends the run before the dictionary is
// touched. WriteFile reports success only if all bytes were accepted and the close succeeded, as
// buffered data may not be written out until then.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed after a short write too.
  return std::fclose(file) == 0 && ok;
}

// Taking the array by reference lets N be deduced, so a table can grow with no count to update.
template <size_t N>
void AddNames(std::string& dictionary, const texts::ValueName (&names)[N]) {
  for (const texts::ValueName& name : names) dictionary += "\"" + std::string(name.text) + "\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source folder> <corpus folder> <dictionary file>\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> examples = ShaderDocumentExamples(argv[1]);
  if (examples.empty()) {
    std::fprintf(stderr, "no example definitions found\n");
    return 1;
  }
  // Each value is below 12, so the target's modulo leaves it as it is.
  const char kinds[] = {0, 8, 4};
  for (size_t i = 0; i < examples.size(); ++i) {
    for (char kind : kinds) {
      const std::string path =
          std::string(argv[2]) + "/example" + std::to_string(i) + "_kind" + std::to_string(kind);
      // The count constructor keeps kind 0 as a real first byte. Example 2 with kind 8 goes to
      // example2_kind8, as to_string prints the char as a number.
      if (!WriteFile(path, std::string(1, kind) + examples[i])) return 1;
    }
  }
  std::string dictionary;
  for (const char* keyword : texts::kKeywordSpellings) dictionary += "\"" + std::string(keyword) + "\"\n";
  AddNames(dictionary, texts::kCompareNames);
  AddNames(dictionary, texts::kBlendFactorNames);
  AddNames(dictionary, texts::kBlendOperationNames);
  AddNames(dictionary, texts::kCullNames);
  AddNames(dictionary, texts::kFogModeNames);
  AddNames(dictionary, texts::kColorMaterialNames);
  AddNames(dictionary, texts::kBindingTargetNames);
  AddNames(dictionary, texts::kTextureDimensionNames);
  AddNames(dictionary, texts::kTexGenNames);
  AddNames(dictionary, texts::kCombinerSourceNames);
  AddNames(dictionary, texts::kCombinerScaleNames);
  AddNames(dictionary, texts::kCombinerOperationNames);
  AddNames(dictionary, texts::kCombinerFunctionNames);
  for (const char* text : {texts::kCombinerAlphaName, texts::kCombinerOneMinusName, texts::kLineDirective,
                           texts::kWarningDirective, texts::kErrorDirective, "->", "/*", "*/", "//"}) {
    // Texts go in without escaping, so one containing a quote or backslash would spoil its entry.
    dictionary += "\"" + std::string(text) + "\"\n";
  }
  for (const char* stage : texts::kProgramStageNames) dictionary += "\"" + std::string(stage) + "\"\n";
  for (const texts::DeviceTagPattern& tag : texts::kDeviceTagPatterns) {
    dictionary += "\"" + std::string(tag.pattern) + "\"\n";
  }
  return WriteFile(argv[3], dictionary) ? 0 : 1;
}
