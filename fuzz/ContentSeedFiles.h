// Writes one seed of an object-store fuzz target with the content tool's
// builder (the code behind `orrery-content build`). Include from one source
// file per program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"

namespace orrery::fuzz {

inline bool WriteContentSeed(const std::string& path, const char* description, const ContentBuildOverrides& overrides) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, overrides, bytes, error) ||
      !WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  return true;
}

}  // namespace orrery::fuzz
