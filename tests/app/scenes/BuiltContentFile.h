// Content descriptions built by the content tool into the files a test's
// player copy reads: what the scene tests that edit a description share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::test {

// Builds the description and writes it as the file at `path`; a failure
// carries the builder's error.
inline ::testing::AssertionResult WriteBuiltFile(const ContentJson& description, const std::string& path,
                                                 const ContentBuildOverrides& overrides = {}) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytes(description, overrides, bytes, error)) {
    return ::testing::AssertionFailure() << path << ": " << error.CStr();
  }
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  return ::testing::AssertionSuccess();
}

}  // namespace orrery::test
