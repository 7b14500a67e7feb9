// Content descriptions built by the content tool into the files a test's
// player copy reads: what the scene tests that edit a description share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The description files of the sample's sources (resources/sample), which
// scene tests edit before building: read, and built with the sample's own
// pictures.
inline ContentJson ReadContentDescription(const std::string& path) {
  std::ifstream in(path);
  return ContentJson::parse(in);
}

inline ::testing::AssertionResult WriteBuiltSampleFile(const ContentJson& description, const std::string& path) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesWithPictures(description, ContentBuildOverrides(), ORRERY_TEST_SAMPLE_SOURCES, bytes,
                                         error)) {
    return ::testing::AssertionFailure() << path << ": " << error.CStr();
  }
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  return ::testing::AssertionSuccess();
}

// The object of a description with the given local id; null when none has it.
inline ContentJson* FindDescribedObject(ContentJson& description, int32_t localId) {
  for (ContentJson& object : description["objects"])
    if (object["localId"] == localId) return &object;
  return nullptr;
}

}  // namespace orrery::test
