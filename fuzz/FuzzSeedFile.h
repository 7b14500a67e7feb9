// Writes one seed input of a fuzz target: the byte that picks what the
// target does with the input, then the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orrery::fuzz {

inline void WriteSeedFile(const std::string& folder, const char* name, uint8_t selector, const void* bytes,
                          size_t size) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(&selector, 1, 1, file);
  if (size != 0) std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

}  // namespace orrery::fuzz
