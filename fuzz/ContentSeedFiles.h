// Writes one seed file of an object-store fuzz target from a content
// description, with the content tool's builder; false (with the reason on
// stderr) when it cannot.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"

namespace orrery::fuzz {

inline bool WriteSeedFile(const std::string& path, const std::string& description,
                          const ContentBuildOverrides& overrides) {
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
