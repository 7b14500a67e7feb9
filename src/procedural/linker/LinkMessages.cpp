/*
 * Builds a message text by replacing the first %s with the detail; without a %s the format comes
 * back unchanged, detail dropped.
 */
#include "procedural/linker/LinkMessages.h"

#include <cstring>

namespace orrery::linker {

std::string FormatLinkText(const char* format, const std::string& detail) {
  std::string text;
  const char* place = std::strstr(format, "%s");
  if (place == nullptr) return format;
  text.append(format, static_cast<size_t>(place - format));
  text.append(detail);
  text.append(place + 2);
  return text;
}

}  // namespace orrery::linker
