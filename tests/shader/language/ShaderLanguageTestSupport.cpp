/*
 * Scans the syntax document line by line and returns its fenced shader definitions in order; an
 * unreadable file gives an empty list.
 */
#include "ShaderLanguageTestSupport.h"

#include <fstream>
#include <sstream>

namespace orrery {

std::vector<std::string> DocumentExamples() {
  std::ifstream file(std::string(ORRERY_SOURCE_DIR) + "/docs/shader-language.md");
  std::vector<std::string> examples;
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.rfind("```", 0) == 0) {
      // Blocks are stored only at their closing fence, so an unterminated last one is dropped.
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
