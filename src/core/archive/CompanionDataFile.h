// A companion data file (data image) of an object-store file: large arrays
// of an object may be stored apart from its fields, in one of up to three
// such files.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

class CompanionDataFile {
 public:
  CompanionDataFile() = default;
  CompanionDataFile(const CompanionDataFile&) = delete;
  CompanionDataFile& operator=(const CompanionDataFile&) = delete;
  ~CompanionDataFile();

  // Reads the whole file into memory, or with `pathOnly` keeps only the path
  // (the data is streamed later). A failed read is reported and leaves the
  // record without data. The result says whether the data is present.
  bool Build(const LabeledString& path, bool pathOnly);
  // Takes over a copy of bytes held in memory (tools and tests).
  bool BuildFromBytes(const LabeledString& path, const void* bytes, uint32_t size);

  const uint8_t* Data() const { return data_; }
  int32_t Size() const { return size_; }
  const LabeledString& Path() const { return path_; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  LabeledString path_{kLabelString};
};

// Where data that stays in a path-only companion file lies.
struct CompanionDataReference {
  uint32_t offset = 0;
  uint32_t size = 0;
  LabeledString path;
};

}  // namespace orrery
