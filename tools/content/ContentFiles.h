// Whole-file reading and writing for the content tool. Written files go to
// a temporary file first and are renamed into place, so an interrupted run
// never leaves half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

bool ReadContentFile(const LabeledString& path, std::vector<uint8_t>& bytes, LabeledString& error);
bool WriteContentFile(const LabeledString& path, const void* data, size_t size, LabeledString& error);

}  // namespace orrery
