/*
 * Moves whole files between disk and memory with C stdio in binary mode, reporting failure by a
 * false result and a message that names the path.
 */
#include "ContentFiles.h"

#include <cstdio>

#include "core/text/FormatString.h"

namespace orrery {

bool ReadContentFile(const LabeledString& path, std::vector<uint8_t>& bytes, LabeledString& error) {
  bytes.clear();
  std::FILE* file = std::fopen(path.CStr(), "rb");
  if (file == nullptr) {
    error = FormatString("cannot open '%s' for reading", path.CStr());
    return false;
  }
  bool ok = true;
  uint8_t buffer[65536];
  while (true) {
    const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short read means end of file or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second round that reads 0.
    if (got < sizeof(buffer)) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  if (!ok) error = FormatString("cannot read '%s'", path.CStr());
  return ok;
}

bool WriteContentFile(const LabeledString& path, const void* data, size_t size, LabeledString& error) {
  LabeledString temporary = path;
  temporary += ".writing";
  std::FILE* file = std::fopen(temporary.CStr(), "wb");
  if (file == nullptr) {
    error = FormatString("cannot create '%s'", temporary.CStr());
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Closing flushes buffered data, so a full disk may show up only here. The rename therefore
  // waits for it, and a failure leaves the old target untouched.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.CStr(), path.CStr()) != 0) {
    std::remove(temporary.CStr());
    error = FormatString("cannot write '%s'", path.CStr());
    return false;
  }
  return true;
}

}  // namespace orrery
