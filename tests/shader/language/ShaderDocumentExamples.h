// The example definitions of docs/shader-language.md: every fenced block
// that starts with a shader header. The tests parse them and the fuzz
// target's seed tool writes them into its corpus.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace orrery {

inline std::vector<std::string> ShaderDocumentExamples(const std::string& sourceFolder) {
  std::ifstream file(sourceFolder + "/docs/shader-language.md");
  std::vector<std::string> examples;
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inside && block.rfind("shader \"", 0) == 0) examples.push_back(block);
      inside = !inside;
      block.clear();
      continue;
    }
    if (inside) block += line + "\n";
  }
  return examples;
}

}  // namespace orrery
